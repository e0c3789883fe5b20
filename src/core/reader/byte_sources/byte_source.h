// Random-access, read-only bytes of a fixed length, read at any offset by any
// number of readers without a shared position. Readers of every format work on
// a ByteSource; the concrete kinds cover files, memory, seekable streams, a
// block cache and (in the C interface) host callbacks.
//
// Ownership: sources are held by std::shared_ptr so memory can never go away
// under a reader, while disposal stays explicit: Dispose() releases what the
// source owns (a stream it was handed with leave_open false, a file, an inner
// source) exactly once, and every read after it fails with
// ObjectDisposedException. Destroying a source disposes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/platform/stream.h"

namespace tabrix::core::reader::byte_sources {

class ByteSource {
 public:
  ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  virtual ~ByteSource() = default;

  // Total length in bytes, fixed for the life of the source.
  virtual int64_t Length() const = 0;
  // Copies bytes from offset into destination and returns how many: possibly
  // fewer than asked, 0 at or past the end. A negative offset is an
  // ArgumentOutOfRangeException naming "offset".
  virtual size_t ReadAt(int64_t offset, std::span<uint8_t> destination) = 0;
  // The whole content as one region, only for a source that already holds its
  // bytes in memory; the region stays valid until the source is disposed.
  virtual bool TryGetMemory(std::span<const uint8_t>& memory) const {
    memory = {};
    return false;
  }
  // Releases the source and whatever it owns; later calls do nothing.
  virtual void Dispose() noexcept = 0;

  // Fills destination from offset, reading again after short reads; a read
  // that returns nothing first is an EndOfStreamException.
  void ReadExactly(int64_t offset, std::span<uint8_t> destination);

  // A source that reads the stream in place (see TryCreate), or else one over
  // a full in-memory copy of the stream from its position to its end. With
  // leave_open false the stream belongs to the call from then on: the source
  // disposes it later, or the call does now when it copied or failed.
  static std::shared_ptr<ByteSource> FromStream(std::shared_ptr<Stream> stream, bool leave_open);
  // A source that reads the stream's bytes without copying them, or null when
  // the stream cannot be read in place (not seekable); null leaves the stream
  // untouched. In order: a SourceStream (exactly that type) that still owns
  // its source hands it over when leave_open is false; a MemoryStream is read
  // in its buffer; a seekable FileStream through its handle; any other
  // seekable stream through a StreamByteSource. When building the source
  // throws, a stream given with leave_open false is disposed.
  static std::shared_ptr<ByteSource> TryCreate(const std::shared_ptr<Stream>& stream,
                                               bool leave_open);

 protected:
  static void ThrowIfNegativeOffset(int64_t offset);
};

namespace detail {
// Reads the stream to its end into memory, failing with the "ArrayMaxLength"
// limit once more than max_length bytes arrive. Exposed for tests.
std::shared_ptr<ByteSource> CopyToMemorySource(Stream& stream, int64_t max_length);
}  // namespace detail

}  // namespace tabrix::core::reader::byte_sources
