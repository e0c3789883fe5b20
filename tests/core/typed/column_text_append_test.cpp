// AppendText reads plain numbers a word at a time, plain ISO dates on their
// own and copies short text in one fixed move; each must give exactly what
// Append gives the same text as a cell value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/cell_value.h"
#include "core/typed/column_builder.h"
#include "core/typed/typed_api.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {
namespace {

using core::reader::cell_model::CellValue;

// Hand-picked texts cover signs, padding, leading zeros, the int64 limits and one past them,
// exponents, thousands separators, stray characters and a trailing line feed, so the two paths
// meet refusals as well as accepted forms.
std::vector<std::string> NumberTexts() {
  std::vector<std::string> texts = {
      "", "0", "-0", "+0", "7", "-7", "+7", " 7", "7 ", "007", "-007", "12345678", "-12345678", "123456789",
      "-123456789", "1234567890123456789", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
      "-9223372036854775809", "99999999999999999999", "1.5", "-1.5", ".5", "-.5", "5.", "-5.", ".", "-", "+", "-.",
      "1e5", "1.5e3", "1E-2", "-1.5e+3", "0.1", "0.3118", "85046.83", "12345678.12345678", "-12345678.12345678",
      "123456789.5", "1.123456789", "99999999.99999999", "00000000.00000001", "0.00000000", "9007199254740992",
      "9007199254740993", "90071992.54740993", "90071992.54740992", "1,234.5", "1 2", "0x10", "Infinity", "-Infinity",
      "NaN", "0,5", "12,5", "1,2345", "1,,2", "5,", "12,345,678", "-1,000.25", "1.2.3", "--1", "1-", "1\n", "12345678.", "\xD9\xA1", "1/2", "1:2", "9:", "/9", "1.5 ", " 1.5"};
  // Every split of up to nine digits before and after a point, both signs.
  const std::string digits = "907154263";
  // A fraction of -1 adds no point and 0 adds a bare trailing point; for example whole 3, fraction
  // 2, sign "-" gives "-907" + "." + "63" = "-907.63", and whole 0, fraction 0 gives "." alone.
  for (int whole = 0; whole <= 9; ++whole)
    for (int fraction = -1; fraction <= 9; ++fraction)
      for (const char* sign : {"", "-"}) {
        std::string t = sign + digits.substr(0, static_cast<size_t>(whole));
        // substr(9 - fraction) takes the last fraction digits of the string, so 2 gives "63" and 9
        // gives all nine.
        if (fraction >= 0) t += "." + digits.substr(9 - static_cast<size_t>(fraction));
        texts.push_back(t);
      }
  return texts;
}

// The fixed texts mix leap-year edge days, out-of-range months and days, year zero and year 9999
// with near-miss shapes: a slash separator, no dashes, padding, a time part or a sign before the
// year.
std::vector<std::string> DateTexts() {
  std::vector<std::string> texts = {
      "2024-02-29", "2023-02-29", "1900-02-29",  "2000-02-29",  "2100-02-29",          "2024-13-01",
      "2024-00-10", "2024-01-00", "2024-01-32",  "0000-01-01",  "0001-01-01",          "9999-12-31",
      "2024-1-01",  "2024/01/01", "20240101",    "2024-01-0a",  "2024-01-01T00:00:00", " 2024-01-01",
      "2024-01-01 ", "2024-01-01Z", "2024:01:01", "+024-01-01", "-024-01-01"};
  // Every day of these years, and the days just past each month.
  for (int year : {1, 4, 100, 1600, 1900, 1970, 2000, 2023, 2024, 2100, 9999})
    for (int month = 1; month <= 12; ++month)
      for (int day = 0; day <= 32; ++day) {
        char text[16];
        // %04d and %02d zero-pad, so year 1, month 2, day 0 becomes "0001-02-00"; days 0 and 29 to
        // 32 are not dates in some or all months, and the loops add 11 × 12 × 33 = 4,356 texts.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        texts.push_back(text);
      }
  return texts;
}

// Boolean words, a time, timestamps with and without an offset, a comma and quotes, and
// single-letter runs of 63, 64, 65 and 200 bytes reach the non-numeric types at lengths on both
// sides of 64.
std::vector<std::string> OtherTexts() {
  return {"true", "false", "1", "0", "TRUE", "yes", "12:30", "1970-01-01T00:00:01", "1970-01-01T02:00:00+02:00",
          std::string(63, 'a'), std::string(64, 'b'), std::string(65, 'c'), std::string(200, 'd'), "Smith, Ana",
          "say \"hi\""};
}

// Bytes after the text in its buffer: none (only the text is readable),
// digits that would lengthen a number read past its end, or a delimiter.
const char* const kTrailers[] = {"", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                                 ",x,", "..........--------........--------........--------"};

struct Column {
  bool appended_all = true;
  std::vector<bool> appended;
  xl_column built{};
};

// The value array holds length entries of the type's width, plus one for strings; validity is
// compared only when both columns have it, over (length + 7) / 8 bytes, so 10 rows compare 2; data
// is compared only when non-empty.
void ExpectSameColumn(const xl_column& a, const xl_column& b, int32_t type) {
  ASSERT_EQ(a.length, b.length);
  const size_t width = static_cast<size_t>(ColumnBuilder::ValueWidth(type));
  const size_t values = static_cast<size_t>(a.length) + (type == XL_TYPE_STRING ? 1 : 0);
  EXPECT_EQ(std::memcmp(a.values, b.values, width * values), 0);
  ASSERT_EQ(a.validity == nullptr, b.validity == nullptr);
  if (a.validity != nullptr)
    EXPECT_EQ(std::memcmp(a.validity, b.validity, static_cast<size_t>((a.length + 7) / 8)), 0);
  ASSERT_EQ(a.data_len, b.data_len);
  if (a.data_len > 0) EXPECT_EQ(std::memcmp(a.data, b.data, static_cast<size_t>(a.data_len)), 0);
}

TEST(ColumnTextAppend, EqualsTheCellValuePathForEveryTypeAndText) {
  std::vector<std::string> texts = NumberTexts();
  for (auto more : {DateTexts(), OtherTexts()}) texts.insert(texts.end(), more.begin(), more.end());
  // Steps through every type id from XL_TYPE_STRING to XL_TYPE_TIMESTAMP inclusive, each with and
  // without nullability and with each trailer, with two fresh builders per combination.
  for (int32_t type = XL_TYPE_STRING; type <= XL_TYPE_TIMESTAMP; ++type) {
    for (bool nullable : {false, true}) {
      for (const char* trailer : kTrailers) {
        SCOPED_TRACE("type " + std::to_string(type) + (nullable ? " nullable" : "") + " trailer " + trailer);
        ColumnBuilder by_cell(type, nullable);
        ColumnBuilder by_text(type, nullable);
        for (const std::string& text : texts) {
          // Its own block, so reading past the readable bytes is caught by
          // the sanitizers.
          const std::string stored = text + trailer;
          std::vector<uint8_t> buffer(stored.begin(), stored.end());
          // The span covers the text only, while AppendText is told buffer.size() bytes are
          // readable; with the empty trailer both lengths match, so any read past the text leaves
          // the vector.
          const std::span<const uint8_t> span(buffer.data(), text.size());
          const uint8_t kind =
              text.empty() ? core::reader::cell_model::kCellEmpty : core::reader::cell_model::kCellString;
          const bool a = by_cell.Append(CellValue(kind, span, 0), false);
          const bool b = by_text.AppendText(kind, 0, span, buffer.size(), false);
          // Both builders must accept or refuse the same texts; the first mismatch stops the case
          // and quotes the text.
          ASSERT_EQ(a, b) << "\"" << text << "\"";
        }
        ColumnBuilder* one[] = {&by_cell};
        ColumnBuilder* other[] = {&by_text};
        xl_column a = ColumnBuilder::Merge(one);
        xl_column b = ColumnBuilder::Merge(other);
        ExpectSameColumn(a, b, type);
        // Each merged column owns three blocks, released with NativeFree only after the
        // comparison.
        for (xl_column* c : {&a, &b}) {
          TypedApi::NativeFree(c->values);
          TypedApi::NativeFree(c->validity);
          TypedApi::NativeFree(c->data);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tabrix::core::typed
