// Lets a reader over a stream that cannot seek be enumerated more than once:
// the first 16 MiB read are recorded, and each new enumeration replays them
// before reading on where the furthest one stopped. Once more than that has
// been read the recording is dropped, and enumerating again is refused.
// One enumeration at a time: TryRewind claims the stream, ending the
// enumeration frees it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform/stream.h"

namespace tabrix::core::reader::csv {

class ReplayStream final : public Stream {
 public:
  static constexpr int32_t kLimit = 16'777'216;

  ReplayStream(std::shared_ptr<Stream> inner, bool leave_open, int32_t limit = kLimit);
  ~ReplayStream() override { Dispose(); }

  // Claims the stream for an enumeration from its first byte; false while
  // another enumeration holds it or once the recording is gone.
  bool TryRewind();
  // Frees the claim; the recording and the inner stream stay for the next.
  void EndEnumeration() noexcept { busy_.store(0, std::memory_order_release); }
  // Drops the recording and disposes the inner stream unless left open.
  void ReleaseSource() noexcept;

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override { ReleaseSource(); }
  const char* ObjectName() const override { return "ReplayStream"; }

 private:
  std::shared_ptr<Stream> inner_;
  std::optional<std::vector<uint8_t>> recording_;
  int32_t limit_;
  int32_t position_ = 0;
  std::atomic<int32_t> busy_{0};
  bool leave_open_;
};

// The claim of one enumeration as a stream its enumerator owns: disposing
// it ends the enumeration.
class ReplayEnumerationStream final : public Stream {
 public:
  explicit ReplayEnumerationStream(std::shared_ptr<ReplayStream> replay) : replay_(std::move(replay)) {}
  ~ReplayEnumerationStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override {
    ThrowIfDisposed();
    return replay_->Read(buffer);
  }

 protected:
  void DisposeCore() noexcept override { replay_->EndEnumeration(); }
  const char* ObjectName() const override { return "ReplayStream"; }

 private:
  std::shared_ptr<ReplayStream> replay_;
};

}  // namespace tabrix::core::reader::csv
