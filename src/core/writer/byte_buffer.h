// The growable byte buffer every writer assembles its output in. Backing
// arrays come from one private, bounded pool so that long or repeated writes
// keep reusing the same few arrays instead of allocating.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"

namespace tabrix::core::writer {

static_assert(std::endian::native == std::endian::little,
              "multi-byte values are stored with plain little-endian copies");

class ByteBuffer {
 public:
  // Larger arrays are allocated on demand and dropped when returned.
  static constexpr size_t kMaxPooledBytes = 33'554'432;
  static constexpr size_t kArraysPerSizeClass = 16;
  static constexpr int32_t kMaxBiff8Payload = 8224;

  static ArrayPool<uint8_t>& Pool();

  explicit ByteBuffer(int32_t capacity);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { Dispose(); }

  uint8_t* Data() const noexcept { return array_.data(); }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(array_.size()); }
  int32_t Length() const noexcept { return length_; }
  // Owners empty the buffer by setting 0, which keeps the array.
  void SetLength(int32_t length);
  std::span<const uint8_t> WrittenSpan() const noexcept { return {array_.data(), size_t(length_)}; }
  std::string_view WrittenText() const noexcept {
    return {reinterpret_cast<const char*>(array_.data()), size_t(length_)};
  }

  // Makes the array at least minimum bytes long, doubling at the least.
  void Grow(int64_t minimum);

  // Room for n more bytes after the content; commit what was used with Advance.
  uint8_t* Reserve(int64_t n) {
    if (n > static_cast<int64_t>(array_.size()) - length_) Grow(int64_t{length_} + n);
    return array_.data() + length_;
  }
  void Advance(int64_t n) {
    if (n < 0 || n > static_cast<int64_t>(array_.size()) - length_) throw IndexOutOfRangeException();
    length_ += static_cast<int32_t>(n);
  }

  void WriteByte(uint8_t value) {
    *Reserve(1) = value;
    ++length_;
  }
  void WriteBytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    std::memcpy(Reserve(static_cast<int64_t>(bytes.size())), bytes.data(), bytes.size());
    length_ += static_cast<int32_t>(bytes.size());
  }
  void WriteBytes(std::string_view bytes) {
    WriteBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }
  void WriteUInt16(uint16_t value) { Put(value); }
  void WriteInt32(int32_t value) { Put(value); }
  void WriteDouble(double value) { Put(value); }

  // UTF-8 of a UTF-16 text; unpaired surrogates become U+FFFD.
  void WriteUtf8Text(std::u16string_view text);
  // UTF-8 text as it is, each malformed subpart replaced by U+FFFD.
  void WriteUtf8Text(std::string_view text);
  // UTF-16 code units as they are, little-endian.
  void WriteUtf16Text(std::u16string_view text);
  // UTF-8 text as UTF-16 code units, malformed subparts as U+FFFD.
  void WriteUtf16Text(std::string_view text);

  // Fills the 2-byte length field at offset with the size of what follows it.
  void PatchBiff8RecordLength(int32_t offset);

  // Hands the array and its content length to the caller and carries on with
  // a fresh array of the same capacity; give the array back with ReturnArray.
  std::span<uint8_t> Detach(int32_t& length);
  static void ReturnArray(std::span<uint8_t> array) noexcept;

  void Dispose() noexcept;

 private:
  template <typename T>
  void Put(T value) {
    std::memcpy(Reserve(sizeof(T)), &value, sizeof(T));
    length_ += static_cast<int32_t>(sizeof(T));
  }

  std::span<uint8_t> array_;
  int32_t length_ = 0;
};

}  // namespace tabrix::core::writer
