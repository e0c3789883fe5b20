// Files from the XLSB writer read back by independent readers: SheetJS for
// typed values and formats, LibreOffice (when installed) through its CSV
// export, and our own reader cell for cell against the XLSX writer's output
// of the same cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/writer/xlsb/xlsb_workbook_writer.h"
#include "core/writer/xlsx/calendar.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace tabrix::core::writer::xlsb {
namespace {

using test::At;
using test::Date;
using test::TempDir;

// One cell and how SheetJS reads it: "type:JSON value", "@format" when the
// cell has a number format.
struct Cell {
  std::function<void(IRowWriter&)> write;
  // Empty for a cell that writes nothing. ExpectedRow skips it, so its column letter is missing
  // from the line.
  std::string sheetjs;
};

std::vector<Cell> TypedCells() {
  auto text = [](std::string s, std::string json) {
    return Cell{[s](IRowWriter& r) { r.WriteString(s); }, "s:" + json};
  };
  // Integers and doubles both read back in SheetJS as type n.
  auto i64 = [](int64_t v, std::string json) { return Cell{[v](IRowWriter& r) { r.Write(v); }, "n:" + json}; };
  auto f64 = [](double v, std::string json) { return Cell{[v](IRowWriter& r) { r.Write(v); }, "n:" + json}; };
  // Thirty cells, A to AD. 2^53 + 1 reads as 9007199254740992, since XLSB stores it as a double.
  // 1900-03-01 is serial 61, one past Excel's fictitious 29 February 1900. 06:00 adds .25, and 12
  // hours is 0.5 shown in hh:mm:ss. Byte 0xFF becomes U+FFFD, and the 32767-character text is
  // reported by length.
  return {
      i64(0, "0"), i64(-1, "-1"), i64(9'007'199'254'740'993, "9007199254740992"), i64(-536'870'911, "-536870911"),
      f64(0.1, "0.1"), f64(-2.5, "-2.5"), f64(1e-5, "0.00001"), f64(3.141592653589793, "3.141592653589793"),
      f64(1234567.89, "1234567.89"), f64(5368709.12, "5368709.12"), f64(1e10, "10000000000"),
      f64(1.7976931348623157e308, "1.7976931348623157e+308"), f64(5e-324, "5e-324"),
      Cell{[](IRowWriter& r) { r.WriteBoolean(true); }, "b:true"},
      Cell{[](IRowWriter& r) { r.WriteBoolean(false); }, "b:false"},
      Cell{[](IRowWriter& r) { r.WriteDateOnly(Date(2024, 2, 29)); }, "n:45351@m/d/yy"},
      Cell{[](IRowWriter& r) { r.WriteDateOnly(Date(1900, 3, 1)); }, "n:61@m/d/yy"},
      Cell{[](IRowWriter& r) { r.WriteDateTime(At(2024, 7, 1, 6, 0, 0)); }, "n:45474.25@m/d/yy"},
      Cell{[](IRowWriter& r) { r.WriteTimeSpan(TimeSpan{12 * 3600 * 10'000'000LL}); }, "n:0.5@hh:mm:ss"},
      Cell{[](IRowWriter& r) { r.Write(std::optional<double>{}); }, ""},
      text("plain", "\"plain\""), text("", "\"\""), text("a&b<c>d\"e'f", "\"a&b<c>d\\\"e'f\""),
      text(" lead", "\" lead\""), text("tab\t", "\"tab\\t\""), text("line\nbreak", "\"line\\nbreak\""),
      text("\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80\""),
      text("bad\xFF", "\"bad\xEF\xBF\xBD\""), text(std::string(32767, 'x'), "length 32767"),
      Cell{[](IRowWriter& r) {
             // 14 is the byte length of the literal.
             r.WriteUtf8({reinterpret_cast<const uint8_t*>("utf8 & <bytes>"), 14});
           },
           "s:\"utf8 & <bytes>\""},
  };
}

// Prints the date system and each sheet's name and range, or "-" when it has none. Then, per row,
// comes "row COL=type:value", with texts over 100 characters given by length and "@format" added
// to numbers with a non-General format.
constexpr const char* kSheetJsScript = R"JS(
const XLSX = require(process.argv[2] + "/xlsx");
const wb = XLSX.readFile(process.argv[3], { cellNF: true });
console.log("date1904 " + !!(wb.Workbook && wb.Workbook.WBProps && wb.Workbook.WBProps.date1904));
for (const name of wb.SheetNames) {
  const ws = wb.Sheets[name];
  console.log("sheet " + name + " " + (ws["!ref"] || "-"));
  if (!ws["!ref"]) continue;
  // Only rows holding cells: a dimension may be open-ended.
  const rows = new Map();
  for (const key of Object.keys(ws)) {
    if (key[0] === "!") continue;
    const at = XLSX.utils.decode_cell(key);
    if (!rows.has(at.r)) rows.set(at.r, []);
    rows.get(at.r).push(at.c);
  }
  for (const r of [...rows.keys()].sort((a, b) => a - b)) {
    const cells = [];
    for (const c of rows.get(r).sort((a, b) => a - b)) {
      const cell = ws[XLSX.utils.encode_cell({ r, c })];
      let v = typeof cell.v === "string" && cell.v.length > 100 ? "length " + cell.v.length : JSON.stringify(cell.v);
      if (cell.t === "n" && cell.z && cell.z !== "General") v += "@" + cell.z;
      cells.push(XLSX.utils.encode_col(c) + "=" + cell.t + ":" + v);
    }
    console.log(r + " " + cells.join(" "));
  }
}
)JS";

std::string NodeModules() { return std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules"; }

bool HaveSheetJs() {
  // SheetJS tests skip unless node and the xlsx package are both present.
  return test::HaveCommand("node") && std::filesystem::exists(NodeModules() + "/xlsx");
}

std::vector<std::string> ReadWithSheetJs(const std::string& path) {
  TempDir dir;
  test::WriteFileBytes(dir / "read.js", kSheetJsScript);
  // Output and errors go to files, and the error text is shown if node fails.
  std::string cmd = "node " + (dir / "read.js") + " " + NodeModules() + " " + path + " > " + (dir / "out.txt") +
                    " 2> " + (dir / "err.txt");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << test::ReadText(dir / "err.txt");
  std::vector<std::string> lines;
  std::istringstream in(test::ReadText(dir / "out.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The SheetJS line of one row of TypedCells, blanks skipped.
std::string ExpectedRow(const std::vector<Cell>& cells) {
  std::string line;
  for (size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].sheetjs.empty()) continue;
    if (!line.empty()) line += ' ';
    std::string column;
    // Turns 0-based column c into letters. For c = 27, n = 28 gives 'B', then n = 27 / 26 = 1
    // gives 'A', making "AB".
    for (size_t n = c + 1; n > 0; n = (n - 1) / 26) column.insert(column.begin(), static_cast<char>('A' + (n - 1) % 26));
    line += column + "=" + cells[c].sheetjs;
  }
  return line;
}

// The XLSX and XLSB writers share this constructor shape, so both get the same cells.
template <typename TWriter, typename TOptions>
void WriteTyped(const std::string& path, const TOptions& options, int rows) {
  TWriter writer(FileStream::Create(path), false, options);
  // The time style goes only on columns whose expected SheetJS form shows hh:mm:ss, which is the
  // TimeSpan cell's column.
  int32_t time_style = writer.AddStyle(CellStyle{"hh:mm:ss", false, false});
  auto cells = TypedCells();
  auto sheet = writer.AddSheet("Typed");
  for (size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].sheetjs.find("@hh:mm:ss") != std::string::npos) {
      sheet->SetColumnStyle(static_cast<int32_t>(i), time_style);
    }
  }
  for (int r = 0; r < rows; ++r) {
    auto row = sheet->StartRow();
    for (const Cell& cell : cells) cell.write(*row);
    row->Dispose();
  }
  sheet->End();
  // An empty second sheet, which SheetJS lists with no range.
  writer.AddSheet("Second")->End();
  writer.Dispose();
}

TEST(XlsbInteropTest, SheetJsReadsEveryTypedValueWithAndWithoutSharedStrings) {
  if (!HaveSheetJs()) GTEST_SKIP() << "SheetJS is not installed";
  auto cells = TypedCells();
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared strings" : "inline strings");
    TempDir dir;
    XlsbWriterOptions options;
    options.UseSharedStrings = shared;
    WriteTyped<XlsbWorkbookWriter>(dir / "typed.xlsb", options, 3);
    auto lines = ReadWithSheetJs(dir / "typed.xlsb");
    // Six lines: the date system, the Typed sheet, its three rows and the Second sheet.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "date1904 false");
    // Inline, the long text passes 64 KiB in the first row, so the range is
    // open-ended; shared, the sheet stays small and its range exact.
    EXPECT_EQ(lines[1], shared ? "sheet Typed A1:AD3" : "sheet Typed A1:AD1048576");
    for (int r = 0; r < 3; ++r) EXPECT_EQ(lines[2 + r], std::to_string(r) + " " + ExpectedRow(cells)) << "row " << r;
    EXPECT_EQ(lines[5], "sheet Second -");
  }
}

TEST(XlsbInteropTest, SheetJsSeesThe1904DateSystemAndFlushedSheets) {
  if (!HaveSheetJs()) GTEST_SKIP() << "SheetJS is not installed";
  TempDir dir;
  std::string path = dir / "big.xlsb";
  XlsbWriterOptions options;
  options.Date1904 = true;
  constexpr int kRows = 5000;
  {
    XlsbWorkbookWriter writer(FileStream::Create(path), false, options);
    auto sheet = writer.AddSheet("Big");
    for (int r = 0; r < kRows; ++r) {
      auto row = sheet->StartRow();
      row->Write(int64_t{r});
      row->WriteString("row " + std::to_string(r));
      // In the 1904 date system 2 January 1904 is serial 1.
      if (r == kRows - 1) row->WriteDateOnly(Date(1904, 1, 2));
      row->Dispose();
    }
    writer.Dispose();
  }
  auto lines = ReadWithSheetJs(path);
  // One line per row, plus the date-system and sheet lines.
  ASSERT_EQ(lines.size(), 2u + kRows);
  EXPECT_EQ(lines[0], "date1904 true");
  // The dimension was fixed at the first flush, open-ended below.
  EXPECT_EQ(lines[1], "sheet Big A1:B1048576");
  EXPECT_EQ(lines[2 + 1234], "1234 A=n:1234 B=s:\"row 1234\"");
  EXPECT_EQ(lines.back(), "4999 A=n:4999 B=s:\"row 4999\" C=n:1@m/d/yy");
}

// Rows of "column:kind:text" cells as our own reader reports them.
std::vector<std::string> ReadOwn(const std::string& path) {
  std::vector<std::string> rows;
  int64_t book = 0;
  EXPECT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &book), XL_OK);
  int32_t sheets = 0;
  EXPECT_EQ(xl_sheet_count(book, &sheets), XL_OK);
  for (int32_t s = 0; s < sheets; ++s) {
    int64_t cursor = 0;
    EXPECT_EQ(xl_rows_open(book, s, &cursor), XL_OK);
    xl_row_view view{};
    // Rows are read until xl_rows_next_view stops returning XL_OK.
    while (xl_rows_next_view(cursor, &view) == XL_OK) {
      std::string line;
      for (int32_t i = 0; i < view.cell_count; ++i) {
        const xl_cell& c = view.cells[i];
        // Column, kind and text, separated by colons; each cell ends in '|'.
        line += std::to_string(c.column) + ":" + std::to_string(c.kind) + ":" +
                std::string(c.text, static_cast<size_t>(c.length)) + "|";
      }
      rows.push_back(std::move(line));
    }
    EXPECT_EQ(xl_rows_close(cursor), XL_OK);
    // Marks where each sheet ends, so rows of different sheets cannot blur together in the
    // comparison.
    rows.push_back("-- end of sheet");
  }
  EXPECT_EQ(xl_close(book), XL_OK);
  return rows;
}

TEST(XlsbInteropTest, OwnReaderSeesTheSameCellsAsInTheXlsxTwin) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared strings" : "inline strings");
    TempDir dir;
    xlsx::XlsxWriterOptions xlsx_options;
    xlsx_options.UseSharedStrings = shared;
    XlsbWriterOptions xlsb_options;
    xlsb_options.UseSharedStrings = shared;
    WriteTyped<xlsx::XlsxWorkbookWriter>(dir / "twin.xlsx", xlsx_options, 2);
    WriteTyped<XlsbWorkbookWriter>(dir / "twin.xlsb", xlsb_options, 2);
    auto xlsx_rows = ReadOwn(dir / "twin.xlsx");
    auto xlsb_rows = ReadOwn(dir / "twin.xlsb");
    // Two rows and an end marker for Typed, plus the end marker of the empty Second sheet.
    ASSERT_EQ(xlsb_rows.size(), 4u);
    // XLSB keeps every number as a double: the one integer beyond 2^53 differs.
    const std::string exact = "2:2:9007199254740993|";
    // The XLSX side must really hold the exact value, or the swap below would pass without testing
    // anything.
    ASSERT_NE(xlsx_rows[0].find(exact), std::string::npos);
    for (std::string& row : xlsx_rows) {
      // Only that one cell of the XLSX rows is rewritten; everything else must match as written.
      if (size_t at = row.find(exact); at != std::string::npos) row.replace(at, exact.size(), "2:2:9007199254740992|");
    }
    EXPECT_EQ(xlsb_rows, xlsx_rows);
  }
}

TEST(XlsbInteropTest, LibreOfficeConvertsTheWorkbookToTheSameCsv) {
  if (!test::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  std::string path = dir / "lo.xlsb";
  {
    XlsbWorkbookWriter writer(FileStream::Create(path), false, {});
    auto sheet = writer.AddSheet("LO");
    auto row = sheet->StartRow();
    row->WriteString("a,b \"q\" <&>");
    row->Write(int64_t{-123456789});
    row->Write(0.1);
    // In this CSV the boolean comes out as TRUE.
    row->WriteBoolean(true);
    row->WriteDateOnly(Date(2024, 2, 29));
    row->WriteString(std::nullopt);
    row->WriteString("\xC3\xA9");
    row->Write(1e10);
    row->Dispose();
    // An empty row between the two.
    sheet->StartRow()->Dispose();
    row = sheet->StartRow();
    // A null number leaves column 0 empty, so 7 lands in column 1.
    row->Write(std::optional<int64_t>{});
    row->Write(int64_t{7});
    row->Dispose();
    writer.Dispose();
  }
  std::string cmd = "cd " + dir.path().string() + " && HOME=" + dir.path().string() +
                    " timeout 120 soffice --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 " + path +
                    " > soffice.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << test::ReadText(dir / "soffice.log");
  // The built-in date format shows in LibreOffice's own form of it.
  EXPECT_EQ(test::ReadText(dir / "lo.csv"),
            "\"a,b \"\"q\"\" <&>\",-123456789,0.1,TRUE,2/29/2024,,\xC3\xA9,10000000000\n,,,,,,,\n,7,,,,,,\n");
}

}  // namespace
}  // namespace tabrix::core::writer::xlsb
