/*
 * Tests the two tables the workbook writers build. StyleTable gives style ids, with the default
 * and the plain date style fixed at 0 and 1, and hands out custom number format ids from 164 and
 * font ids in order of first use. It enforces the 255-unit format length and the 200-format limit.
 * SharedStringTable gives indexes in first-use order, counts every use, keeps indexes stable as it
 * grows, and writes its XML and binary parts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/style_table.h"

namespace tabrix::core::writer {
namespace {

CellStyle Format(std::string code, bool bold = false, bool italic = false) {
  return CellStyle{std::move(code), bold, italic};
}

TEST(StyleTableTest, BuiltInsKeepTheirIdsAndNewStylesFollow) {
  StyleTable table;
  // The default style and the plain "mm-dd-yy" style are built in, so they take ids 0 and 1 and
  // register no custom format.
  EXPECT_EQ(table.GetOrAdd(CellStyle{}), 0);
  EXPECT_EQ(table.GetOrAdd(Format("mm-dd-yy")), 1);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_TRUE(table.NumberFormatIds().empty());

  // New styles take the next id. A repeated style gets its first id back.
  EXPECT_EQ(table.GetOrAdd(Format("A")), 2);
  EXPECT_EQ(table.GetOrAdd(Format("B", true)), 3);
  EXPECT_EQ(table.GetOrAdd(Format("A", false, true)), 4);
  EXPECT_EQ(table.GetOrAdd(Format("A")), 2);
  // The date format on a bold style is a custom format of its own.
  EXPECT_EQ(table.GetOrAdd(Format("mm-dd-yy", true)), 5);

  // Custom formats are numbered from 164 in order of first use, so "mm-dd-yy" gets 166 once it
  // first appears in a bold style.
  auto formats = table.NumberFormatIds();
  EXPECT_EQ(formats.at("A"), 164);
  EXPECT_EQ(formats.at("B"), 165);
  EXPECT_EQ(formats.at("mm-dd-yy"), 166);
  auto fonts = table.FontIds();
  // Fonts are keyed by bold and italic; the plain font is 0 and each new pair gets the next id.
  EXPECT_EQ(fonts.at(StyleTable::FontKey(false, false)), 0);
  EXPECT_EQ(fonts.at(StyleTable::FontKey(true, false)), 1);
  EXPECT_EQ(fonts.at(StyleTable::FontKey(false, true)), 2);
  EXPECT_EQ(fonts.size(), 3u);
}

TEST(StyleTableTest, FormatLimitsRegisterNothingWhenExceeded) {
  StyleTable table;
  EXPECT_EQ(table.GetOrAdd(Format(std::string(255, 'x'))), 2);
  // Length counts UTF-16 units: 128 two-byte letters are 128 units.
  std::string accented;
  for (int i = 0; i < 128; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(table.GetOrAdd(Format(accented)), 3);
  try {
    // The length in units is reported in the message, and "style" is the parameter name.
    table.GetOrAdd(Format(std::string(256, 'x')));
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "A number format cannot be longer than 255 characters (256 chars).");
    EXPECT_EQ(e.ParamName(), "style");
  }
  // This loop adds 198 formats, which with the two above makes exactly 200.
  for (int i = 2; i < 200; ++i) table.GetOrAdd(Format("f" + std::to_string(i)));
  EXPECT_EQ(table.NumberFormatIds().size(), 200u);
  try {
    table.GetOrAdd(Format("one too many"));
    FAIL();
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "NumberFormats");
    EXPECT_EQ(e.Limit(), 200);
    EXPECT_EQ(e.Actual(), 201);
  }
  // A refused style takes no id. A new style that reuses an existing format still fits, so the
  // limit counts formats, not styles.
  int32_t count = table.Count();
  EXPECT_EQ(table.GetOrAdd(Format("f7", true)), count);
}

TEST(SharedStringTableTest, IndexesCountsAndXmlPart) {
  SharedStringTable table;
  EXPECT_EQ(table.GetOrAdd("x"), 0);
  EXPECT_EQ(table.GetOrAdd("y"), 1);
  // A std::string with the same text maps to the same index.
  EXPECT_EQ(table.GetOrAdd(std::string("x")), 0);
  // Malformed bytes are stored as U+FFFD, so both spellings share one text.
  EXPECT_EQ(table.GetOrAdd("a\xFF"), 2);
  EXPECT_EQ(table.GetOrAdd("a\xEF\xBF\xBD"), 2);
  EXPECT_EQ(table.GetOrAdd(" lead"), 3);
  EXPECT_EQ(table.GetOrAdd("in ner"), 4);
  EXPECT_EQ(table.GetOrAdd(""), 5);
  EXPECT_EQ(table.GetOrAdd("tab\t"), 6);
  EXPECT_EQ(table.GetOrAdd("<&_x0041_>"), 7);
  // TotalCount counts all ten calls, repeats included; UniqueCount counts the eight distinct
  // texts.
  EXPECT_EQ(table.TotalCount(), 10);
  EXPECT_EQ(table.UniqueCount(), 8);

  ByteBuffer part = table.WriteXml();
  // xml:space="preserve" is added only for leading or trailing whitespace. The markup characters
  // are escaped, and an existing _x0041_ gets its underscore escaped so that a reader does not
  // decode it.
  EXPECT_EQ(std::string(part.WrittenText()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"10\" "
            "uniqueCount=\"8\"><si><t>x</t></si><si><t>y</t></si><si><t>a\xEF\xBF\xBD</t></si>"
            "<si><t xml:space=\"preserve\"> lead</t></si><si><t>in ner</t></si><si><t></t></si>"
            "<si><t xml:space=\"preserve\">tab\t</t></si><si><t>&lt;&amp;_x005F_x0041_&gt;</t></si></sst>");
}

// Far past the first index size: every text keeps its index through each
// doubling, and texts that differ only in length or their last byte stay apart.
TEST(SharedStringTableTest, IndexesSurviveGrowth) {
  SharedStringTable table;
  std::vector<std::string> texts;
  for (int i = 0; i < 200'000; ++i) {
    // A number plus 0 to 36 'x' letters. The test expects every text to be new, so each gets its
    // own index.
    std::string text = std::to_string(i * 7919 % 200'003);
    text.append(static_cast<size_t>(i % 37), 'x');
    texts.push_back(std::move(text));
  }
  texts.push_back(std::string(100'000, 'y'));  // longer than a block
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(table.GetOrAdd(texts[i]), static_cast<int32_t>(i)) << texts[i];
  // The reverse pass finds every text again, so TotalCount doubles while UniqueCount does not
  // change.
  for (size_t i = texts.size(); i-- > 0;) ASSERT_EQ(table.GetOrAdd(texts[i]), static_cast<int32_t>(i));
  EXPECT_EQ(table.UniqueCount(), static_cast<int32_t>(texts.size()));
  EXPECT_EQ(table.TotalCount(), 2 * static_cast<int64_t>(texts.size()));
  // Reading texts back by index checks the stored bytes, not only the lookup.
  for (size_t i = 0; i < texts.size(); i += 997) EXPECT_EQ(table.TextAt(static_cast<int32_t>(i)), texts[i]);
  EXPECT_EQ(table.TextAt(static_cast<int32_t>(texts.size() - 1)), texts.back());
}

TEST(SharedStringTableTest, BinaryPartHoldsUtf16Items) {
  SharedStringTable empty;
  ByteBuffer none = empty.WriteBinary();
  // The expected bytes are compared whole, so any change in record layout or counts shows up here.
  std::vector<uint8_t> expected_empty = {0x9F, 0x01, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x01, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(none.WrittenSpan().begin(), none.WrittenSpan().end()), expected_empty);

  SharedStringTable table;
  // The repeated text is added only once. The accented letter and the emoji come out as UTF-16
  // units, not as UTF-8 bytes.
  table.GetOrAdd("A\xC3\xA9");
  table.GetOrAdd("\xF0\x9F\x98\x80");
  table.GetOrAdd("A\xC3\xA9");
  ByteBuffer part = table.WriteBinary();
  std::vector<uint8_t> expected = {0x9F, 0x01, 0x08, 3, 0, 0, 0, 2, 0, 0, 0,
                                   0x13, 9, 0, 2, 0, 0, 0, 'A', 0, 0xE9, 0,
                                   0x13, 9, 0, 2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE,
                                   0xA0, 0x01, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(part.WrittenSpan().begin(), part.WrittenSpan().end()), expected);
}

}  // namespace
}  // namespace tabrix::core::writer
