/*
 * Exercises ByteBuffer, a growable byte array that writes integers and doubles low byte first,
 * transcodes text to UTF-8 or UTF-16, patches BIFF8 record lengths in place and trades arrays with
 * a pool. Growth keeps written bytes, Detach hands the array out and starts a new one of the same
 * capacity, and emptied or disposed buffers give arrays back for later buffers of the same size.
 * Bad lengths, offsets and capacities throw the exceptions named below.
 */
#include "core/writer/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabrix::core::writer {
namespace {

// 4,097 one-byte writes overflow 4,096 by one, and capacity must land in [8192, 16384), so growth
// doubles rather than jumping further; i * 7 cast to a byte wraps at 256, giving each position a
// checkable value.
TEST(ByteBuffer, GrowthDoublesAndKeepsContent) {
  ByteBuffer buffer(4096);
  ASSERT_EQ(buffer.Capacity(), 4096);
  for (int i = 0; i < 4097; ++i) buffer.WriteByte(static_cast<uint8_t>(i * 7));
  EXPECT_GE(buffer.Capacity(), 8192);
  EXPECT_LT(buffer.Capacity(), 16384);
  ASSERT_EQ(buffer.Length(), 4097);
  for (int i = 0; i < 4097; ++i) ASSERT_EQ(buffer.Data()[i], static_cast<uint8_t>(i * 7)) << i;

  ByteBuffer big(4096);
  std::vector<uint8_t> block(100'000, 0x5A);
  // A single 100,000-byte write grows to at least the request and below 262,144.
  big.WriteBytes(block);
  EXPECT_GE(big.Capacity(), 100'000);
  EXPECT_LT(big.Capacity(), 2 * 131'072);
  EXPECT_EQ(big.Length(), 100'000);
}

TEST(ByteBuffer, StoresLittleEndianValues) {
  ByteBuffer buffer(16);
  // 0x1234 is stored as 34 12 and -2 in two's complement as FE FF FF FF, then the eight bytes of
  // the double follow.
  buffer.WriteUInt16(0x1234);
  buffer.WriteInt32(-2);
  buffer.WriteDouble(1.0);
  const std::vector<uint8_t> expected = {0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(std::vector<uint8_t>(buffer.WrittenSpan().begin(), buffer.WrittenSpan().end()), expected);
}

TEST(ByteBuffer, TextTranscodingReplacesWhatCannotBeEncoded) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"ascii", u"abc", "abc"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {"lone low surrogate then letter", std::u16string{char16_t(0xDC00), u'x'}, "\xEF\xBF\xBDx"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"two-byte and three-byte", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    ByteBuffer buffer(16);
    buffer.WriteUtf8Text(std::u16string_view(c.utf16));
    EXPECT_EQ(buffer.WrittenText(), c.utf8) << c.name;
  }

  // UTF-8 input: kept when valid, each malformed subpart replaced otherwise.
  ByteBuffer utf8(16);
  // E2 82 is a three-byte sequence cut short by z, so it becomes one U+FFFD, and the lone FF
  // another.
  utf8.WriteUtf8Text(std::string_view("a\xE2\x82z\xFF"));
  EXPECT_EQ(utf8.WrittenText(), "a\xEF\xBF\xBDz\xEF\xBF\xBD");

  ByteBuffer units(16);
  // WriteUtf16Text reads UTF-8 and writes UTF-16 units low byte first: A and é take one unit each,
  // and the four-byte character becomes a surrogate pair.
  units.WriteUtf16Text(std::string_view("A\xC3\xA9\xF0\x9F\x98\x80"));
  const std::vector<uint8_t> expected = {'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(std::vector<uint8_t>(units.WrittenSpan().begin(), units.WrittenSpan().end()), expected);
}

TEST(ByteBuffer, PatchesBiff8RecordLengthUpToTheLimit) {
  for (int payload : {0, 8224, 8225}) {
    ByteBuffer buffer(64);
    buffer.WriteUInt16(0x00FC);
    // The offset of the length placeholder, 2 here; the patch stores the number of bytes written
    // after it.
    int32_t offset = buffer.Length();
    buffer.WriteUInt16(0);
    for (int i = 0; i < payload; ++i) buffer.WriteByte(1);
    if (payload <= 8224) {
      buffer.PatchBiff8RecordLength(offset);
      EXPECT_EQ(buffer.Data()[2] | buffer.Data()[3] << 8, payload);
    } else {
      try {
        buffer.PatchBiff8RecordLength(offset);
        FAIL() << "payload " << payload << " was accepted";
      } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "BIFF record payload 8225 exceeds the 8224-byte limit.");
      }
      // A refused patch leaves the placeholder zero.
      EXPECT_EQ(buffer.Data()[2], 0);
      EXPECT_EQ(buffer.Data()[3], 0);
    }
  }
  // An offset outside the content never writes outside the array.
  ByteBuffer buffer(16);
  buffer.WriteInt32(0);
  // With 4 bytes written, offset 3 leaves room for only one of the two length bytes; a negative
  // offset is an index error.
  EXPECT_THROW(buffer.PatchBiff8RecordLength(3), InvalidOperationException);
  EXPECT_THROW(buffer.PatchBiff8RecordLength(-1), IndexOutOfRangeException);
}

TEST(ByteBuffer, DetachHandsOverTheContentAndStartsAfresh) {
  ByteBuffer buffer(4096);
  buffer.WriteBytes(std::string_view("row data"));
  uint8_t* before = buffer.Data();
  int32_t length = 0;
  std::span<uint8_t> array = buffer.Detach(length);
  EXPECT_EQ(array.data(), before);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(array.data()), 8), "row data");
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.Capacity(), 4096);
  // Detach leaves a new array of equal capacity; ReturnArray takes the old one back and accepts an
  // empty span.
  EXPECT_NE(buffer.Data(), before);
  ByteBuffer::ReturnArray(array);
  ByteBuffer::ReturnArray({});

  buffer.Dispose();
  buffer.Dispose();
  EXPECT_EQ(buffer.Capacity(), 0);
  EXPECT_EQ(buffer.Length(), 0);
}

TEST(ByteBuffer, SteadyStateReusesPooledArrays) {
  // An emptied and refilled buffer keeps its array, and a buffer created after
  // another was disposed gets the same array back from the pool.
  uint8_t* first;
  {
    ByteBuffer buffer(1 << 20);
    first = buffer.Data();
    for (int round = 0; round < 3; ++round) {
      buffer.WriteBytes(std::vector<uint8_t>(1000, 1));
      buffer.SetLength(0);
      EXPECT_EQ(buffer.Data(), first);
    }
  }
  ByteBuffer again(1 << 20);
  EXPECT_EQ(again.Data(), first);
}

TEST(ByteBuffer, RefusesLengthsOutsideItsRange) {
  ByteBuffer buffer(16);
  EXPECT_THROW(buffer.SetLength(17 + buffer.Capacity()), ArgumentOutOfRangeException);
  EXPECT_THROW(buffer.SetLength(-1), ArgumentOutOfRangeException);
  // 3 << 30 asks for 3 GiB, past what Grow allows, while Advance cannot move beyond the array's
  // end.
  EXPECT_THROW(buffer.Grow(int64_t{3} << 30), ExcelLimitExceededException);
  EXPECT_THROW(buffer.Advance(buffer.Capacity() + 1), IndexOutOfRangeException);
  EXPECT_THROW(ByteBuffer(-1), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace tabrix::core::writer
