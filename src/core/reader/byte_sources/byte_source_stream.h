// A forward-only stream over [start, start + length) of a source it does not
// own, for ZIP entries and CSV input. Small reads go through a pooled 64 KiB
// buffer; large ones (or all, when unbuffered) go straight to the caller.
#pragma once

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"

namespace tabrix::core::reader::byte_sources {

class ByteSourceStream final : public Stream {
 public:
  static constexpr size_t kBufferSize = 65'536;

  // The source must outlive the stream. Negative start or length, or a range
  // whose end overflows, is an ArgumentOutOfRangeException.
  ByteSourceStream(ByteSource& source, int64_t start, int64_t length, bool buffered);
  ~ByteSourceStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override { buffer_.Reset(); }
  const char* ObjectName() const override { return "ByteSourceStream"; }

 private:
  ByteSource& source_;
  int64_t end_;
  int64_t offset_;
  bool buffered_;
  PooledArray<uint8_t> buffer_;
  size_t read_pos_ = 0;
  size_t fill_pos_ = 0;
};

}  // namespace tabrix::core::reader::byte_sources
