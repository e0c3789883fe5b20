// Bytes already in memory: reads copy, and TryGetMemory hands out the region
// so stored ZIP entries can be sliced without a copy.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/byte_source.h"

namespace tabrix::core::reader::byte_sources {

class MemoryByteSource final : public ByteSource {
 public:
  // Over memory the caller keeps alive and unchanged until disposal.
  explicit MemoryByteSource(std::span<const uint8_t> borrowed);
  // Over bytes the source owns.
  explicit MemoryByteSource(std::vector<uint8_t> owned);
  // Over the whole content of a memory stream, whatever its position; the
  // stream is disposed with the source unless leave_open.
  MemoryByteSource(std::shared_ptr<MemoryStream> stream, bool leave_open);
  ~MemoryByteSource() override { Dispose(); }

  int64_t Length() const override { return static_cast<int64_t>(region_.size()); }
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override;
  bool TryGetMemory(std::span<const uint8_t>& memory) const override;
  void Dispose() noexcept override;

 private:
  std::span<const uint8_t> region_;
  std::vector<uint8_t> owned_;
  // Kept alive for the region; disposed with the source only when owned.
  std::shared_ptr<MemoryStream> stream_;
  bool owns_stream_ = false;
  std::atomic<bool> disposed_{false};
};

}  // namespace tabrix::core::reader::byte_sources
