// Dates, times and timestamps written through writer handles, judged by what
// openpyxl, xlrd and our own schema inference make of them, and a handle whose
// output fails part-way.
#include <gtest/gtest.h>

#include <string>

#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
using tabrix::test::RunPython;
using tabrix::test::TempDir;

// Writes a string cell using its explicit byte length, so no NUL terminator is needed.
int32_t Str(int64_t w, std::string_view s) { return xl_write_string(w, s.data(), static_cast<int32_t>(s.size())); }

constexpr int64_t kMicrosPerDay = 86'400'000'000;
// kDay counts days since 1970-01-01, and a timestamp is kDay * kMicrosPerDay plus the microseconds
// into that day.
constexpr int32_t kDay = 19'797;  // 2024-03-15

// A timestamp column, a time column, a date column and a timestamp column
// whose values all fall on midnight.
std::string TemporalWorkbook(int32_t format) {
  int64_t w = 0;
  EXPECT_EQ(xl_open_write_handle_to_memory(format, nullptr, &w), XL_OK) << LastError();
  EXPECT_EQ(xl_start_sheet(w, "T", 1), XL_OK);
  EXPECT_EQ(xl_start_row(w), XL_OK);
  for (const char* name : {"when", "clock", "day", "midnight"}) EXPECT_EQ(Str(w, name), XL_OK);
  EXPECT_EQ(xl_end_row(w), XL_OK);
  for (int64_t r = 0; r < 3; ++r) {
    EXPECT_EQ(xl_start_row(w), XL_OK);
    // 45,296 seconds is 12:34:56, so row 0 is 2024-03-15 12:34:56. Each row adds one day and r
    // microseconds.
    EXPECT_EQ(xl_write_timestamp(w, (kDay + r) * kMicrosPerDay + 45'296'000'000 + r), XL_OK) << LastError();
    // 43,200 seconds is noon, and row r adds r whole seconds.
    EXPECT_EQ(xl_write_time(w, 43'200'000'000 + r * 1'000'000), XL_OK) << LastError();
    EXPECT_EQ(xl_write_date(w, kDay + static_cast<int32_t>(r)), XL_OK);
    // Whole-day values in a timestamp column are what later infer as DATE.
    EXPECT_EQ(xl_write_timestamp(w, (kDay + r) * kMicrosPerDay), XL_OK);
    EXPECT_EQ(xl_end_row(w), XL_OK);
  }
  xl_buffer buffer{};
  EXPECT_EQ(xl_write_handle_bytes(w, &buffer), XL_OK) << LastError();
  // The bytes are copied out before the buffer is freed and the handle is closed.
  std::string bytes(reinterpret_cast<const char*>(buffer.data), static_cast<size_t>(buffer.len));
  xl_free_buffer(&buffer);
  EXPECT_EQ(xl_close_write_handle(w), XL_OK);
  return bytes;
}

// Three data rows and two timestamp columns must still share one format entry per format code, so
// each code is counted exactly once in styles.xml.
TEST(WriteHandleTemporal, OpenpyxlReadsDateTimesAndTimesWithOneStyleEach) {
  TempDir dir;
  std::string path = dir / "t.xlsx";
  tabrix::test::WriteFileBytes(path, TemporalWorkbook(XL_FORMAT_XLSX));
  const std::string script = R"(import sys, zipfile, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])['T']
for c in ws[2]:
    print(type(c.value).__name__, c.number_format, c.value)
styles = zipfile.ZipFile(sys.argv[1]).read('xl/styles.xml').decode()
print(styles.count('formatCode="hh:mm:ss"'), styles.count('formatCode="yyyy-mm-dd hh:mm:ss"'))
)";
  ASSERT_EQ(RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  // openpyxl names the date cell's format mm-dd-yy, while both timestamp columns read back as
  // datetime.
  EXPECT_EQ(tabrix::test::ReadText(dir / "stdout.txt"),
            "datetime yyyy-mm-dd hh:mm:ss 2024-03-15 12:34:56\n"
            "time hh:mm:ss 12:00:00\n"
            "datetime mm-dd-yy 2024-03-15 00:00:00\n"
            "datetime yyyy-mm-dd hh:mm:ss 2024-03-15 00:00:00\n"
            "1 1\n");
}

TEST(WriteHandleTemporal, XlrdReadsDateTimesAndTimesWithOneFormatEach) {
  TempDir dir;
  std::string path = dir / "t.xls";
  tabrix::test::WriteFileBytes(path, TemporalWorkbook(XL_FORMAT_XLS));
  const std::string script = R"(import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sheet = book.sheet_by_index(0)
for c in sheet.row(1):
    fmt = book.format_map[book.xf_list[c.xf_index].format_key].format_str
    print(c.ctype == xlrd.XL_CELL_DATE, fmt, xlrd.xldate_as_tuple(c.value, book.datemode))
texts = [f.format_str for f in book.format_map.values()]
print(texts.count('hh:mm:ss'), texts.count('yyyy-mm-dd hh:mm:ss'))
)";
  ASSERT_EQ(RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  const std::string out = tabrix::test::ReadText(dir / "stdout.txt");
  // The date cell's built-in format is the reader's to name.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "True yyyy-mm-dd hh:mm:ss (2024, 3, 15, 12, 34, 56)\n") << out;
  // xlrd turns a time-only value into a tuple with zero year, month and day.
  EXPECT_NE(out.find("\nTrue hh:mm:ss (0, 0, 0, 12, 0, 0)\nTrue "), std::string::npos) << out;
  EXPECT_NE(out.find("\nTrue yyyy-mm-dd hh:mm:ss (2024, 3, 15, 0, 0, 0)\n1 1\n"), std::string::npos) << out;
}

void ExpectTimestampSchema(const std::string& bytes) {
  int64_t workbook = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                           XL_FORMAT_AUTO, nullptr, &workbook),
            XL_OK)
      << LastError();
  xl_schema schema{};
  // Three data rows fall well within the 100 rows sampled. Column 1, the time column, has no type
  // asserted here.
  ASSERT_EQ(xl_infer_schema(workbook, 0, 1, 100, 0, &schema), XL_OK) << LastError();
  ASSERT_EQ(schema.count, 4);
  EXPECT_EQ(schema.columns[0].type, XL_TYPE_TIMESTAMP);
  EXPECT_EQ(schema.columns[2].type, XL_TYPE_DATE);
  EXPECT_EQ(schema.columns[3].type, XL_TYPE_DATE);

  // The inferred schema parses the times of day back.
  xl_table table{};
  // Only the first inferred spec is passed, so only the timestamp column is parsed.
  ASSERT_EQ(xl_parse_typed(workbook, 0, schema.columns, 1, 1, 1, &table), XL_OK) << LastError();
  ASSERT_EQ(table.row_count, 3);
  // Row 1 was written with an extra microsecond, and that microsecond is not expected back.
  EXPECT_EQ(static_cast<const int64_t*>(table.columns[0].values)[1],
            (kDay + 1) * kMicrosPerDay + 45'296'000'000);
  xl_free_table(&table);
  xl_free_schema(&schema);
  xl_close(workbook);
}

// A date-styled column with a time of day is a timestamp column; whole-day
// serials stay dates, whatever their format says.
TEST(WriteHandleTemporal, SchemaInferenceTypesDateTimesAsTimestamps) {
  for (int32_t format : {XL_FORMAT_XLSX, XL_FORMAT_XLSB, XL_FORMAT_XLS}) {
    SCOPED_TRACE(format);
    ExpectTimestampSchema(TemporalWorkbook(format));
  }
}

// After the output fails, every call on the handle reports that failure,
// not the disposed writer it left behind.
TEST(WriteHandleTemporal, FullOutputReportsItsCauseFromEveryLaterCall) {
  // Every write to /dev/full fails with ENOSPC, so the handle opens fine and fails only once
  // output actually reaches the file.
  const std::string full = "/dev/full";
  const std::string cause = "Could not write file: No space left on device.";
  for (int32_t format : {XL_FORMAT_CSV, XL_FORMAT_XLSX, XL_FORMAT_XLSB}) {
    SCOPED_TRACE(format);
    int64_t w = 0;
    ASSERT_EQ(xl_open_write_handle(full.data(), static_cast<int32_t>(full.size()), format, nullptr, &w), XL_OK)
        << LastError();
    ASSERT_EQ(xl_start_sheet(w, "S", 1), XL_OK);
    // Numbers that do not repeat, so even compressed output soon spills.
    int32_t status = XL_OK;
    // This is xorshift64 with shifts 13, 7 and 17. Shifting right by one keeps each value
    // non-negative as an int64.
    uint64_t x = 88172645463325252ull;
    // The loop stops at the first non-OK status, and it is capped at a million rows of eight
    // cells.
    for (int32_t r = 0; r < 1'000'000 && status == XL_OK; ++r) {
      status = xl_start_row(w);
      for (int c = 0; c < 8 && status == XL_OK; ++c) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        status = xl_write_int64(w, static_cast<int64_t>(x >> 1));
      }
      if (status == XL_OK) status = xl_end_row(w);
    }
    // The failure must surface as XL_E_FAILED with the device's message. Every later call,
    // including close, repeats that message.
    ASSERT_EQ(status, XL_E_FAILED);
    EXPECT_EQ(LastError(), cause);
    EXPECT_EQ(xl_write_int64(w, 1), XL_E_FAILED);
    EXPECT_EQ(LastError(), cause);
    EXPECT_EQ(xl_end_row(w), XL_E_FAILED);
    EXPECT_EQ(LastError(), cause);
    EXPECT_EQ(xl_start_row(w), XL_E_FAILED);
    EXPECT_EQ(LastError(), cause);
    EXPECT_EQ(xl_end_sheet(w), XL_E_FAILED);
    EXPECT_EQ(LastError(), cause);
    EXPECT_EQ(xl_close_write_handle(w), XL_E_FAILED);
    EXPECT_EQ(LastError(), cause);
  }
}

}  // namespace
