// Large sheets written by independent tools, typed-parsed sequentially and on
// the sheet pipeline: every degree must give the same table.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::HaveCommand;
using tabrix::test::ReadText;
using tabrix::test::RunPython;
using tabrix::test::TempDir;

// Copies the last error message by its explicit length; a null pointer gives an empty string.
std::string LastError() {
  int32_t len = 0;
  const uint8_t* bytes = xl_last_error_ptr(&len);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
}

// Rows each writer puts under the header, and the row count every degree must return unless a test
// passes its own.
constexpr int kRows = 30'000;

// Names, integers with gaps, floats, booleans, dates, and a text column
// whose values repeat (shared strings where the writer uses them).
const char* const kRowsPy = R"(
import datetime as d
HEADER = ["id", "n", "x", "ok", "day", "word"]
def rows(count):
    for i in range(count):
        yield [
            "row %d \u00e9" % i,
            None if i % 13 == 0 else i * 7 - 1000,
            i / 8.0,
            i % 3 == 0,
            d.date(2000, 1, 1) + d.timedelta(days=i % 5000),
            ["alpha", "beta", "gamma", "delta"][i % 4],
        ]
def write_xlsxwriter(path, rows):
    import xlsxwriter
    wb = xlsxwriter.Workbook(path); ws = wb.add_worksheet("Data")
    day = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, HEADER)
    for r, row in enumerate(rows, 1):
        for c, v in enumerate(row):
            if v is None: continue
            if c == 4: ws.write_datetime(r, c, v, day)
            else: ws.write(r, c, v)
    wb.close()
)";

// The columns the specs ask for, as one comparable text per column.
std::vector<std::string> Flatten(const xl_table& t) {
  // Gives each column's raw bytes as one string so tables compare byte for byte: the value buffer
  // at the width its type stores, then any string data, then the validity bitmap or a marker when
  // there is none. Equal output therefore also needs equal offsets and equal unused bits in the
  // last bitmap byte.
  std::vector<std::string> out;
  for (int32_t c = 0; c < t.column_count; ++c) {
    const xl_column& col = t.columns[c];
    size_t width = 0;
    switch (col.type) {
      // Widths: length + 1 int32 offsets for strings, one byte per boolean, four per date and
      // eight for the 64-bit types, so 1,000 strings take 4,004 bytes.
      case XL_TYPE_STRING: width = 4 * static_cast<size_t>(col.length + 1); break;
      case XL_TYPE_BOOL: width = static_cast<size_t>(col.length); break;
      case XL_TYPE_DATE: width = 4 * static_cast<size_t>(col.length); break;
      default: width = 8 * static_cast<size_t>(col.length); break;
    }
    std::string bytes(static_cast<const char*>(col.values), width);
    if (col.data != nullptr) bytes.append(reinterpret_cast<const char*>(col.data), static_cast<size_t>(col.data_len));
    // The bitmap holds (length + 7) / 8 bytes, so 30,000 rows give 3,750.
    bytes += col.validity != nullptr ? "|valid:" +
                                           std::string(reinterpret_cast<const char*>(col.validity),
                                                       static_cast<size_t>((col.length + 7) / 8))
                                     : "|no nulls";
    out.push_back(std::move(bytes));
  }
  return out;
}

// A header name for one column, with its type and whether a failed conversion may become a null.
struct Spec {
  const char* name;
  int32_t type;
  bool nullable;
};

// Opens the file, asks for the six header columns by name and parses at degrees 1, 2, 4, 8 and 0;
// degree 1 runs first and sets the reference every later degree must match exactly.
void ExpectEveryDegreeAgrees(const std::string& path, int64_t rows = kRows) {
  int64_t wb = 0;
  ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &wb), XL_OK)
      << LastError();
  Spec list[] = {{"id", XL_TYPE_STRING, false}, {"n", XL_TYPE_INT64, true},  {"x", XL_TYPE_FLOAT64, false},
                       {"ok", XL_TYPE_BOOL, false},   {"day", XL_TYPE_DATE, false}, {"word", XL_TYPE_STRING, false}};
  std::vector<xl_column_spec> specs;
  std::vector<int32_t> lengths;
  // name_lens points at lengths.back(), so the vector must not reallocate while specs are built:
  // reserving all six slots keeps earlier pointers valid. names points into list, which lives
  // until the function returns.
  lengths.reserve(6);
  for (Spec& s : list) {
    lengths.push_back(static_cast<int32_t>(std::strlen(s.name)));
    xl_column_spec r{};
    r.names = &s.name;
    r.name_lens = &lengths.back();
    r.name_count = 1;
    r.type = s.type;
    r.nullable = s.nullable ? 1 : 0;
    specs.push_back(r);
  }
  std::vector<std::string> expected;
  // Degree 0 runs last and asks for the processor count.
  for (int32_t degree : {1, 2, 4, 8, 0}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(wb, 0, specs.data(), static_cast<int32_t>(specs.size()), 1, degree, &table), XL_OK)
        << LastError();
    ASSERT_EQ(table.row_count, rows);
    // With the default count the last row is 29,999, not a multiple of 13, so its n holds 29,999 *
    // 7 - 1000 = 208,993 rather than a null.
    if (degree == 1) {
      expected = Flatten(table);
      // Spot checks against what the script wrote.
      const int32_t* offsets = static_cast<const int32_t*>(table.columns[0].values);
      // The last row's text spans offsets[rows - 1] to offsets[rows].
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.columns[0].data) + offsets[rows - 1],
                            static_cast<size_t>(offsets[rows] - offsets[rows - 1])),
                "row " + std::to_string(rows - 1) + " \xC3\xA9");
      EXPECT_EQ(static_cast<const int64_t*>(table.columns[1].values)[rows - 1], (rows - 1) * 7 - 1000);
    } else {
      // Any difference in values, offsets, string bytes or validity, padding bits included, fails
      // here.
      EXPECT_EQ(Flatten(table), expected);
    }
    xl_free_table(&table);
  }
  EXPECT_EQ(xl_close(wb), XL_OK);
}

// The script receives the output path and the row count as sys.argv[1] and sys.argv[2], after the
// shared definitions in kRowsPy.
std::string WriteWithPython(const TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  EXPECT_EQ(RunPython(dir, std::string(kRowsPy) + body, path + " " + std::to_string(kRows)), 0)
      << ReadText(dir / "stderr.txt");
  return path;
}

// xlsxwriter skips the None cells, leaving them empty, and writes the day column with a date
// format.
TEST(TypedPipelineInterop, XlsxwriterSheetGivesOneTableAtEveryDegree) {
  TempDir dir;
  ExpectEveryDegreeAgrees(WriteWithPython(dir, "w.xlsx", R"(
import sys
write_xlsxwriter(sys.argv[1], rows(int(sys.argv[2])))
)"));
}

// openpyxl appends whole rows from the same generator, so the same values reach a second writer.
TEST(TypedPipelineInterop, OpenpyxlSheetGivesOneTableAtEveryDegree) {
  TempDir dir;
  ExpectEveryDegreeAgrees(WriteWithPython(dir, "o.xlsx", R"(
import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(HEADER)
for row in rows(int(sys.argv[2])): ws.append(row)
wb.save(sys.argv[1])
)"));
}

// The words grow longer row by row, so the table outgrows the room sized
// from the first chunk while copies of later chunks into it are under way.
TEST(TypedPipelineInterop, TextGrowingPastTheFirstChunksShareGivesOneTableAtEveryDegree) {
  // Row r gets r // 100 dashes added to its word, so the last of 30,000 rows carries 300 more
  // characters than the first.
  TempDir dir;
  ExpectEveryDegreeAgrees(WriteWithPython(dir, "g.xlsx", R"(
import sys
def growing(rows):
    for r, row in enumerate(rows, 1):
        row[5] += "-" * (r // 100)
        yield row
write_xlsxwriter(sys.argv[1], growing(rows(int(sys.argv[2]))))
)"));
}

// The same workbook with its XML parts rewritten as real producers write
// them: in UTF-16 (little-endian with a byte-order mark, big-endian declared
// without one), or with the worksheet's root in Excel's own namespace and its
// cells unprefixed, as in a macro sheet.
TEST(TypedPipelineInterop, RewrittenPartsGiveOneTableAtEveryDegree) {
  // Each form gets its own directory. Python's utf-16 codec writes a byte-order mark and utf-16-be
  // does not, and in both the declaration is changed to UTF-16; the excel-root form only renames
  // the worksheet root to a prefixed element, leaving the cells inside unprefixed.
  for (const char* form : {"utf-16", "utf-16-be", "excel-root"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    ExpectEveryDegreeAgrees(WriteWithPython(dir, "r.xlsx", std::string(R"(
import sys, zipfile
write_xlsxwriter(sys.argv[1] + ".src", rows(int(sys.argv[2])))
form = ")") + form + R"("
src = zipfile.ZipFile(sys.argv[1] + ".src")
out = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
for info in src.infolist():
    data = src.read(info.filename)
    if info.filename.endswith(".xml") or info.filename.endswith(".rels"):
        text = data.decode("utf-8")
        if form == "excel-root":
            if info.filename.startswith("xl/worksheets/"):
                text = text.replace("<worksheet ", '<xm:worksheet xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main" ', 1)
                text = text.replace("</worksheet>", "</xm:worksheet>")
            data = text.encode("utf-8")
        else:
            text = text.replace('encoding="UTF-8"', 'encoding="UTF-16"')
            data = text.encode(form)
    out.writestr(info.filename, data)
out.close()
)"));
  }
}

// Dates go in as serial numbers counted from 1899-12-30 with a day format; the output path, row
// count and book type arrive as process arguments, and stderr is kept in err.txt.
void WriteWithSheetJs(const TempDir& dir, const std::string& path, const char* book_type, int rows) {
  const std::string modules = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules";
  const std::string script = R"(
const XLSX = require(process.argv[2] + "/xlsx");
const count = Number(process.argv[4]);
const day0 = (Date.UTC(2000, 0, 1) - Date.UTC(1899, 11, 30)) / 86400000;
const rows = [["id", "n", "x", "ok", "day", "word"]];
for (let i = 0; i < count; i++) {
  rows.push(["row " + i + " \u00e9", i % 13 == 0 ? null : i * 7 - 1000, i / 8, i % 3 == 0,
             { t: "n", v: day0 + (i % 5000), z: "yyyy-mm-dd" }, ["alpha", "beta", "gamma", "delta"][i % 4]]);
}
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), "Data");
XLSX.writeFile(wb, process.argv[3], { bookType: process.argv[5], bookSST: true });
)";
  tabrix::test::WriteFileBytes(dir / "w.js", script);
  const std::string cmd = "node " + (dir / "w.js") + " " + modules + " " + path + " " + std::to_string(rows) + " " +
                          book_type + " 2> " + (dir / "err.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText(dir / "err.txt");
}

TEST(TypedPipelineInterop, SheetJsXlsxAndXlsbGiveOneTableAtEveryDegree) {
  // Each book type is paired with its own row count, which is also the count
  // ExpectEveryDegreeAgrees checks.
  const std::string modules = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules";
  if (!HaveCommand("node") || !std::filesystem::exists(modules + "/xlsx")) GTEST_SKIP() << "SheetJS not installed";
  // SheetJS writes XLSB slowly: fewer rows still make a part of several chunks.
  for (auto [type, rows] : {std::pair{"xlsx", kRows}, {"xlsb", 6'000}}) {
    SCOPED_TRACE(type);
    TempDir dir;
    const std::string path = dir / (std::string("s.") + type);
    WriteWithSheetJs(dir, path, type, rows);
    ExpectEveryDegreeAgrees(path, rows);
  }
}

// Cell text written as CDATA holds markup as it stands: row starts, cell and
// row ends, the end of the sheet data. The part is laid out so that the
// pipeline's first four buffers end inside such a section, after a row start
// in its text; every degree must read openpyxl's values.
TEST(TypedPipelineInterop, CdataAcrossChunkBoundariesGivesOpenpyxlsValuesAtEveryDegree) {
  TempDir dir;
  const std::string path = dir / "c.xlsx";
  // The script places hand-built sheet XML into a one-sheet xlsxwriter workbook, then reads it
  // back with openpyxl and writes every data row's id and text to path.txt, records split by 0x1E
  // and fields by 0x1F, as the reference.
  ASSERT_EQ(RunPython(dir, R"(
import sys, zipfile, xlsxwriter, openpyxl
path = sys.argv[1]
CHUNK = 262144
MARKUP = ['<row r="9">', '</c></row><row r="9"><c r="A9"><v>7</v></c>', '</sheetData></worksheet>',
          '</t></is></c>', '</v></c></row>', '<![CDATA[ ]]', '<c r="Z1"><v>1</v></c>']
parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
         '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
         '<row r="1"><c r="A1" t="inlineStr"><is><t>id</t></is></c>'
         '<c r="B1" t="inlineStr"><is><t>text</t></is></c></row>']
size = len(parts[0])
# The first buffer holds the chunk size after the header row; each next one
# the chunk size after the last cut, the start of the row whose section
# crossed the end of the buffer before.
boundary = size + CHUNK
crossed = 0
r = 2
while crossed < 4 or r % 1000:
    text = "v%d %s%s" % (r, MARKUP[r % len(MARKUP)], "z" * (r % 37))
    start = '<row r="%d"><c r="A%d"><v>%d</v></c>' % (r, r, r)
    if r % 3:
        opening, closing = '<c r="B%d" t="inlineStr"><is><t><![CDATA[' % r, ']]></t></is></c></row>'
    else:
        opening, closing = '<c r="B%d" t="str"><v><![CDATA[' % r, ']]></v></c></row>'
    if crossed < 4 and size + 500 >= boundary:
        content = size + len(start + opening)
        assert content + 20 < boundary
        text = '<row r="9">' + "p" * (boundary - content) + '</c></row></sheetData>'
        boundary = size + CHUNK
        crossed += 1
    row = start + opening + text + closing
    if r % 50 == 0:
        row += '<![CDATA[</row><row r="9"></sheetData>]]>'
    parts.append(row)
    size += len(row)
    r += 1
parts.append('</sheetData></worksheet>')
wb = xlsxwriter.Workbook(path + ".src"); wb.add_worksheet("Data"); wb.close()
src = zipfile.ZipFile(path + ".src")
out = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
for info in src.infolist():
    data = src.read(info.filename)
    if info.filename == "xl/worksheets/sheet1.xml":
        data = "".join(parts).encode()
    out.writestr(info.filename, data)
out.close()
ws = openpyxl.load_workbook(path).active
with open(path + ".txt", "w", encoding="utf-8") as f:
    f.write("\x1e".join("%d\x1f%s" % (row[0], row[1]) for row in ws.iter_rows(min_row=2, values_only=True)))
)",
                      path),
            0)
      << ReadText(dir / "stderr.txt");
  std::vector<std::pair<int64_t, std::string>> expected;
  const std::string oracle = ReadText(path + ".txt");
  // Splits the reference at 0x1E, the last record having no separator after it, and each record at
  // its first 0x1F into the integer id and the text.
  for (size_t at = 0; at < oracle.size();) {
    size_t end = oracle.find('\x1e', at);
    if (end == std::string::npos) end = oracle.size();
    const size_t unit = oracle.find('\x1f', at);
    expected.emplace_back(std::stoll(oracle.substr(at, unit - at)), oracle.substr(unit + 1, end - unit - 1));
    at = end + 1;
  }
  ASSERT_GT(expected.size(), 7000u);

  int64_t wb = 0;
  ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &wb), XL_OK)
      << LastError();
  const char* names[] = {"id", "text"};
  const int32_t name_lens[] = {2, 4};
  // Value-initialised, so both specs have index 0 and are not nullable; each selects its column by
  // name.
  xl_column_spec specs[2]{};
  for (int i = 0; i < 2; ++i) {
    specs[i].names = &names[i];
    specs[i].name_lens = &name_lens[i];
    specs[i].name_count = 1;
  }
  specs[0].type = XL_TYPE_INT64;
  specs[1].type = XL_TYPE_STRING;
  std::vector<std::string> sequential;
  // Degree 1 is checked cell by cell against openpyxl's values and becomes the byte reference for
  // degrees 2 and 8.
  for (int32_t degree : {1, 2, 8}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(wb, 0, specs, 2, 1, degree, &table), XL_OK) << LastError();
    if (degree == 1) {
      // The row count must equal openpyxl's, so markup inside CDATA neither ends rows early nor
      // adds rows.
      ASSERT_EQ(table.row_count, static_cast<int64_t>(expected.size()));
      const auto* ids = static_cast<const int64_t*>(table.columns[0].values);
      const auto* offsets = static_cast<const int32_t*>(table.columns[1].values);
      const auto* text = reinterpret_cast<const char*>(table.columns[1].data);
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(ids[i], expected[i].first);
        // Rows are reported in sheet numbering: table row i is sheet row i + 2, after the header.
        ASSERT_EQ(std::string(text + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])), expected[i].second)
            << "row " << i + 2;
      }
      sequential = Flatten(table);
    } else {
      EXPECT_EQ(Flatten(table), sequential);
    }
    xl_free_table(&table);
  }
  EXPECT_EQ(xl_close(wb), XL_OK);
}

// A value that does not convert fails the parse with the message of the
// first failing row in sheet order, on the pipeline as sequentially.
TEST(TypedPipeline, ConversionFailureNamesTheColumnAtEveryDegree) {
  // Rows 20,000 and 25,000 hold text where integers are expected; column b only lengthens the part
  // and is not requested.
  TempDir dir;
  const std::string path = WriteWithPython(dir, "f.xlsx", R"(
import sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1]); ws = wb.add_worksheet("Data")
ws.write_row(0, 0, ["a", "b"])
for r in range(1, 30001):
    ws.write(r, 0, "bad" if r in (20000, 25000) else r)
    ws.write(r, 1, "x" * 20)
wb.close()
)");
  int64_t wb = 0;
  ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &wb), XL_OK);
  // No names and index 0, so the message names the column by its index, quoted as "0".
  xl_column_spec spec{};
  spec.index = 0;
  spec.type = XL_TYPE_INT64;
  for (int32_t degree : {1, 4}) {
    xl_table table{};
    // Degree 4 must fail like degree 1, with the same message and no columns handed out.
    EXPECT_EQ(xl_parse_typed(wb, 0, &spec, 1, 1, degree, &table), XL_E_FAILED);
    EXPECT_EQ(LastError(), "column 0 (\"0\") has a value that failed to convert and is not nullable.");
    EXPECT_EQ(table.columns, nullptr);
  }
  EXPECT_EQ(xl_close(wb), XL_OK);
}

}  // namespace
