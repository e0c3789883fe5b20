// Cell values as real producers write them: number formats of differential
// formats beside the cell formats, elapsed-time formats, t="d" cells holding
// a time of day alone, shared-string indexes past the table, with white
// space around their digits or malformed, and value texts holding references
// and CDATA sections. Read through the C interface, XLSX, XLSB and XLS, on
// every path that delivers cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/cells/number_text.h"
#include "core/reader/cfb/cfb_image.h"
#include "core/reader/xls/xls_records.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "support/views_text.h"
#include "tabrix.h"

namespace {

using tabrix::test::BuildPackage;
using tabrix::test::LastError;
using tabrix::test::PartList;
using tabrix::test::ViewsForm;
using tabrix::test::ViewsText;
namespace NumberText = tabrix::core::cells::NumberText;
namespace xlsb = tabrix::test::xlsb;

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

int64_t Open(const std::vector<uint8_t>& package) {
  int64_t workbook = 0;
  EXPECT_EQ(xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, nullptr, &workbook),
            XL_OK)
      << LastError();
  return workbook;
}

// With dates_only, a cell is "column:3" when it has the date kind, else
// "column:0".
std::string ReadViews(int64_t workbook, bool dates_only = false) {
  return ViewsText(workbook, dates_only ? ViewsForm::kDateKindOnly : ViewsForm::kKindAndText);
}

std::string ReadViews(const std::vector<uint8_t>& package, bool dates_only = false) {
  const int64_t workbook = Open(package);
  std::string out = ReadViews(workbook, dates_only);
  xl_close(workbook);
  return out;
}

std::string Worksheet(const std::string& rows) {
  return "<worksheet xmlns=\"" + std::string(kMain) + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

std::string WorkbookXml(bool date1904) {
  return "<workbook xmlns=\"" + std::string(kMain) +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         (date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
         "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// One sheet with the given rows, plus any further parts.
std::vector<uint8_t> XlsxPackage(const std::string& rows, PartList extra = {}, bool date1904 = false) {
  PartList parts = {{"xl/workbook.xml", WorkbookXml(date1904)},
                    {"xl/_rels/workbook.xml.rels", tabrix::test::WorkbookRels(1)},
                    {"xl/worksheets/sheet1.xml", Worksheet(rows)}};
  for (auto& part : extra) parts.push_back(std::move(part));
  return BuildPackage(parts);
}

std::string SharedStrings(int count) {
  std::string xml = "<sst xmlns=\"" + std::string(kMain) + "\" uniqueCount=\"" + std::to_string(count) + "\">";
  for (int i = 0; i < count; ++i) xml += "<si><t>s" + std::to_string(i) + "</t></si>";
  return xml + "</sst>";
}

// ---- Date formats ---------------------------------------------------------

// Custom formats 164 onwards, each with the date kind openpyxl and SheetJS
// give its cells; style 0 is General and style 1 built-in 14, which the
// differential formats below redefine as a percentage.
const std::vector<std::pair<std::string, bool>> kFormats = {
    {"[h]", true}, {"[hh]", true}, {"[mm]", true}, {"[s]", true}, {"[ss]", true}, {"[ss].00", true},
    {"[h]:mm", true}, {"[Red]0.00", false}, {"[>=100][$-409]0", false}, {"0.00%", false},
};

// Every style's cell, as the views render them: a serial of 45000 in each.
std::string ExpectedFormatRow() {
  std::string row = "[0:2:45000 1:3:45000";
  for (size_t i = 0; i < kFormats.size(); ++i)
    row += " " + std::to_string(i + 2) + ":" + (kFormats[i].second ? "3" : "2") + ":45000";
  return row + "]";
}

std::string XlsxStyles() {
  std::string formats, xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>";
  for (size_t i = 0; i < kFormats.size(); ++i) {
    const std::string id = std::to_string(164 + i);
    formats += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" +
               (kFormats[i].first == "[>=100][$-409]0" ? "[&gt;=100][$-409]0" : kFormats[i].first) + "\"/>";
    xfs += "<xf numFmtId=\"" + id + "\"/>";
  }
  // Differential formats (of conditional formatting, of tables, and those an
  // extension list carries) before and after the cell formats.
  const std::string dxf = "<dxf><numFmt numFmtId=\"14\" formatCode=\"0.00%\"/></dxf>";
  return "<styleSheet xmlns=\"" + std::string(kMain) + "\"><numFmts count=\"" + std::to_string(kFormats.size()) +
         "\">" + formats + "</numFmts><cellXfs count=\"" + std::to_string(kFormats.size() + 2) + "\">" + xfs +
         "</cellXfs><dxfs count=\"1\">" + dxf + "</dxfs><extLst><ext uri=\"x\"><x14:dxfs count=\"1\" xmlns:x14=\"" +
         "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">" + dxf + "</x14:dxfs></ext></extLst>"
         "</styleSheet>";
}

std::string XlsxFormatRow() {
  std::string row = "<row>";
  for (size_t s = 0; s < kFormats.size() + 2; ++s) row += "<c s=\"" + std::to_string(s) + "\"><v>45000</v></c>";
  return row + "</row>";
}

TEST(CellValues, XlsxDateFormatsComeFromTheCellFormatsAlone) {
  EXPECT_EQ(ReadViews(XlsxPackage(XlsxFormatRow(), {{"xl/styles.xml", XlsxStyles()}})), ExpectedFormatRow());
  // A styles part whose only numFmt elements are differential: 14 stays a date.
  const std::string dxf_only = "<styleSheet xmlns=\"" + std::string(kMain) +
                               "\"><numFmts count=\"0\"/><cellXfs><xf numFmtId=\"14\"/></cellXfs><dxfs><dxf>"
                               "<numFmt numFmtId=\"14\" formatCode=\"0.00%\"/></dxf></dxfs></styleSheet>";
  EXPECT_EQ(ReadViews(XlsxPackage("<row><c><v>1</v></c></row>", {{"xl/styles.xml", dxf_only}})), "[0:3:1]");
}

TEST(CellValues, XlsbDateFormatsComeFromTheCellFormatsAlone) {
  using namespace xlsb;
  auto format = [](uint32_t id, const std::string& code) {
    Bytes body;
    U16(body, id);
    Wide(body, std::u16string(code.begin(), code.end()));
    return Record(44, body);
  };
  Bytes styles;
  for (size_t i = 0; i < kFormats.size(); ++i) styles += format(static_cast<uint32_t>(164 + i), kFormats[i].first);
  // The differential formats' list, with a number format reusing id 14.
  styles += Record(505, U32Bytes(1)) + format(14, "0.00%") + Record(506, {});
  styles += Record(617, U32Bytes(static_cast<uint32_t>(kFormats.size() + 2)));
  Bytes sheet = RowHdr(0);
  for (uint32_t s = 0; s < kFormats.size() + 2; ++s) {
    Bytes xf;
    U16(xf, 0);
    U16(xf, s == 0 ? 0 : s == 1 ? 14 : 164 + s - 2);
    styles += Record(47, xf + Bytes(12, '\0'));
    sheet += Real(s, 45000, s);
  }
  styles += Record(618, {});
  EXPECT_EQ(ReadViews(OneSheet(sheet + EndSheetData(), {{"xl/styles.bin", styles}})), ExpectedFormatRow());
}

// ---- Time of day in t="d" cells ------------------------------------------

constexpr const char* kTimeSerial = "0.9894895138888888";  // 23:44:51.894
constexpr int64_t kTimeMicros = 85'491'894'000;
constexpr int64_t kMicrosPerDay = 86'400'000'000;

TEST(CellValues, XlsxTimeOfDayDatesAreDayFractionsInEitherDateSystem) {
  // A time with and without fraction, AM/PM, then a date-time beside it.
  const std::string row =
      "<row><c t=\"d\"><v>23:44:51.894</v></c><c t=\"d\"><v>06:30</v></c><c t=\"d\"><v>12:00:00 PM</v></c>"
      "<c t=\"d\"><v>2024-03-01T12:00:00</v></c><c t=\"d\"><v>24:00:00</v></c><c t=\"d\"><v>12:3x</v></c></row>";
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904 ? "1904" : "1900");
    EXPECT_EQ(ReadViews(XlsxPackage(row, {}, date1904)),
              std::string("[0:3:") + kTimeSerial + " 1:3:0.2708333333333333 2:3:0.5 3:3:" +
                  (date1904 ? "43890.5" : "45352.5") + " 4:1:24:00:00 5:1:12:3x]");
  }
}

// Index-based specs of the given types over the first columns.
std::vector<xl_column_spec> Specs(std::initializer_list<int32_t> types, bool nullable = false) {
  std::vector<xl_column_spec> specs;
  int32_t index = 0;
  for (int32_t type : types) {
    xl_column_spec spec{};
    spec.index = index++;
    spec.type = type;
    spec.nullable = nullable ? 1 : 0;
    specs.push_back(spec);
  }
  return specs;
}

// Rows enough for a sheet part past the size the pipeline takes in parallel.
constexpr int kLargeRows = 3'000;

TEST(CellValues, XlsxTimeOfDayDatesTypedAtEveryDegree) {
  std::string rows;
  for (int i = 0; i < kLargeRows; ++i)
    rows += "<row><c t=\"d\"><v>23:44:51.894</v></c><c t=\"d\"><v>23:44:51.894</v></c>"
            "<c t=\"d\"><v>2024-03-01T12:00:00</v></c></row>";
  const auto specs = Specs({XL_TYPE_TIME, XL_TYPE_TIMESTAMP, XL_TYPE_TIMESTAMP});
  for (bool date1904 : {false, true}) {
    // Day 0 of the workbook's system: 1899-12-31 (as 1900-01-00) or 1904-01-01.
    const int64_t day0 = date1904 ? -24'107 : -25'568;
    const int64_t workbook = Open(XlsxPackage(rows, {}, date1904));
    for (int32_t degree : {1, 8}) {
      SCOPED_TRACE(std::string(date1904 ? "1904" : "1900") + ", degree " + std::to_string(degree));
      xl_table table{};
      ASSERT_EQ(xl_parse_typed(workbook, 0, specs.data(), static_cast<int32_t>(specs.size()), 0, degree, &table),
                XL_OK)
          << LastError();
      ASSERT_EQ(table.row_count, kLargeRows);
      for (int64_t r : {int64_t{0}, int64_t{kLargeRows - 1}}) {
        EXPECT_EQ(static_cast<const int64_t*>(table.columns[0].values)[r], kTimeMicros);
        EXPECT_EQ(static_cast<const int64_t*>(table.columns[1].values)[r], day0 * kMicrosPerDay + kTimeMicros);
        EXPECT_EQ(static_cast<const int64_t*>(table.columns[2].values)[r], 1'709'294'400'000'000);
      }
      xl_free_table(&table);
    }
    xl_close(workbook);
  }
}

// The package as Excel lays it out, which openpyxl opens: content types and
// relationships for the sheet and for a styles or shared-strings part given.
std::vector<uint8_t> FullPackage(const std::string& rows, const PartList& extra) {
  const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string spreadsheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string overrides = "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + spreadsheet +
                          "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
                          spreadsheet + "worksheet+xml\"/>";
  std::string relationships =
      "<Relationship Id=\"rId1\" Type=\"" + office + "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  int id = 1;
  for (const auto& [name, content] : extra) {
    const std::string type = name == "xl/styles.xml" ? "styles" : "sharedStrings";
    overrides += "<Override PartName=\"/" + name + "\" ContentType=\"" + spreadsheet + type + "+xml\"/>";
    relationships += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + office + type +
                     "\" Target=\"" + name.substr(3) + "\"/>";
  }
  const std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  PartList parts = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/>" + overrides + "</Types>"},
      {"_rels/.rels", rels + "<Relationship Id=\"rId1\" Type=\"" + office +
                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", WorkbookXml(false)},
      {"xl/_rels/workbook.xml.rels", rels + relationships + "</Relationships>"},
      {"xl/worksheets/sheet1.xml", Worksheet(rows)}};
  for (const auto& part : extra) parts.push_back(part);
  return BuildPackage(parts);
}

// Runs the script over the package written to a file; what it prints.
std::string Openpyxl(const std::vector<uint8_t>& package, const char* script) {
  tabrix::test::TempDir dir;
  const std::string path = dir / "book.xlsx";
  tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
  EXPECT_EQ(tabrix::test::RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  return tabrix::test::ReadText(dir / "stdout.txt");
}

// openpyxl as the oracle: every cell that it reads as a date, a time or a
// duration arrives with the date kind, and no other.
TEST(CellValuesInterop, XlsxDateKindsAgreeWithOpenpyxl) {
  const std::string row = XlsxFormatRow() +
                          "<row><c t=\"d\"><v>23:44:51.894</v></c><c t=\"d\"><v>2024-03-01T12:00:00</v></c>"
                          "<c t=\"d\"><v>2024-03-01</v></c></row>";
  const std::vector<uint8_t> package = FullPackage(row, {{"xl/styles.xml", XlsxStyles()}});
  const char* script = R"(
import sys, datetime, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
out = ""
for row in ws.iter_rows():
    out += "[" + " ".join("%d:%d" % (c.column - 1, 3 if isinstance(c.value, (datetime.date, datetime.time,
                          datetime.timedelta)) else 0) for c in row if c.value is not None) + "]"
print(out, end="")
)";
  EXPECT_EQ(ReadViews(package, true), Openpyxl(package, script));
}

// ---- Shared-string indexes past the table or malformed --------------------

std::string PastTable(const std::string& index, int count) {
  return "status -5: Shared string index " + index + " is out of range: the shared-string table holds " +
         std::to_string(count) + (count == 1 ? " string." : " strings.");
}

std::string Malformed(const std::string& text) {
  return "status -5: Shared string index \"" + text + "\" is not a non-negative decimal integer.";
}

TEST(CellValues, XlsxSharedStringIndexPastTheTableIsRefused) {
  struct Case {
    const char* name;
    std::string cell;
    int strings;  // -1: no shared-strings part
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"value right after the tag", "<c t=\"s\"><v>2</v></c>", 2, PastTable("2", 2)},
      {"value after a formula", "<c t=\"s\"><f>A2</f><v>5</v></c>", 1, PastTable("5", 1)},
      {"more digits than an int32 holds", "<c r=\"B1\" t=\"s\"><v>99999999999</v></c>", 2,
       PastTable("99999999999", 2)},
      {"no shared-strings part", "<c t=\"s\"><v>0</v></c>", -1, PastTable("0", 0)},
      // Leading zeros name a string inside the table.
      {"last string, leading zeros", "<c t=\"s\"><v>0000000001</v></c>", 2, "[0:1:s1]"},
      // XML white space around the digits is no part of the index.
      {"white space around the digits",
       "<c t=\"s\"><v>1 </v></c><c t=\"s\"><v> 0</v></c><c t=\"s\"><v>\t1\r\n</v></c>"
       "<c t=\"s\"><f>A1</f><v>\n  0\n</v></c><c t=\"s\"><v xml:space=\"preserve\"> 1 </v></c>",
       2, "[0:1:s1 1:1:s0 2:1:s1 3:1:s0 4:1:s1]"},
      {"white space past the table", "<c t=\"s\"><v> 7 </v></c>", 2, PastTable("7", 2)},
      // No index, written any way XML allows: an empty string.
      {"no index", "<c t=\"s\"></c><c t=\"s\"><v/></c><c t=\"s\"><v></v></c><c t=\"s\"><f>A1</f><v></v></c>", 2,
       "[0:1: 1:1: 2:1: 3:1:]"},
      // An unsigned integer's + sign, also inside white space.
      {"plus sign", "<c t=\"s\"><v>+1</v></c><c t=\"s\"><v> +1 </v></c><c t=\"s\"><f>A1</f><v>+00</v></c>", 2,
       "[0:1:s1 1:1:s1 2:1:s0]"},
      {"plus sign past the table", "<c t=\"s\"><v>+7</v></c>", 2, PastTable("7", 2)},
      {"a decimal point", "<c t=\"s\"><v>1.0</v></c>", 2, Malformed("1.0")},
      {"letters", "<c t=\"s\"><v>abc</v></c>", 2, Malformed("abc")},
      {"white space alone", "<c t=\"s\"><v> </v></c>", 2, Malformed(" ")},
      {"negative", "<c r=\"B1\" t=\"s\"><v>-1</v></c>", 2, Malformed("-1")},
      {"sign alone", "<c t=\"s\"><v>+</v></c>", 2, Malformed("+")},
      {"two signs", "<c t=\"s\"><v>++1</v></c>", 2, Malformed("++1")},
      {"white space after the sign", "<c t=\"s\"><v>+ 1</v></c>", 2, Malformed("+ 1")},
      // The index is the value's text as XML gives it.
      {"references and CDATA",
       "<c t=\"s\"><v>&#49;</v></c><c t=\"s\"><v><![CDATA[1]]></v></c><c t=\"s\"><f>A1</f><v>&#x20;&#48;</v></c>"
       "<c t=\"s\"><v><![CDATA[]]></v></c>",
       2, "[0:1:s1 1:1:s1 2:1:s0 3:1:]"},
      {"a reference past the table", "<c t=\"s\"><v>&#55;</v></c>", 2, PastTable("7", 2)},
      {"decoded text is quoted", "<c t=\"s\"><v>&#49;&#46;0</v></c>", 2, Malformed("1.0")},
      {"a malformed reference stays", "<c t=\"s\"><v>&#xZZ;</v></c>", 2, Malformed("&#xZZ;")},
      {"white space inside", "<c t=\"s\"><v>1 0</v></c>", 2, Malformed("1 0")},
      {"after a formula", "<c t=\"s\"><f>A2</f><v>x1</v></c>", 2, Malformed("x1")},
      {"a long text is cut", "<c t=\"s\"><v>" + std::string(30, 'z') + "</v></c>", 2,
       Malformed(std::string(20, 'z') + "...")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartList extra;
    if (c.strings >= 0) extra.emplace_back("xl/sharedStrings.xml", SharedStrings(c.strings));
    EXPECT_EQ(ReadViews(XlsxPackage("<row>" + c.cell + "</row>", extra)), c.expected);
  }
}

// Every path that delivers cells refuses the sheet, also where the index
// comes last in a sheet the pipeline parses in parallel.
void ExpectRefusedOnEveryPath(const std::vector<uint8_t>& package, const std::string& message) {
  const int64_t workbook = Open(package);
  {
    int64_t cursor = 0;
    ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK);
    std::vector<uint8_t> buffer(1 << 16);
    int32_t length = 0;
    int32_t status;
    int rows = 0;
    while ((status = xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &length)) == XL_OK)
      ++rows;
    EXPECT_EQ(rows, kLargeRows * 2 - 1);
    EXPECT_EQ("status " + std::to_string(status) + ": " + LastError(), message) << "xl_rows_next";
    xl_rows_close(cursor);
  }
  const std::string views = ReadViews(workbook);
  EXPECT_EQ(views.substr(std::min(views.size(), views.find("status"))), message) << "xl_rows_next_view";
  {
    int64_t cursor = 0;
    ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK);
    int32_t length = 0;
    const int32_t status = xl_rows_read_all_blob(cursor, nullptr, 0, &length);
    EXPECT_EQ("status " + std::to_string(status) + ": " + LastError(), message) << "xl_rows_read_all_blob";
    xl_rows_close(cursor);
  }
  {
    int64_t cursor = 0;
    ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK);
    xl_rows rows{};
    const int32_t status = xl_rows_read_all_decoded(cursor, &rows);
    EXPECT_EQ("status " + std::to_string(status) + ": " + LastError(), message) << "xl_rows_read_all_decoded";
    EXPECT_EQ(rows.rows, nullptr);
    xl_rows_close(cursor);
  }
  const auto specs = Specs({XL_TYPE_STRING, XL_TYPE_FLOAT64}, true);
  for (int32_t degree : {1, 8}) {
    xl_table table{};
    const int32_t status =
        xl_parse_typed(workbook, 0, specs.data(), static_cast<int32_t>(specs.size()), 0, degree, &table);
    EXPECT_EQ("status " + std::to_string(status) + ": " + LastError(), message) << "degree " << degree;
    EXPECT_EQ(table.columns, nullptr);
  }
  {
    int64_t reader = 0;
    ASSERT_EQ(xl_typed_reader_open(workbook, 0, specs.data(), static_cast<int32_t>(specs.size()), 0, 1000, &reader),
              XL_OK)
        << LastError();
    xl_table table{};
    int32_t status;
    while ((status = xl_typed_reader_next(reader, &table)) == XL_OK) xl_free_table(&table);
    EXPECT_EQ("status " + std::to_string(status) + ": " + LastError(), message) << "xl_typed_reader_next";
    xl_typed_reader_close(reader);
  }
  xl_close(workbook);
}

TEST(CellValues, XlsxSharedStringIndexPastTheTableIsRefusedOnEveryPath) {
  std::string rows;
  for (int i = 0; i < kLargeRows * 2; ++i) {
    const char* index = i + 1 == kLargeRows * 2 ? "7" : i % 2 == 0 ? "0" : "1";
    rows += "<row><c t=\"s\"><v>" + std::string(index) + "</v></c><c><v>" + std::to_string(i) + "</v></c></row>";
  }
  ExpectRefusedOnEveryPath(XlsxPackage(rows, {{"xl/sharedStrings.xml", SharedStrings(2)}}), PastTable("7", 2));
}

// Indexes with white space read on every path up to a malformed one at the
// end, which each path refuses.
TEST(CellValues, XlsxMalformedSharedStringIndexIsRefusedOnEveryPath) {
  std::string rows;
  for (int i = 0; i < kLargeRows * 2; ++i) {
    const char* index = i + 1 == kLargeRows * 2 ? "1.0" : i % 2 == 0 ? "0 " : "\n 1\n";
    rows += "<row><c t=\"s\"><v>" + std::string(index) + "</v></c><c><v>" + std::to_string(i) + "</v></c></row>";
  }
  ExpectRefusedOnEveryPath(XlsxPackage(rows, {{"xl/sharedStrings.xml", SharedStrings(2)}}), Malformed("1.0"));
}

TEST(CellValues, XlsbSharedStringIndexPastTheTableIsRefusedOnEveryPath) {
  using namespace xlsb;
  Bytes strings = Record(159, U32Bytes(2) + U32Bytes(2));
  for (const char16_t* text : {u"s0", u"s1"}) strings += Record(19, Bytes(1, '\0') + WideBytes(text));
  Bytes sheet;
  for (uint32_t i = 0; i < kLargeRows * 2; ++i) {
    const uint32_t index = i + 1 == kLargeRows * 2 ? 0xFFFFFFFF : i % 2;
    sheet += RowHdr(i) + Isst(0, index) + Real(1, i);
  }
  ExpectRefusedOnEveryPath(OneSheet(sheet + EndSheetData(), {{"xl/sharedStrings.bin", strings}}),
                           PastTable("4294967295", 2));
  // A table without strings: the first cell is refused.
  EXPECT_EQ(ReadViews(OneSheet(RowHdr(0) + Isst(3, 0) + EndSheetData())), PastTable("0", 0));
}

// One sheet whose LABELSST records name the strings of a two-string table,
// plus a NUMBER per row, its rows in the order given.
std::vector<uint8_t> XlsWithLabelSst(const std::vector<std::pair<uint16_t, uint32_t>>& rows) {
  using tabrix::test_support::Body;
  tabrix::test_support::BiffBuilder b;
  b.Bof(0x0005).Xf(0);
  b.Add(0x00FC, Body().U32(2).U32(2).U16(2).U8(0).Raw("s0").U16(2).U8(0).Raw("s1"));
  const size_t at = b.BoundSheet("Sheet1");
  b.Eof();
  b.Patch32(at, static_cast<uint32_t>(b.Size()));
  b.Bof(0x0010);
  for (const auto& [row, index] : rows) b.Add(0x00FD, Body().U16(row).U16(0).U16(0).U32(index)).Number(row, 1, row);
  b.Eof();
  return tabrix::test_support::BuildCfb({{"Workbook", b.bytes}}).bytes;
}

TEST(CellValues, XlsSharedStringIndexPastTheTableIsRefusedOnEveryPath) {
  std::vector<std::pair<uint16_t, uint32_t>> rows;
  for (uint16_t i = 0; i < kLargeRows * 2; ++i) rows.emplace_back(i, i + 1 == kLargeRows * 2 ? 0xFFFFFFFF : i % 2);
  ExpectRefusedOnEveryPath(XlsWithLabelSst(rows), PastTable("4294967295", 2));
  // Rows out of order are gathered first: what was read before the record
  // comes out (its own row without it), then the refusal.
  EXPECT_EQ(ReadViews(XlsWithLabelSst({{1, 1}, {0, 0}, {2, 2}})),
            "[0:1:s0 1:2:0][0:1:s1 1:2:1][]" + PastTable("2", 2));
}

// ---- Value texts as an XML reader reads them ------------------------------

// A value's character references, predefined entities and CDATA sections are
// decoded before the number, boolean, error, date and index rules, in every
// cell type. shown is kind:text as the cursor gives the cell, number its
// float ("" for null); openpyxl refuses a whole file over a value that is no
// number, so it reads only the others.
struct ValueText {
  std::string cell;
  std::string shown;
  std::string number;
  bool openpyxl = true;
};

const std::vector<ValueText> kValueTexts = {
    // Numbers, in the window and after a formula.
    {"<c><v>&#49;2</v></c>", "2:12", "12"},
    {"<c><v>1&#46;5</v></c>", "2:1.5", "1.5"},
    {"<c><v>&#x20;12</v></c>", "2:12", "12"},
    {"<c><v><![CDATA[12]]></v></c>", "2:12", "12"},
    {"<c><f>A1</f><v>&#x31;<![CDATA[2]]>.5E&#43;1</v></c>", "2:12.5E+1", "125"},
    {"<c><v>12</v></c>", "2:12", "12"},
    {"<c><v>&#49;2abc</v></c>", "6:#VALUE!", "", false},
    {"<c><v>&#xZZ;1</v></c>", "6:#VALUE!", "", false},
    // Booleans, errors, dates and formula strings.
    {"<c t=\"b\"><v>&#49;</v></c>", "4:1", "1"},
    {"<c t=\"b\"><f>A1</f><v><![CDATA[0]]></v></c>", "4:0", "0"},
    {"<c t=\"e\"><v>#N&#x2F;A</v></c>", "6:#N/A", ""},
    {"<c t=\"d\"><v>2024-03-01T12&#58;00:00</v></c>", "3:45352.5", "45352.5"},
    {"<c t=\"str\"><f>A1</f><v>a&lt;b<![CDATA[&amp;]]></v></c>", "1:a<b&amp;", ""},
    // Shared-string indexes.
    {"<c t=\"s\"><v>&#49;</v></c>", "1:s1", ""},
    {"<c t=\"s\"><v><![CDATA[1]]></v></c>", "1:s1", ""},
    {"<c t=\"s\"><v>+1</v></c>", "1:s1", ""},
    {"<c t=\"s\"><v> +1 </v></c>", "1:s1", ""},
    {"<c t=\"s\"><v>01</v></c>", "1:s1", ""},
    {"<c t=\"s\"><v></v></c>", "1:", ""},
    {"<c t=\"s\"><v/></c>", "1:", ""},
    {"<c t=\"s\"></c>", "1:", ""},
};

// Each copy of the block of rows, printed, is shown: a failure names the
// first copy that is not.
void ExpectCopies(const std::string& printed, const std::string& shown, size_t copies) {
  EXPECT_EQ(printed.size(), shown.size() * copies);
  for (size_t i = 0; i < copies; ++i) {
    const std::string copy = printed.substr(std::min(printed.size(), i * shown.size()), shown.size());
    if (copy != shown) {
      EXPECT_EQ(copy, shown) << "copy " << i;
      return;
    }
  }
}

TEST(CellValues, XlsxValueTextsAreDecodedOnEveryPath) {
  std::string block, shown;
  for (const ValueText& c : kValueTexts) {
    block += "<row>" + c.cell + "</row>";
    shown += "[0:" + c.shown + "]";
  }
  // Past the size the pipeline parses in parallel.
  std::string rows;
  size_t copies = 0;
  for (; rows.size() < 300'000; ++copies) rows += block;
  const int64_t workbook = Open(XlsxPackage(rows, {{"xl/sharedStrings.xml", SharedStrings(2)}}));
  ExpectCopies(ReadViews(workbook), shown, copies);
  ExpectCopies(tabrix::test::BlobText(workbook, ViewsForm::kKindAndText), shown, copies);
  // The cell as text and as a nullable float.
  auto specs = Specs({XL_TYPE_STRING, XL_TYPE_FLOAT64}, true);
  specs[1].index = 0;
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(workbook, 0, specs.data(), 2, 0, degree, &table), XL_OK) << LastError();
    EXPECT_EQ(table.row_count, static_cast<int64_t>(copies * kValueTexts.size()));
    const auto* offsets = static_cast<const int32_t*>(table.columns[0].values);
    const auto* text = reinterpret_cast<const char*>(table.columns[0].data);
    const xl_column& numbers = table.columns[1];
    for (int64_t r = 0; r < table.row_count && !testing::Test::HasFailure(); ++r) {
      const ValueText& c = kValueTexts[static_cast<size_t>(r) % kValueTexts.size()];
      SCOPED_TRACE(c.cell);
      EXPECT_EQ(std::string(text + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r])),
                c.shown.substr(2));
      const bool valid = numbers.validity == nullptr || (numbers.validity[r / 8] >> (r % 8) & 1) != 0;
      EXPECT_EQ(valid ? NumberText::ToString(static_cast<const double*>(numbers.values)[r]) : "", c.number);
    }
    xl_free_table(&table);
  }
  xl_close(workbook);
}

// openpyxl reads each value it can as the cursor does: numbers to the same
// double, dates as dates, a missing index as a blank.
TEST(CellValuesInterop, XlsxValueTextsAgreeWithOpenpyxl) {
  std::string rows;
  for (const ValueText& c : kValueTexts) {
    if (c.openpyxl) rows += "<row>" + c.cell + "</row>";
  }
  const std::vector<uint8_t> package = FullPackage(rows, {{"xl/sharedStrings.xml", SharedStrings(2)}});
  std::string ours;
  const int64_t workbook = Open(package);
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK);
  xl_row_view view;
  while (xl_rows_next_view(cursor, &view) == XL_OK) {
    ASSERT_EQ(view.cell_count, 1);
    const xl_cell& cell = view.cells[0];
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", std::strtod(cell.text, nullptr));
    ours += "[" + (cell.kind == XL_CELL_STRING && cell.length == 0 ? ""
                   : cell.kind == XL_CELL_NUMBER                   ? "2:" + std::string(number)
                   : cell.kind == XL_CELL_DATE                     ? "3"
                       : std::to_string(cell.kind) + ":" + std::string(cell.text, cell.length)) + "]";
  }
  xl_rows_close(cursor);
  xl_close(workbook);
  const char* script = R"(
import sys, datetime, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]
out = ""
for (c,) in ws.iter_rows(max_col=1):
    v = c.value
    if v is None: s = ""
    elif isinstance(v, bool): s = "4:%d" % v
    elif isinstance(v, (datetime.date, datetime.time)): s = "3"
    elif isinstance(v, (int, float)): s = "2:%.17g" % v
    elif c.data_type == "e": s = "6:" + v
    else: s = "1:" + v
    out += "[" + s + "]"
print(out, end="")
)";
  EXPECT_EQ(ours, Openpyxl(package, script));
}

}  // namespace
