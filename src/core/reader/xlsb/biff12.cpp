/*
 * Decodes BIFF12 record headers, size varints and wide strings, converts UTF-16LE text to UTF-8,
 * and builds the shared-string table. ParseSharedStrings works on a whole part in memory, and
 * ParseSharedStringsStreaming works on a refilled cursor window. Both pull records with
 * TryReadRecord and pass each one to an SstBuilder. The builder transcodes each item's text onto
 * the end of one growing blob and records the blob's used length after every item. The in-memory
 * path finishes by copying the used bytes into an exact-size vector, while the streamed path keeps
 * the pooled array it built in.
 */
#include "core/reader/xlsb/biff12.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/cells/limit_guards.h"
#include "core/platform/little_endian.h"
#include "core/reader/byte_sources/buffered_stream_cursor.h"
#include "core/reader/reader_support.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::xlsb {

namespace {

constexpr std::string_view kSharedStringLimit = "MaxSharedStringBytes";
// Upper bound shared by the array-length limit and the BrtBeginSst count check.
constexpr int64_t kArrayMax = 0x7FFFFFC7;
// A wide-string count with every bit set marks the null string, which decodes as empty text.
constexpr uint32_t kNullString = 0xFFFFFFFF;

// Reads unit i little-endian; callers keep i below size / 2, so an odd trailing byte is never
// read.
inline uint16_t Unit(std::span<const uint8_t> utf16le, size_t i) noexcept {
  return static_cast<uint16_t>(utf16le[2 * i] | utf16le[2 * i + 1] << 8);
}
inline bool IsHigh(uint16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(uint16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

// Builds the table record by record; both the whole-part and the streamed
// parse feed it.
class SstBuilder {
 public:
  // limit_ caps every growth of the blob. initial_blob sizes the first rental: the part size (at
  // least 16) in memory, or 256 when streamed.
  SstBuilder(const TabrixOptions& options, size_t initial_blob)
      : options_(options), limit_(Biff12::SharedStringArrayLimit(options)), blob_(initial_blob) {}

  // Records of other types are skipped. An offset is pushed after every item, even one
  // AppendSstItem rejected, so Offsets[i+1] - Offsets[i] is item i's length and a rejected item is
  // zero-length.
  void Add(uint32_t type, std::span<const uint8_t> body, int64_t part_length) {
    if (type == brt::kBeginSst) {
      ReadBeginSst(body, part_length);
    } else if (type == brt::kSstItem) {
      AppendSstItem(body);
      table_.Offsets.push_back(static_cast<int32_t>(used_));
    }
  }

  // Presizes the offsets when the count is plausible. Entries already read
  // stay: a stray second BrtBeginSst must not shift the indices.
  void ReadBeginSst(std::span<const uint8_t> body, int64_t part_length) {
    if (body.size() < 8) return;
    const uint32_t unique = le::U32(body.data() + 4);
    // The count is trusted only if each item could take at least 7 bytes of the part: a 700-byte
    // part admits up to 100 items, and a larger claim is ignored rather than reserved.
    const int64_t plausible = part_length < 1 ? 0 : part_length / 7;
    if (unique == 0 || unique > plausible || unique >= kArrayMax) return;
    // One extra slot holds the leading 0 offset, and the reservation never drops below the entries
    // already held.
    table_.Offsets.reserve(std::max<size_t>(table_.Offsets.size(), size_t{unique} + 1));
  }

  // An item whose text is missing or does not fit reads as empty; it still
  // gets its offset, so the indices after it stay aligned.
  void AppendSstItem(std::span<const uint8_t> body) {
    // The count sits at offset 1 and the text at offset 5, so a shorter body has no string.
    if (body.size() < 5) return;
    const uint32_t count = le::U32(body.data() + 1);
    // The count is widened to 64 bits before doubling so a count near 2^32 cannot wrap. For
    // example, a 5-byte body with count 3 needs 6 more bytes and reads as empty.
    if (count == kNullString || body.size() - 5 < 2 * static_cast<uint64_t>(count)) return;
    const std::span<const uint8_t> text = body.subspan(5, 2 * static_cast<size_t>(count));
    // The exact UTF-8 end is measured first, so the blob grows at most once per item and the
    // transcode below never writes past it.
    const int64_t needed = used_ + static_cast<int64_t>(Biff12::Utf8Length(text));
    ReaderSupport::CheckSharedStringBytes(options_, needed);
    if (needed > static_cast<int64_t>(blob_.size())) {
      // The new length comes from LimitGuards, checked against limit_; Grow also receives used_,
      // the bytes written so far.
      const int32_t length = cells::LimitGuards::CheckArrayLength(limit_, kSharedStringLimit,
                                                            static_cast<int64_t>(blob_.size()), needed, 1);
      blob_.Grow(static_cast<size_t>(length), static_cast<size_t>(used_));
    }
    // Writes straight after the used bytes; the count returned equals the Utf8Length measured
    // above.
    used_ += static_cast<int64_t>(Biff12::TranscodeUtf16(text, blob_.data() + used_));
  }

  // Copies only the used bytes into Blob and resets the pooled array, leaving the builder empty;
  // call one Finish once.
  Biff12SharedStrings FinishCopied() {
    table_.Blob.assign(blob_.data(), blob_.data() + used_);
    blob_.Reset();
    table_.Offsets.shrink_to_fit();
    return std::move(table_);
  }
  // Hands the pooled array over as it is; its length may exceed used_, and Bytes() bounds it by
  // the last offset.
  Biff12SharedStrings FinishPooled() {
    table_.PooledBlob = std::move(blob_);
    table_.Offsets.shrink_to_fit();
    return std::move(table_);
  }

 private:
  const TabrixOptions& options_;
  int32_t limit_;
  PooledArray<uint8_t> blob_;
  int64_t used_ = 0;
  Biff12SharedStrings table_;
};

}  // namespace

// Takes up to four bytes, 7 bits each, low group first: bytes 0x85 0x01 give 5 + (1 << 7) = 133.
// position moves only on success.
bool Biff12::TryReadVarint(std::span<const uint8_t> buffer, int32_t& position, uint32_t& value) noexcept {
  value = 0;
  size_t p = static_cast<size_t>(position);
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= buffer.size()) return false;
    const uint8_t b = buffer[p++];
    result |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      value = result;
      position = static_cast<int32_t>(p);
      return true;
    }
  }
  return false;
}

// The type is either one byte below 0x80, or two bytes: the low 7 bits of the first plus the
// second shifted by 7, so 0x81 0x01 gives 1 + 128 = 129. The size follows as a varint, and the
// body must fit in what remains.
bool Biff12::TryReadRecordSlow(std::span<const uint8_t> buffer, int32_t& position, uint32_t& type,
                               std::span<const uint8_t>& body) noexcept {
  int32_t p = position;
  // A negative or end-of-buffer position fails before any byte is read.
  if (p < 0 || static_cast<size_t>(p) >= buffer.size()) return false;
  uint32_t t = buffer[static_cast<size_t>(p++)];
  if (t >= 0x80) {
    if (static_cast<size_t>(p) >= buffer.size()) return false;
    t = (t & 0x7F) + (static_cast<uint32_t>(buffer[static_cast<size_t>(p++)]) << 7);
  }
  uint32_t size = 0;
  if (!TryReadVarint(buffer, p, size)) return false;
  // Compares against the remaining bytes, so p + size is never formed unchecked.
  if (buffer.size() - static_cast<size_t>(p) < size) return false;
  type = t;
  body = buffer.subspan(static_cast<size_t>(p), size);
  position = p + static_cast<int32_t>(size);
  return true;
}

bool Biff12::TryReadWideString(std::span<const uint8_t> body, size_t offset, std::span<const uint8_t>& text,
                               size_t& consumed) noexcept {
  // offset is checked against the size first, so the subtractions below cannot wrap.
  if (offset > body.size() || body.size() - offset < 4) return false;
  const uint32_t count = le::U32(body.data() + offset);
  if (count == kNullString) {
    text = {};
    consumed = 4;
    return true;
  }
  if (body.size() - offset - 4 < 2 * static_cast<uint64_t>(count)) return false;
  text = body.subspan(offset + 4, 2 * static_cast<size_t>(count));
  consumed = 4 + text.size();
  return true;
}

// Counts bytes per unit: 1 below 0x80, 2 below 0x800, and 4 for a high surrogate followed by a low
// one, consuming both. Anything else takes 3, including a lone surrogate that becomes U+FFFD.
size_t Biff12::Utf8Length(std::span<const uint8_t> utf16le) noexcept {
  const size_t units = utf16le.size() / 2;
  size_t length = 0;
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = Unit(utf16le, i);
    if (u < 0x80) {
      length += 1;
    } else if (u < 0x800) {
      length += 2;
    } else if (IsHigh(u) && i + 1 < units && IsLow(Unit(utf16le, i + 1))) {
      length += 4;
      ++i;
    } else {
      length += 3;
    }
  }
  return length;
}

// Mirrors Utf8Length case by case, so the bytes written match it exactly. The pair D83D DE00
// becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
size_t Biff12::TranscodeUtf16(std::span<const uint8_t> utf16le, uint8_t* destination) noexcept {
  const size_t units = utf16le.size() / 2;
  uint8_t* out = destination;
  for (size_t i = 0; i < units; ++i) {
    uint32_t c = Unit(utf16le, i);
    if (c < 0x80) {
      *out++ = static_cast<uint8_t>(c);
      continue;
    }
    if (c < 0x800) {
      *out++ = static_cast<uint8_t>(0xC0 | c >> 6);
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
      continue;
    }
    if (IsHigh(static_cast<uint16_t>(c)) && i + 1 < units && IsLow(Unit(utf16le, i + 1))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (Unit(utf16le, ++i) - 0xDC00u);
      *out++ = static_cast<uint8_t>(0xF0 | c >> 18);
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
      continue;
    }
    // A surrogate outside a valid pair is replaced by U+FFFD, which also takes three bytes.
    if (IsHigh(static_cast<uint16_t>(c)) || IsLow(static_cast<uint16_t>(c))) c = 0xFFFD;
    *out++ = static_cast<uint8_t>(0xE0 | c >> 12);
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
  return static_cast<size_t>(out - destination);
}

// Sizes the string from Utf8Length, then transcodes into it in place.
std::string Biff12::ToUtf8(std::span<const uint8_t> utf16le) {
  std::string text(Utf8Length(utf16le), '\0');
  TranscodeUtf16(utf16le, reinterpret_cast<uint8_t*>(text.data()));
  return text;
}

int32_t Biff12::SharedStringArrayLimit(const TabrixOptions& options) noexcept {
  // A non-positive option gives 0; larger values are capped at kArrayMax so the limit fits int32.
  if (options.MaxSharedStringBytes <= 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(options.MaxSharedStringBytes, kArrayMax));
}

Biff12SharedStrings Biff12::ParseSharedStrings(std::span<const uint8_t> part, const TabrixOptions& options) {
  // An empty part yields the default table: the single offset 0, so Count() is 0.
  if (part.empty()) return {};
  // The raw part size is checked before any blob is rented.
  ReaderSupport::CheckSharedStringBytes(options, static_cast<int64_t>(part.size()));
  SstBuilder builder(options, std::max<size_t>(16, part.size()));
  int32_t position = 0;
  uint32_t type = 0;
  std::span<const uint8_t> body;
  // Stops at the first record that does not fit, so a truncated tail is dropped without error.
  while (Biff12::TryReadRecord(part, position, type, body)) {
    builder.Add(type, body, static_cast<int64_t>(part.size()));
  }
  return builder.FinishCopied();
}

Biff12SharedStrings Biff12::ParseSharedStringsStreaming(Stream& stream, int64_t part_size,
                                                        const TabrixOptions& options) {
  // The window is sized from part_size, and its growth is bounded by the same shared-string limit
  // and name.
  byte_sources::BufferedStreamCursor cursor(ReaderSupport::ClampBufferSize(part_size), SharedStringArrayLimit(options),
                              std::string(kSharedStringLimit));
  SstBuilder builder(options, 256);
  uint32_t type = 0;
  std::span<const uint8_t> body;
  for (;;) {
    // Only bytes before cursor.End hold data.
    const std::span<const uint8_t> window = cursor.Buffer.first(static_cast<size_t>(cursor.End));
    // TryReadRecord advances cursor.Position itself; on failure the position stays at the start of
    // the incomplete record.
    if (Biff12::TryReadRecord(window, cursor.Position, type, body)) {
      builder.Add(type, body, part_size);
      continue;
    }
    // A trailing incomplete record ends the table quietly.
    if (!cursor.Fill(&stream)) break;
  }
  return builder.FinishPooled();
}

}  // namespace tabrix::core::reader::xlsb
