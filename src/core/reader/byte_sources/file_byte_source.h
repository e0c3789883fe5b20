// A file read with positioned reads (pread, retried on EINTR): no shared file
// position, so any number of threads read at once.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "core/platform/file_stream.h"
#include "core/reader/byte_sources/byte_source.h"

namespace tabrix::core::reader::byte_sources {

class FileByteSource final : public ByteSource {
 public:
  // Opens the file for reading; the source owns it.
  static std::shared_ptr<FileByteSource> Open(std::string_view path);

  // Reads through handle up to length. owner, when set, is the stream that
  // owns the handle and is disposed with the source; null when the caller
  // keeps its stream.
  FileByteSource(std::shared_ptr<FileHandle> handle, int64_t length, std::shared_ptr<Stream> owner);
  ~FileByteSource() override { Dispose(); }

  int64_t Length() const override { return length_; }
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override;
  void Dispose() noexcept override;

 private:
  // Swapped out atomically on disposal so a racing read keeps its descriptor
  // open until it finishes instead of reading a reused one.
  std::atomic<std::shared_ptr<FileHandle>> handle_;
  const int64_t length_;
  std::shared_ptr<Stream> owner_;
  std::atomic<bool> disposed_{false};
};

}  // namespace tabrix::core::reader::byte_sources
