/*
 * ByteBuffer keeps a content length over an array rented from the shared pool, and grows by
 * renting a larger array, copying the content and returning the old one. The text writers reserve
 * a worst-case byte count first, computed by UnitsToBytes, encode straight through the raw
 * pointer, then add only the bytes actually produced to the length. Detach hands the array and its
 * length to the caller and carries on with a fresh rented array. ReturnArray and Dispose give
 * arrays back to the pool.
 */
#include "core/writer/byte_buffer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/platform/text.h"
#include "core/platform/utf8.h"

namespace tabrix::core::writer {

namespace {

// Room for n units at `per_unit` bytes each, refused before anything is
// written when the product leaves the int32 range the buffer counts in.
int64_t UnitsToBytes(size_t units, int64_t per_unit) {
  // The bound is divided first so the check itself cannot overflow: at 3 bytes per unit, more than
  // 715827882 units is refused.
  if (units > static_cast<size_t>(INT32_MAX / per_unit)) throw OverflowException();
  return static_cast<int64_t>(units) * per_unit;
}

// Low byte first, then high byte; returns the position just past the two bytes.
inline uint8_t* PutUnit(uint8_t* p, char16_t u) {
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  return p + 2;
}

}  // namespace

// A function-local static is set up once, even when the first calls come from several threads at
// the same time.
ArrayPool<uint8_t>& ByteBuffer::Pool() {
  // Leaked on purpose: detached arrays may come back from other threads at exit.
  static ArrayPool<uint8_t>* pool = new ArrayPool<uint8_t>(kMaxPooledBytes, kArraysPerSizeClass);
  return *pool;
}

ByteBuffer::ByteBuffer(int32_t capacity) {
  // A negative capacity is refused before anything is rented.
  if (capacity < 0) throw ArgumentOutOfRangeException("capacity", text::Decimal(capacity));
  array_ = Pool().Rent(static_cast<size_t>(capacity));
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : array_(std::exchange(other.array_, {})), length_(std::exchange(other.length_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this check a self-move would return the array to the pool and then take back the
  // emptied span.
  if (this != &other) {
    Dispose();
    array_ = std::exchange(other.array_, {});
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void ByteBuffer::SetLength(int32_t length) {
  // Only the bounds are checked: raising the length exposes whatever bytes the array already held.
  if (length < 0 || static_cast<size_t>(length) > array_.size()) {
    throw ArgumentOutOfRangeException("length", text::Decimal(length));
  }
  length_ = length;
}

void ByteBuffer::Grow(int64_t minimum) {
  if (minimum <= static_cast<int64_t>(array_.size())) return;
  if (minimum > kArrayMaxLength) throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, minimum);
  // Example: capacity 4096 and minimum 5000 give max(8192, 5000) = 8192, then the array-length cap
  // applies.
  int64_t size = std::max<int64_t>(2 * static_cast<int64_t>(array_.size()), minimum);
  size = std::min<int64_t>(size, kArrayMaxLength);
  // The new array is rented and filled before the old one is returned, so a failed Rent leaves the
  // buffer as it was.
  std::span<uint8_t> bigger = Pool().Rent(static_cast<size_t>(size));
  if (length_ != 0) std::memcpy(bigger.data(), array_.data(), static_cast<size_t>(length_));
  Pool().Return(std::exchange(array_, bigger));
}

void ByteBuffer::WriteUtf8Text(std::u16string_view text) {
  // Three bytes per unit covers every case: a BMP unit needs at most 3 bytes, a surrogate pair
  // needs 4 for its 2 units, and U+FFFD needs 3.
  uint8_t* start = Reserve(UnitsToBytes(text.size(), 3));
  uint8_t* p = start;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (u < 0x80) {
      *p++ = static_cast<uint8_t>(u);
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      // Only a high surrogate followed directly by a low one forms a pair; a lone low surrogate,
      // or a high surrogate at the end, becomes U+FFFD.
      if (u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
      }
    }
    p = utf8::PutScalar(p, u);
  }
  // Only the bytes actually produced are committed; the rest of the worst-case reserve stays
  // unused.
  length_ += static_cast<int32_t>(p - start);
}

void ByteBuffer::WriteUtf8Text(std::string_view text) {
  // Valid input is copied byte for byte without decoding.
  if (utf8::IsValid(text)) {
    WriteBytes(text);
    return;
  }
  // A malformed byte grows to the three bytes of U+FFFD at most.
  uint8_t* start = Reserve(UnitsToBytes(text.size(), 3));
  uint8_t* p = start;
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    char32_t c = utf8::DecodeOne(text, i, &len);
    p = utf8::PutScalar(p, c);
    // Advances by the length DecodeOne reports, which moves past a malformed subpart as well as a
    // whole scalar.
    i += len;
  }
  length_ += static_cast<int32_t>(p - start);
}

void ByteBuffer::WriteUtf16Text(std::u16string_view text) {
  uint8_t* p = Reserve(UnitsToBytes(text.size(), 2));
  for (char16_t u : text) p = PutUnit(p, u);
  // The output length is exact here (2 bytes per unit), so no pointer difference is needed.
  length_ += static_cast<int32_t>(text.size() * 2);
}

void ByteBuffer::WriteUtf16Text(std::string_view text) {
  // Every UTF-8 byte yields at most one UTF-16 unit.
  uint8_t* start = Reserve(UnitsToBytes(text.size(), 2));
  uint8_t* p = start;
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    char32_t c = utf8::DecodeOne(text, i, &len);
    // A scalar above the BMP comes from 4 UTF-8 bytes and yields 2 units, so the reserve still
    // holds. Example: U+1F600 minus 0x10000 is 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      p = PutUnit(p, static_cast<char16_t>(0xD800 + (c >> 10)));
      p = PutUnit(p, static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      p = PutUnit(p, static_cast<char16_t>(c));
    }
    i += len;
  }
  length_ += static_cast<int32_t>(p - start);
}

void ByteBuffer::PatchBiff8RecordLength(int32_t offset) {
  if (offset < 0) throw IndexOutOfRangeException();
  // Unsigned, so an offset past the content reads as a huge payload and fails.
  uint32_t payload = static_cast<uint32_t>(length_) - static_cast<uint32_t>(offset) - 2u;
  if (payload > static_cast<uint32_t>(kMaxBiff8Payload)) {
    throw InvalidOperationException("BIFF record payload " + text::Decimal(payload) + " exceeds the " +
                                    text::Decimal(kMaxBiff8Payload) + "-byte limit.");
  }
  uint16_t value = static_cast<uint16_t>(payload);
  // A plain copy stores little-endian, which the header's static_assert guarantees.
  std::memcpy(array_.data() + offset, &value, 2);
}

std::span<uint8_t> ByteBuffer::Detach(int32_t& length) {
  // The fresh array is rented before any state changes, so a failed Rent leaves the buffer and its
  // content intact.
  std::span<uint8_t> fresh = Pool().Rent(array_.size());
  length = length_;
  length_ = 0;
  return std::exchange(array_, fresh);
}

void ByteBuffer::ReturnArray(std::span<uint8_t> array) noexcept {
  // Empty spans, such as those left behind by a move, are not handed to the pool.
  if (array.empty()) return;
  Pool().Return(array);
}

void ByteBuffer::Dispose() noexcept {
  // A repeat call finds a null array and returns nothing twice.
  if (array_.data() != nullptr) Pool().Return(std::exchange(array_, {}));
  length_ = 0;
}

}  // namespace tabrix::core::writer
