// Hand-built BIFF8 streams for what files from independent tools do not
// show: strings cut by CONTINUE records, rows announced by ROW records, every
// cell record and formula result, and the refusals.
#include "core/reader/xls/xls_workbook.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/platform/errors.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/excel_enums.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_records.h"
#include "core/reader/xls/xls_row_enumerator.h"
#include "support/value_text.h"

namespace tabrix::core::reader::xls {
namespace {

using test_support::BiffBuilder;
using test_support::Body;
using test_support::MessageOf;
using test_support::ReadRows;

// Reads a bare BIFF stream from memory, with no compound file around it, under default options.
std::shared_ptr<XlsWorkbook> Open(const std::vector<uint8_t>& stream) {
  return XlsWorkbook::Create(WorkbookStream::FromBytes(stream), nullptr);
}

// Globals (extra records first, then one sheet per name) and the sheets'
// substreams, each filled by its own function.
std::vector<uint8_t> Workbook(const std::function<void(BiffBuilder&)>& globals,
                              const std::vector<std::function<void(BiffBuilder&)>>& sheets) {
  // Builds the globals first: BOF, the extra records, one BoundSheet per sheet named Sheet1,
  // Sheet2 and so on, then EOF. Each sheet's substream follows in turn.
  BiffBuilder b;
  b.Bof(0x0005);
  globals(b);
  std::vector<size_t> patches;
  for (size_t i = 0; i < sheets.size(); ++i) patches.push_back(b.BoundSheet("Sheet" + std::to_string(i + 1)));
  b.Eof();
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Each sheet's offset is patched to the stream size just before its BOF is written, so it
    // points at that BOF.
    b.Patch32(patches[i], static_cast<uint32_t>(b.Size()));
    b.Bof(0x0010);
    sheets[i](b);
    b.Eof();
  }
  return b.bytes;
}

// The rows of the first sheet as DescribeRow strings.
std::vector<std::string> SheetRows(const std::function<void(BiffBuilder&)>& globals,
                                   const std::function<void(BiffBuilder&)>& sheet) {
  auto workbook = Open(Workbook(globals, {sheet}));
  return ReadRows(*workbook->GetSheet(0));
}

// Adds no records, so it serves as both an empty globals filler and an empty sheet.
void NoGlobals(BiffBuilder&) {}

// Offsets hold one more entry than there are strings. String i spans offsets[i] to offsets[i + 1],
// so {0, 2, 5} gives strings of 2 and 3 bytes.
std::vector<std::string> SharedStrings(const XlsWorkbook& workbook) {
  std::vector<std::string> out;
  auto blob = workbook.SharedStringBlob();
  auto offsets = workbook.SharedStringOffsets();
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    out.emplace_back(reinterpret_cast<const char*>(blob.data()) + offsets[i], offsets[i + 1] - offsets[i]);
  }
  return out;
}

TEST(XlsSharedStrings, StringsCutByContinueRecordsDecodeWhole) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> records;  // SST body, then CONTINUE bodies
    std::vector<std::string> expected;
  };
  // An SST body is two U32 counts, then for each string a U16 character count, an option byte (1
  // for two-byte characters, 0x08 rich runs, 0x04 phonetic data) and the characters. A CONTINUE
  // that cuts a string's characters starts with a fresh option byte. In the first case 5
  // characters are declared and "ab" fit, so the other three follow as six two-byte bytes. In the
  // second, a two-byte character's halves sit on either side of that option byte.
  const std::vector<Case> cases = {
      {"8-bit characters continue as UTF-16",
       {Body().U32(2).U32(2).U16(5).U8(0).Raw("ab").bytes,
        Body().U8(1).Raw({0xE9, 0x00, 0x3B, 0x26, 0x63, 0x00}).U16(1).U8(0).Raw("z").bytes},
       {"ab\xC3\xA9\xE2\x98\xBB" "c", "z"}},
      {"a UTF-16 character split around the option byte",
       {Body().U32(1).U32(1).U16(2).U8(1).Raw({0x41, 0x00, 0xAC}).bytes, Body().U8(1).Raw({0x20}).bytes},
       {"A\xE2\x82\xAC"}},
      {"UTF-16 characters continue as 8-bit, with windows-1252 bytes",
       {Body().U32(1).U32(1).U16(4).U8(1).Raw({0x3B, 0x26}).bytes, Body().U8(0).Raw({0x80, 0x81, 0xE9}).bytes},
       {"\xE2\x98\xBB\xE2\x82\xAC\xC2\x81\xC3\xA9"}},
      {"rich runs and phonetic data crossing a boundary carry no option byte",
       {Body().U32(2).U32(2).U16(2).U8(0x0C).U16(2).U32(6).Raw("hi").Raw({1, 2, 3, 4, 5}).bytes,
        Body().Raw({6, 7, 8}).Raw({9, 9, 9, 9, 9, 9}).U16(3).U8(0).Raw("end").bytes},
       {"hi", "end"}},
      {"a boundary between strings starts with the next header",
       {Body().U32(2).U32(2).U16(3).U8(0).Raw("one").bytes, Body().U16(3).U8(1).Raw({'t', 0, 'w', 0, 'o', 0}).bytes},
       {"one", "two"}},
      {"a string cut by the end of the table keeps its characters",
       {Body().U32(2).U32(2).U16(1).U8(0).Raw("a").U16(9).U8(0).Raw("bcd").bytes},
       {"a", "bcd"}},
  };
  // In the rich-text case, 2 runs of 4 bytes and 6 phonetic bytes are declared. Five run bytes fit
  // before the boundary and 3 follow it, then the 6 phonetic bytes and the next string's header.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = Workbook(
        [&](BiffBuilder& b) {
          // The SST record, then each later body as a CONTINUE record.
          b.Add(0x00FC, c.records[0]);
          for (size_t i = 1; i < c.records.size(); ++i) b.Add(0x003C, c.records[i]);
        },
        {[&c](BiffBuilder& b) {
          // One LABELSST cell whose index is the last string's, so the sheet's read also checks
          // the table's end.
          b.Add(0x00FD, Body().U16(0).U16(0).U16(0).U32(static_cast<uint32_t>(c.expected.size() - 1)));
        }});
    auto workbook = Open(stream);
    EXPECT_EQ(SharedStrings(*workbook), c.expected);
    // The walk resumed after the CONTINUE records: the sheet is still listed.
    ASSERT_EQ(workbook->SheetCount(), 1);
    const auto rows = ReadRows(*workbook->GetSheet(0));
    ASSERT_EQ(rows.size(), 1u);
    // Kind 1 is text.
    EXPECT_EQ(rows[0], "0:1:" + c.expected.back());
  }
}

// The string declares 150 characters: 60 sit in the SST and 90 in its CONTINUE. Each is under the
// 100-byte limit alone, so only the joined table can exceed it.
TEST(XlsSharedStrings, SharedStringLimitCoversTheJoinedTable) {
  TabrixOptions options;
  options.MaxSharedStringBytes = 100;
  auto stream = Workbook(
      [](BiffBuilder& b) {
        b.Add(0x00FC, Body().U32(1).U32(1).U16(150).U8(0).Raw(std::string(60, 'a')));
        b.Add(0x003C, Body().U8(0).Raw(std::string(90, 'b')));
      },
      {NoGlobals});
  EXPECT_EQ(MessageOf<ExcelLimitExceededException>(
                [&] { XlsWorkbook::Create(WorkbookStream::FromBytes(stream), &options); }),
            "MaxSharedStringBytes limit exceeded: 154 exceeds 100.");
}

TEST(XlsRows, RowRecordsAnnounceEmptyRowsInOrder) {
  struct Case {
    const char* name;
    std::function<void(BiffBuilder&)> sheet;
    std::vector<std::string> expected;
  };
  // Each expected item is one row yielded by the sheet, with "" for a row that has no cells;
  // ReadRows shows no row numbers.
  const std::vector<Case> cases = {
      {"rows 0 to 3 announced, cells in rows 1 and 3",
       [](BiffBuilder& b) {
         // Rows 0 and 2 have a ROW record and no cell, so they come out empty.
         b.Row(0).Row(1).Row(2).Row(3).Number(1, 0, 1).Number(3, 1, 3);
       },
       {"", "0:2:1", "", "1:2:3"}},
      {"rows announced after the last cell row",
       [](BiffBuilder& b) { b.Row(5).Number(5, 0, 5).Row(10).Row(11); },
       {"0:2:5", "", ""}},
      {"rows of blanks only",
       [](BiffBuilder& b) {
         // A BLANK and a MULBLANK (row 1, columns 0 to 1) make rows 0 and 1 with no cells; only
         // row 2 has a value.
         b.Blank(0, 0).Add(0x00BE, Body().U16(1).U16(0).U16(0).U16(0).U16(1)).Number(2, 0, 2);
       },
       {"", "", "0:2:2"}},
      {"a later record for an earlier row joins that row",
       [](BiffBuilder& b) { b.Number(4, 0, 4).Number(2, 0, 2).Number(4, 1, 4.5).Number(2, 1, 2.5); },
       {"0:2:2 1:2:2.5", "0:2:4 1:2:4.5"}},
      {"two rows interleaved, their ROW and BLANK records too",
       [](BiffBuilder& b) {
         // BLANK records in rows 10 and 11 are overwritten by NUMBER records for the same cells,
         // so they add nothing to the values.
         b.Row(10).Row(11).Blank(10, 1).Blank(11, 1).Number(10, 1, 1).Number(11, 1, 2).Number(10, 2, 3);
         // Row 12 holds only a blank, and row 11 still gains its column 2 after row 12 was
         // touched.
         b.Blank(12, 0).Number(11, 2, 4);
       },
       {"1:2:1 2:2:3", "1:2:2 2:2:4", ""}},
      {"rows announced, cells out of order",
       [](BiffBuilder& b) { b.Row(0).Row(1).Row(2).Row(3).Number(3, 0, 3).Number(1, 0, 1); },
       {"", "0:2:1", "", "0:2:3"}},
      {"a later record for a cell replaces it, in order or not",
       [](BiffBuilder& b) { b.Number(0, 0, 1).Number(0, 1, 1).Number(0, 0, 2).Number(1, 0, 3).Number(1, 0, 4); },
       {"0:2:2 1:2:1", "0:2:4"}},
      {"a later record for a cell of an earlier row replaces it",
       [](BiffBuilder& b) { b.Number(0, 0, 1).Number(1, 0, 2).Number(0, 0, 3); },
       {"0:2:3", "0:2:2"}},
      {"cells out of column order are sorted",
       [](BiffBuilder& b) { b.Number(0, 3, 3).Number(0, 1, 1).Number(0, 2, 2); },
       {"1:2:1 2:2:2 3:2:3"}},
      {"ROW records at or below the highest row are ignored",
       [](BiffBuilder& b) { b.Number(3, 0, 3).Row(1).Row(3).Row(4).Number(4, 0, 4); },
       {"0:2:3", "0:2:4"}},
      {"cells after EOF are not read",
       [](BiffBuilder& b) { b.Number(0, 0, 1).Eof().Number(1, 0, 2); },
       {"0:2:1"}},
  };
  // Each case builds a one-sheet workbook with no extra globals.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SheetRows(NoGlobals, c.sheet), c.expected);
  }
}

// A chart's substream as a sheet embeds it, with a substream nested in it
// and cell records that belong to the chart.
void EmbeddedChart(BiffBuilder& b) {
  // The cell records in rows 7, 8 and 9 belong to the chart and must never appear in the sheet.
  // The inner BOF's EOF closes only the inner substream, so Number(8, 8, 8) is still the chart's.
  b.Bof(0x0020).Add(0x1002, Body().U32(0).U32(0).U32(0).U32(0)).Number(7, 7, 7);
  b.Bof(0x0020).Number(9, 9, 9).Eof().Number(8, 8, 8).Eof();
}

TEST(XlsRows, EmbeddedChartsAreSkippedWithEveryRowAroundThem) {
  struct Case {
    const char* name;
    std::function<void(BiffBuilder&)> sheet;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"between two rows",
       [](BiffBuilder& b) {
         b.Number(0, 0, 1);
         EmbeddedChart(b);
         b.Number(1, 0, 2);
       },
       {"0:2:1", "0:2:2"}},
      {"between two cells of one row, rows announced around it",
       [](BiffBuilder& b) {
         // Rows 0 to 2 are announced. Row 1 stays empty, and row 0 gets its second cell after the
         // chart.
         b.Row(0).Row(1).Row(2).Number(0, 0, 1);
         EmbeddedChart(b);
         b.Number(0, 1, 2).Number(2, 0, 3);
       },
       {"0:2:1 1:2:2", "", "0:2:3"}},
      {"as the last records of the sheet",
       [](BiffBuilder& b) {
         b.Number(0, 0, 1);
         EmbeddedChart(b);
       },
       {"0:2:1"}},
      // Its records run to the end of the stream: the sheet ends there.
      {"a chart that never ends",
       [](BiffBuilder& b) { b.Number(0, 0, 1).Bof(0x0020).Number(1, 0, 2); },
       {"0:2:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SheetRows(NoGlobals, c.sheet), c.expected);
  }
}

// A sheet out of row order is gathered whole: text cells keep their text,
// a formula's string keeps its STRING record, and a failure after the cells
// comes once every row read before it is out.
TEST(XlsRows, OutOfOrderSheetsKeepTextAndFailAfterTheirRows) {
  // Row 1's LABEL comes first and row 0's last, so the sheet is out of row order. The FORMULA at
  // row 0, column 1 has a string result (first result byte 0, last two 0xFF) whose text is in the
  // STRING record after it. The BOOLERR at row 1, column 2 is error 7.
  auto sheet = [](BiffBuilder& b) {
    b.Add(0x0204, Body().U16(1).U16(0).U16(0).U16(4).U8(0).Raw("ab"));
    b.Add(0x003C, Body().U8(1).Raw({0xAC, 0x20, 'z', 0}));
    b.Add(0x0006, Body().U16(0).U16(1).U16(0).Raw({0, 0, 0, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
    b.Add(0x0207, Body().U16(3).U8(0).Raw("str"));
    b.Add(0x0205, Body().U16(1).U16(2).U16(0).U8(0x07).U8(1));
    b.Add(0x0204, Body().U16(0).U16(0).U16(0).U16(1).U8(0).Raw("x"));
  };
  // Row 0 comes out before row 1, with the LABEL's CONTINUE text joined and the error shown as its
  // text.
  EXPECT_EQ(SheetRows(NoGlobals, sheet), (std::vector<std::string>{"0:1:x 1:1:str", "0:1:ab\xE2\x82\xACz 2:6:#DIV/0!"}));

  auto workbook = Open(Workbook(NoGlobals, {[&](BiffBuilder& b) {
                                  sheet(b);
                                  // A macro sheet's BOF after the cells causes the failure.
                                  b.Bof(0x0040).Number(2, 0, 3);
                                }}));
  // Rows 0 and 1 come out first, the third MoveNext throws, and after that the enumerator only
  // returns false.
  auto rows = workbook->OpenRows(0);
  ASSERT_TRUE(rows->MoveNext());
  EXPECT_EQ(test_support::DescribeRow(rows->CurrentRow()), "0:1:x 1:1:str");
  ASSERT_TRUE(rows->MoveNext());
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { rows->MoveNext(); }), "Only BIFF8 worksheet streams are supported.");
  EXPECT_FALSE(rows->MoveNext());
}

TEST(XlsRows, ARowComesBeforeTheFailureOfALaterRecord) {
  constexpr const char* kNotWorksheet = "Only BIFF8 worksheet streams are supported.";
  struct Case {
    const char* name;
    uint16_t dt, version;
  };
  // A macro sheet BOF and a BIFF5 chart BOF are both refused inside a worksheet.
  for (const Case& c : {Case{"a macro sheet BOF", 0x0040, 0x0600}, Case{"a BIFF5 chart BOF", 0x0020, 0x0500}}) {
    SCOPED_TRACE(c.name);
    auto workbook = Open(Workbook(NoGlobals, {[&](BiffBuilder& b) {
                                    // Row 0 is complete before the refused BOF, so it is yielded
                                    // and the next MoveNext throws.
                                    b.Number(0, 0, 1).Number(0, 1, 2).Bof(c.dt, c.version).Number(1, 0, 3);
                                  }}));
    auto rows = workbook->OpenRows(0);
    ASSERT_TRUE(rows->MoveNext());
    EXPECT_EQ(test_support::DescribeRow(rows->CurrentRow()), "0:2:1 1:2:2");
    EXPECT_EQ(MessageOf<NotSupportedException>([&] { rows->MoveNext(); }), kNotWorksheet);
    // With no row under way the failure comes at once.
    auto first = Open(Workbook(NoGlobals, {[&](BiffBuilder& b) { b.Bof(c.dt, c.version).Number(0, 0, 1); }}));
    EXPECT_EQ(MessageOf<NotSupportedException>([&] { first->OpenRows(0)->MoveNext(); }), kNotWorksheet);
  }
}

TEST(XlsRows, CellRecordsGiveTheirValuesAndKinds) {
  // XF 0 plain, XF 1 a built-in date, XF 2 format 14 redefined as a number
  // after it was used, XF 3 format 164 defined as a date.
  auto globals = [](BiffBuilder& b) {
    // XFs 0, 1 and 2 come before the FORMAT records that redefine 14 and define 164; XFs 3 and 4
    // come after them.
    b.Xf(0).Xf(22).Xf(14);
    b.Add(0x041E, Body().U16(14).U16(4).U8(0).Raw("0.00"));
    b.Add(0x041E, Body().U16(164).U16(10).U8(0).Raw("yyyy-mm-dd"));
    b.Xf(164).Xf(14);
    // One shared string for the LABELSST case.
    b.Add(0x00FC, Body().U32(1).U32(1).U16(3).U8(0).Raw("sst"));
  };
  struct Case {
    const char* name;
    std::function<void(BiffBuilder&)> sheet;
    std::string expected;
  };
  // In an RK value, bit 0 set divides by 100. Bit 1 set marks a 30-bit signed integer in the upper
  // bits; otherwise the upper 30 bits are the double's high bits. 0x0B has both bits, so 0x0B >> 2
  // is 2 and over 100 gives 0.02. 0x3FF00000 is the high word of 1.0, and 0xFFFFFFFE shifts to -1.
  // The MULRK puts 2 in column 2 with date XF 1 and 3 in column 3 with XF 0.
  const std::vector<Case> cases = {
      {"RK integer divided by 100", [](BiffBuilder& b) { b.Add(0x027E, Body().U16(0).U16(0).U16(0).U32(0x0B)); },
       "0:2:0.02"},
      {"RK float", [](BiffBuilder& b) { b.Add(0x027E, Body().U16(0).U16(0).U16(0).U32(0x3FF00000)); }, "0:2:1"},
      {"RK negative integer", [](BiffBuilder& b) { b.Add(0x027E, Body().U16(0).U16(0).U16(0).U32(0xFFFFFFFE)); },
       "0:2:-1"},
      {"MULRK entries decide their own kind",
       [](BiffBuilder& b) { b.Add(0x00BD, Body().U16(0).U16(2).U16(1).U32(0x0A).U16(0).U32(0x0E).U16(3)); },
       "2:3:2 3:2:3"},
      {"date styles follow the format map as it stood",
       [](BiffBuilder& b) { b.Number(0, 0, 1, 2).Number(0, 1, 1, 3).Number(0, 2, 1, 4).Number(0, 3, 1, 99); },
       "0:3:1 1:3:1 2:2:1 3:2:1"},
      {"LABELSST",
       [](BiffBuilder& b) { b.Add(0x00FD, Body().U16(0).U16(0).U16(0).U32(0)); },
       "0:1:sst"},
      {"LABEL continuing in two-byte characters",
       [](BiffBuilder& b) {
         // The LABEL declares 4 characters but holds only "ab"; the CONTINUE's option byte 1
         // carries the other two as two-byte characters.
         b.Add(0x0204, Body().U16(0).U16(0).U16(0).U16(4).U8(0).Raw("ab"));
         b.Add(0x003C, Body().U8(1).Raw({0xAC, 0x20, 'z', 0}));
       },
       "0:1:ab\xE2\x82\xACz"},
      {"BOOLERR values and errors",
       [](BiffBuilder& b) {
         // BOOLERR's last byte tells a value from an error: 0 is a boolean, 1 an error code.
         b.Add(0x0205, Body().U16(0).U16(0).U16(0).U8(1).U8(0));
         b.Add(0x0205, Body().U16(0).U16(1).U16(0).U8(0x07).U8(1));
       },
       "0:4:1 1:6:#DIV/0!"},
      {"FORMULA results: number, boolean, error, empty string",
       [](BiffBuilder& b) {
         // FORMULA results ending in 0xFFFF are not numbers, and their first byte picks the kind:
         // 1 boolean, 2 error, 3 empty string, which adds no cell. Column 0 has XF 1, so its 2.5
         // is a date.
         b.Add(0x0006, Body().U16(0).U16(0).U16(1).F64(2.5).U16(0).U32(0).U16(0));
         b.Add(0x0006, Body().U16(0).U16(1).U16(0).Raw({1, 0, 1, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
         b.Add(0x0006, Body().U16(0).U16(2).U16(0).Raw({2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
         b.Add(0x0006, Body().U16(0).U16(3).U16(0).Raw({3, 0, 0, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
       },
       "0:3:2.5 1:4:1 2:6:#N/A"},
      {"FORMULA under its BIFF4 id, every result kind",
       [](BiffBuilder& b) {
         b.Add(0x0406, Body().U16(0).U16(0).U16(0).F64(3).U16(0).U32(0).U16(0));
         b.Add(0x0406, Body().U16(0).U16(1).U16(0).F64(2).U16(0).U32(0).U16(0));
         // XF 1 makes 45000 a date. The string-result formula in column 4 takes "ok" from the
         // STRING record that follows.
         b.Add(0x0406, Body().U16(0).U16(2).U16(1).F64(45000).U16(0).U32(0).U16(0));
         b.Add(0x0406, Body().U16(0).U16(3).U16(0).Raw({1, 0, 1, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
         b.Add(0x0406, Body().U16(0).U16(4).U16(0).Raw({0, 0, 0, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
         b.Add(0x0207, Body().U16(2).U8(0).Raw("ok"));
       },
       "0:2:3 1:2:2 2:3:45000 3:4:1 4:1:ok"},
      {"FORMULA string result through SHRFMLA and STRING with CONTINUE",
       [](BiffBuilder& b) {
         b.Add(0x0006, Body().U16(0).U16(0).U16(0).Raw({0, 0, 0, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
         // A SHRFMLA between a FORMULA and its STRING does not break their pairing.
         b.Add(0x04BC, Body().U16(0).U16(0).U16(0).U16(0).U16(0));
         // The STRING declares 3 characters: "ab" is here and "c" comes in the CONTINUE.
         b.Add(0x0207, Body().U16(3).U8(0).Raw("ab"));
         b.Add(0x003C, Body().U8(0).Raw("c"));
         b.Number(0, 1, 9);
       },
       "0:1:abc 1:2:9"},
      {"too-short cell records and a STRING without FORMULA add nothing",
       [](BiffBuilder& b) {
         // This NUMBER body has 10 bytes, short of the 14 a NUMBER carries. The STRING after it
         // has no FORMULA before it, and the next NUMBER has a single byte.
         b.Add(0x0203, Body().U16(0).U16(0).U16(0).U32(0));
         b.Add(0x0207, Body().U16(1).U8(0).Raw("x"));
         b.Add(0x0203, Body().U8(0));
         b.Number(0, 1, 1);
       },
       "1:2:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = SheetRows(globals, c.sheet);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.expected);
  }
}

TEST(XlsWorkbook, GlobalsGiveSheetsVisibilityAndDateSystem) {
  BiffBuilder b;
  b.Bof(0x0005);
  // The first date-system record selects the 1904 system.
  b.Add(0x0022, Body().U16(1));
  b.Add(0x0022, Body().U16(0));
  b.Add(0x0022, Body().U16(1));  // the last one decides
  // The name's bytes decode from windows-1252 to UTF-8, as the expected text shows. Hidden state 3
  // reads as Visible.
  const size_t first = b.BoundSheet("Caf\xE9\x80", 3);
  b.BoundSheet("Chart", 0, 2);  // not a worksheet: not listed
  // State 0x05 reads as Hidden, and 2 reads as VeryHidden.
  const size_t second = b.BoundSheet("Hidden", 0x05);
  const size_t third = b.BoundSheet("Deep", 2);
  b.Eof();
  const uint32_t sheet = static_cast<uint32_t>(b.Size());
  // All three listed sheets point at the one worksheet substream.
  for (size_t at : {first, second, third}) b.Patch32(at, sheet);
  b.Bof(0x0010).Number(0, 0, 1).Eof();

  auto workbook = Open(b.bytes);
  EXPECT_TRUE(workbook->IsDate1904());
  ASSERT_EQ(workbook->SheetCount(), 3);
  // The chart sheet is not listed, so indexes 0, 1 and 2 are the first sheet, Hidden and Deep.
  EXPECT_EQ(tabrix::test::ToString(workbook->GetXlsSheet(0)),
            "XlsSheet { Index = 0, Name = Caf\xC3\xA9\xE2\x82\xAC, Visibility = Visible, IsDate1904 = True }");
  EXPECT_EQ(workbook->GetSheet(1)->Visibility(), ExcelSheetVisibility::Hidden);
  EXPECT_EQ(workbook->GetSheet(2)->Visibility(), ExcelSheetVisibility::VeryHidden);
  std::shared_ptr<IExcelSheet> found;
  // Lookup by name ignores case, and a miss leaves found null.
  EXPECT_TRUE(workbook->TryGetSheet("HIDDEN", &found));
  EXPECT_EQ(found->Index(), 1);
  EXPECT_FALSE(workbook->TryGetSheet("Chart", &found));
  EXPECT_EQ(found, nullptr);
}

TEST(XlsWorkbook, RefusesWhatItCannotRead) {
  constexpr const char* kEncrypted =
      "This .xls workbook is encrypted, which is not supported. Encrypted .xlsx and .xlsb workbooks are supported "
      "via xl_open_options.password; the legacy .xls encryption schemes are not. Re-save the file as .xlsx to read "
      "it.";
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::string expected;
  };
  BiffBuilder biff5;
  // A globals BOF with version 0x0500 rather than BIFF8's 0x0600.
  biff5.Bof(0x0005, 0x0500).Eof();
  // A FILEPASS record in the globals marks the workbook as encrypted.
  const auto filepass = Workbook([](BiffBuilder& b) { b.Add(0x002F, Body().U16(0)); }, {NoGlobals});
  BiffBuilder charts;
  charts.Bof(0x0005);
  charts.BoundSheet("Chart1", 0, 2);
  charts.Eof();
  BiffBuilder out_of_range;
  out_of_range.Bof(0x0005);
  // The sheet's offset is set to 1000, past the end of the stream.
  out_of_range.Patch32(out_of_range.BoundSheet("S"), 1000);
  out_of_range.Eof();
  const std::vector<Case> cases = {
      {"BIFF5", biff5.bytes, "Only BIFF8 .xls workbooks are supported."},
      {"FILEPASS", filepass, kEncrypted},
      {"only chart sheets", charts.bytes, "The workbook contains no sheets."},
      {"empty stream", {}, "The workbook contains no sheets."},
      {"sheet offset past the stream", out_of_range.bytes, "The OLE BoundSheet8 offset is out of range."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must throw an Exception with exactly the expected message.
    EXPECT_EQ(MessageOf<Exception>([&] { Open(c.stream); }), c.expected);
  }
}

TEST(XlsWorkbook, SheetsMustStartWithAWorksheetBof) {
  constexpr const char* kNotWorksheet = "Only BIFF8 worksheet streams are supported.";
  // An offset that lands on a cell record rather than the sheet's BOF.
  auto misplaced = Workbook(NoGlobals, {[](BiffBuilder& b) { b.Number(0, 0, 1); }});
  // A second builder writes the same globals prefix only to learn where the sheet's offset field
  // lies in the first.
  BiffBuilder probe;
  probe.Bof(0x0005);
  const size_t at = probe.BoundSheet("Sheet1");
  // Takes the low 16 bits of the patched offset and adds 20, a BOF record's size (4-byte header,
  // 16-byte body), so the offset lands on the NUMBER record.
  const uint32_t bof = misplaced[at] | misplaced[at + 1] << 8;
  for (int i = 0; i < 4; ++i) misplaced[at + i] = static_cast<uint8_t>((bof + 20) >> (8 * i));
  auto workbook = Open(misplaced);
  // The refusal comes when rows are opened, not when the workbook is read.
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { workbook->OpenRows(0); }), kNotWorksheet);

  // An offset at the very end holds no record at all.
  auto at_end = Workbook(NoGlobals, {NoGlobals});
  // The offset equals the stream's length, pointing past its last byte.
  const uint32_t end = static_cast<uint32_t>(at_end.size());
  for (int i = 0; i < 4; ++i) at_end[at + i] = static_cast<uint8_t>(end >> (8 * i));
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { Open(at_end)->OpenRows(0); }), kNotWorksheet);

  // A sheet whose own BOF is a chart's.
  BiffBuilder chart;
  chart.Bof(0x0005);
  const size_t offset = chart.BoundSheet("Chart1");
  chart.Eof();
  chart.Patch32(offset, static_cast<uint32_t>(chart.Size()));
  // dt 0x0020 marks a chart's substream, while the BoundSheet lists the sheet as a worksheet.
  chart.Bof(0x0020).Number(0, 0, 1).Eof();
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { Open(chart.bytes)->OpenRows(0); }), kNotWorksheet);
}

// Rows opened before Dispose keep reading. Afterwards the workbook refuses new sheets and rows but
// still gives its sheet count.
TEST(XlsWorkbook, EnumeratorsOutliveTheWorkbook) {
  auto workbook = Open(Workbook([](BiffBuilder& b) { b.Add(0x00FC, Body().U32(1).U32(1).U16(2).U8(0).Raw("hi")); },
                                {[](BiffBuilder& b) {
                                  // Row 1 is a LABELSST for string 0, so the enumerator still
                                  // needs the shared strings after Dispose.
                                  b.Number(0, 0, 1).Add(0x00FD, Body().U16(1).U16(0).U16(0).U32(0));
                                }}));
  auto rows = workbook->OpenRows(0);
  ASSERT_TRUE(rows->MoveNext());
  workbook->Dispose();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { workbook->GetSheet(0); }),
            "Cannot access a disposed object: XlsWorkbook.");
  EXPECT_THROW(workbook->OpenRows(0), ObjectDisposedException);
  EXPECT_EQ(workbook->SheetCount(), 1);
  ASSERT_TRUE(rows->MoveNext());
  EXPECT_EQ(test_support::DescribeRow(rows->CurrentRow()), "0:1:hi");
  EXPECT_FALSE(rows->MoveNext());
  rows->Dispose();
  EXPECT_TRUE(workbook->SharedStringBlob().empty());  // released with the last lease
  // There is only one sheet, so index 1 is out of range.
  EXPECT_THROW(Open(Workbook(NoGlobals, {NoGlobals}))->OpenRows(1), ArgumentOutOfRangeException);
}

// Tries every prefix of a valid stream, from empty to one byte short. Each must either read to its
// end or throw an Exception; any other exception fails the test.
TEST(XlsWorkbook, TruncatedStreamsEndQuietlyOrFailWithASentence) {
  auto stream = Workbook(
      [](BiffBuilder& b) {
        // An SST with an 8-bit and a two-byte string, so cuts land in both kinds.
        b.Xf(0).Add(0x00FC, Body().U32(2).U32(2).U16(3).U8(0).Raw("abc").U16(2).U8(1).Raw({'d', 0, 'e', 0}));
      },
      {[](BiffBuilder& b) {
        // A ROW, a NUMBER, a LABELSST for string 1 and a LABEL, so cuts also land inside each kind
        // of cell record.
        b.Row(0).Number(0, 0, 1).Add(0x00FD, Body().U16(0).U16(1).U16(0).U32(1));
        b.Add(0x0204, Body().U16(1).U16(0).U16(0).U16(3).U8(0).Raw("xyz"));
      }});
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
    try {
      auto workbook = Open(part);
      auto rows = workbook->OpenRows(0);
      while (rows->MoveNext()) test_support::DescribeRow(rows->CurrentRow());
    } catch (const Exception&) {
    }
  }
}

}  // namespace
}  // namespace tabrix::core::reader::xls
