// Cells a file writes out of column order, or a column written twice (the
// later cell winning), reach the caller in column order, each column once,
// on every path: row views, blobs, decoded rows, typed parses and Arrow at
// every degree, typed readers and schema inference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
using Lines = std::vector<std::string>;
namespace xlsb = tabrix::test::xlsb;

// Ordinary rows between the odd ones, enough for the sheet pipeline.
constexpr int kPadding = 6'000;

// Rows 1 and 2 write C1=3, A1=1, B1=2 and A2 twice ("x", then 4); so do the
// last two rows, which the pipeline parses in a later chunk than the first.
std::string XlsxSheet() {
  // Builds rows r and r+1: row r writes C, A, B in that order, and row r+1 writes A as the inline
  // string "x", then B and C, then A again as 4. The later A replaces the earlier one, so the pair
  // reads 1,2,3 and 4,5,6.
  auto odd = [](int r) {
    const std::string a = "A" + std::to_string(r), b = "B" + std::to_string(r), c = "C" + std::to_string(r);
    const std::string next = std::to_string(r + 1);
    return "<row r=\"" + std::to_string(r) + "\"><c r=\"" + c + "\"><v>3</v></c><c r=\"" + a + "\"><v>1</v></c><c r=\"" +
           b + "\"><v>2</v></c></row><row r=\"" + next + "\"><c r=\"A" + next +
           "\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"B" + next + "\"><v>5</v></c><c r=\"C" + next +
           "\"><v>6</v></c><c r=\"A" + next + "\"><v>4</v></c></row>";
  };
  // The first pair takes rows 1 and 2, ahead of every padding row.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
      odd(1);
  // Padding rows run from 3 to kPadding + 2, and each cell holds its own row number.
  // ExpectedColumn rebuilds these values as i + 3.
  for (int i = 0; i < kPadding; ++i) {
    const std::string r = std::to_string(i + 3);
    xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c><c r=\"B" + r + "\"><v>" + r +
           "</v></c><c r=\"C" + r + "\"><v>" + r + "</v></c></row>";
  }
  // The last pair takes rows kPadding + 3 and kPadding + 4 (6003 and 6004), right after the last
  // padding row, 6002.
  return xml + odd(kPadding + 3) + "</sheetData></worksheet>";
}

std::string XlsbSheet() {
  // Rows here are zero-based, and Real and Str take the column index first. The layout matches the
  // XLSX pair: columns 2, 0, 1 in row r, then 0 ("x"), 1, 2, 0 (4) in row r + 1.
  auto odd = [](uint32_t r) {
    return xlsb::RowHdr(r) + xlsb::Real(2, 3) + xlsb::Real(0, 1) + xlsb::Real(1, 2) + xlsb::RowHdr(r + 1) +
           xlsb::Str(0, u"x") + xlsb::Real(1, 5) + xlsb::Real(2, 6) + xlsb::Real(0, 4);
  };
  // Two empty records open the sheet, then the first pair fills rows 0 and 1.
  std::string sheet = xlsb::Record(0x81, "") + xlsb::Record(0x91, "") + odd(0);
  // Padding fills zero-based rows 2 to kPadding + 1 with i + 3. That is the one-based row number,
  // so both formats give the same expected columns.
  for (int i = 0; i < kPadding; ++i) {
    const double v = i + 3;
    sheet += xlsb::RowHdr(static_cast<uint32_t>(i + 2)) + xlsb::Real(0, v) + xlsb::Real(1, v) + xlsb::Real(2, v);
  }
  // The last pair fills zero-based rows kPadding + 2 and kPadding + 3, so there are kPadding + 4
  // rows in all, as in the XLSX sheet.
  return sheet + odd(kPadding + 2) + xlsb::EndSheetData() + xlsb::Record(0x82, "");
}

// Gives the zipped package as a string, which feeds both xl_open_memory and WriteFileBytes. The
// XLSB package carries only the workbook, its relationships and the sheet.
std::string Package(bool is_xlsb) {
  tabrix::test::PartList parts;
  if (is_xlsb) {
    parts = {{"xl/workbook.bin", xlsb::BundleSheet(0, u"rId1", u"S")},
             {"xl/_rels/workbook.bin.rels", xlsb::WorkbookBinRels(1)},
             {"xl/worksheets/sheet1.bin", XlsbSheet()}};
  } else {
    // Content types and package relationships too, for openpyxl.
    parts = {{"[Content_Types].xml",
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
              "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
             {"_rels/.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
              "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
             {"xl/workbook.xml", tabrix::test::Workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>")},
             {"xl/_rels/workbook.xml.rels", tabrix::test::WorkbookRels(1)},
             {"xl/worksheets/sheet1.xml", XlsxSheet()}};
  }
  const std::vector<uint8_t> bytes = tabrix::test::BuildPackage(parts);
  return std::string(bytes.begin(), bytes.end());
}

// Column c of every row, as the typed parse must give it.
std::vector<int64_t> ExpectedColumn(int c) {
  // Row one of each pair gives {1,2,3}, and row two gives {4,5,6} once the later A wins. For
  // example, ExpectedColumn(0) is 1, 4, 3, 4, …, 6002, 1, 4, which is 6004 values.
  const int64_t odd[2][3] = {{1, 2, 3}, {4, 5, 6}};
  std::vector<int64_t> values = {odd[0][c], odd[1][c]};
  for (int i = 0; i < kPadding; ++i) values.push_back(i + 3);
  values.push_back(odd[0][c]);
  values.push_back(odd[1][c]);
  return values;
}

// The first two rows and the last two, as column:text cells.
Lines ExpectedEnds() { return {"0:1|1:2|2:3", "0:4|1:5|2:6", "0:1|1:2|2:3", "0:4|1:5|2:6"}; }

// Joins the cells as "column:text" separated by "|". Each cell must have the number kind, so a
// leaked "x" in A2 fails here as well as in the text.
std::string Line(const xl_row_view& view) {
  std::string line;
  for (int32_t i = 0; i < view.cell_count; ++i) {
    const xl_cell& cell = view.cells[i];
    EXPECT_EQ(cell.kind, XL_CELL_NUMBER);
    line += (i ? "|" : "") + std::to_string(cell.column) + ":" + std::string(cell.text, static_cast<size_t>(cell.length));
  }
  return line;
}

// A list shorter than four is returned whole, so the comparison reports the mismatch instead of
// indexing past the end.
Lines Ends(const Lines& all) {
  if (all.size() < 4) return all;
  return {all[0], all[1], all[all.size() - 2], all[all.size() - 1]};
}

// Opens a row cursor on sheet 0. If that fails, the failure is recorded and 0 is returned.
int64_t OpenCursor(int64_t workbook) {
  int64_t cursor = 0;
  EXPECT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK) << LastError();
  return cursor;
}

// Reads views until the status leaves XL_OK. Only XL_END counts as a clean finish.
Lines ViewRows(int64_t workbook) {
  const int64_t cursor = OpenCursor(workbook);
  Lines rows;
  xl_row_view view{};
  int32_t status;
  while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) rows.push_back(Line(view));
  EXPECT_EQ(status, XL_END) << LastError();
  xl_rows_close(cursor);
  return rows;
}

// Copies four bytes in host byte order through memcpy, so a field at any offset in the blob can be
// read.
int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The blob starts with an int32 cell count. Each cell then gives its column at +0, its length at
// +8 and its text from +12, and the next cell starts 12 + length bytes on. For example, column 2
// with text "3" takes 13 bytes.
std::string BlobLine(const uint8_t* p) {
  std::string line;
  const int32_t count = I32(p);
  p += 4;
  for (int32_t i = 0; i < count; ++i) {
    // The four bytes at +4 are not read.
    const int32_t column = I32(p), length = I32(p + 8);
    line += (i ? "|" : "") + std::to_string(column) + ":" + std::string(reinterpret_cast<const char*>(p + 12), length);
    p += 12 + length;
  }
  return line;
}

Lines BlobRows(int64_t workbook) {
  const int64_t cursor = OpenCursor(workbook);
  Lines rows;
  // One row here is at most 4 + 3 × (12 + 4) = 52 bytes, since no text is longer than "6004", so
  // 4096 bytes always hold a row.
  std::vector<uint8_t> buffer(4096);
  int32_t length = 0;
  int32_t status;
  while ((status = xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &length)) == XL_OK)
    rows.push_back(BlobLine(buffer.data()));
  EXPECT_EQ(status, XL_END) << LastError();
  xl_rows_close(cursor);
  return rows;
}

// The first call passes no buffer and a size of 0. It must answer XL_E_BUFFER_TOO_SMALL and set
// length to the size needed, and the second call then fills a buffer of exactly that size.
Lines AllBlobRows(int64_t workbook) {
  const int64_t cursor = OpenCursor(workbook);
  Lines rows;
  int32_t length = 0;
  EXPECT_EQ(xl_rows_read_all_blob(cursor, nullptr, 0, &length), XL_E_BUFFER_TOO_SMALL) << LastError();
  std::vector<uint8_t> buffer(static_cast<size_t>(length));
  EXPECT_EQ(xl_rows_read_all_blob(cursor, buffer.data(), length, &length), XL_OK) << LastError();
  // The whole blob is an int32 row count followed by rows, each row prefixed by its int32 byte
  // length. p skips the count, BlobLine starts after a row's length, and p then moves 4 + length.
  const uint8_t* p = buffer.data() + 4;
  for (int32_t r = 0; r < I32(buffer.data()); ++r) {
    rows.push_back(BlobLine(p + 4));
    p += 4 + I32(p);
  }
  xl_rows_close(cursor);
  return rows;
}

// Gets every row in one xl_rows, whose views stay valid until xl_free_rows.
Lines DecodedRows(int64_t workbook) {
  const int64_t cursor = OpenCursor(workbook);
  Lines rows;
  xl_rows all{};
  EXPECT_EQ(xl_rows_read_all_decoded(cursor, &all), XL_OK) << LastError();
  for (int32_t r = 0; r < all.row_count; ++r) rows.push_back(Line(all.rows[r]));
  xl_free_rows(&all);
  xl_rows_close(cursor);
  return rows;
}

// Columns A, B and C by index, as int64 that may not be null: a value lost
// to the wrong column or to an earlier cell fails the parse.
std::vector<xl_column_spec> Specs() {
  std::vector<xl_column_spec> specs(3);
  for (int32_t c = 0; c < 3; ++c) {
    specs[c].index = c;
    specs[c].type = XL_TYPE_INT64;
  }
  return specs;
}

// Each column's values are read as row_count int64s and compared whole against ExpectedColumn.
void ExpectTable(const xl_table& table) {
  ASSERT_EQ(table.column_count, 3);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("column " + std::to_string(c));
    const auto* values = static_cast<const int64_t*>(table.columns[c].values);
    EXPECT_EQ(std::vector<int64_t>(values, values + table.row_count), ExpectedColumn(c));
  }
}

// The int64 children of one Arrow struct array, appended to columns.
void AppendArrow(const ArrowArray& array, std::vector<std::vector<int64_t>>& columns) {
  ASSERT_EQ(array.n_children, 3);
  for (int c = 0; c < 3; ++c) {
    const ArrowArray& child = *array.children[c];
    EXPECT_EQ(child.null_count, 0);
    // In the Arrow C data interface, buffers[1] of a fixed-width child holds its values, and
    // offset counts the elements to skip.
    const auto* values = static_cast<const int64_t*>(child.buffers[1]) + child.offset;
    columns[static_cast<size_t>(c)].insert(columns[static_cast<size_t>(c)].end(), values, values + child.length);
  }
}

void ExpectArrowColumns(const std::vector<std::vector<int64_t>>& columns) {
  for (int c = 0; c < 3; ++c) EXPECT_EQ(columns[static_cast<size_t>(c)], ExpectedColumn(c)) << "column " << c;
}

// XL_FORMAT_AUTO lets the same checks run on the XLSX and XLSB bytes.
void ExpectEveryPathInOrder(const std::string& bytes) {
  int64_t workbook = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                           XL_FORMAT_AUTO, nullptr, &workbook),
            XL_OK)
      << LastError();
  const std::vector<xl_column_spec> specs = Specs();

  // Each reader opens and closes its own cursor, so all four read the sheet from its start on the
  // same workbook.
  const struct {
    const char* name;
    Lines (*read)(int64_t);
  } cursors[] = {{"row views", ViewRows}, {"row blobs", BlobRows}, {"all rows as one blob", AllBlobRows},
                 {"decoded rows", DecodedRows}};
  for (const auto& cursor : cursors) {
    SCOPED_TRACE(cursor.name);
    const Lines rows = cursor.read(workbook);
    // kPadding + 4 rows: the two pairs plus the padding.
    EXPECT_EQ(rows.size(), static_cast<size_t>(kPadding + 4));
    EXPECT_EQ(Ends(rows), ExpectedEnds());
  }

  // Each parse runs at degrees 1 and 8, so the last pair, parsed in a later chunk, is checked in
  // both modes.
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(workbook, 0, specs.data(), 3, 0, degree, &table), XL_OK) << LastError();
    ExpectTable(table);
    xl_free_table(&table);

    ArrowArray array{};
    ArrowSchema schema{};
    // One struct array covers the whole sheet, so a single AppendArrow fills the columns.
    ASSERT_EQ(xl_parse_arrow(workbook, 0, specs.data(), 3, 0, degree, &array, &schema), XL_OK) << LastError();
    std::vector<std::vector<int64_t>> columns(3);
    AppendArrow(array, columns);
    ExpectArrowColumns(columns);
    // Arrow C data interface objects are freed only through their own release callbacks.
    array.release(&array);
    schema.release(&schema);
  }

  {
    SCOPED_TRACE("typed reader");
    int64_t reader = 0;
    // The batches are appended column by column, and their concatenation must equal the
    // whole-sheet column.
    ASSERT_EQ(xl_typed_reader_open(workbook, 0, specs.data(), 3, 0, 1'000, &reader), XL_OK) << LastError();
    std::vector<std::vector<int64_t>> columns(3);
    xl_table batch{};
    int32_t status;
    while ((status = xl_typed_reader_next(reader, &batch)) == XL_OK) {
      for (int c = 0; c < 3; ++c) {
        const auto* values = static_cast<const int64_t*>(batch.columns[c].values);
        columns[static_cast<size_t>(c)].insert(columns[static_cast<size_t>(c)].end(), values, values + batch.row_count);
      }
      // Frees each batch before the next call fills the same xl_table again.
      xl_free_table(&batch);
    }
    EXPECT_EQ(status, XL_END) << LastError();
    xl_typed_reader_close(reader);
    ExpectArrowColumns(columns);
  }

  {
    SCOPED_TRACE("Arrow stream");
    ArrowArrayStream stream{};
    ASSERT_EQ(xl_parse_arrow_stream(workbook, 0, specs.data(), 3, 0, 1'000, &stream), XL_OK) << LastError();
    std::vector<std::vector<int64_t>> columns(3);
    for (;;) {
      ArrowArray batch{};
      // Under the Arrow C stream interface, get_next returns 0 on success and marks the end with
      // an array whose release is null.
      ASSERT_EQ(stream.get_next(&stream, &batch), 0) << stream.get_last_error(&stream);
      if (batch.release == nullptr) break;
      AppendArrow(batch, columns);
      batch.release(&batch);
    }
    stream.release(&stream);
    ExpectArrowColumns(columns);
  }

  {
    // The earlier text in A2 is no value of the sheet's: A is an integer
    // column that every row fills.
    SCOPED_TRACE("schema inference");
    xl_schema schema{};
    // kPadding + 4 is the sheet's row count, 6004.
    ASSERT_EQ(xl_infer_schema(workbook, 0, 0, kPadding + 4, 0, &schema), XL_OK) << LastError();
    ASSERT_EQ(schema.count, 3);
    for (int32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(schema.columns[c].type, XL_TYPE_INT64) << c;
      EXPECT_EQ(schema.columns[c].nullable, 0) << c;
    }
    xl_table table{};
    // Feeds the inferred schema back into a typed parse, which must accept every row, including A2
    // with its discarded text.
    EXPECT_EQ(xl_parse_typed(workbook, 0, schema.columns, schema.count, 0, 8, &table), XL_OK) << LastError();
    xl_free_table(&table);
    xl_free_schema(&schema);
  }
  xl_close(workbook);
}

TEST(CellOrder, CellsComeInColumnOrderEachColumnOnceOnEveryPathXlsx) {
  const std::string bytes = Package(false);
  // The sheet part must be at least 262'144 bytes, because the last pair is meant to land in a
  // later chunk than the first.
  ASSERT_GE(XlsxSheet().size(), 262'144u);
  ExpectEveryPathInOrder(bytes);
}

TEST(CellOrder, CellsComeInColumnOrderEachColumnOnceOnEveryPathXlsb) {
  ASSERT_GE(XlsbSheet().size(), 262'144u);
  ExpectEveryPathInOrder(Package(true));
}

// openpyxl reads the rows the same way: columns in order, a later cell
// replacing an earlier one.
TEST(CellOrderInterop, XlsxRowsAgreeWithOpenpyxl) {
  // Writes the XLSX package to a temporary file, has openpyxl print the first two and last two
  // rows, and then reads the same file through xl_open_file.
  tabrix::test::TempDir dir;
  const std::string path = dir / "order.xlsx";
  tabrix::test::WriteFileBytes(path, Package(false));
  // openpyxl counts columns from 1, so the script subtracts 1 and skips empty cells to match the
  // "column:text" lines.
  const char* script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = ["|".join("%d:%s" % (c.column - 1, c.value) for c in row if c.value is not None) for row in ws.iter_rows()]
print("\n".join(rows[:2] + rows[-2:]), end="")
)";
  // A non-zero exit reports the script's stderr.
  ASSERT_EQ(tabrix::test::RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  std::string oracle;
  // Joins the lines with newlines and no trailing one, to match print(…, end="").
  for (const std::string& line : ExpectedEnds()) oracle += (oracle.empty() ? "" : "\n") + line;
  EXPECT_EQ(tabrix::test::ReadText(dir / "stdout.txt"), oracle);
  int64_t workbook = 0;
  ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &workbook), XL_OK)
      << LastError();
  EXPECT_EQ(Ends(ViewRows(workbook)), ExpectedEnds());
  xl_close(workbook);
}

}  // namespace
