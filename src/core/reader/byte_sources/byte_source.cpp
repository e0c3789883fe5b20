/*
 * Turns a Stream into a ByteSource and supplies the read loop that every source shares. TryCreate
 * matches the stream's exact runtime type to an in-place reader. When none fits, FromStream copies
 * the rest of the stream into memory through CopyToMemorySource. Both keep the leave_open rule.
 * When leave_open is false, the stream passes to the new source, or is disposed here after a copy
 * or a failure. ReadExactly loops over a subclass's ReadAt until the destination is full.
 */
#include "core/reader/byte_sources/byte_source.h"

#include <typeinfo>
#include <vector>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/file_byte_source.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/byte_sources/source_stream.h"
#include "core/reader/byte_sources/stream_byte_source.h"

namespace tabrix::core::reader::byte_sources {

namespace {
// The platform's default copy buffer size.
constexpr size_t kCopyBufferSize = 81'920;

// Read in place only when the bytes cannot change under the source: a
// read-only view, or a writable stream whose owner hands it over.
bool ExposesBuffer(const MemoryStream& stream, bool leave_open) {
  // A disposed stream is never read in place. A writable one is read in place only when the caller
  // gives it up.
  return !stream.IsDisposed() && (!stream.CanWrite() || !leave_open);
}
}  // namespace

void ByteSource::ThrowIfNegativeOffset(int64_t offset) {
  if (offset < 0) throw ArgumentOutOfRangeException("offset", std::to_string(offset));
}

void ByteSource::ReadExactly(int64_t offset, std::span<uint8_t> destination) {
  ThrowIfNegativeOffset(offset);
  size_t done = 0;
  while (done < destination.size()) {
    const size_t want = destination.size() - done;
    // For a 10-byte destination, ReadAt might return 4 and then 6. Each call asks only for what is
    // still missing, at the advanced offset.
    const size_t n = ReadAt(offset + static_cast<int64_t>(done), destination.subspan(done));
    // A zero read before the destination is full fails even when some bytes already arrived.
    if (n == 0) throw EndOfStreamException();
    // Without this check, done could pass the destination size, making want wrap and subspan go
    // out of range.
    if (n > want) throw IOException("The byte source returned more bytes than were asked for.");
    done += n;
  }
}

std::shared_ptr<ByteSource> ByteSource::TryCreate(const std::shared_ptr<Stream>& stream,
                                                  bool leave_open) {
  if (!stream) throw ArgumentNullException("stream");
  Stream& s = *stream;
  // typeid matches only that exact type, never a subclass. If TakeOwnedSource yields null, the
  // checks below still apply.
  if (!leave_open && typeid(s) == typeid(SourceStream)) {
    // The wrapper stays undisposed; it simply no longer owns the source.
    if (auto source = static_cast<SourceStream&>(s).TakeOwnedSource()) return source;
  }
  try {
    if (typeid(s) == typeid(MemoryStream) &&
        ExposesBuffer(static_cast<const MemoryStream&>(s), leave_open)) {
      return std::make_shared<MemoryByteSource>(std::static_pointer_cast<MemoryStream>(stream),
                                                leave_open);
    }
    if (typeid(s) == typeid(FileStream) && s.CanSeek()) {
      auto& file = static_cast<FileStream&>(s);
      // Flushing first pushes any bytes still buffered in the stream to the file, before the
      // length is taken and the handle is read directly.
      file.Flush();
      const int64_t length = file.Length();
      return std::make_shared<FileByteSource>(file.Handle(), length,
                                              leave_open ? nullptr : stream);
    }
    if (s.CanSeek()) return std::make_shared<StreamByteSource>(stream, leave_open);
  } catch (...) {
    // The stream is disposed only when it was handed over, and the same exception is then
    // rethrown.
    if (!leave_open) stream->Dispose();
    throw;
  }
  // Not seekable: the stream is left as it was, at its current position, for FromStream to copy.
  return nullptr;
}

std::shared_ptr<ByteSource> ByteSource::FromStream(std::shared_ptr<Stream> stream,
                                                   bool leave_open) {
  if (!stream) throw ArgumentNullException("stream");
  // If TryCreate throws, it has already disposed an owned stream, and the exception propagates
  // unchanged.
  if (auto source = TryCreate(stream, leave_open)) return source;
  std::shared_ptr<ByteSource> copy;
  try {
    copy = detail::CopyToMemorySource(*stream, kArrayMaxLength);
  } catch (...) {
    if (!leave_open) stream->Dispose();
    throw;
  }
  // The copy holds every byte, so an owned stream is no longer needed.
  if (!leave_open) stream->Dispose();
  return copy;
}

namespace detail {

std::shared_ptr<ByteSource> CopyToMemorySource(Stream& stream, int64_t max_length) {
  std::vector<uint8_t> bytes;
  // The pool may hand back a larger array, so reads use a fixed window of kCopyBufferSize.
  PooledArray<uint8_t> chunk(kCopyBufferSize);
  const std::span<uint8_t> window = chunk.span().first(kCopyBufferSize);
  int64_t total = 0;
  for (;;) {
    const size_t n = stream.Read(window);
    if (n == 0) break;
    if (n > window.size()) throw IOException("The stream returned more bytes than were asked for.");
    total += static_cast<int64_t>(n);
    // The limit is checked before appending, so no more than max_length bytes are kept. With a
    // limit of 100 and reads of 60 and 60, the total of 120 throws before the second append.
    if (total > max_length) throw ExcelLimitExceededException("ArrayMaxLength", max_length, total);
    bytes.insert(bytes.end(), window.begin(), window.begin() + static_cast<ptrdiff_t>(n));
  }
  return std::make_shared<MemoryByteSource>(std::move(bytes));
}

}  // namespace detail

}  // namespace tabrix::core::reader::byte_sources
