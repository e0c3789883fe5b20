// Reads a decompressed worksheet part into row-aligned chunks. One buffer
// fills until the cutter finds a row start; the bytes before it leave as a
// chunk and the rest starts the next buffer. A region without a cut grows
// the buffer, bounded by the cell byte limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/parser/row_cutter.h"
#include "core/parser/sheet_chunk.h"
#include "core/platform/stream.h"

namespace tabrix::core::parser {

namespace ChunkProducer {
// Emit takes the chunk and returns false when the run no longer wants
// chunks; Run then returns at once. Returns when the stream or the sheet
// data ends, or when cancel is raised. At least one chunk is emitted,
// empty when nothing follows the start: a row whose header came before
// the stream still gets its chunk. With read_to_end the rest of the
// stream after the sheet data is read and dropped before the last chunk
// leaves, so its failures (an entry's size or checksum) come first; without
// it, a read that fails after the bytes that end the sheet data fails
// nothing, as a sequential read never makes it.
// Failures (reads, the "MaxCellBytes" limit) propagate; the held buffer
// goes back to the pool on every exit.
void Run(Stream& stream, RowCutter& cutter, int32_t initial_size, int32_t max_bytes, bool read_to_end,
         const std::function<bool(SheetChunk&&)>& emit, const std::atomic<bool>& cancel);
}  // namespace ChunkProducer

}  // namespace tabrix::core::parser
