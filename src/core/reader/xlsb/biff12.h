// BIFF12 primitives every XLSB reader uses: the record header (type and
// size as 7-bit groups), wide strings (a u32 count of UTF-16LE units), and
// the shared-string part, decoded into one UTF-8 blob with an offsets array.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/formats/biff12_records.h"
#include "core/platform/array_pool.h"
#include "core/platform/stream.h"

namespace tabrix::core::reader {
struct TabrixOptions;
}

namespace tabrix::core::reader::xlsb {

// Record types, as the XLSB readers name them.
namespace brt = formats::brt;

// The decoded shared strings: string i is Bytes()[Offsets[i] .. Offsets[i+1]).
// The blob is an exact-size copy when read from memory, or the pooled array
// it was built in when streamed (its length may exceed the used bytes).
struct Biff12SharedStrings {
  std::vector<uint8_t> Blob;
  PooledArray<uint8_t> PooledBlob;
  std::vector<int32_t> Offsets{0};

  int32_t Count() const noexcept { return static_cast<int32_t>(Offsets.size()) - 1; }
  std::span<const uint8_t> Bytes() const noexcept {
    if (PooledBlob) return {PooledBlob.data(), static_cast<size_t>(Offsets.back())};
    return {Blob.data(), static_cast<size_t>(Offsets.back())};
  }
};

namespace Biff12 {
// One size varint; false (value 0) when the bytes run out or a fourth byte
// still asks for more.
bool TryReadVarint(std::span<const uint8_t> buffer, int32_t& position, uint32_t& value) noexcept;
// TryReadRecord's path for the records it does not take itself.
bool TryReadRecordSlow(std::span<const uint8_t> buffer, int32_t& position, uint32_t& type,
                       std::span<const uint8_t>& body) noexcept;
// One header plus its body, handed out without copying; false, with the
// position unchanged, unless both lie wholly in the buffer.
inline bool TryReadRecord(std::span<const uint8_t> buffer, int32_t& position, uint32_t& type,
                          std::span<const uint8_t>& body) noexcept {
  const size_t p = static_cast<size_t>(position);
  // Nearly every record has a one-byte type and a one-byte size.
  if (p + 1 < buffer.size() && buffer[p] < 0x80 && buffer[p + 1] < 0x80 &&
      p + 2 + buffer[p + 1] <= buffer.size()) {
    type = buffer[p];
    body = buffer.subspan(p + 2, buffer[p + 1]);
    position += 2 + buffer[p + 1];
    return true;
  }
  return TryReadRecordSlow(buffer, position, type, body);
}
// The wide string at offset: its UTF-16LE bytes (empty for the null string)
// and the bytes it occupies. False when it does not fit the body.
bool TryReadWideString(std::span<const uint8_t> body, size_t offset, std::span<const uint8_t>& text,
                       size_t& consumed) noexcept;

// UTF-8 length of UTF-16LE bytes, an unpaired surrogate counting as U+FFFD.
size_t Utf8Length(std::span<const uint8_t> utf16le) noexcept;
// Writes the UTF-8 of UTF-16LE bytes; destination holds Utf8Length bytes
// (3 per unit always suffices). Returns the bytes written.
size_t TranscodeUtf16(std::span<const uint8_t> utf16le, uint8_t* destination) noexcept;
std::string ToUtf8(std::span<const uint8_t> utf16le);

// MaxSharedStringBytes within 0..0x7FFFFFC7; 0 when not positive.
int32_t SharedStringArrayLimit(const TabrixOptions& options) noexcept;
Biff12SharedStrings ParseSharedStrings(std::span<const uint8_t> part, const TabrixOptions& options);
Biff12SharedStrings ParseSharedStringsStreaming(Stream& stream, int64_t part_size,
                                                const TabrixOptions& options);

}  // namespace Biff12

}  // namespace tabrix::core::reader::xlsb
