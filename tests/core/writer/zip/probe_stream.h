// An output stream that remembers what the ZIP writer did to it: the bytes,
// every write's size, every seek and flush. It can pretend to start far into
// a large file (so ZIP64 offsets appear without writing gigabytes), refuse to
// seek, or fail one chosen write.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/stream.h"

namespace tabrix::test {

class ProbeStream final : public core::Stream {
 public:
  explicit ProbeStream(bool seekable = true, int64_t start_offset = 0)
      : seekable_(seekable), bias_(start_offset) {}
  ~ProbeStream() override { Dispose(); }

  bool CanSeek() const override { return seekable_; }
  bool CanWrite() const override { return true; }
  int64_t Position() override {
    if (!seekable_) ThrowNotSupported("seeking");
    return bias_ + static_cast<int64_t>(position_);
  }
  int64_t Seek(int64_t offset, core::SeekOrigin origin) override {
    if (!seekable_ || origin != core::SeekOrigin::Begin || offset < bias_) ThrowNotSupported("seeking");
    seeks.push_back(offset);
    position_ = static_cast<size_t>(offset - bias_);
    return offset;
  }
  void Write(std::span<const uint8_t> buffer) override {
    size_t index = writes.size();
    writes.push_back(buffer.size());
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (static_cast<int64_t>(index) == fail_write || (fail_from >= 0 && static_cast<int64_t>(index) >= fail_from)) {
      throw core::IOException("No space left on device.");
    }
    if (position_ + buffer.size() > bytes.size()) bytes.resize(position_ + buffer.size());
    if (!buffer.empty()) std::memcpy(bytes.data() + position_, buffer.data(), buffer.size());
    position_ += buffer.size();
  }
  void Flush() override { ++flushes; }

  std::vector<uint8_t> bytes;
  std::vector<size_t> writes;
  std::vector<int64_t> seeks;
  int flushes = 0;
  int64_t fail_write = -1;  // index of the one write that fails
  int64_t fail_from = -1;   // index from which every write fails
  std::chrono::milliseconds delay{0};

 private:
  bool seekable_;
  int64_t bias_;
  size_t position_ = 0;
};

}  // namespace tabrix::test
