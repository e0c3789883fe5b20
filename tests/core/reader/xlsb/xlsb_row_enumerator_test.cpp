/*
 * Tests the XLSB row enumerator on worksheet parts built record by record. Open wraps a sheet part
 * in a one-sheet package and opens it, and Rows reads sheet 0 into column:kind:text lines through
 * ReadRows. The kind codes are the ones the XLSX tests print as letters: 1 string, 2 number, 3
 * date, 4 bool and 6 error. The cases cover RK decoding, each cell record type, short cells with
 * implied columns, column order and repeats, cut records and parts, the column and cell-size
 * limits, window refills and disposal.
 */
#include "core/reader/xlsb/xlsb_row_enumerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsb/xlsb_workbook.h"

using tabrix::core::ExcelLimitExceededException;
using tabrix::core::InvalidDataException;
using tabrix::core::ObjectDisposedException;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsb::XlsbWorkbook;
using namespace tabrix::test::xlsb;
using tabrix::test_support::MessageOf;

namespace {

// Holds the package bytes in the same object as the workbook opened from them, so a test keeps
// both for as long as it keeps the Opened.
struct Opened {
  std::vector<uint8_t> package;
  std::shared_ptr<XlsbWorkbook> workbook;
};

Opened Open(const Bytes& sheet, PartList extra = {}, const TabrixOptions& options = {}) {
  Opened o;
  o.package = OneSheet(sheet, std::move(extra));
  o.workbook = XlsbWorkbook::OpenMemory(o.package, &options);
  return o;
}

// Reads every row of sheet 0 in one call. The enumerator is destroyed before the Opened that holds
// its workbook.
std::vector<std::string> Rows(const Bytes& sheet, PartList extra = {}) {
  Opened o = Open(sheet, std::move(extra));
  auto rows = o.workbook->OpenRows(0);
  return ReadRows(*rows);
}

// A cell record of a type with the given value bytes after its column and style.
Bytes Cell(uint32_t type, uint32_t column, const Bytes& value, uint32_t style = 0) {
  // The value bytes follow the eight-byte head unchecked, so a test can write values that are too
  // short or too long for the type.
  return Record(type, CellHead(column, style) + value);
}
// A short cell: its style, then the value; the column is implied.
Bytes Short(uint32_t type, const Bytes& value, uint32_t style = 0) {
  // The record has no column field, only the four-byte style and the value. The reader gives it
  // the column after the previous cell's.
  Bytes b;
  U32(b, style);
  return Record(type, b + value);
}

Bytes SharedStrings(const std::vector<std::u16string>& items) {
  Bytes part;
  // Each item is a type-19 record holding one zero byte and then its wide string. Cells refer to
  // the items by position, with index 0 first.
  for (const auto& s : items) part += Record(19, Bytes(1, '\0') + WideBytes(s));
  return part;
}

}  // namespace

TEST(XlsbRowEnumeratorTest, RkValues) {
  struct Case {
    uint32_t rk;
    const char* text;
  };
  // An RK value uses bit 0 to divide by 100. Bit 1 marks a signed integer in the upper 30 bits,
  // and without it the upper 30 bits are the high bits of a double. So 0x00000006 is the integer
  // 1, and 0xFFFFFFE6 is -26 >> 2, which is -7. 0x3FF00001 is 1.0 divided by 100, giving 0.01, and
  // 0x40590001 is 100.0 divided by 100, giving 1.
  const Case cases[] = {
      {0x00000006, "1"},   {0x3FF00000, "1"},    {0x3FF00001, "0.01"}, {0xFFFFFFE6, "-7"},
      {0x00000007, "0.01"}, {0xFFFFFFFE, "-1"},  {0x7FFFFFFE, "536870911"}, {0x80000002, "-536870912"},
      {0x40590001, "1"},    {0xC0000000, "-2"},
  };
  // The RowHdr(0) before the loop is followed at once by the loop's own RowHdr(0), so it gives a
  // row with no cells. That makes one more row than there are cases, with an empty first line.
  Bytes sheet = RowHdr(0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    sheet += RowHdr(static_cast<uint32_t>(i)) + Cell(2, 0, U32Bytes(cases[i].rk));
  }
  const std::vector<std::string> rows = Rows(sheet);
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  EXPECT_EQ(rows[0], "");
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The RK of a failing case is printed in hex next to the mismatch.
    EXPECT_EQ(rows[i + 1], std::string("0:2:") + cases[i].text) << std::hex << cases[i].rk;
  }
}

TEST(XlsbRowEnumeratorTest, CellRecordsOfEveryKind) {
  const Bytes sst = SharedStrings({u"zero", u"one"});
  Bytes sheet = RowHdr(0);
  sheet += Cell(1, 0, {});                                // blank: no cell
  sheet += Cell(2, 1, U32Bytes(0x3FF00000));              // RK
  sheet += Cell(3, 2, "\x07");                            // error
  sheet += Cell(4, 3, "\x02");                            // bool, any nonzero is true
  sheet += Cell(5, 4, F64Bytes(-2.5));                    // real
  sheet += Cell(6, 5, WideBytes(u"t\u00e9xt"));           // string
  sheet += Cell(7, 6, U32Bytes(1));                       // shared string
  sheet += Cell(8, 7, WideBytes(u"cached") + "formula");  // formula string
  sheet += Cell(9, 8, F64Bytes(3) + "formula");           // formula number
  sheet += Cell(10, 9, Bytes(1, '\0'));                           // formula bool
  sheet += Cell(11, 10, "\x2A");                          // formula error
  // A leading byte, then the wide text, then more bytes. Only the text, "rich", reaches the row.
  sheet += Cell(62, 11, "\x01" + WideBytes(u"rich") + "runs");
  // A string cell whose length is 0xFFFFFFFF reads as empty text instead of failing. It comes last
  // as "14:1:" with nothing after the colon.
  Bytes null_string = CellHead(14);
  NullWide(null_string);
  sheet += Record(6, null_string);
  sheet += EndSheetData();
  sheet += RowHdr(1) + Real(0, 9);  // after the end: never read

  Opened o = Open(sheet, {{"xl/sharedStrings.bin", sst}});
  auto rows = o.workbook->OpenRows(0);
  ASSERT_TRUE(rows->MoveNext());
  const auto row = rows->CurrentRow();
  // Index 5 is column 6, the shared-string cell, because the blank at column 0 adds no cell.
  EXPECT_EQ(row.Cells[5].SharedStringIndex, 1);
  // Reading stops at EndSheetData, and MoveNext stays false on later calls.
  EXPECT_FALSE(rows->MoveNext());
  EXPECT_FALSE(rows->MoveNext());

  EXPECT_EQ(Rows(sheet, {{"xl/sharedStrings.bin", sst}}),
            std::vector<std::string>{"1:2:1|2:6:#DIV/0!|3:4:1|4:2:-2.5|5:1:t\u00e9xt|6:1:one|7:1:cached|8:2:3|"
                                     "9:4:0|10:6:#N/A|11:1:rich|14:1:"});
}

TEST(XlsbRowEnumeratorTest, ShortCellsTakeTheColumnAfterThePreviousCell) {
  Bytes sheet = RowHdr(0);
  sheet += Short(13, U32Bytes(0x00000006));  // first in the row: column 0
  sheet += Cell(6, 3, WideBytes(u"a"));
  sheet += Short(13, U32Bytes(0xFFFFFFE6));  // 4
  sheet += Short(12, {});                     // 5, blank: counts, adds nothing
  sheet += Short(17, WideBytes(u"b"));       // 6
  sheet += Short(18, U32Bytes(0));           // 7
  sheet += Short(15, "\x01");                // 8
  sheet += Short(14, "\x0F");                // 9
  sheet += Short(16, F64Bytes(0.5));         // 10
  sheet += Cell(1, 20, {});                   // full blank
  sheet += Short(16, F64Bytes(1.5));         // 21
  sheet += RowHdr(1);
  sheet += Short(15, Bytes(1, '\0'));                // the previous row's columns do not carry over
  const std::vector<std::string> expected = {
      "0:2:1|3:1:a|4:2:-7|6:1:b|7:1:s0|8:4:1|9:6:#VALUE!|10:2:0.5|21:2:1.5", "0:4:0"};
  EXPECT_EQ(Rows(sheet, {{"xl/sharedStrings.bin", SharedStrings({u"s0"})}}), expected);
}

// Cells written out of column order come in order; a column written twice
// keeps its later cell, also one a short record's implied column repeats.
TEST(XlsbRowEnumeratorTest, CellsComeInColumnOrderEachColumnOnce) {
  Bytes sheet = RowHdr(0) + Real(2, 3) + Cell(2, 0, U32Bytes(0x3FF00000)) + Isst(1, 0);
  // The short real follows Str(0, "later"), so it takes column 1 and replaces "b". The row becomes
  // 0:1:later|1:2:7.
  sheet += RowHdr(1) + Real(0, 9) + Str(1, u"b") + Str(0, u"later") + Short(16, F64Bytes(7));
  sheet += RowHdr(2) + Real(0, 1) + Real(1, 2);
  const std::vector<std::string> expected = {"0:2:1|1:1:two|2:2:3", "0:1:later|1:2:7", "0:2:1|1:2:2"};
  EXPECT_EQ(Rows(sheet, {{"xl/sharedStrings.bin", SharedStrings({u"two"})}}), expected);
}

TEST(XlsbRowEnumeratorTest, RecordsTooShortForTheirValueAddNoCell) {
  Bytes sheet = RowHdr(0);
  sheet += Cell(4, 0, {});                    // bool of exactly 8 bytes
  sheet += Record(5, CellHead(1) + "1234567");  // real one byte short
  sheet += Record(2, "1234567");              // no room for column and style
  sheet += Cell(6, 2, U32Bytes(5) + "ab");    // string longer than its record
  // A short record too short for its value still moves the implied column on. That is why
  // Short(15, "\x01") lands at column 5.
  sheet += Short(13, "ab");                   // short RK cut: still takes column 3
  sheet += Short(16, U32Bytes(0));            // short real cut: column 4
  sheet += Short(15, "\x01");                 // column 5
  // Unknown record types are passed over. Type 1000 uses the two-byte type form, and its 300-byte
  // body uses the two-byte size form.
  sheet += Record(200, "whatever") + Record(1000, std::string(300, 'x'));
  sheet += Cell(4, 9, "\x02");
  EXPECT_EQ(Rows(sheet), std::vector<std::string>{"5:4:1|9:4:1"});
}

TEST(XlsbRowEnumeratorTest, RowBoundaries) {
  Bytes sheet = Record(147, "dimension") + Real(0, 1);  // cells before any row header are skipped
  // RowHdr(0) followed directly by RowHdr(1) gives an empty row, and the RowHdr(2) just before
  // EndSheetData gives another.
  sheet += RowHdr(0) + RowHdr(1) + Real(2, 7) + Record(200, "x") + RowHdr(2) + EndSheetData();
  EXPECT_EQ(Rows(sheet), (std::vector<std::string>{"", "2:2:7", ""}));
  // A part without BrtEndSheetData ends after its last complete record.
  EXPECT_EQ(Rows(RowHdr(0) + Real(0, 1)), std::vector<std::string>{"0:2:1"});
  // An empty part gives no rows and no error.
  EXPECT_EQ(Rows(Bytes()), std::vector<std::string>{});
  EXPECT_EQ(Rows(EndSheetData() + RowHdr(0) + Real(0, 1)), std::vector<std::string>{});
}

TEST(XlsbRowEnumeratorTest, TruncatedParts) {
  const Bytes row = RowHdr(0) + Real(0, 1);
  struct Case {
    const char* what;
    Bytes part;
    // The trailing count runs from the start of the incomplete record to the end of the part. For
    // example, the 18-byte real record cut to 10 leaves 10. The huge-length case leaves 8: one
    // type byte, four size bytes and three body bytes.
    int trailing;
  };
  const Case cases[] = {
      {"two stray bytes", row + "\x05\x10", 2},
      {"record length past the part's end", row + Record(5, CellHead(1) + F64Bytes(2)).substr(0, 10), 10},
      {"two-byte size cut", row + "\x06\x80", 2},
      {"type byte alone", row + "\x99", 1},
      {"huge declared length", row + "\x06\xFF\xFF\xFF\x0F" + "abc", 8},
      {"cut before the first row header", Bytes("\x00\x11\x00", 3), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o = Open(c.part);
    auto rows = o.workbook->OpenRows(0);
    const std::string expected = "Truncated XLSB worksheet stream: " + std::to_string(c.trailing) +
                                 " trailing byte(s) do not form a complete record.";
    EXPECT_EQ(MessageOf<InvalidDataException>([&] {
                while (rows->MoveNext()) {
                }
              }),
              expected);
  }
}

TEST(XlsbRowEnumeratorTest, ColumnsPastTheSheetFail) {
  // Returns the limit name and actual value of the failure the first MoveNext throws, or "(no
  // failure)".
  const auto columns_limit = [](const Bytes& cells) {
    Opened o = Open(RowHdr(0) + cells);
    auto rows = o.workbook->OpenRows(0);
    try {
      rows->MoveNext();
    } catch (const ExcelLimitExceededException& e) {
      return e.LimitName() + " " + std::to_string(e.Actual());
    }
    return std::string("(no failure)");
  };
  EXPECT_EQ(columns_limit(Real(16383, 1)), "(no failure)");
  // Actual is the column count the cell would need, which is column + 1. So 16384 gives 16385, and
  // 0xFFFFFFFF gives 4294967296 without wrapping.
  EXPECT_EQ(columns_limit(Real(16384, 1)), "Columns 16385");
  EXPECT_EQ(columns_limit(Str(0xFFFFFFFF, u"x")), "Columns 4294967296");
  EXPECT_EQ(columns_limit(Real(16383, 1) + Short(15, "\x01")), "Columns 16385");
  // A blank makes no cell, so nothing refuses it.
  EXPECT_EQ(columns_limit(Cell(1, 20000, {}) + Short(12, {})), "(no failure)");
}

TEST(XlsbRowEnumeratorTest, LongRowsAcrossManyRefills) {
  // Records straddle every refill of the smallest window; a string of 200,000
  // units needs the window to grow.
  Bytes sheet;
  std::vector<std::string> expected;
  // The strings grow by 0 to 49 units from row to row, so the record lengths vary and records fall
  // across refill boundaries.
  for (uint32_t r = 0; r < 3000; ++r) {
    sheet += RowHdr(r) + Real(0, r) + Short(17, WideBytes(u"\u00e9" + std::u16string(r % 50, u'x')));
    std::string line = "0:2:" + std::to_string(r) + "|1:1:\u00e9" + std::string(r % 50, 'x');
    expected.push_back(line);
  }
  sheet += RowHdr(3000) + Str(2, std::u16string(200000, u'y'));
  expected.push_back("2:1:" + std::string(200000, 'y'));
  EXPECT_EQ(Rows(sheet), expected);

  TabrixOptions small;
  // The 200,000-unit string is over this limit, so the first MoveNext throws.
  small.MaxCellBytes = 100000;
  Opened o = Open(RowHdr(0) + Str(2, std::u16string(200000, u'y')), {}, small);
  auto rows = o.workbook->OpenRows(0);
  try {
    rows->MoveNext();
    FAIL() << "no limit failure";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "MaxCellBytes");
  }
}

TEST(XlsbRowEnumeratorTest, DisposedEnumeratorRefusesToMove) {
  Opened o = Open(RowHdr(0) + Real(0, 1));
  auto rows = o.workbook->OpenRows(0);
  // Once disposed, the enumerator throws on MoveNext and reports an empty current row.
  rows->Dispose();
  EXPECT_THROW(rows->MoveNext(), ObjectDisposedException);
  EXPECT_EQ(rows->CurrentRow().Count(), 0);
}
