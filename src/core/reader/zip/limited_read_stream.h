// The outermost layer of every entry stream: the entry must produce exactly
// its declared size, match its CRC-32, and stay inside its budgets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/platform/stream.h"
#include "core/reader/zip/decompressed_byte_counter.h"

namespace tabrix::core::reader::zip {

class LimitedReadStream final : public Stream {
 public:
  LimitedReadStream(std::unique_ptr<Stream> inner, std::shared_ptr<DecompressedByteCounter> shared_counter,
                    std::unique_ptr<DecompressedByteCounter> entry_counter, int64_t declared_size,
                    std::optional<uint32_t> expected_crc);
  ~LimitedReadStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed() && inner_->CanRead(); }
  size_t Read(std::span<uint8_t> buffer) override;
  void Flush() override { inner_->Flush(); }

 protected:
  void DisposeCore() noexcept override { inner_->Dispose(); }
  const char* ObjectName() const override { return "LimitedReadStream"; }

 private:
  std::unique_ptr<Stream> inner_;
  std::shared_ptr<DecompressedByteCounter> shared_counter_;
  std::unique_ptr<DecompressedByteCounter> entry_counter_;
  int64_t declared_size_;
  int64_t produced_ = 0;
  uint32_t crc_ = 0;
  std::optional<uint32_t> expected_crc_;
};

}  // namespace tabrix::core::reader::zip
