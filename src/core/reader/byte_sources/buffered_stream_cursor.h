// The sliding byte window every streaming parser reads through. Parsers read
// Buffer[Position..End) and advance Position themselves; the cursor only
// refills, compacts, grows and releases. It never owns the stream: each
// refill is handed one, so a concrete final stream type devirtualises the
// read on the hottest path of the engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/platform/stream.h"

namespace tabrix::core::reader::byte_sources {

class BufferedStreamCursor {
 public:
  // An empty window over a stream, at least initial_size bytes from the pool.
  BufferedStreamCursor(int32_t initial_size, int32_t max_bytes, std::string limit_name);
  // A complete window over borrowed bytes, which must outlive the cursor;
  // Buffer[0] sits at offset 0. Never written: Fill does nothing at the end.
  BufferedStreamCursor(std::span<const uint8_t> memory, int32_t max_bytes,
                       std::string limit_name);
  // The same over array[offset..offset+length): BaseOffset + Position is 0 for
  // the segment's first byte.
  BufferedStreamCursor(std::span<const uint8_t> array, int32_t offset, int32_t length,
                       int32_t max_bytes, std::string limit_name);
  BufferedStreamCursor(const BufferedStreamCursor&) = delete;
  BufferedStreamCursor& operator=(const BufferedStreamCursor&) = delete;
  ~BufferedStreamCursor() { Dispose(); }

  int32_t Available() const noexcept { return End - Position; }
  std::span<const uint8_t> Unconsumed() const noexcept {
    return Buffer.subspan(static_cast<size_t>(Position), static_cast<size_t>(End - Position));
  }

  // One read into the free tail after making room; true when bytes arrived.
  // A short read is normal; a zero read marks the end of the stream.
  template <typename S>
  bool Fill(S* stream) {
    if (stream == nullptr || EndOfStream) return false;
    MakeRoom();
    size_t got = stream->Read(Buffer.subspan(static_cast<size_t>(End)));
    if (got == 0) {
      EndOfStream = true;
      return false;
    }
    End += static_cast<int32_t>(got);
    return true;
  }

  // Refills until n bytes are unconsumed or the stream ends; the caller
  // checks Available() afterwards.
  template <typename S>
  void EnsureSlow(S* stream, int32_t n) {
    while (Available() < n && !EndOfStream) {
      if (stream == nullptr) return;
      Fill(stream);
    }
  }

  // Refills until n bytes are unconsumed, the stream ends, or the window is
  // full and may not grow: a parser that waits for more than it needs never
  // fails a limit that what it needs would have passed.
  template <typename S>
  void FillToward(S* stream, int64_t n) {
    while (Available() < n && !EndOfStream) {
      if (stream == nullptr) return;
      if (Position == 0 && static_cast<size_t>(End) == Buffer.size() && !CanGrow()) return;
      Fill(stream);
    }
  }

  // Returns a pooled buffer; harmless to repeat.
  void Dispose() noexcept;

  std::string LimitName;
  std::span<uint8_t> Buffer;
  int64_t BaseOffset = 0;
  int32_t MaxBytes;
  int32_t Position = 0;
  int32_t End = 0;
  bool OwnsBuffer = false;
  bool EndOfStream = false;

 private:
  // Slides consumed bytes away when the free tail is under a quarter, and
  // grows only when one unconsumed stretch fills the whole buffer.
  void MakeRoom();
  void Grow();
  bool CanGrow() const noexcept;
};

}  // namespace tabrix::core::reader::byte_sources
