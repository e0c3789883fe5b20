// A read-only, seekable stream over a whole ByteSource. It may own its source;
// ByteSource::TryCreate takes an owned source over, after which exactly one of
// the two (the new holder) disposes it.
#pragma once

#include <atomic>
#include <memory>

#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"

namespace tabrix::core::reader::byte_sources {

class SourceStream : public Stream {
 public:
  // Owns (disposes) the source unless leave_open.
  SourceStream(std::shared_ptr<ByteSource> source, bool leave_open);
  ~SourceStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  bool CanSeek() const override { return !IsDisposed(); }
  bool CanWrite() const override { return false; }
  int64_t Length() override;
  int64_t Position() override;
  // A negative position is an ArgumentOutOfRangeException naming "value".
  void SetPosition(int64_t position) override;
  // One ReadAt at the position.
  size_t Read(std::span<uint8_t> buffer) override;
  // Any origin but the three is an ArgumentOutOfRangeException naming
  // "origin"; a negative target names "value" and leaves the position.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void Flush() override {}

  // Hands the owned source over (atomically): null when it was not owned or
  // was already taken. The stream keeps reading from it.
  std::shared_ptr<ByteSource> TakeOwnedSource() noexcept;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "SourceStream"; }

 private:
  std::shared_ptr<ByteSource> source_;
  std::atomic<bool> owns_source_;
  int64_t position_ = 0;
};

}  // namespace tabrix::core::reader::byte_sources
