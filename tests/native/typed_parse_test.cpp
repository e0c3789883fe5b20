/*
 * Checks typed parsing of workbooks written by openpyxl, xlwt and SheetJS, and the batch-wise
 * typed reader, through the tabrix C interface. Specs turns owned names into the xl_column_spec
 * array the calls take, and Strings, Values and IsNull decode a returned column's offsets, values
 * and validity bitmap. Each test opens a workbook, parses it or reads batches, checks the values,
 * frees every returned table with xl_free_table and closes the handle. The last tests pin down
 * batch sizes, end and failure states, which ids count as live readers, and the exact status and
 * message of each argument or conversion failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/reader/xls/xls_oracle.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::HaveCommand;
using tabrix::test::RunPython;
using tabrix::test::TempDir;

// Copies the last error message by its explicit length, with no terminator relied on; a null
// pointer yields an empty string, which the handle-failure case below expects.
std::string LastError() {
  int32_t len = 0;
  const uint8_t* bytes = xl_last_error_ptr(&len);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
}

// Owns the name arrays a spec points at.
struct Spec {
  // Alternative names for one header cell; with none, the column is picked by index alone, which
  // must then be non-negative.
  std::vector<std::string> names;
  int32_t index = 0;
  int32_t type = XL_TYPE_STRING;
  // A non-nullable column fails the whole parse or batch when a cell does not convert; a nullable
  // one records a null instead.
  bool nullable = false;
};

// Builds one xl_column_spec per Spec whose names and name_lens point into vectors this object
// owns, so it must outlive every call given data(). The pointer vectors are filled only after
// list_ holds the strings and are never resized afterwards, which keeps those addresses stable.
struct Specs {
  explicit Specs(std::vector<Spec> list) : list_(std::move(list)) {
    for (const Spec& s : list_) {
      // One pointer vector and one length vector per spec, pushed in the same order, so index i in
      // the loop below matches spec i.
      auto& ptrs = ptrs_.emplace_back();
      auto& lens = lens_.emplace_back();
      for (const std::string& n : s.names) {
        ptrs.push_back(n.data());
        lens.push_back(static_cast<int32_t>(n.size()));
      }
    }
    for (size_t i = 0; i < list_.size(); ++i) {
      xl_column_spec r{};
      // A spec with no names gets null arrays and a name count of 0, so the column is chosen by
      // its index.
      r.names = ptrs_[i].empty() ? nullptr : ptrs_[i].data();
      r.name_lens = lens_[i].empty() ? nullptr : lens_[i].data();
      r.name_count = static_cast<int32_t>(list_[i].names.size());
      r.index = list_[i].index;
      r.type = list_[i].type;
      r.nullable = list_[i].nullable ? 1 : 0;
      records.push_back(r);
    }
  }
  const xl_column_spec* data() const { return records.data(); }
  int32_t size() const { return static_cast<int32_t>(records.size()); }
  std::vector<xl_column_spec> records;

 private:
  std::vector<Spec> list_;
  std::vector<std::vector<const char*>> ptrs_;
  std::vector<std::vector<int32_t>> lens_;
};

// EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function returning a value;
// a failed open returns handle 0.
int64_t Open(const std::string& path) {
  int64_t handle = 0;
  EXPECT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &handle), XL_OK)
      << LastError();
  return handle;
}

// String columns carry length + 1 int32 offsets in values and the bytes in data; row r spans
// offsets[r] up to offsets[r + 1], so offsets {0, 5, 10} give two five-byte strings.
std::vector<std::string> Strings(const xl_column& c) {
  std::vector<std::string> out;
  const int32_t* offsets = static_cast<const int32_t*>(c.values);
  for (int64_t r = 0; r < c.length; ++r)
    out.emplace_back(reinterpret_cast<const char*>(c.data) + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r]));
  return out;
}

// Copies length raw elements; T must match the column's storage: int64_t for INT64, TIMESTAMP and
// TIME, double for FLOAT64, uint8_t for BOOL and int32_t for DATE, as the checks below use them.
template <typename T>
std::vector<T> Values(const xl_column& c) {
  const T* v = static_cast<const T*>(c.values);
  return std::vector<T>(v, v + c.length);
}

// A null validity pointer means no row is null; otherwise a clear bit r & 7 of byte r >> 3 marks a
// null, so row 10 is bit 2 of byte 1.
bool IsNull(const xl_column& c, int64_t r) {
  return c.validity != nullptr && (c.validity[r >> 3] & (1u << (r & 7))) == 0;
}

// The rows every writing script below puts in, after a header row.
const char* const kRowsPy = R"(
import datetime as d
HEADER = ["name", "qty", "price", "ok", "day", "ts", "at"]
ROWS = [
    ["alpha", 1, 1.5, True, d.date(2024, 2, 29), d.datetime(2024, 2, 29, 13), 0.5],
    ["b\u00e9ta", -42, -0.25, False, d.date(1999, 12, 31), d.datetime(1970, 1, 1, 0, 0, 1), 0.75],
    ["gamma", None, 1e10, True, d.date(1900, 3, 1), d.datetime(2000, 1, 1, 12, 30), 0.25],
    ["\u03b4\u03ad\u03bb\u03c4\u03b1", 123456789012, 3.0, False, d.date(2038, 1, 19), d.datetime(2038, 1, 19, 3, 14, 7), 0.0],
    ["e", 0, -1e-3, True, d.date(1970, 1, 1), d.datetime(1969, 12, 31, 23, 59, 59), 0.99999999999999],
]
)";

// Dates are days since 1970-01-01, so 2024-02-29 is 19782 and 1900-03-01 is -25508; timestamps are
// microseconds since the epoch, so 2024-02-29 13:00 is 1709211600000000; times turn a fraction of
// a day into microseconds, 0.5 into 43200000000, while 0.99999999999999 comes out as 0.
void ExpectWrittenValues(const xl_table& t) {
  ASSERT_EQ(t.column_count, 7);
  ASSERT_EQ(t.row_count, 5);
  EXPECT_EQ(Strings(t.columns[0]),
            (std::vector<std::string>{"alpha", "b\xC3\xA9ta", "gamma", "\xCE\xB4\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1", "e"}));
  // The missing quantity in row 2 reads back as 0 in the value buffer, with its validity bit
  // clear.
  EXPECT_EQ(Values<int64_t>(t.columns[1]), (std::vector<int64_t>{1, -42, 0, 123456789012, 0}));
  for (int r = 0; r < 5; ++r) EXPECT_EQ(IsNull(t.columns[1], r), r == 2) << r;
  EXPECT_EQ(Values<double>(t.columns[2]), (std::vector<double>{1.5, -0.25, 1e10, 3.0, -1e-3}));
  EXPECT_EQ(Values<uint8_t>(t.columns[3]), (std::vector<uint8_t>{1, 0, 1, 0, 1}));
  EXPECT_EQ(Values<int32_t>(t.columns[4]), (std::vector<int32_t>{19782, 10956, -25508, 24855, 0}));
  EXPECT_EQ(Values<int64_t>(t.columns[5]), (std::vector<int64_t>{1709211600000000, 1000000, 946729800000000,
                                                                  2147483647000000, -1000000}));
  EXPECT_EQ(Values<int64_t>(t.columns[6]), (std::vector<int64_t>{43200000000, 64800000000, 21600000000, 0, 0}));
  for (int c = 0; c < 7; ++c)
    if (c != 1) EXPECT_EQ(t.columns[c].validity, nullptr) << c;
}

// The test expects header matching to ignore case and surrounding spaces: "NAME" finds name, and "
// Qty " finds qty after "quantity" finds nothing; price is taken by index 2 with no name.
Specs WrittenSpecs() {
  return Specs({{{"NAME"}, 0, XL_TYPE_STRING},
                {{"quantity", " Qty "}, 0, XL_TYPE_INT64, true},
                {{}, 2, XL_TYPE_FLOAT64},
                {{"ok"}, 0, XL_TYPE_BOOL},
                {{"day"}, 0, XL_TYPE_DATE},
                {{"ts"}, 0, XL_TYPE_TIMESTAMP},
                {{"at"}, 0, XL_TYPE_TIME}});
}

// Parses sheet 0 with row 1 as header at degree 1, 0 (the processor count) and 4; every degree
// must give the same written values.
void ParseBothDegrees(const std::string& path) {
  int64_t wb = Open(path);
  Specs specs = WrittenSpecs();
  for (int32_t degree : {1, 0, 4}) {
    SCOPED_TRACE(degree);
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(wb, 0, specs.data(), specs.size(), 1, degree, &table), XL_OK) << LastError();
    ExpectWrittenValues(table);
    xl_free_table(&table);
  }
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(TypedParseInterop, OpenpyxlXlsxGivesTheWrittenValues) {
  TempDir dir;
  std::string path = dir / "t.xlsx";
  // RunPython passes the path as sys.argv[1]; a failing script leaves its error output in
  // stderr.txt.
  ASSERT_EQ(RunPython(dir, std::string(kRowsPy) + R"(
import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(HEADER)
for row in ROWS: ws.append(row)
wb.save(sys.argv[1])
)", path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  ParseBothDegrees(path);
}

TEST(TypedParseInterop, XlwtXlsGivesTheWrittenValues) {
  TempDir dir;
  std::string path = dir / "t.xls";
  // xls keeps dates as numbers, so the number formats are what mark them as dates; a None is
  // skipped, leaving the cell empty so the quantity reads as null.
  ASSERT_EQ(RunPython(dir, std::string(kRowsPy) + R"(
import sys, xlwt
wb = xlwt.Workbook(); ws = wb.add_sheet("Data")
date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
stamp = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss")
for c, h in enumerate(HEADER): ws.write(0, c, h)
for r, row in enumerate(ROWS, 1):
    for c, v in enumerate(row):
        if v is None: continue
        if isinstance(v, d.datetime): ws.write(r, c, v, stamp)
        elif isinstance(v, d.date): ws.write(r, c, v, date)
        else: ws.write(r, c, v)
wb.save(sys.argv[1])
)", path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  ParseBothDegrees(path);
}

// xlwt's sheet of 3,000 rows with the cell records of each two rows
// interleaved and row 7's C cell written over row 6's A cell: one table row
// per sheet row, the same at every degree.
TEST(TypedParseInterop, InterleavedXlsRowsGiveOneTableRowEach) {
  // The fixture directory comes back empty when xlwt could not write the sheet.
  if (!tabrix::test_support::HaveDebianPython()) GTEST_SKIP() << "needs /usr/bin/python3";
  ASSERT_FALSE(tabrix::test_support::Fixtures().empty()) << "xlwt failed";
  int64_t wb = Open((tabrix::test_support::Fixtures() / "interleaved.xls").string());
  // Columns are taken by index and the parse below passes header_row 0, so sheet row 0 is the
  // first data row.
  Specs specs({{{}, 0, XL_TYPE_FLOAT64}, {{}, 1, XL_TYPE_STRING}, {{}, 2, XL_TYPE_FLOAT64, true}});
  std::vector<double> a(3000), c(3000);
  std::vector<std::string> b(3000);
  for (int r = 0; r < 3000; ++r) {
    // Row 7's C value, 7/8, lands in row 6's A cell, and row 7's C cell then reads as a null
    // stored as 0.
    a[r] = r == 6 ? 7 / 8.0 : r;
    b[r] = "text " + std::to_string(r) + " \xC3\xA9";
    c[r] = r == 7 ? 0 : r / 8.0;
  }
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE(degree);
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(wb, 0, specs.data(), specs.size(), 0, degree, &table), XL_OK) << LastError();
    ASSERT_EQ(table.row_count, 3000);
    EXPECT_EQ(Values<double>(table.columns[0]), a);
    EXPECT_EQ(Strings(table.columns[1]), b);
    EXPECT_EQ(Values<double>(table.columns[2]), c);
    for (int r = 0; r < 3000; ++r) ASSERT_EQ(IsNull(table.columns[2], r), r == 7) << r;
    xl_free_table(&table);
  }
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(TypedParseInterop, SheetJsXlsbGivesTheWrittenValues) {
  const std::string modules = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules";
  if (!HaveCommand("node") || !std::filesystem::exists(modules + "/xlsx")) GTEST_SKIP() << "SheetJS not installed";
  TempDir dir;
  std::string path = dir / "t.xlsb";
  // Serials are written as numbers so no zone enters the writer's date handling.
  std::string script = R"(
const XLSX = require(process.argv[2] + "/xlsx");
const serial = (y, m, d, h = 0, mi = 0, s = 0) =>
  (Date.UTC(y, m - 1, d, h, mi, s) - Date.UTC(1899, 11, 30)) / 86400000;
const D = (v) => ({ t: "n", v, z: "yyyy-mm-dd" });
const T = (v) => ({ t: "n", v, z: "yyyy-mm-dd hh:mm:ss" });
const rows = [["name", "qty", "price", "ok", "day", "ts", "at"],
  ["alpha", 1, 1.5, true, D(serial(2024, 2, 29)), T(serial(2024, 2, 29, 13)), 0.5],
  ["b\u00e9ta", -42, -0.25, false, D(serial(1999, 12, 31)), T(serial(1970, 1, 1, 0, 0, 1)), 0.75],
  ["gamma", null, 1e10, true, D(serial(1900, 3, 1)), T(serial(2000, 1, 1, 12, 30)), 0.25],
  ["\u03b4\u03ad\u03bb\u03c4\u03b1", 123456789012, 3.0, false, D(serial(2038, 1, 19)), T(serial(2038, 1, 19, 3, 14, 7)), 0.0],
  ["e", 0, -1e-3, true, D(serial(1970, 1, 1)), T(serial(1969, 12, 31, 23, 59, 59)), 0.99999999999999]];
const ws = XLSX.utils.aoa_to_sheet(rows);
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, ws, "Data");
XLSX.writeFile(wb, process.argv[3], { bookType: "xlsb", bookSST: true });
)";
  tabrix::test::WriteFileBytes(dir / "w.js", script);
  std::string cmd = "node " + (dir / "w.js") + " " + modules + " " + path + " 2> " + (dir / "err.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << tabrix::test::ReadText(dir / "err.txt");
  ParseBothDegrees(path);
}

// A small sheet: header then five data rows, the fourth value of "n" not an integer.
std::string MakeSmallXlsx(const TempDir& dir) {
  // Besides the data sheet, adds a sheet "Empty" holding only the header row, which the argument
  // test parses as sheet 1.
  std::string path = dir / "small.xlsx";
  EXPECT_EQ(RunPython(dir, R"(
import sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(["n", "s"])
for v in [1, 2, 3, "four", 5]: ws.append([v, "r%s" % v])
empty = wb.create_sheet("Empty"); empty.append(["n", "s"])
wb.save(sys.argv[1])
)", path), 0);
  return path;
}

TEST(TypedReader, HandsOutBoundedBatchesThenEndsForGood) {
  TempDir dir;
  int64_t wb = Open(MakeSmallXlsx(dir));
  Specs specs({{{"s"}, 0, XL_TYPE_STRING}, {{"n"}, 0, XL_TYPE_INT64, true}});
  int64_t reader = 0;
  // max_rows 2 with header_row 1: the five data rows come out as batches of 2, 2 and 1.
  ASSERT_EQ(xl_typed_reader_open(wb, 0, specs.data(), specs.size(), 1, 2, &reader), XL_OK) << LastError();
  // The reader keeps its workbook alive.
  ASSERT_EQ(xl_close(wb), XL_OK);
  std::vector<std::string> all;
  std::vector<int64_t> sizes;
  // Each batch is kept by value and owns its buffers until xl_free_table, even after the reader is
  // closed.
  std::vector<xl_table> batches;
  for (;;) {
    xl_table t{};
    int32_t status = xl_typed_reader_next(reader, &t);
    if (status == XL_END) {
      EXPECT_EQ(t.columns, nullptr);
      break;
    }
    ASSERT_EQ(status, XL_OK) << LastError();
    sizes.push_back(t.row_count);
    for (const std::string& s : Strings(t.columns[0])) all.push_back(s);
    batches.push_back(t);
  }
  EXPECT_EQ(sizes, (std::vector<int64_t>{2, 2, 1}));
  EXPECT_EQ(all, (std::vector<std::string>{"r1", "r2", "r3", "rfour", "r5"}));
  // The fourth row's null sits in the second batch's second row.
  EXPECT_TRUE(IsNull(batches[1].columns[1], 1));
  // The first batch holds rows 1 and 2, both integers, so it carries no bitmap.
  EXPECT_EQ(batches[0].columns[1].validity, nullptr);
  xl_table t{};
  EXPECT_EQ(xl_typed_reader_next(reader, &t), XL_END);
  EXPECT_EQ(xl_typed_reader_next(reader, &t), XL_END);
  xl_typed_reader_close(reader);
  xl_typed_reader_close(reader);  // closing twice does nothing
  // Batches outlive their reader.
  EXPECT_EQ(Values<int64_t>(batches[2].columns[1]), (std::vector<int64_t>{5}));
  for (xl_table& b : batches) xl_free_table(&b);
  // After close the id no longer names a live reader, so next fails with XL_E_HANDLE and a fixed
  // message.
  EXPECT_EQ(xl_typed_reader_next(reader, &t), XL_E_HANDLE);
  EXPECT_EQ(LastError(), "the typed reader id is not a live reader.");
}

TEST(TypedReader, RepeatsAFailureAndClosesAfterIt) {
  TempDir dir;
  int64_t wb = Open(MakeSmallXlsx(dir));
  Specs specs({{{"n"}, 0, XL_TYPE_INT64, false}});
  int64_t reader = 0;
  // max_rows 3: the first batch holds rows 1 to 3; the second would contain "four" in a
  // non-nullable INT64 column.
  ASSERT_EQ(xl_typed_reader_open(wb, 0, specs.data(), specs.size(), 1, 3, &reader), XL_OK) << LastError();
  xl_table t{};
  ASSERT_EQ(xl_typed_reader_next(reader, &t), XL_OK);
  EXPECT_EQ(t.row_count, 3);
  xl_free_table(&t);
  const std::string want = "column 0 (\"n\") has a value that failed to convert and is not nullable.";
  // The failed batch is not skipped: each later next repeats the same failure and message, with no
  // columns handed out.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(xl_typed_reader_next(reader, &t), XL_E_FAILED);
    EXPECT_EQ(LastError(), want);
    EXPECT_EQ(t.columns, nullptr);
  }
  xl_typed_reader_close(reader);
  // A workbook handle is not a reader, and stays open.
  EXPECT_EQ(xl_typed_reader_next(wb, &t), XL_E_HANDLE);
  EXPECT_EQ(LastError(), "the typed reader id is not a live reader.");
  // Closing a reader with a workbook id leaves the workbook open, as the sheet count and close
  // that follow show.
  xl_typed_reader_close(wb);
  int32_t count = 0;
  EXPECT_EQ(xl_sheet_count(wb, &count), XL_OK);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(TypedParse, ReportsArgumentAndConversionFailures) {
  TempDir dir;
  int64_t wb = Open(MakeSmallXlsx(dir));
  Specs ints({{{"n"}, 0, XL_TYPE_INT64, false}});
  Specs bad_type({{{}, 0, 9, false}});
  Specs bad_index({{{}, -2, XL_TYPE_INT64, false}});
  xl_table t{};
  struct Case {
    const char* name;
    int64_t workbook;
    int32_t sheet;
    const Specs* specs;
    int32_t header_row;
    int32_t degree;
    int32_t status;
    std::string message;
  };
  // Where two faults meet, order matters: a negative degree is reported before the unknown type in
  // bad_type. A zero workbook id gives XL_E_HANDLE with an empty message, and header_row 9 lies
  // past the six rows of sheet 0.
  const std::vector<Case> cases = {
      {"conversion", wb, 0, &ints, 1, 1, XL_E_FAILED,
       "column 0 (\"n\") has a value that failed to convert and is not nullable."},
      {"negative degree wins over bad specs", wb, 0, &bad_type, -1, -1, XL_E_ARGUMENT,
       "degree_of_parallelism must be 0 (processor count) or positive; got -1."},
      {"header past the end", wb, 0, &ints, 9, 1, XL_E_ARGUMENT,
       "sheet has fewer than 9 row(s); cannot resolve header_row; got 9."},
      {"negative sheet", wb, -1, &ints, 1, 1, XL_E_ARGUMENT, "sheet must be a zero-based index; got -1."},
      {"unknown type", wb, 0, &bad_type, 0, 1, XL_E_ARGUMENT, "column spec has unknown type 9."},
      {"negative index", wb, 0, &bad_index, 0, 1, XL_E_ARGUMENT,
       "a column spec with no name must have a non-negative index; got -2."},
      {"not a workbook", 0, 0, &ints, 1, 1, XL_E_HANDLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Poisons row_count so the checks below show that a failing call resets the output table.
    t.row_count = 77;
    EXPECT_EQ(xl_parse_typed(c.workbook, c.sheet, c.specs->data(), c.specs->size(), c.header_row, c.degree, &t),
              c.status);
    EXPECT_EQ(LastError(), c.message);
    EXPECT_EQ(t.row_count, 0);
    EXPECT_EQ(t.columns, nullptr);
  }
  // A spec count of 0 and a null output table are argument errors too.
  EXPECT_EQ(xl_parse_typed(wb, 0, ints.data(), 0, 1, 1, &t), XL_E_ARGUMENT);
  EXPECT_EQ(xl_parse_typed(wb, 0, ints.data(), 1, 1, 1, nullptr), XL_E_ARGUMENT);
  int64_t reader = 5;
  EXPECT_EQ(xl_typed_reader_open(wb, 0, ints.data(), 1, 1, -1, &reader), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "max_rows must be 0 (unbounded) or positive; got -1.");
  EXPECT_EQ(reader, 0);

  // A header and no data rows: one empty column per spec.
  Specs both({{{"n"}, 0, XL_TYPE_INT64}, {{"s"}, 0, XL_TYPE_STRING}});
  // Sheet 1 holds only the header: zero rows, yet the INT64 column still has a values buffer and
  // the string column a single offset 0 with no data bytes.
  ASSERT_EQ(xl_parse_typed(wb, 1, both.data(), both.size(), 1, 1, &t), XL_OK) << LastError();
  EXPECT_EQ(t.row_count, 0);
  ASSERT_EQ(t.column_count, 2);
  EXPECT_NE(t.columns[0].values, nullptr);
  EXPECT_EQ(static_cast<const int32_t*>(t.columns[1].values)[0], 0);
  EXPECT_EQ(t.columns[1].data_len, 0);
  xl_free_table(&t);
  // max_rows 0 means unbounded; with no data rows the first next already returns XL_END.
  ASSERT_EQ(xl_typed_reader_open(wb, 1, both.data(), both.size(), 1, 0, &reader), XL_OK);
  EXPECT_EQ(xl_typed_reader_next(reader, &t), XL_END);
  xl_typed_reader_close(reader);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

}  // namespace
