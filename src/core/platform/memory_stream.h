// In-memory streams: a growable writable one that owns its bytes, and a
// read-only view over memory someone else keeps alive.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/platform/stream.h"

namespace tabrix::core {

class MemoryStream final : public Stream {
 public:
  // Growable and writable, starting empty.
  MemoryStream() = default;
  // Read-only over borrowed bytes; the caller keeps them alive.
  explicit MemoryStream(std::span<const uint8_t> borrowed) : view_(borrowed), read_only_(true) {}
  // Writable over a copy the stream owns.
  explicit MemoryStream(std::vector<uint8_t> owned) : owned_(std::move(owned)) {
    view_ = owned_;
  }
  ~MemoryStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  bool CanSeek() const override { return !IsDisposed(); }
  bool CanWrite() const override { return !IsDisposed() && !read_only_; }
  int64_t Length() override;
  int64_t Position() override;
  void SetPosition(int64_t position) override;
  size_t Read(std::span<uint8_t> buffer) override;
  void Write(std::span<const uint8_t> buffer) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void SetLength(int64_t length) override;

  // The whole content, valid until the next write or disposal.
  std::span<const uint8_t> Bytes() const { return view_; }
  // Moves the content out of a writable stream, leaving it empty.
  std::vector<uint8_t> TakeBytes();

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "MemoryStream"; }

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> view_;
  int64_t position_ = 0;
  bool read_only_ = false;
};

}  // namespace tabrix::core
