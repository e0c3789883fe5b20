// A seekable stream shared by random-access readers: a one-permit gate
// serialises seek-and-read pairs because the stream has a single position.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/reader/byte_sources/byte_source.h"

namespace tabrix::core::reader::byte_sources {

class StreamByteSource final : public ByteSource {
 public:
  // The stream must be seekable; its length is read once, here, so a stream
  // that grows later still reads as the length it had. The stream is disposed
  // with the source unless leave_open.
  StreamByteSource(std::shared_ptr<Stream> stream, bool leave_open);
  ~StreamByteSource() override { Dispose(); }

  int64_t Length() const override { return length_; }
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override;
  void Dispose() noexcept override;

 private:
  std::shared_ptr<Stream> stream_;
  std::mutex gate_;
  int64_t length_ = 0;
  bool leave_open_;
  std::atomic<bool> disposed_{false};
};

}  // namespace tabrix::core::reader::byte_sources
