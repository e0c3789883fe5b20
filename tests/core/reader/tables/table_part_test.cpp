/*
 * Checks how table parts are read out of an XLSX package. A1 references are parsed into 0-based
 * rows and columns, and ranges are formatted back. Relationship targets are resolved against the
 * sheet part's folder. A table part's XML becomes a TablePart or is rejected with a fixed
 * sentence, and workbooks opened from memory gather every sheet's tables. Workbooks are built with
 * SimplePackage plus extra parts, so each test controls which relationship and table files exist.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/tables/table_part.h"
#include "core/reader/tables/table_part_loader.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/reader/xlsx/xlsx_workbook.h"

using tabrix::core::InvalidDataException;
using tabrix::core::reader::tables::TablePart;
namespace TablePartLoader = tabrix::core::reader::tables::TablePartLoader;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using namespace tabrix::test;

namespace {

// A reference is column letters followed by a row counted from 1, parsed to 0-based values: XFD1
// is column 16383 and AA is 26. The parser refuses $ anchors, lower case, a zero row, a missing
// part, trailing space, four letters, columns past XFD and a row too large for it.
TEST(TablePart, CellReferences) {
  struct {
    const char* ref;
    bool ok;
    int32_t row, column;
  } cases[] = {
      {"A1", true, 0, 0},          {"B2", true, 1, 1},        {"Z9", true, 8, 25},
      {"AA10", true, 9, 26},       {"XFD1", true, 0, 16383},  {"XFD1048576", true, 1048575, 16383},
      {"A1048577", true, 1048576, 0},  // past the sheet: left to validation
      {"XFE1", false, 0, 0},       {"AAAA1", false, 0, 0},    {"$A$1", false, 0, 0},
      {"A$1", false, 0, 0},        {"a1", false, 0, 0},       {"A0", false, 0, 0},
      {"A", false, 0, 0},          {"1", false, 0, 0},        {"", false, 0, 0},
      {"A1 ", false, 0, 0},        {"A99999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    // These -7 sentinels are compared only when parsing succeeds.
    int32_t row = -7, column = -7;
    ASSERT_EQ(TablePart::TryParseCellRef(c.ref, &row, &column), c.ok);
    if (c.ok) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(column, c.column);
    }
  }
  // FormatRange takes first row, first column, last row and last column, all 0-based. A single
  // cell is still written as a pair, and column 27 becomes AB since 26 is AA.
  EXPECT_EQ(TablePart::FormatRange(1, 1, 1, 1), "B2:B2");
  EXPECT_EQ(TablePart::FormatRange(0, 0, 9, 27), "A1:AB10");
  EXPECT_EQ(TablePart::FormatRange(1048575, 16383, 1048575, 16383), "XFD1048576:XFD1048576");
}

TEST(TablePart, PartNames) {
  // The rels part sits in a _rels folder beside the sheet, with .rels appended to the full name. A
  // sheet at the package root gets a root-level _rels folder.
  EXPECT_EQ(TablePartLoader::SheetRelsName("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_EQ(TablePartLoader::SheetRelsName("sheet.xml"), "_rels/sheet.xml.rels");
  // Targets resolve against the sheet's folder xl/worksheets: .. climbs one level, and . and empty
  // segments are dropped. A leading / starts from the package root without keeping the slash, and
  // climbing above the root stops there.
  struct {
    const char* target;
    const char* expected;
  } cases[] = {
      {"../tables/orders.xml", "xl/tables/orders.xml"},
      {"/xl/tables/t.xml", "xl/tables/t.xml"},
      {".././/tables/./t.xml", "xl/tables/t.xml"},
      {"../../../../t.xml", "t.xml"},
      {"t.xml", "xl/worksheets/t.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TablePartLoader::ResolveTarget("xl/worksheets/sheet1.xml", c.target), c.expected) << c.target;
  }
}

// Builds a table part with attrs spliced into the opening tag, a fixed autoFilter, and columns
// c1..cN with ids 1..N; extra goes after the column list. Passing a column count that differs from
// the ref's width provokes a column mismatch.
std::string Table(const std::string& attrs, int columns, const std::string& extra = {}) {
  std::string xml = "<?xml version=\"1.0\"?>\n<table xmlns=\"m\"" + attrs + "><autoFilter ref=\"A1:C3\"/><tableColumns count=\"" +
                    std::to_string(columns) + "\">";
  for (int i = 1; i <= columns; ++i) xml += "<tableColumn id=\"" + std::to_string(i) + "\" name=\"c" + std::to_string(i) + "\"/>";
  return xml + "</tableColumns>" + extra + "</table>";
}

// Parses the XML bytes as a single table part, outside any package.
TablePart Parse(const std::string& xml) {
  return XlsxWorkbook::ParseTablePart(0, {reinterpret_cast<const uint8_t*>(xml.data()), xml.size()});
}

// The single-cell ref B2 becomes the range B2:B2, and the id 4x reads as 4. The header and totals
// counts default to 1 and 0.
TEST(TablePart, XlsxPartParsing) {
  TablePart one = Parse(Table(" id=\"4x\" displayName=\"Solo_x0041_\" ref=\"B2\"", 1,
                              "<tableStyleInfo name=\"TableStyleLight1\" showRowStripes=\"1\"/>"));
  EXPECT_EQ(one.Name(), "Solo_x0041_");  // names keep escapes as text
  EXPECT_EQ(one.Id(), 4);
  EXPECT_EQ(TablePart::FormatRange(one.FirstRow(), one.FirstColumn(), one.LastRow(), one.LastColumn()), "B2:B2");
  EXPECT_EQ(one.HeaderRowCount(), 1);
  EXPECT_EQ(one.TotalsRowCount(), 0);
  EXPECT_EQ(one.StyleName(), "TableStyleLight1");

  // Elements with a namespace prefix are matched by local name, and a newline before an attribute
  // is accepted. A missing id reads as 0 and an empty style name as none.
  TablePart totals = Parse("<x:table xmlns:x=\"m\" displayName=\"T\" ref=\"A1:B1\" headerRowCount=\"0\" totalsRowCount=\"1\">"
                           "<x:tableColumns><x:tableColumn name=\"a_x0041_b\"/><x:tableColumn\n name=\"&lt;c&gt;\"/>"
                           "</x:tableColumns><x:tableStyleInfo name=\"\"/></x:table>");
  EXPECT_EQ(totals.HeaderRowCount(), 0);
  EXPECT_EQ(totals.TotalsRowCount(), 1);
  // Column names decode the _x0041_ escape and XML entities, unlike the display name kept as text
  // above.
  EXPECT_EQ(totals.Columns(), (std::vector<std::string>{"aAb", "<c>"}));
  EXPECT_FALSE(totals.StyleName().has_value());
  EXPECT_EQ(totals.Id(), 0);

  // A '>' inside a value, as Excel for Mac writes a column name, ends no tag.
  TablePart marks = Parse("<table comment=\"a>b\" displayName=\"M\" ref=\"A1:B3\"><tableColumns count=\"2\">"
                          "<tableColumn id=\"1\" name=\"Totals []^&amp;*@#$,,&lt;>\"/><tableColumn id=\"2\" name='x\"/>'/>"
                          "</tableColumns><tableStyleInfo showRowStripes=\">\" name=\"S>\"/></table>");
  EXPECT_EQ(marks.Name(), "M");
  // Single-quoted values may hold double quotes and /> without ending the element.
  EXPECT_EQ(marks.Columns(), (std::vector<std::string>{"Totals []^&*@#$,,<>", "x\"/>"}));
  EXPECT_EQ(marks.StyleName(), "S>");
}

// Each rejected part throws InvalidDataException with its exact sentence. Once a display name is
// read it is quoted in the message.
TEST(TablePart, MalformedPartsFailWithTheirSentence) {
  // A valid name and ref, so the cases built on it vary only the row counts.
  const std::string ok = " displayName=\"T\" ref=\"A1:C3\"";
  // Row counts must be plain integers, so 1 with a trailing space is refused, even though the id
  // attribute tolerated trailing letters. A reversed range counts as outside the sheet, and so
  // does a row past 1048576 that the reference parser itself accepts.
  struct {
    std::string xml;
    const char* message;
  } cases[] = {
      {"<tables><tableColumn name=\"x\"/></tables>", "A table part has no <table> element."},
      {Table(" displayName=\"T\" ref=\"$A$1:C3\"", 3), "Table 'T' has an unreadable ref."},
      {Table(" displayName=\"T\" ref=\"a1:c3\"", 3), "Table 'T' has an unreadable ref."},
      {Table(" displayName=\"T\" ref=\"A1:XFE3\"", 3), "Table 'T' has an unreadable ref."},
      {Table(" displayName=\"T\"", 3), "Table 'T' has an unreadable ref."},
      {Table(ok + " totalsRowCount=\"one\"", 3), "Table 'T' has an unreadable row count."},
      {Table(ok + " headerRowCount=\"1 \"", 3), "Table 'T' has an unreadable row count."},
      {Table(" ref=\"A1:C3\"", 3), "A table has no name."},
      {Table(" displayName=\"T\" ref=\"A1:C1048577\"", 3), "Table 'T' is malformed: its range lies outside the sheet."},
      {Table(" displayName=\"T\" ref=\"C3:A1\"", 3), "Table 'T' is malformed: its range lies outside the sheet."},
      {Table(ok + " headerRowCount=\"2\"", 3),
       "Table 'T' is malformed: its header and totals row counts do not fit its range."},
      {Table(ok + " totalsRowCount=\"-1\"", 3),
       "Table 'T' is malformed: its header and totals row counts do not fit its range."},
      {Table(" displayName=\"T\" ref=\"A1:C1\" totalsRowCount=\"1\"", 3),
       "Table 'T' is malformed: its header and totals row counts do not fit its range."},
      {Table(" displayName=\"T\" ref=\"A1:D3\"", 3), "Table 'T' is malformed: its column count does not match its range."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    try {
      Parse(c.xml);
      FAIL();
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Relationships with this type name a table part. SheetRels also adds one of another type, and the
// loads below succeed with it present.
const char* kTableRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";

// The ids rId1, rId2 and onward follow the order of the targets given.
std::string SheetRels(const std::vector<std::string>& targets) {
  std::string xml = "<Relationships>";
  int id = 1;
  for (const auto& t : targets) {
    xml += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + kTableRelType + "\" Target=\"" + t + "\"/>";
  }
  return xml + "<Relationship Id=\"rIdX\" Type=\"http://x/drawing\" Target=\"../drawings/d.xml\"/></Relationships>";
}

// Sheet 2's rels appear before sheet 1's in the package and sheet 3 has none, yet the tables come
// out in sheet order. Early (id 2) comes before Late (id 9), which is also their order in the
// rels. Targets with ./ and // segments still reach their parts.
TEST(TablePart, TablesOfTwoSheetsSortedBySheetThenId) {
  const std::string sheets = "<sheet name=\"One\" r:id=\"rId1\"/><sheet name=\"Two\" r:id=\"rId2\"/><sheet name=\"Three\" r:id=\"rId3\"/>";
  auto wb = XlsxWorkbook::OpenMemory(SimplePackage(
      sheets, 3,
      {{"xl/worksheets/_rels/sheet2.xml.rels", SheetRels({"../tables/table3.xml", "/xl/tables/table1.xml"})},
       {"xl/worksheets/_rels/sheet1.xml.rels", SheetRels({".././tables//./table2.xml"})},
       {"xl/tables/table1.xml", Table(" id=\"9\" displayName=\"Late\" ref=\"A1:C3\"", 3)},
       {"xl/tables/table2.xml", Table(" id=\"5\" displayName=\"First\" ref=\"A1:B2\"", 2)},
       {"xl/tables/table3.xml", Table(" id=\"2\" displayName=\"Early\" ref=\"D4:F9\" totalsRowCount=\"1\"", 3)}}));
  std::string seen;
  for (const auto& t : wb->Tables()) seen += t.SheetName() + "/" + t.Name() + "/" + t.Range() + " ";
  EXPECT_EQ(seen, "One/First/A1:B2 Two/Early/D4:F9 Two/Late/A1:C3 ");
  // Index 1 is Early, the one table with a totals row.
  EXPECT_EQ(wb->Tables()[1].TotalsRowCount(), 1);
  EXPECT_EQ(wb->Tables()[1].Columns().size(), 3u);

  // No xl/tables/ entry at all: sheet relationships are never read, so even
  // a dangling table relationship is harmless.
  auto none = XlsxWorkbook::OpenMemory(
      SimplePackage(sheets, 3, {{"xl/worksheets/_rels/sheet1.xml.rels", SheetRels({"../tables/gone.xml"})}}));
  EXPECT_TRUE(none->Tables().empty());
}

// The target ../x/../ climbs in and back out, so it still resolves to xl/tables/gone.xml.
// other.xml makes xl/tables/ exist so the rels are read, and the missing part fails the open.
TEST(TablePart, BadTablePartsFailTheWorkbook) {
  const std::string sheets = "<sheet name=\"S\" r:id=\"rId1\"/>";
  try {
    XlsxWorkbook::OpenMemory(SimplePackage(sheets, 1,
                                           {{"xl/worksheets/_rels/sheet1.xml.rels", SheetRels({"../x/../tables/gone.xml"})},
                                            {"xl/tables/other.xml", Table(" displayName=\"T\" ref=\"A1:C3\"", 3)}}));
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_STREQ(e.what(), "The table part 'xl/tables/gone.xml' is missing from the package.");
  }
  // A table whose two columns do not match its three-column ref fails the whole workbook open, not
  // just that table.
  EXPECT_THROW(XlsxWorkbook::OpenMemory(SimplePackage(
                   sheets, 1,
                   {{"xl/worksheets/_rels/sheet1.xml.rels", SheetRels({"../tables/t.xml"})},
                    {"xl/tables/t.xml", Table(" displayName=\"T\" ref=\"A1:C3\"", 2)}})),
               InvalidDataException);
}

}  // namespace
