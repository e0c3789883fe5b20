// xl_infer_schema and xl_free_schema over workbooks written by independent
// tools: openpyxl for XLSX, and SheetJS writing one sheet as XLSX, XLSB and
// XLS, which must all give the same schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/same_table.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::RunPython;
using tabrix::test::TempDir;

// A spec entry reduced to comparable values: name is empty when the entry has no name, and the
// defaulted == lets EXPECT_EQ compare whole vectors of columns.
struct Column {
  std::optional<std::string> name;
  int32_t type;
  bool nullable;
  bool operator==(const Column&) const = default;
};

// Lets gtest print a mismatching Column readably, with "(none)" for an entry without a name.
std::ostream& operator<<(std::ostream& out, const Column& c) {
  return out << "{" << c.name.value_or("(none)") << ", " << c.type << ", " << c.nullable << "}";
}

// Copies the message bytes by their reported length; a null pointer gives "", which is what the
// error tests compare against when no message is expected.
std::string LastError() {
  int32_t length = 0;
  const uint8_t* bytes = xl_last_error_ptr(&length);
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

// On failure the expectation records the path and message and the handle stays 0, which callers
// test before using it.
int64_t Open(const std::string& path) {
  int64_t handle = 0;
  int32_t status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &handle);
  EXPECT_EQ(status, XL_OK) << path << ": " << LastError();
  return handle;
}

// The schema as plain values, checking the shape every entry must have.
std::vector<Column> Infer(int64_t workbook, int32_t sheet, int32_t header_row, int32_t flags,
                          int32_t sample_size = 100) {
  // Left uninitialised on purpose: xl_infer_schema must fill it on success.
  xl_schema schema;
  int32_t status = xl_infer_schema(workbook, sheet, header_row, sample_size, flags, &schema);
  EXPECT_EQ(status, XL_OK) << LastError();
  std::vector<Column> columns;
  if (status != XL_OK) return columns;
  // A schema with no columns must carry a null array, and a non-null array must have entries.
  EXPECT_EQ(schema.columns == nullptr, schema.count == 0);
  for (int32_t i = 0; i < schema.count; ++i) {
    const xl_column_spec& e = schema.columns[i];
    // Entries are numbered by position, so entry i always reads column i here.
    EXPECT_EQ(e.index, i);
    Column c{std::nullopt, e.type, e.nullable == 1};
    EXPECT_TRUE(e.nullable == 0 || e.nullable == 1);
    if (e.name_count == 0) {
      // With a header row, an entry without a name still carries its text.
      EXPECT_EQ(e.names == nullptr, header_row == 0);
      EXPECT_EQ(e.name_lens == nullptr, header_row == 0);
    } else {
      EXPECT_EQ(e.name_count, 1);
      // The name is built from name_lens, not a terminator, so its length in bytes comes from the
      // schema.
      c.name = std::string(e.names[0], static_cast<size_t>(e.name_lens[0]));
    }
    columns.push_back(c);
  }
  // Freeing must reset both fields, which the next two checks confirm.
  xl_free_schema(&schema);
  EXPECT_EQ(schema.columns, nullptr);
  EXPECT_EQ(schema.count, 0);
  return columns;
}

// Row 1 is the header: a padded text that is expected trimmed to "Amount", a number whose name
// becomes "2024", a missing text that leaves no name, a non-ASCII text, and "codes", whose digit
// texts are numbers only with XL_INFER_PARSE_TEXT. Column C holds nothing but gaps, and "Empty"
// becomes sheet 1 with no rows.
constexpr char kOpenpyxlScript[] = R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["  Amount ", 2024, None, "\u00c7af\u00e9!", "codes"])
ws.append([10, "a", None, 1.5, "1"])
ws.append([20, "b", None, 2.5, "2"])
# A formula openpyxl never calculated: its cell is written with an empty value.
ws.append(["=A2+A3", None, None, 3.25, "3"])
wb.create_sheet("Empty")
wb.save(sys.argv[1])
)";

class SchemaApi : public ::testing::Test {
 protected:
  // Writes the workbook once for the whole suite; if Python or openpyxl fails, ready_ stays false
  // and SetUp skips every test.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    path_ = *dir_ / "openpyxl.xlsx";
    ready_ = RunPython(*dir_, kOpenpyxlScript, path_) == 0;
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "openpyxl is not available";
  }
  static TempDir* dir_;
  static std::string path_;
  static bool ready_;
};
TempDir* SchemaApi::dir_ = nullptr;
std::string SchemaApi::path_;
bool SchemaApi::ready_ = false;

TEST_F(SchemaApi, InfersOpenpyxlSheet) {
  int64_t wb = Open(path_);
  std::vector<Column> with_header = {
      {"Amount", XL_TYPE_INT64, true},  // the uncached formula is a gap, not a number
      {"2024", XL_TYPE_STRING, true},
      {std::nullopt, XL_TYPE_STRING, true},
      {"\xC3\x87" "af\xC3\xA9!", XL_TYPE_FLOAT64, false},  // 5 characters, 7 bytes
      {"codes", XL_TYPE_STRING, false},
  };
  // With flags 0 the "codes" texts "1", "2" and "3" stay strings; XL_INFER_PARSE_TEXT below turns
  // that column to INT64 and changes nothing else.
  EXPECT_EQ(Infer(wb, 0, 1, 0), with_header);
  with_header[4].type = XL_TYPE_INT64;
  EXPECT_EQ(Infer(wb, 0, 1, XL_INFER_PARSE_TEXT), with_header);

  // Without a header the header texts are data, and no entry has a name.
  std::vector<Column> no_header = Infer(wb, 0, 0, 0);
  // Column A now holds the text "  Amount " next to numbers and the formula gap, so it becomes a
  // nullable string.
  ASSERT_EQ(no_header.size(), 5u);
  for (const Column& c : no_header) EXPECT_EQ(c.name, std::nullopt);
  EXPECT_EQ(no_header[0], (Column{std::nullopt, XL_TYPE_STRING, true}));
  // A sample of one row sees neither the gap nor the missing text.
  EXPECT_EQ(Infer(wb, 0, 1, 0, 1)[1], (Column{"2024", XL_TYPE_STRING, false}));

  // The sheet without rows gives zero columns, and Infer has checked that its array is null.
  EXPECT_TRUE(Infer(wb, 1, 0, 0).empty());
  xl_close(wb);
}

TEST_F(SchemaApi, ArgumentsAndHeaderErrors) {
  int64_t wb = Open(path_);
  struct Case {
    int64_t workbook;
    int32_t sheet, header_row, sample_size, flags;
    int32_t status;
    const char* message;
  };
  // The rows also pin which check is reported first: a bad handle outranks bad flags and
  // header_row and leaves no message, flags come before sample_size, and header_row before
  // sample_size. Unknown bits print in hex as an unsigned 32-bit value, so -1 shows as 0xFFFFFFFF.
  // Sheet 0 has 4 rows, so header_row 5 fails, and the empty sheet 1 fails header_row 1.
  std::vector<Case> cases = {
      {wb + 1000, 0, -1, 0, 2, XL_E_HANDLE, ""},
      {wb, 0, 0, 10, 2, XL_E_ARGUMENT, "flags has unknown bits: 0x2."},
      {wb, 0, 0, 10, -1, XL_E_ARGUMENT, "flags has unknown bits: 0xFFFFFFFF."},
      {wb, 0, -1, 0, 0, XL_E_ARGUMENT, "header_row must be 0 (no header) or a positive row number; got -1."},
      {wb, 0, 0, 0, 1, XL_E_ARGUMENT, "sample_size must be positive; got 0."},
      {wb, -1, 0, 10, 0, XL_E_ARGUMENT, "sheet must be a zero-based index; got -1."},
      {wb, 0, 5, 10, 0, XL_E_ARGUMENT, "sheet has fewer than 5 row(s); cannot resolve header_row; got 5."},
      {wb, 1, 1, 10, 0, XL_E_ARGUMENT, "sheet has fewer than 1 row(s); cannot resolve header_row; got 1."},
  };
  for (const Case& c : cases) {
    xl_schema schema;
    // Filling the record with 0xAB shows that every failure clears it, not just leaves it as it
    // was.
    std::memset(&schema, 0xAB, sizeof(schema));
    EXPECT_EQ(xl_infer_schema(c.workbook, c.sheet, c.header_row, c.sample_size, c.flags, &schema), c.status)
        << c.message;
    EXPECT_EQ(LastError(), c.message);
    EXPECT_EQ(schema.columns, nullptr);
    EXPECT_EQ(schema.count, 0);
  }
  xl_schema schema;
  // A sheet index past the end is reported as XL_E_FAILED with a message, not as an argument
  // error.
  EXPECT_EQ(xl_infer_schema(wb, 7, 0, 10, 0, &schema), XL_E_FAILED);
  EXPECT_NE(LastError(), "");
  // A null out pointer is an argument error that sets no message.
  EXPECT_EQ(xl_infer_schema(wb, 0, 0, 10, 0, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "");

  // Freeing accepts a null pointer and a zeroed record.
  xl_free_schema(nullptr);
  xl_schema zeroed{};
  xl_free_schema(&zeroed);
  EXPECT_EQ(zeroed.columns, nullptr);
  xl_close(wb);
}

// One logical sheet, three formats, one writer that is not ours.
constexpr char kSheetJsScript[] = R"(
const path = require("path");
const XLSX = require(process.argv[2]);
const out = process.argv[3];
const rows = [["id", " name ", "price", "flag", "when", "mixed", "sparse"]];
for (let r = 0; r < 8; ++r) {
  rows.push([r + 1, "n" + r, r + 0.25, r % 2 === 0, new Date(Date.UTC(2020, r, 3)),
             r === 4 ? "five" : r, r % 3 === 0 ? r * 10 : null]);
}
const ws = XLSX.utils.aoa_to_sheet(rows, { cellDates: true, dateNF: "yyyy-mm-dd" });
ws["H5"] = { t: "e", v: 0x07 };
ws["!ref"] = "A1:H9";
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, ws, "Data");
for (const [type, ext] of [["xlsx", "xlsx"], ["xlsb", "xlsb"], ["biff8", "xls"]])
  XLSX.writeFile(wb, path.join(out, "sheet." + ext), { bookType: type });
)";

TEST(SchemaApiFormats, SameSheetAsXlsxXlsbAndXlsGivesOneSchema) {
  std::string module = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules/xlsx";
  // The test is skipped, not failed, when node or the local SheetJS module is missing.
  if (!tabrix::test::HaveCommand("node") || !std::filesystem::exists(module))
    GTEST_SKIP() << "SheetJS is not installed (tests/tools/install_npm.sh)";
  TempDir dir;
  tabrix::test::WriteFileBytes(dir / "make.js", kSheetJsScript);
  // SheetJS's stderr goes to a file so that a failing run prints it.
  std::string command = "node " + (dir / "make.js") + " " + module + " " + dir.path().string() + " 2> " +
                        (dir / "stderr.txt");
  ASSERT_EQ(std::system(command.c_str()), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  // Expected per column: " name " trimmed; "when" holds dates; "mixed" is a string because row 5
  // holds "five"; "sparse" has values only where r % 3 == 0; and H has no header text and only an
  // error cell at H5, so it is an unnamed nullable string.
  const std::vector<Column> expected = {
      {"id", XL_TYPE_INT64, false},     {"name", XL_TYPE_STRING, false}, {"price", XL_TYPE_FLOAT64, false},
      {"flag", XL_TYPE_BOOL, false},    {"when", XL_TYPE_DATE, false},   {"mixed", XL_TYPE_STRING, false},
      {"sparse", XL_TYPE_INT64, true},  {std::nullopt, XL_TYPE_STRING, true},
  };
  for (const char* ext : {"xlsx", "xlsb", "xls"}) {
    SCOPED_TRACE(ext);
    int64_t wb = Open(dir / (std::string("sheet.") + ext));
    // A failed open has already been reported by Open; the other formats are still checked.
    if (wb == 0) continue;
    EXPECT_EQ(Infer(wb, 0, 1, 0), expected);
    // The flag changes nothing here, since no text column holds numeric text.
    EXPECT_EQ(Infer(wb, 0, 1, XL_INFER_PARSE_TEXT), expected);
    xl_close(wb);
  }
}

// A date-styled serial past 9999-12-31 (2,994,626, from a public suite; in
// a 1904 workbook 2,958,000, which only the 1900 system holds) is no date:
// the inferred schema reads it as the number it is, so the schema, passed
// back as it is, parses the very rows it came from at every degree.
constexpr char kPastLastDateScript[] = R"(
const path = require("path");
const XLSX = require(process.argv[2]);
const out = process.argv[3];
for (const date1904 of [false, true]) {
  const rows = [["serial", "when", "mixed"]];
  for (let r = 0; r < 4000; ++r)
    rows.push([date1904 ? 2958000 : 2994626, 45000 + r, r === 7 ? 2994626 : 45000 + r]);
  const ws = XLSX.utils.aoa_to_sheet(rows);
  for (let r = 2; r <= 4001; ++r) for (const c of "ABC") ws[c + r].z = "yyyy-mm-dd";
  const wb = XLSX.utils.book_new();
  wb.Workbook = { WBProps: { date1904 } };
  XLSX.utils.book_append_sheet(wb, ws, "Data");
  for (const [type, ext] of [["xlsx", "xlsx"], ["xlsb", "xlsb"], ["biff8", "xls"]])
    XLSX.writeFile(wb, path.join(out, (date1904 ? "d1904." : "d1900.") + ext), { bookType: type });
}
)";

TEST(SchemaApiFormats, InferredSchemaParsesTheRowsItCameFrom) {
  std::string module = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules/xlsx";
  if (!tabrix::test::HaveCommand("node") || !std::filesystem::exists(module))
    GTEST_SKIP() << "SheetJS is not installed (tests/tools/install_npm.sh)";
  TempDir dir;
  tabrix::test::WriteFileBytes(dir / "make.js", kPastLastDateScript);
  std::string command = "node " + (dir / "make.js") + " " + module + " " + dir.path().string() + " 2> " +
                        (dir / "stderr.txt");
  ASSERT_EQ(std::system(command.c_str()), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  // "serial" holds only past-last serials, so it is INT64; "when" runs from 45000 to 48999, all in
  // range; and "mixed" holds one past-last value at row 7, which lies in the 100-row sample and
  // makes it a string.
  const std::vector<Column> expected = {
      {"serial", XL_TYPE_INT64, false}, {"when", XL_TYPE_DATE, false}, {"mixed", XL_TYPE_STRING, false}};
  for (const char* book : {"d1900.xlsx", "d1900.xlsb", "d1900.xls", "d1904.xlsx", "d1904.xlsb", "d1904.xls"}) {
    SCOPED_TRACE(book);
    int64_t wb = Open(dir / book);
    if (wb == 0) continue;
    int32_t date1904 = 0;
    ASSERT_EQ(xl_is_date1904(wb, &date1904), XL_OK);
    // rfind at position 0 tests whether the book name starts with "d1904", so a book whose flag
    // disagrees with its name is skipped.
    if (date1904 != (std::string(book).rfind("d1904", 0) == 0)) {
      xl_close(wb);  // SheetJS writes no 1904 flag into XLSB
      continue;
    }
    EXPECT_EQ(Infer(wb, 0, 1, 0), expected);
    xl_schema schema;
    // Inferred again to keep the raw schema, since Infer frees its own.
    ASSERT_EQ(xl_infer_schema(wb, 0, 1, 100, 0, &schema), XL_OK) << LastError();
    for (int32_t degree : {1, 8}) {
      SCOPED_TRACE(degree);
      xl_table table{};
      ASSERT_EQ(xl_parse_typed(wb, 0, schema.columns, schema.count, 1, degree, &table), XL_OK) << LastError();
      EXPECT_EQ(table.row_count, 4'000);
      // The string comparison is true for the d1900 books, whose serial is 2,994,626; the d1904
      // ones hold 2,958,000.
      EXPECT_EQ(static_cast<const int64_t*>(table.columns[0].values)[0], std::string(book) < "d1904" ? 2994626 : 2958000);
      xl_free_table(&table);
    }
    xl_free_schema(&schema);
    xl_close(wb);
  }
}

// A header whose texts repeat (also in another case), are blank or are too
// long for a spec name: the inferred schema, passed back as it is, must read
// every column from its own column on every typed path and at every degree.
constexpr int kRoundTripRows = 12'000;
const size_t kLongHeaderBytes = 131'069;

std::string RepeatedHeaderCsv() {
  // The header repeats "Amount" exactly at column 4 and in another case at 2, has a blank at 3 and
  // a long text at 5. Row r is r, r*10, "s"+r, r+".5", -r*1000-7, and "true" when r % 3 == 0; for
  // r = 2 that is "2,20,s2,2.5,-2007,false".
  std::string csv = "id,Amount,amount, ,Amount," + std::string(kLongHeaderBytes, 'L') + "\n";
  for (int r = 0; r < kRoundTripRows; ++r)
    csv += std::to_string(r) + "," + std::to_string(r * 10) + ",s" + std::to_string(r) + "," + std::to_string(r) +
           ".5," + std::to_string(-r * 1000 - 7) + "," + (r % 3 == 0 ? "true" : "false") + "\n";
  return csv;
}

int64_t OpenBytes(const std::string& bytes, int32_t format) {
  int64_t handle = 0;
  EXPECT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                           format, nullptr, &handle),
            XL_OK)
      << LastError();
  return handle;
}

// Every value of the first `columns` columns of a table of RepeatedHeaderCsv.
void ExpectRepeatedHeaderValues(const xl_table& t, int32_t columns) {
  // Mismatches are summed into one count so that a wrong column reports once instead of up to
  // 12,000 times.
  ASSERT_EQ(t.column_count, columns);
  ASSERT_EQ(t.row_count, kRoundTripRows);
  const int32_t types[] = {XL_TYPE_INT64, XL_TYPE_INT64, XL_TYPE_STRING, XL_TYPE_FLOAT64, XL_TYPE_INT64, XL_TYPE_BOOL};
  for (int32_t c = 0; c < columns; ++c) ASSERT_EQ(t.columns[c].type, types[c]) << "column " << c;
  const auto* id = static_cast<const int64_t*>(t.columns[0].values);
  const auto* amount = static_cast<const int64_t*>(t.columns[1].values);
  // A string column holds row_count + 1 int32 offsets in values; row r is the bytes of data from
  // offsets[r] up to offsets[r + 1].
  const auto* offsets = static_cast<const int32_t*>(t.columns[2].values);
  const auto* half = static_cast<const double*>(t.columns[3].values);
  const auto* second_amount = static_cast<const int64_t*>(t.columns[4].values);
  int wrong = 0;
  for (int r = 0; r < kRoundTripRows; ++r) {
    const std::string s(reinterpret_cast<const char*>(t.columns[2].data) + offsets[r],
                        static_cast<size_t>(offsets[r + 1] - offsets[r]));
    wrong += id[r] != r || amount[r] != r * 10 || s != "s" + std::to_string(r) || half[r] != r + 0.5 ||
             second_amount[r] != -r * 1000 - 7;
    // The typed table keeps one byte per boolean, 1 for true.
    if (columns > 5) wrong += static_cast<const uint8_t*>(t.columns[5].values)[r] != (r % 3 == 0 ? 1 : 0);
  }
  EXPECT_EQ(wrong, 0);
}

// The Arrow children hold what the typed table holds.
void ExpectArrowEqualsTable(const ArrowArray& array, const xl_table& t) {
  ASSERT_EQ(array.length, t.row_count);
  ASSERT_EQ(array.n_children, t.column_count);
  const size_t n = static_cast<size_t>(t.row_count);
  for (int32_t c = 0; c < t.column_count; ++c) {
    const ArrowArray& child = *array.children[c];
    const xl_column& column = t.columns[c];
    if (column.type == XL_TYPE_STRING) {
      // Arrow strings keep the same offsets in buffers[1] and bytes in buffers[2]; the validity
      // buffer is not compared.
      EXPECT_EQ(std::memcmp(child.buffers[1], column.values, (n + 1) * 4), 0) << c;
      EXPECT_EQ(std::memcmp(child.buffers[2], column.data, static_cast<size_t>(column.data_len)), 0) << c;
    } else if (column.type == XL_TYPE_BOOL) {
      // Arrow booleans are bit-packed, lowest bit first: row r is bit r & 7 of byte r >> 3, so row
      // 10 is bit 2 of byte 1.
      const auto* bits = static_cast<const uint8_t*>(child.buffers[1]);
      int wrong = 0;
      for (size_t r = 0; r < n; ++r)
        wrong += ((bits[r >> 3] >> (r & 7)) & 1) != static_cast<const uint8_t*>(column.values)[r];
      EXPECT_EQ(wrong, 0) << c;
    } else {
      // INT64 and FLOAT64 values are 8 bytes each in both forms.
      EXPECT_EQ(std::memcmp(child.buffers[1], column.values, n * 8), 0) << c;
    }
  }
}

TEST(SchemaRoundTrip, RepeatedBlankAndLongHeaderTextsReadTheirOwnColumns) {
  const std::string csv = RepeatedHeaderCsv();
  const int64_t wb = OpenBytes(csv, XL_FORMAT_CSV);
  xl_schema schema{};
  // Every CSV cell is text, so without XL_INFER_PARSE_TEXT all six columns would be strings.
  ASSERT_EQ(xl_infer_schema(wb, 0, 1, 100, XL_INFER_PARSE_TEXT, &schema), XL_OK) << LastError();
  ASSERT_EQ(schema.count, 6);
  // Unique texts stay names; the others are index-based and carry their text.
  struct Entry {
    int32_t name_count;
    std::string text;
  };
  // The first "Amount" keeps its name; "amount" matches it in another case and the second "Amount"
  // repeats it, so both lose theirs, as do the trimmed blank and the long text.
  const Entry expected[] = {{1, "id"}, {1, "Amount"}, {0, "amount"}, {0, ""}, {0, "Amount"},
                            {0, std::string(kLongHeaderBytes, 'L')}};
  for (int32_t i = 0; i < 6; ++i) {
    const xl_column_spec& e = schema.columns[i];
    EXPECT_EQ(e.name_count, expected[i].name_count) << i;
    EXPECT_EQ(e.index, i);
    // With a header row even index-based entries carry their text in names[0].
    ASSERT_NE(e.names, nullptr) << i;
    EXPECT_EQ(std::string(e.names[0], static_cast<size_t>(e.name_lens[0])), expected[i].text) << i;
  }

  xl_table sequential{};
  // The degree-1 parse is the reference that every other typed path is compared with.
  ASSERT_EQ(xl_parse_typed(wb, 0, schema.columns, schema.count, 1, 1, &sequential), XL_OK) << LastError();
  ExpectRepeatedHeaderValues(sequential, 6);
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(wb, 0, schema.columns, schema.count, 1, degree, &table), XL_OK) << LastError();
    tabrix::test::ExpectSameTable(table, sequential, "parse");
    xl_free_table(&table);
    ArrowArray array{};
    ArrowSchema arrow_schema{};
    ASSERT_EQ(xl_parse_arrow(wb, 0, schema.columns, schema.count, 1, degree, &array, &arrow_schema), XL_OK)
        << LastError();
    ExpectArrowEqualsTable(array, sequential);
    EXPECT_STREQ(arrow_schema.children[1]->name, "Amount");
    // An index-based column's Arrow field name is its position written in decimal.
    EXPECT_STREQ(arrow_schema.children[4]->name, "4");  // index-based: its position
    // The caller must call both release callbacks; the Arrow buffers are not freed by
    // xl_free_table.
    array.release(&array);
    arrow_schema.release(&arrow_schema);
  }
  int64_t reader = 0;
  ASSERT_EQ(xl_typed_reader_open(wb, 0, schema.columns, schema.count, 1, 0, &reader), XL_OK) << LastError();
  xl_table batch{};
  // The first batch the reader returns must hold the whole 12,000-row table.
  ASSERT_EQ(xl_typed_reader_next(reader, &batch), XL_OK) << LastError();
  tabrix::test::ExpectSameTable(batch, sequential, "reader");
  xl_free_table(&batch);
  xl_typed_reader_close(reader);

  // Written back with the same specs, the header keeps every text, and the
  // schema inferred from the written file reads the same table again: CSV
  // with all six columns, XLSX (whose cells hold at most 32,767 characters)
  // without the long one, there also on the parallel sheet path.
  for (int32_t format : {XL_FORMAT_CSV, XL_FORMAT_XLSX}) {
    SCOPED_TRACE("format " + std::to_string(format));
    // A shallow copy: it shares sequential's buffers and only lowers column_count, so it must
    // never be passed to xl_free_table.
    xl_table written = sequential;
    written.column_count = format == XL_FORMAT_CSV ? 6 : 5;
    xl_buffer bytes{};
    ASSERT_EQ(xl_write_typed_to_memory(format, schema.columns, &written, nullptr, &bytes), XL_OK) << LastError();
    const std::string file(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.len));
    xl_free_buffer(&bytes);
    // The first 27 bytes show every text written back, with the trimmed blank as an empty field.
    if (format == XL_FORMAT_CSV) EXPECT_EQ(file.substr(0, 27), "id,Amount,amount,,Amount,LL");
    const int64_t again = OpenBytes(file, format);
    xl_schema reread{};
    ASSERT_EQ(xl_infer_schema(again, 0, 1, 100, XL_INFER_PARSE_TEXT, &reread), XL_OK) << LastError();
    ASSERT_EQ(reread.count, written.column_count);
    // The repeated text survives writing and reading back, so column 4 of the reread file carries
    // "Amount" again.
    EXPECT_EQ(std::string(reread.columns[4].names[0], static_cast<size_t>(reread.columns[4].name_lens[0])),
              "Amount");
    for (int32_t degree : {1, 8}) {
      xl_table table{};
      ASSERT_EQ(xl_parse_typed(again, 0, reread.columns, reread.count, 1, degree, &table), XL_OK) << LastError();
      ExpectRepeatedHeaderValues(table, written.column_count);
      xl_free_table(&table);
    }
    xl_free_schema(&reread);
    xl_close(again);
  }

  // A host's own spec with name_count 0 is index-based whatever its unused
  // name pointers hold, and a partial header is still refused.
  std::vector<xl_column_spec> host(schema.columns, schema.columns + 2);
  const char* stale_names[] = {"id"};
  const int32_t stale_lens[] = {2};
  host[1].names = stale_names;
  host[1].name_lens = stale_lens;
  host[1].name_count = 0;
  // Again a shallow copy of sequential's buffers, limited to the first two columns.
  xl_table two = sequential;
  two.column_count = 2;
  xl_buffer refused{};
  EXPECT_EQ(xl_write_typed_to_memory(XL_FORMAT_CSV, host.data(), &two, nullptr, &refused), XL_E_ARGUMENT);
  EXPECT_NE(LastError().find("partial header"), std::string::npos) << LastError();

  // Only sequential owns the table buffers that written and two shared, so it is freed once here.
  xl_free_table(&sequential);
  xl_free_schema(&schema);
  xl_close(wb);
}

}  // namespace
