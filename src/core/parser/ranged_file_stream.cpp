/*
 * Reads a shared file handle forward from a start offset, one positional read per call, and moves
 * its own position on by each returned count; the constructor rejects a null handle or a negative
 * start.
 */
#include "core/parser/ranged_file_stream.h"

#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::parser {

RangedFileStream::RangedFileStream(std::shared_ptr<FileHandle> handle, int64_t start)
    : handle_(std::move(handle)), position_(start) {
  if (!handle_) throw ArgumentNullException("handle");
  if (start < 0) throw ArgumentOutOfRangeException("start", text::Decimal(start));
}

size_t RangedFileStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  size_t n = handle_->ReadAt(position_, buffer);
  // A returned count of zero leaves the position unchanged, so the next read asks for the same
  // offset again.
  position_ += static_cast<int64_t>(n);
  return n;
}

}  // namespace tabrix::core::parser
