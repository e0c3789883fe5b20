// The text encoding every XLS record shares, 8-bit or 16-bit, and the record
// framing's payload limit.
#include "core/writer/xls/biff8_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/reader/cfb/message_of.h"

namespace tabrix::core::writer::xls {
namespace {

using test_support::MessageOf;

std::string Utf8Of(char32_t c) {
  std::string s;
  utf8::AppendScalar(s, c);
  return s;
}

// U+00E9, U+00A0 and U+00FF stay one byte each, but U+0080 and U+009F force the 16-bit form, as do
// U+20AC and U+1F600. A malformed byte becomes U+FFFD, which widens the whole string, 'a'
// included.
TEST(Biff8Records, TextIsEightBitOnlyWhenEveryUnitFitsALatinByte) {
  struct Case {
    std::string text;
    bool high_byte;
    std::vector<uint8_t> chars;
  };
  const Case cases[] = {
      {"abc", false, {'a', 'b', 'c'}},
      {"x" + Utf8Of(0xE9), false, {'x', 0xE9}},
      {Utf8Of(0xA0) + Utf8Of(0xFF), false, {0xA0, 0xFF}},
      {Utf8Of(0x80), true, {0x80, 0x00}},
      {Utf8Of(0x9F), true, {0x9F, 0x00}},
      {Utf8Of(0x20AC), true, {0xAC, 0x20}},
      {Utf8Of(0x1F600), true, {0x3D, 0xD8, 0x00, 0xDE}},
      {"a\xFF", true, {'a', 0x00, 0xFD, 0xFF}},  // malformed: U+FFFD
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ByteBuffer buffer(64);
    Biff8Text text = Biff8Text::Measure(c.text);
    Biff8Records::WriteLongString(buffer, text);
    std::vector<uint8_t> got(buffer.WrittenSpan().begin(), buffer.WrittenSpan().end());
    // Expected bytes are the character count as two little-endian bytes, whose high byte is 0 for
    // these short cases, then the flag that is 1 for 16-bit text.
    std::vector<uint8_t> expected = {static_cast<uint8_t>(text.Chars), 0, static_cast<uint8_t>(c.high_byte ? 1 : 0)};
    expected.insert(expected.end(), c.chars.begin(), c.chars.end());
    EXPECT_EQ(got, expected);
    // Chars counts UTF-16 units, not code points: U+1F600 gives four bytes, so two units.
    EXPECT_EQ(text.Chars, static_cast<int64_t>(c.chars.size() / (c.high_byte ? 2 : 1)));
  }
}

TEST(Biff8Records, RunsEndAsRkOrMulRkAndVariableRecordsHoldTheirLimit) {
  ByteBuffer buffer(64);
  int32_t header = Biff8Records::BeginRkRun(buffer, 4, 2);
  Biff8Records::AppendRk(buffer, 16, 0x3FF00000);
  Biff8Records::EndRkRun(buffer, header, 2, 1);
  // One value ends as a 4-byte header plus a 10-byte payload under type 0x027E.
  EXPECT_EQ(buffer.Length(), 14);
  EXPECT_EQ(buffer.Data()[0] | buffer.Data()[1] << 8, 0x027E);
  EXPECT_EQ(buffer.Data()[2], 10);

  buffer.SetLength(0);
  header = Biff8Records::BeginRkRun(buffer, 4, 2);
  for (int i = 0; i < 3; ++i) Biff8Records::AppendRk(buffer, 16 + i, 0x3FF00000);
  Biff8Records::EndRkRun(buffer, header, 2, 3);
  // Three values switch to type 0x00BD. Its payload of 24 is 4 leading bytes, three 6-byte entries
  // and a 2-byte last column, which sits at byte 26 after the 4-byte header.
  EXPECT_EQ(buffer.Length(), 28);
  EXPECT_EQ(buffer.Data()[0] | buffer.Data()[1] << 8, 0x00BD);
  EXPECT_EQ(buffer.Data()[2], 24);
  EXPECT_EQ(buffer.Data()[26], 4);  // last column: first + 2

  buffer.SetLength(0);
  // 4113 two-byte tab ids make 8226 bytes, two past the limit; 4112 fills exactly 8224.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Biff8Records::WriteTabId(buffer, 4113); }),
            "BIFF record payload 8226 exceeds the 8224-byte limit.");
  buffer.SetLength(0);
  Biff8Records::WriteTabId(buffer, 4112);
  EXPECT_EQ(buffer.Length(), 4 + 8224);
}

}  // namespace
}  // namespace tabrix::core::writer::xls
