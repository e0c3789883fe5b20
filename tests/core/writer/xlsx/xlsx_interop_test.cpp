// Files from the XLSX writer read back by independent readers: openpyxl for
// typed values, LibreOffice (when installed) through its CSV export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"
#include "core/writer/xlsx/calendar.h"
#include "support/temp_dir.h"

namespace tabrix::core::writer::xlsx {
namespace {

using test::At;
using test::Date;
using test::TempDir;

// One typed cell and how openpyxl's value prints (type name, repr).
struct Cell {
  // Writes exactly one cell, so each Cell's column is its position in TypedCells.
  std::function<void(IRowWriter&)> write;
  // The line the openpyxl script prints for this value: type name then repr, or "str x*32767" for
  // the long run.
  std::string expected;
};

// Helpers build cells for each writer overload. String reprs are what Python shows after the
// script expands _xHHHH_ escapes, so "_x0041_" must come back literally.
std::vector<Cell> TypedCells() {
  auto text = [](std::string s, std::string repr) {
    return Cell{[s](IRowWriter& r) { r.WriteString(s); }, "str " + repr};
  };
  auto utf8 = [](std::string s, std::string repr) {
    return Cell{[s](IRowWriter& r) {
                  r.WriteUtf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
                },
                "str " + repr};
  };
  // Integers must come back as Python ints of the same value, including 2^53 + 1 and both int64
  // extremes, none of which round-trip through a double.
  auto i64 = [](int64_t v) { return Cell{[v](IRowWriter& r) { r.Write(v); }, "int " + std::to_string(v)}; };
  // Float expectations are Python reprs. 1e9 is expected back as an int, so its written text must
  // read as integral to openpyxl.
  auto f64 = [](double v, std::string repr) { return Cell{[v](IRowWriter& r) { r.Write(v); }, repr}; };
  // Besides numbers, the list covers a leap day, early 1900 and a millisecond time (shown as
  // .250000). A time span read back as datetime.time, an empty optional read as None, and bad
  // UTF-8 expected back as U+FFFD are also covered.
  return {
      i64(0), i64(-1), i64(9'007'199'254'740'993), i64(std::numeric_limits<int64_t>::max()),
      i64(std::numeric_limits<int64_t>::min()),
      f64(0.1, "float 0.1"), f64(-2.5, "float -2.5"), f64(1e-5, "float 1e-05"), f64(3.141592653589793, "float 3.141592653589793"),
      f64(1e15, "float 1000000000000000.0"), f64(1.7976931348623157e308, "float 1.7976931348623157e+308"),
      f64(5e-324, "float 5e-324"), f64(123456789.5, "float 123456789.5"), f64(1e9, "int 1000000000"),
      Cell{[](IRowWriter& r) { r.WriteBoolean(true); }, "bool True"},
      Cell{[](IRowWriter& r) { r.WriteBoolean(false); }, "bool False"},
      Cell{[](IRowWriter& r) { r.WriteDateOnly(Date(2024, 2, 29)); }, "datetime 2024-02-29T00:00:00"},
      Cell{[](IRowWriter& r) { r.WriteDateOnly(Date(1900, 3, 1)); }, "datetime 1900-03-01T00:00:00"},
      Cell{[](IRowWriter& r) { r.WriteDateTime(At(1999, 12, 31, 23, 59, 58)); }, "datetime 1999-12-31T23:59:58"},
      Cell{[](IRowWriter& r) { r.WriteDateTime(At(2024, 7, 1, 6, 30, 15, 250)); }, "datetime 2024-07-01T06:30:15.250000"},
      Cell{[](IRowWriter& r) { r.WriteTimeSpan(TimeSpan{(13 * 3600 + 45 * 60 + 30) * 10'000'000LL}); }, "time datetime.time(13, 45, 30)"},
      Cell{[](IRowWriter& r) { r.Write(std::optional<double>{}); }, "NoneType None"},
      text("plain", "'plain'"), text("a&b<c>d\"e'f", "'a&b<c>d\"e\\'f'"), text("_x0041_", "'_x0041_'"),
      text(" lead", "' lead'"), text("trail\t", "'trail\\t'"), text("line\nbreak", "'line\\nbreak'"),
      text("cr\rhere", "'cr\\rhere'"), text("\x01" "ctrl", "'\\x01ctrl'"), text("\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", "'é 漢 😀'"),
      text("bad\xFF", "'bad\xEF\xBF\xBD'"), text("\xEF\xBF\xBE", "'\\ufffe'"), text(std::string(32767, 'x'), "x*32767"),
      utf8("verbatim", "'verbatim'"), utf8("needs & escape", "'needs & escape'"), utf8(" edge ", "' edge '"),
      utf8("bad\xC3", "'bad\xEF\xBF\xBD'"),
  };
}

// Prints the epoch year, then each sheet's title, then one line per value and "end" per row.
// Strings have _xHHHH_ escapes expanded, and single-character runs over 100 long are summarized as
// char*length.
constexpr const char* kOpenpyxlScript = R"PY(
import sys, datetime, openpyxl
import re
wb = openpyxl.load_workbook(sys.argv[1])
print('epoch', 1904 if wb.epoch.year == 1904 else 1900)
for ws in wb.worksheets:
    print('sheet', ws.title)
    for row in ws.iter_rows(values_only=True):
        for v in row:
            if isinstance(v, datetime.datetime):
                print('datetime', v.isoformat())
            elif isinstance(v, str):
                # openpyxl leaves SpreadsheetML's _xHHHH_ escapes in cell text.
                v = re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), v)
                print('str', v[0] + '*' + str(len(v)) if len(v) > 100 and v == v[0] * len(v) else repr(v))
            else:
                print(type(v).__name__, repr(v))
        print('end')
)PY";

// Runs the script in its own TempDir with the workbook path as argument. A non-zero exit is
// reported with stderr, but the stdout lines are returned anyway.
std::vector<std::string> ReadWithOpenpyxl(const std::string& path) {
  TempDir dir;
  int rc = test::RunPython(dir, kOpenpyxlScript, path);
  EXPECT_EQ(rc, 0) << test::ReadText(dir / "stderr.txt");
  std::vector<std::string> lines;
  std::istringstream in(test::ReadText(dir / "stdout.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteTypedWorkbook(const std::string& path, const XlsxWriterOptions& options, int rows) {
  XlsxWorkbookWriter writer(FileStream::Create(path), false, options);
  // The style must exist before SetColumnStyle names its id.
  int32_t time_style = writer.AddStyle(CellStyle{"hh:mm:ss", false, false});
  auto cells = TypedCells();
  auto sheet = writer.AddSheet("Typed");
  // The time-span column, as the typed writes style it.
  for (size_t i = 0; i < cells.size(); ++i) {
    // rfind at position 0 is a prefix test, so only the time-span column gets the style. It is set
    // before the first StartRow, which the writer requires.
    if (cells[i].expected.rfind("time ", 0) == 0) sheet->SetColumnStyle(static_cast<int32_t>(i), time_style);
  }
  for (int r = 0; r < rows; ++r) {
    auto row = sheet->StartRow();
    for (const Cell& cell : cells) cell.write(*row);
    // The next StartRow is refused until this row is disposed.
    row->Dispose();
  }
  // Dispose without End still completes the package.
  writer.Dispose();
}

// Both passes write three identical rows and expect every cell to read back the same in each row.
TEST(XlsxInteropTest, OpenpyxlReadsEveryTypedValueWithAndWithoutSharedStrings) {
  auto cells = TypedCells();
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared strings" : "inline strings");
    TempDir dir;
    XlsxWriterOptions options;
    options.UseSharedStrings = shared;
    WriteTypedWorkbook(dir / "typed.xlsx", options, 3);
    auto lines = ReadWithOpenpyxl(dir / "typed.xlsx");
    // Two header lines, then per row one line per cell plus "end": with N cells, 2 + 3 * (N + 1)
    // lines.
    ASSERT_EQ(lines.size(), 2 + 3 * (cells.size() + 1));
    EXPECT_EQ(lines[0], "epoch 1900");
    EXPECT_EQ(lines[1], "sheet Typed");
    for (int r = 0; r < 3; ++r) {
      for (size_t c = 0; c < cells.size(); ++c) {
        // openpyxl strips "x005F_" from shared strings itself, so escape-like
        // text cannot be told apart there; the inline pass and LibreOffice check it.
        if (shared && cells[c].expected == "str '_x0041_'") continue;
        // Row r starts after the two headers and r earlier rows of N + 1 lines; for example, row
        // 1, column 0 is line N + 3.
        EXPECT_EQ(lines[2 + r * (cells.size() + 1) + c], cells[c].expected) << "row " << r << " column " << c;
      }
    }
  }
}

// With Date1904 the epoch line changes, but the calendar dates read back the same as they were
// written.
TEST(XlsxInteropTest, Date1904WorkbooksKeepTheirDates) {
  TempDir dir;
  std::string path = dir / "d1904.xlsx";
  XlsxWriterOptions options;
  options.Date1904 = true;
  {
    XlsxWorkbookWriter writer(FileStream::Create(path), false, options);
    auto row = writer.AddSheet("D")->StartRow();
    row->WriteDateOnly(Date(1904, 1, 2));
    row->WriteDateTime(At(2030, 5, 6, 7, 8, 9));
    row->Dispose();
    writer.Dispose();
  }
  EXPECT_EQ(ReadWithOpenpyxl(path),
            (std::vector<std::string>{"epoch 1904", "sheet D", "datetime 1904-01-02T00:00:00",
                                      "datetime 2030-05-06T07:08:09", "end"}));
}

TEST(XlsxInteropTest, LibreOfficeConvertsTheWorkbookToTheSameCsv) {
  // Without soffice on the PATH the test skips.
  if (!test::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  TempDir dir;
  std::string path = dir / "lo.xlsx";
  {
    XlsxWorkbookWriter writer(FileStream::Create(path), false, {});
    auto sheet = writer.AddSheet("LO");
    auto row = sheet->StartRow();
    row->WriteString("a,b \"q\" <&>");
    row->Write(int64_t{-123456789012});
    row->Write(0.1);
    row->WriteBoolean(true);
    row->WriteDateOnly(Date(2024, 2, 29));
    row->WriteString(std::nullopt);
    row->WriteString("_x0041_ \xC3\xA9");
    row->Dispose();
    sheet->StartRow()->Dispose();
    row = sheet->StartRow();
    row->Write(std::optional<int64_t>{});
    row->Write(int64_t{7});
    row->Dispose();
    writer.Dispose();
  }
  // HOME inside the temp directory gives soffice a fresh profile there. timeout caps a hung
  // conversion at 120 seconds, and the CSV lands in dir as lo.csv.
  std::string cmd = "cd " + dir.path().string() + " && HOME=" + dir.path().string() +
                    " timeout 120 soffice --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 " + path +
                    " > soffice.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << test::ReadText(dir / "soffice.log");
  // The field with comma and quotes is quoted with doubled quotes, and the date shows in the
  // mm-dd-yy default date format. The null string and the empty optional leave empty fields. The
  // empty second row becomes seven empty fields, as wide as the widest row, and _x0041_ stays
  // literal.
  EXPECT_EQ(test::ReadText(dir / "lo.csv"),
            "\"a,b \"\"q\"\" <&>\",-123456789012,0.1,TRUE,02-29-24,,_x0041_ \xC3\xA9\n,,,,,,\n,7,,,,,\n");
}

}  // namespace
}  // namespace tabrix::core::writer::xlsx
