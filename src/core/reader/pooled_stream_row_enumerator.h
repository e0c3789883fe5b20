// Base of the row enumerators that parse a byte stream (XLSX and XLSB sheets,
// CSV). It owns what they share: the stream, the window over it, the row's
// cell accumulator and the lease on the workbook, and one disposal that
// returns every pooled buffer and gives the lease back exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/platform/stream.h"
#include "core/platform/text_encoding.h"
#include "core/reader/byte_sources/buffered_stream_cursor.h"
#include "core/reader/cell_model/cell_accumulator.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/reader_lifetime.h"

namespace tabrix::core::reader {

class PooledStreamRowEnumerator : public IExcelRowEnumerator {
 public:
  PooledStreamRowEnumerator(const PooledStreamRowEnumerator&) = delete;
  PooledStreamRowEnumerator& operator=(const PooledStreamRowEnumerator&) = delete;
  // Subclasses that override ReleaseBuffers call Dispose() in their own
  // destructor, while their override can still run.
  ~PooledStreamRowEnumerator() override { Dispose(); }

  int32_t BufferStart() const noexcept { return cursor_.Position; }
  // Offset in the part of the next byte to parse.
  int64_t AbsolutePosition() const noexcept { return cursor_.BaseOffset + cursor_.Position; }
  int32_t BufferEnd() const noexcept { return cursor_.End; }

  // Idempotent: the stream goes (when owned), the buffers go back to their
  // pools, and the lease is released once whichever thread disposes.
  void Dispose() noexcept final;

 protected:
  // Takes the stream and disposes it with the enumerator.
  PooledStreamRowEnumerator(std::unique_ptr<Stream> owned_stream, int32_t buffer_size,
                            int32_t max_cell_bytes, ReaderLease lease);
  // Reads a stream someone else manages and leaves it open.
  PooledStreamRowEnumerator(Stream& borrowed_stream, int32_t buffer_size, int32_t max_cell_bytes,
                            ReaderLease lease);

  bool Fill() { return cursor_.Fill(stream_); }
  // Makes n unconsumed bytes available unless the stream ends first; the
  // caller checks BufferEnd() - BufferStart() afterwards.
  void Ensure(int32_t n) {
    if (cursor_.End - cursor_.Position >= n || cursor_.EndOfStream) return;
    EnsureSlow(n);
  }
  void EnsureSlow(int32_t n) { cursor_.EnsureSlow(stream_, n); }
  // Reads and drops whatever follows the rows up to the end of the part: a
  // ZIP entry's size and checksum are checked only once all of it is read.
  void ReadToEndOfPart() {
    while (!cursor_.EndOfStream) {
      cursor_.Position = cursor_.End;
      Fill();
    }
  }

  // Reads the rest of the part through a decoder to UTF-8. The window must
  // hold the part's first bytes and no more than that: they are decoded
  // first, and the window starts over empty at offset 0.
  void TranscodeSource(const TextEncoding& encoding);

  // Chunk mode: the window is the borrowed bytes themselves, complete from
  // the start; nothing is ever read into it.
  PooledStreamRowEnumerator(std::span<const uint8_t> memory, int32_t max_cell_bytes);

  // Returns the cursor's and the accumulator's arrays; subclasses add theirs.
  virtual void ReleaseBuffers() noexcept;

  Stream* stream_;
  byte_sources::BufferedStreamCursor cursor_;
  cell_model::CellAccumulator accumulator_;

 private:
  std::unique_ptr<Stream> owned_stream_;
  ReaderLease lease_;
};

}  // namespace tabrix::core::reader
