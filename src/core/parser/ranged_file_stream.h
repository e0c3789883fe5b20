// A forward-only read stream over a shared file handle from an offset to the
// end of the file. It reads by position, so any number of them can read one
// handle at once; disposing it leaves the handle open.
#pragma once

#include <cstdint>
#include <memory>

#include "core/platform/file_stream.h"
#include "core/platform/stream.h"

namespace tabrix::core::parser {

class RangedFileStream final : public Stream {
 public:
  RangedFileStream(std::shared_ptr<FileHandle> handle, int64_t start);
  ~RangedFileStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override { handle_.reset(); }
  const char* ObjectName() const override { return "RangedFileStream"; }

 private:
  std::shared_ptr<FileHandle> handle_;
  int64_t position_;
};

}  // namespace tabrix::core::parser
