// Workbooks written by openpyxl, xlsxwriter and SheetJS, read back cell by
// cell and compared with what the writing script was told to put in: kind,
// column and value, across Unicode, long text, extreme doubles, booleans,
// errors, dates in both date systems, sparse rows and the sheet's last cell.
// Each sheet is also read through a 4 KiB starting window, which must not
// change a single row.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/date_time.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/value_parsing/value_parsing.h"
#include "core/reader/xlsx/xlsx_row_enumerator.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "support/temp_dir.h"

namespace {

using tabrix::core::DateTime;
using tabrix::core::reader::IExcelRowEnumerator;
namespace IsoDateParser = tabrix::core::reader::value_parsing::IsoDateParser;
using tabrix::core::reader::cell_model::Row;
namespace ValueParsing = tabrix::core::reader::value_parsing::ValueParsing;
using tabrix::core::reader::xlsx::CreateXlsxRowEnumerator;
using tabrix::core::reader::xlsx::XlsxRowSource;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using namespace tabrix::test;

// type: s string, n number, b boolean ("1"/"0"), e error, d ISO date-time,
// fn and fs a formula with a cached number or string.
struct Written {
  // Rows are 1-based, so the xlsxwriter branch of the script subtracts one and SheetJS subtracts
  // one before encoding the cell reference.
  int32_t row;  // 1-based, as writers count
  // Columns are 0-based: openpyxl gets column + 1, while xlsxwriter and SheetJS take the value as
  // is.
  int32_t column;
  std::string type;
  std::string value;
  std::string tag;  // lets a writer leave out what it cannot write
};

std::vector<Written> Cases() {
  std::vector<Written> cases;
  // The default tag "-" is never matched by Skipped, so untagged cases go to every writer.
  auto add = [&](int32_t row, int32_t column, std::string type, std::string value, std::string tag = "-") {
    cases.push_back({row, column, std::move(type), std::move(value), std::move(tag)});
  };
  int32_t column = 0;
  // Strings cover CJK, emoji with a skin-tone modifier, combining marks, XML-special characters,
  // leading and trailing spaces, and a newline and tab.
  for (const char* text : {"plain", "漢字とカタカナ、한국어", "😀👍🏽 emoji", "e\xCC\x81 n\xCC\x83 combining",
                           "<a & b> \"q\" 'x' ]]> &amp;", " lead and trail ", "line1\nline2\ttab"}) {
    add(1, column++, "s", text);
  }
  column = 0;
  // The numbers include 1e308, near the largest double, and 5e-324, the smallest subnormal. Each
  // must come back bit-for-bit equal to from_chars of the same text.
  for (const char* number : {"0", "-1", "0.1", "3.14159265358979", "123456789012345", "-2.5e-10", "1e308", "5e-324",
                             "1.5e-300", "9.87654321e200"}) {
    add(2, column++, "n", number);
  }
  add(3, 0, "b", "1");
  add(3, 1, "b", "0");
  column = 2;
  // The error cells continue row 3 from column 2, after the two booleans.
  for (const char* error : {"#N/A", "#DIV/0!", "#VALUE!", "#REF!"}) add(3, column++, "e", error);
  // xlsxwriter takes the first day of 1900 for a bare time of day.
  add(4, 0, "d", "1900-01-01T00:00:00", "day1");
  column = 1;
  // These dates are tagged pre1904 because a 1904-system workbook cannot hold them.
  for (const char* date : {"1900-02-28T06:00:00", "1900-03-01T00:00:00"}) add(4, column++, "d", date, "pre1904");
  for (const char* date : {"1904-01-01T00:00:00", "1999-12-31T23:59:59", "2024-03-01T12:34:56", "9999-12-31T00:00:00"}) {
    add(4, column++, "d", date);
  }
  add(5, 0, "fn", "3", "formula");
  add(5, 1, "fs", "ab", "formula");
  // Row 6 is left empty and row 7 has gaps. Column 701 is the 702nd column, ZZ, the last
  // two-letter column.
  add(7, 0, "n", "7");
  add(7, 12, "s", "sparse");
  add(7, 701, "n", "701");
  std::string long_text;
  // Each piece is 1, 2 or 3 UTF-8 bytes but one UTF-16 unit. So 32767 pieces make 32767 units,
  // Excel's cell text limit, and 10922 × 6 + 1 = 65533 bytes.
  const char* const kPieces[] = {"a", "\xC3\xA9", "\xE6\xBC\xA2"};  // one UTF-16 unit each
  for (int i = 0; i < 32767; ++i) long_text += kPieces[i % 3];
  add(1000, 1, "s", long_text);
  // SheetJS writes every cell position of the sheet's range.
  add(1048576, 16383, "s", "last cell", "corner");
  return cases;
}

// Each byte becomes two lowercase hex digits, for example "é" (C3 A9) becomes "c3a9". Values
// containing tabs or newlines therefore cannot break the tab-separated case file.
std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One line per case: row, column, type, tag and hex value, separated by tabs. Both writer scripts
// split on tabs and decode the hex back to UTF-8.
std::string CasesFile(const std::vector<Written>& cases) {
  std::string out;
  for (const Written& c : cases) {
    out += std::to_string(c.row) + "\t" + std::to_string(c.column) + "\t" + c.type + "\t" + c.tag + "\t" +
           Hex(c.value) + "\n";
  }
  return out;
}

// Arguments are the cases file, the writer name, the output path, the 1904 flag, the ISO-dates
// flag (openpyxl only) and a comma list of tags to leave out. xlsxwriter writes error cells and
// both formula types as formulas with the given cached result.
const char* const kPythonWriter = R"(
import datetime, sys
args = sys.argv[1:]
cases_path, writer, out, date1904, iso, skip = args[0], args[1], args[2], args[3] == '1', args[4] == '1', args[5].split(',')
cases = []
for line in open(cases_path, encoding='utf-8'):
    r, c, t, tag, h = line.rstrip('\n').split('\t')
    if tag not in skip:
        cases.append((int(r), int(c), t, bytes.fromhex(h).decode('utf-8')))
if writer == 'openpyxl':
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904
    wb = openpyxl.Workbook(iso_dates=iso)
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    for r, c, t, v in cases:
        value = {'s': lambda: v, 'e': lambda: v, 'n': lambda: float(v), 'b': lambda: v == '1',
                 'd': lambda: datetime.datetime.fromisoformat(v)}[t]()
        ws.cell(row=r, column=c + 1, value=value)
    wb.save(out)
else:
    import xlsxwriter
    wb = xlsxwriter.Workbook(out, {'date_1904': date1904, 'strings_to_numbers': False, 'strings_to_formulas': False})
    ws = wb.add_worksheet()
    date_format = wb.add_format({'num_format': 'yyyy-mm-dd hh:mm:ss'})
    for r, c, t, v in cases:
        r -= 1
        if t == 's': ws.write_string(r, c, v)
        elif t == 'n': ws.write_number(r, c, float(v))
        elif t == 'b': ws.write_boolean(r, c, v == '1')
        elif t == 'e': ws.write_formula(r, c, '=NA()', None, v)
        elif t == 'd': ws.write_datetime(r, c, datetime.datetime.fromisoformat(v), date_format)
        elif t == 'fn': ws.write_formula(r, c, '=1+2', None, float(v))
        elif t == 'fs': ws.write_formula(r, c, '="a"&"b"', None, v)
    wb.close()
)";

// Errors become SheetJS numeric error codes. Dates get "Z" appended so they parse as UTC. !ref
// spans from A1 to the largest written row and column.
const char* const kSheetJsWriter = R"(
const XLSX = require('xlsx');
const fs = require('fs');
const [casesPath, out, date1904, sst, skip] = process.argv.slice(2);
const errors = {'#NULL!': 0x00, '#DIV/0!': 0x07, '#VALUE!': 0x0F, '#REF!': 0x17, '#NAME?': 0x1D, '#NUM!': 0x24, '#N/A': 0x2A};
const ws = {};
let maxRow = 0, maxCol = 0;
for (const line of fs.readFileSync(casesPath, 'utf8').split('\n')) {
  if (!line) continue;
  const [r, c, t, tag, hex] = line.split('\t');
  if (skip.split(',').includes(tag)) continue;
  const v = Buffer.from(hex, 'hex').toString('utf8');
  const cell = {s: {t: 's', v}, n: {t: 'n', v: Number(v)}, b: {t: 'b', v: v === '1'}, e: {t: 'e', v: errors[v]},
                d: {t: 'd', v: new Date(v + 'Z')}, fn: {t: 'n', v: Number(v), f: '1+2'},
                fs: {t: 's', v, f: '"a"&"b"'}}[t];
  ws[XLSX.utils.encode_cell({r: Number(r) - 1, c: Number(c)})] = cell;
  maxRow = Math.max(maxRow, Number(r) - 1);
  maxCol = Math.max(maxCol, Number(c));
}
ws['!ref'] = XLSX.utils.encode_range({s: {r: 0, c: 0}, e: {r: maxRow, c: maxCol}});
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, ws, 'Data');
if (date1904 === '1') wb.Workbook = {WBProps: {date1904: true}};
XLSX.writeFile(wb, out, {cellDates: true, bookSST: sst === '1'});
)";

// One workbook under test: its label for traces, its bytes, the date system it was written with,
// and the tags its writer left out.
struct Book {
  std::string name;
  std::vector<uint8_t> bytes;
  // Checked against IsDate1904 and passed to TryGetDateTime to convert serials.
  bool date1904;
  std::string skip;  // tags left out
};

// The test is a substring search of the comma list: skip "day1,pre1904" drops both tags. An empty
// list drops nothing.
bool Skipped(const Written& c, const std::string& skip) {
  return skip.find(c.tag) != std::string::npos && c.tag != "-";
}

// One read cell, or a mismatch description.
std::string Check(const Written& want, const Row& row, int32_t i, bool date1904) {
  // desc holds the column, kind and any pre-parsed number; cell gives the text and typed
  // accessors.
  const auto& desc = row.Cells[static_cast<size_t>(i)];
  const auto cell = row.GetCell(i);
  const std::string text(reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size());
  // The column is compared first, so a misaligned cell reports its column rather than a misleading
  // kind or value.
  if (desc.Column != want.column) return "column " + std::to_string(desc.Column);
  if (want.type == "s" || want.type == "fs") {
    if (desc.Kind != 1) return "kind " + std::to_string(desc.Kind);
    if (*cell.GetString() != want.value) return "text " + *cell.GetString();
  } else if (want.type == "n" || want.type == "fn") {
    if (desc.Kind != 2) return "kind " + std::to_string(desc.Kind);
    double expected = 0;
    double got = desc.Number;
    // The expected double comes from the same text the writer turned into a float, so exact
    // equality is required.
    std::from_chars(want.value.data(), want.value.data() + want.value.size(), expected);
    // got starts as the pre-parsed number; only when there is none is the cell text parsed
    // instead.
    if (!desc.HasNumber && !ValueParsing::TryParseNumber(text, got)) return "no number in " + text;
    if (got != expected) return "number " + text;
  } else if (want.type == "b" || want.type == "e") {
    // Booleans must read back as text "1" or "0", and errors as their error text.
    if (desc.Kind != (want.type == "b" ? 4 : 6)) return "kind " + std::to_string(desc.Kind);
    if (text != want.value) return "text " + text;
  } else if (want.type == "d") {
    if (desc.Kind != 3) return "kind " + std::to_string(desc.Kind) + " text " + text;
    DateTime expected;
    DateTime got;
    // The reader must reach the same ticks whether the cell holds a serial in the book's date
    // system or ISO text.
    IsoDateParser::TryParse(std::string_view(want.value), expected);
    if (!cell.TryGetDateTime(date1904, got) || got.Ticks != expected.Ticks) return "date from " + text;
  }
  return {};
}

// Every row's cells as column:kind:text, for comparing two reads.
std::vector<std::string> Render(IExcelRowEnumerator& rows) {
  // Each row becomes "column:kind:text|" per cell, so comparing two renders checks column, kind
  // and string form together.
  std::vector<std::string> out;
  while (rows.MoveNext()) {
    const Row row = rows.CurrentRow();
    std::string line;
    for (int32_t i = 0; i < row.Count(); ++i) {
      const auto cell = row.GetCell(i);
      line += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ":" + std::to_string(cell.Kind) + ":" +
              *cell.GetString() + "|";
    }
    out.push_back(std::move(line));
  }
  return out;
}

void CheckBook(const Book& book) {
  SCOPED_TRACE(book.name);
  const std::vector<Written> cases = Cases();
  // The map is ordered by row, so iterating it matches the reader's ascending row order. Rows with
  // no written cells are absent, so the reader must yield no non-empty row for them. The pointers
  // refer into cases, which outlives the map.
  std::map<int32_t, std::vector<const Written*>> by_row;
  for (const Written& c : cases) {
    if (!Skipped(c, book.skip)) by_row[c.row].push_back(&c);
  }
  auto workbook = XlsxWorkbook::OpenMemory(book.bytes);
  EXPECT_EQ(workbook->IsDate1904(), book.date1904);

  auto rows = workbook->OpenRows(0);
  auto expected_row = by_row.begin();
  while (rows->MoveNext()) {
    const Row row = rows->CurrentRow();
    // Empty rows are skipped without advancing expected_row.
    if (row.Count() == 0) continue;  // a writer may leave formatted rows without cells
    ASSERT_NE(expected_row, by_row.end()) << "more rows than written";
    SCOPED_TRACE("row " + std::to_string(expected_row->first));
    const auto& want = expected_row->second;
    // Within a row, cases were added in ascending column order. With equal counts, the i-th read
    // cell therefore pairs with the i-th written case.
    ASSERT_EQ(row.Count(), static_cast<int32_t>(want.size()));
    for (int32_t i = 0; i < row.Count(); ++i) {
      const std::string problem = Check(*want[static_cast<size_t>(i)], row, i, book.date1904);
      EXPECT_TRUE(problem.empty()) << "column " << want[static_cast<size_t>(i)]->column << ": " << problem;
    }
    ++expected_row;
  }
  // Reaching the map's end means every written row was seen.
  EXPECT_EQ(expected_row, by_row.end()) << "rows missing";

  // Two fresh enumerators are used so that both start at the sheet's first row.
  auto whole = workbook->OpenRows(0);
  XlsxRowSource source;
  source.Workbook = workbook;
  source.EntryStream = workbook->OpenSheetStream(0);
  // A 4096-byte starting window forces long cells such as the 65533-byte string to span many
  // refills.
  source.BufferSize = 4096;
  auto small = CreateXlsxRowEnumerator(std::move(source));
  EXPECT_EQ(Render(*small), Render(*whole));
}

std::vector<uint8_t> WritePython(const TempDir& dir, const std::string& writer, bool date1904, bool iso,
                                 const std::string& skip) {
  // The file name encodes writer, date system and ISO flag, so each variant gets its own file in
  // the shared directory.
  const std::string out = dir / (writer + (date1904 ? "-1904" : "-1900") + (iso ? "-iso" : "") + ".xlsx");
  const std::string args = (dir / "cases.txt") + " " + writer + " " + out + " " + (date1904 ? "1" : "0") + " " +
                           (iso ? "1" : "0") + " " + skip;
  // On a nonzero exit, the failure shows the contents of stderr.txt.
  EXPECT_EQ(RunPython(dir, kPythonWriter, args), 0) << ReadText(dir / "stderr.txt");
  return ReadFileBytes(out);
}

TEST(XlsxRowInterop, OpenpyxlWorkbooksReadAsWritten) {
  TempDir dir;
  WriteFileBytes(dir / "cases.txt", CasesFile(Cases()));
  // openpyxl writes formulas without cached values.
  for (auto [date1904, iso] : {std::pair{false, false}, {false, true}, {true, true}}) {
    Book book{std::string("openpyxl") + (date1904 ? " 1904" : " 1900") + (iso ? " ISO dates" : ""),
              WritePython(dir, "openpyxl", date1904, iso, "formula"), date1904, "formula"};
    CheckBook(book);
  }
}

TEST(XlsxRowInterop, XlsxwriterWorkbooksReadAsWritten) {
  TempDir dir;
  WriteFileBytes(dir / "cases.txt", CasesFile(Cases()));
  CheckBook({"xlsxwriter 1900", WritePython(dir, "xlsxwriter", false, false, "day1"), false, "day1"});
  // Serials before the 1904 epoch would be negative.
  CheckBook({"xlsxwriter 1904", WritePython(dir, "xlsxwriter", true, false, "day1,pre1904"), true, "day1,pre1904"});
}

TEST(XlsxRowInterop, SheetJsWorkbooksReadAsWritten) {
  const std::string modules = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules";
  // The test is skipped when node or the xlsx package under the source tree's node_modules is
  // missing.
  if (!HaveCommand("node") || !std::filesystem::exists(modules + "/xlsx/package.json")) {
    GTEST_SKIP() << "SheetJS is not installed (tests/tools/install_npm.sh)";
  }
  TempDir dir;
  WriteFileBytes(dir / "cases.txt", CasesFile(Cases()));
  WriteFileBytes(dir / "write.js", kSheetJsWriter);
  // Dates go in as ISO text (type "d"); strings inline, then shared.
  for (auto [date1904, sst] : {std::pair{false, false}, {true, true}}) {
    const std::string out = dir / (date1904 ? "sheetjs-1904.xlsx" : "sheetjs-1900.xlsx");
    // TZ=UTC keeps node's Date handling in UTC, and timeout stops a hung run after 300 seconds.
    // "corner" is passed as the skip list both here and to the Book.
    const std::string cmd = "cd " + dir.path().string() + " && TZ=UTC NODE_PATH=" + modules + " timeout 300 node write.js " +
                            (dir / "cases.txt") + " " + out + " " + (date1904 ? "1" : "0") + " " + (sst ? "1" : "0") +
                            " corner > " + (dir / "node.txt") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText(dir / "node.txt");
    CheckBook({date1904 ? "SheetJS 1904, shared strings" : "SheetJS 1900, inline strings", ReadFileBytes(out),
               date1904, "corner"});
  }
}

}  // namespace
