/*
 * Builds, compacts, grows and releases the window that streaming parsers read through. A
 * stream-backed cursor rents a pooled buffer that it owns. A memory-backed cursor borrows a
 * complete window and starts at end of stream, so Fill never writes to it. Before each read, Fill
 * calls MakeRoom. MakeRoom first slides the unconsumed bytes to the front and moves BaseOffset by
 * the same amount, so BaseOffset + Position keeps counting absolute bytes. It grows the buffer
 * only when nothing has been consumed and the buffer is full.
 */
#include "core/reader/byte_sources/buffered_stream_cursor.h"

#include <algorithm>
#include <cstring>

#include "core/cells/limit_guards.h"
#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::byte_sources {

namespace {

int32_t WindowLength(std::span<const uint8_t> memory) {
  // Rejecting longer spans keeps every size within the int32_t range used by Position and End.
  if (memory.size() > static_cast<size_t>(kArrayMaxLength))
    throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength,
                                      static_cast<int64_t>(memory.size()));
  return static_cast<int32_t>(memory.size());
}

}  // namespace

// A non-positive initial_size rents 0 bytes, so the first Fill finds no free tail and grows at
// once.
BufferedStreamCursor::BufferedStreamCursor(int32_t initial_size, int32_t max_bytes,
                                           std::string limit_name)
    : LimitName(std::move(limit_name)),
      Buffer(ArrayPool<uint8_t>::Shared().Rent(
          static_cast<size_t>(initial_size > 0 ? initial_size : 0))),
      MaxBytes(max_bytes),
      OwnsBuffer(true) {}

BufferedStreamCursor::BufferedStreamCursor(std::span<const uint8_t> memory, int32_t max_bytes,
                                           std::string limit_name)
    : BufferedStreamCursor(memory, 0, WindowLength(memory), max_bytes, std::move(limit_name)) {}

// OwnsBuffer stays false here, so Dispose never hands the borrowed array to the pool.
BufferedStreamCursor::BufferedStreamCursor(std::span<const uint8_t> array, int32_t offset,
                                           int32_t length, int32_t max_bytes,
                                           std::string limit_name)
    : LimitName(std::move(limit_name)),
      // The window is only read: Fill returns before writing once EndOfStream is set.
      Buffer(const_cast<uint8_t*>(array.data()), array.size()),
      BaseOffset(-static_cast<int64_t>(offset)),
      MaxBytes(max_bytes),
      Position(offset),
      End(offset + length),
      EndOfStream(true) {
  // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the array
  // size.
  if (offset < 0 || length < 0 ||
      static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > array.size())
    throw ArgumentOutOfRangeException("length", std::to_string(length));
}

void BufferedStreamCursor::MakeRoom() {
  size_t length = Buffer.size();
  size_t free = length - static_cast<size_t>(End);
  // With a buffer of 1000, End 900 and Position 300, the free tail is 100, which is under 250, so
  // the buffer compacts. With Position 0 and End 990, it reads into the 10 free bytes rather than
  // growing.
  if (free > 0 && (Position == 0 || free >= length / 4)) return;
  if (Position > 0) {
    size_t kept = static_cast<size_t>(End - Position);
    std::memmove(Buffer.data(), Buffer.data() + Position, kept);
    BaseOffset += Position;
    End = static_cast<int32_t>(kept);
    Position = 0;
    return;
  }
  // Reached only when Position is 0 and the tail is full, because any consumed bytes would have
  // been slid away instead.
  Grow();
}

void BufferedStreamCursor::Grow() {
  int64_t length = static_cast<int64_t>(Buffer.size());
  // The new size and the limit failure both come from CheckArrayLength, checked against MaxBytes
  // and reported under LimitName.
  int32_t grown = cells::LimitGuards::CheckArrayLength(MaxBytes, LimitName, length, length + 1, 1);
  std::span<uint8_t> bigger = ArrayPool<uint8_t>::Shared().Rent(static_cast<size_t>(grown));
  // Only [0, End) holds data, and Position is 0 on the path from MakeRoom.
  if (End > 0) std::memcpy(bigger.data(), Buffer.data(), static_cast<size_t>(End));
  if (OwnsBuffer) ArrayPool<uint8_t>::Shared().Return(Buffer);
  Buffer = bigger;
  OwnsBuffer = true;
}

bool BufferedStreamCursor::CanGrow() const noexcept {
  const int64_t length = static_cast<int64_t>(Buffer.size());
  // For an empty buffer, max(0, 1) counts as growing to 1. A MaxBytes of 0 or less means no caller
  // limit.
  const int64_t grown = std::max(2 * length, length + 1);
  return (MaxBytes <= 0 || grown <= MaxBytes) && grown <= kArrayMaxLength;
}

void BufferedStreamCursor::Dispose() noexcept {
  // Clearing Buffer and OwnsBuffer makes a repeat call return nothing to the pool. Setting
  // EndOfStream makes any later Fill return false.
  if (OwnsBuffer && !Buffer.empty()) ArrayPool<uint8_t>::Shared().Return(Buffer);
  Buffer = {};
  OwnsBuffer = false;
  Position = 0;
  End = 0;
  EndOfStream = true;
}

}  // namespace tabrix::core::reader::byte_sources
