// The two encodings every XLS record shares: RK numbers and 8-bit or 16-bit
// text; and the record framing's payload limit.
#include "core/writer/xls/biff8_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/xls/xls_row_enumerator.h"

namespace tabrix::core::writer::xls {
namespace {

using test_support::MessageOf;

TEST(Biff8Records, RkEncodingTakesTheFirstStepThatFits) {
  struct Case {
    double value;
    bool ok;
    uint32_t rk;
  };
  const Case cases[] = {
      {1.0, true, 0x3FF00000},        {123456.0, true, 0x40FE2400},    {-0.0, true, 0x80000000},
      {1000001.0, true, 0x003D0906},  {-536870911.0, true, 0x80000006}, {0.01, true, 0x00000007},
      {0.1, true, 0x0000002B},        {1234567.89, true, 0x1D6F3457},   {5368709.12, true, 0x41C00001},
      {536870913.0, false, 0},        {1e10, false, 0},                 {0.001, false, 0},
      {0.1 * 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint32_t rk = 12345;
    EXPECT_EQ(Biff8Records::TryEncodeRk(c.value, rk), c.ok);
    EXPECT_EQ(rk, c.rk);
    if (c.ok) {
      // Our reader's decoder and this one give back the very bits.
      EXPECT_EQ(std::bit_cast<uint64_t>(Biff8Records::DecodeRk(rk)), std::bit_cast<uint64_t>(c.value));
      EXPECT_EQ(std::bit_cast<uint64_t>(reader::xls::XlsWorkbook::Enumerator::DecodeRk(rk)),
                std::bit_cast<uint64_t>(c.value));
    }
  }
  EXPECT_EQ(Biff8Records::DecodeRk(0x00000002), 0.0);
  EXPECT_EQ(Biff8Records::DecodeRk(0xFFFFFFFE), -1.0);
  EXPECT_EQ(Biff8Records::DecodeRk(0x00000007), 0.01);
}

TEST(Biff8Records, RkRoundTripsOrRefusesOverManyValues) {
  // Whatever is accepted must decode to the identical double.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double candidates[] = {static_cast<double>(static_cast<int32_t>(x)) / 100.0, static_cast<double>(x % 1'000'000),
                           std::bit_cast<double>(x & 0xFFFFFFFC00000000ull), (x % 100'000) * 0.01};
    for (double v : candidates) {
      if (!std::isfinite(v)) continue;
      uint32_t rk;
      if (Biff8Records::TryEncodeRk(v, rk)) {
        ASSERT_EQ(std::bit_cast<uint64_t>(Biff8Records::DecodeRk(rk)), std::bit_cast<uint64_t>(v)) << v;
      }
    }
  }
}

std::string Utf8Of(char32_t c) {
  std::string s;
  utf8::AppendScalar(s, c);
  return s;
}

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
    BiffBuffer buffer(64);
    Biff8Text text = Biff8Text::Measure(c.text);
    Biff8Records::WriteLongString(buffer, text);
    std::vector<uint8_t> got(buffer.WrittenSpan().begin(), buffer.WrittenSpan().end());
    std::vector<uint8_t> expected = {static_cast<uint8_t>(text.Chars), 0, static_cast<uint8_t>(c.high_byte ? 1 : 0)};
    expected.insert(expected.end(), c.chars.begin(), c.chars.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(text.Chars, static_cast<int64_t>(c.chars.size() / (c.high_byte ? 2 : 1)));
  }
}

TEST(Biff8Records, RunsEndAsRkOrMulRkAndVariableRecordsHoldTheirLimit) {
  BiffBuffer buffer(64);
  int32_t header = Biff8Records::BeginRkRun(buffer, 4, 2);
  Biff8Records::AppendRk(buffer, 16, 0x3FF00000);
  Biff8Records::EndRkRun(buffer, header, 2, 1);
  EXPECT_EQ(buffer.Length(), 14);
  EXPECT_EQ(buffer.Data()[0] | buffer.Data()[1] << 8, 0x027E);
  EXPECT_EQ(buffer.Data()[2], 10);

  buffer.SetLength(0);
  header = Biff8Records::BeginRkRun(buffer, 4, 2);
  for (int i = 0; i < 3; ++i) Biff8Records::AppendRk(buffer, 16 + i, 0x3FF00000);
  Biff8Records::EndRkRun(buffer, header, 2, 3);
  EXPECT_EQ(buffer.Length(), 28);
  EXPECT_EQ(buffer.Data()[0] | buffer.Data()[1] << 8, 0x00BD);
  EXPECT_EQ(buffer.Data()[2], 24);
  EXPECT_EQ(buffer.Data()[26], 4);  // last column: first + 2

  buffer.SetLength(0);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { Biff8Records::WriteTabId(buffer, 4113); }),
            "BIFF record payload 8226 exceeds the 8224-byte limit.");
  buffer.SetLength(0);
  Biff8Records::WriteTabId(buffer, 4112);
  EXPECT_EQ(buffer.Length(), 4 + 8224);
}

}  // namespace
}  // namespace tabrix::core::writer::xls
