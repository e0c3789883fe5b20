// Misuse a C host makes when it writes from the header alone: each call gives
// the status the header states and a message naming the call, field or file
// at fault, never a generic out-of-range, null-argument or overflow text.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;

std::string CryptoPath(const char* name) { return std::string(TABRIX_TEST_DATA) + "/crypto/" + name; }

// A one-sheet workbook of the format, in memory.
std::vector<uint8_t> Workbook(int32_t format) {
  // EXPECT rather than ASSERT is used because ASSERT cannot return a value, so a failed step still
  // returns a vector, possibly empty.
  int64_t w = 0;
  EXPECT_EQ(xl_open_write_handle_to_memory(format, nullptr, &w), XL_OK);
  EXPECT_EQ(xl_start_sheet(w, "S", 1), XL_OK);
  EXPECT_EQ(xl_start_row(w), XL_OK);
  EXPECT_EQ(xl_write_int64(w, 1), XL_OK);
  xl_buffer buffer{};
  EXPECT_EQ(xl_write_handle_bytes(w, &buffer), XL_OK) << LastError();
  // The bytes are copied out so the vector outlives xl_free_buffer on the next line.
  std::vector<uint8_t> bytes(buffer.data, buffer.data + buffer.len);
  xl_free_buffer(&buffer);
  EXPECT_EQ(xl_close_write_handle(w), XL_OK);
  return bytes;
}

// Only the status is kept: on success the handle is closed at once, so no case leaves a workbook
// open.
int32_t OpenFile(const std::string& path, int32_t format, const xl_open_options* options = nullptr) {
  int64_t wb = 0;
  int32_t status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), format, options, &wb);
  if (status == XL_OK) xl_close(wb);
  return status;
}

int32_t OpenMemory(const std::vector<uint8_t>& bytes, int32_t format, const xl_open_options* options = nullptr) {
  int64_t wb = 0;
  int32_t status = xl_open_memory(bytes.data(), static_cast<int32_t>(bytes.size()), format, options, &wb);
  if (status == XL_OK) xl_close(wb);
  return status;
}

// These callbacks only fill csv_aggregation's slots: Seed hands back a null state and each one
// returns 0.
int32_t Seed(void** out_state, void*) {
  *out_state = nullptr;
  return 0;
}
int32_t Accumulate(void*, const xl_row_view*, void*) { return 0; }
int32_t Combine(void*, void*, void*) { return 0; }
void FreeState(void*, void*) {}

// Each case starts from a planted last error, makes one misuse and checks both the returned status
// and the exact last-error text; two further blocks check a failing spill write and that failed
// cell writes leave no cell behind.
TEST(MisuseMessages, EachMisuseGivesItsStatusAndAnActionableMessage) {
  tabrix::test::TempDir dir;
  const std::vector<uint8_t> xlsx = Workbook(XL_FORMAT_XLSX);
  const std::vector<uint8_t> xlsb = Workbook(XL_FORMAT_XLSB);
  const std::vector<uint8_t> xls = Workbook(XL_FORMAT_XLS);
  // The XLS bytes go to disk so that one case can open an OLE file by path as well as from memory.
  const std::string xls_path = dir / "book.xls";
  {
    FILE* f = std::fopen(xls_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(xls.data(), 1, xls.size(), f);
    std::fclose(f);
  }
  // This workbook has one sheet, so the cursor case asking for sheet 5 is out of range.
  int64_t workbook = 0;
  ASSERT_EQ(xl_open_memory(xlsx.data(), static_cast<int32_t>(xlsx.size()), XL_FORMAT_AUTO, nullptr, &workbook),
            XL_OK);
  // The writer is left inside an open row, so the time, timestamp and date cases get as far as
  // checking their values.
  int64_t writer = 0;
  ASSERT_EQ(xl_open_write_handle_to_memory(XL_FORMAT_XLSX, nullptr, &writer), XL_OK);
  ASSERT_EQ(xl_start_sheet(writer, "S", 1), XL_OK);
  ASSERT_EQ(xl_start_row(writer), XL_OK);

  // csv_quote stays 0 and therefore takes the default quote '"', which is the same byte as the
  // delimiter.
  xl_open_options same_bytes{};
  same_bytes.struct_size = sizeof same_bytes;
  same_bytes.csv_delimiter = '"';
  csv_parallel_options parallel_same{};
  parallel_same.struct_size = sizeof parallel_same;
  // Here both bytes are set explicitly, to the same value.
  parallel_same.delimiter = '\'';
  parallel_same.quote = '\'';
  csv_aggregation aggregation{sizeof(csv_aggregation), 0, Seed, Accumulate, Combine, FreeState, nullptr};
  const char* csv = "a,b\n";

  const char* name = "x";
  int32_t name_len = 1;
  // The third field, the name count, is -1.
  xl_column_spec bad_spec{&name, &name_len, -1, 0, XL_TYPE_INT64, 0};
  int64_t value = 1;
  xl_column column{XL_TYPE_INT64, 0, 1, &value, nullptr, nullptr, 0};
  xl_table table{1, 0, 1, &column};
  xl_buffer out{};

  // This folder is never created, so opening a writer inside it fails, and the message names both
  // the file and the folder.
  const std::string missing_folder = dir / "no-such-folder";
  const std::string in_missing_folder = missing_folder + "/out.xlsx";
  const char* const kRange = " must lie in ";

  // name labels the trace, call makes the misuse, and status and message are the exact results
  // expected.
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t status;
    std::string message;
  };
  // The date cases show the range check running before the epoch check: -25'569 lies inside
  // -719162..2932896, so it gets the epoch message, not the range one.
  const std::vector<Case> cases = {
      {"time past the tick range", [&] { return xl_write_time(writer, INT64_MIN); }, XL_E_FAILED,
       std::string("xl_write_time's microseconds") + kRange +
           "-922337203685477580..922337203685477580; got -9223372036854775808."},
      {"timestamp past the tick range", [&] { return xl_write_timestamp(writer, INT64_MIN); }, XL_E_FAILED,
       std::string("xl_write_timestamp's microseconds") + kRange +
           "-62135596800000000..253402300799999999 (0001-01-01..9999-12-31); got -9223372036854775808."},
      {"date past year 9999", [&] { return xl_write_date(writer, INT32_MAX); }, XL_E_FAILED,
       std::string("xl_write_date's days") + kRange + "-719162..2932896 (0001-01-01..9999-12-31); got 2147483647."},
      {"date before the epoch", [&] { return xl_write_date(writer, -25'569); }, XL_E_FAILED,
       "Dates before the workbook epoch cannot be written to Excel."},
      {"sheet name NULL", [&] { return xl_start_sheet(writer, nullptr, 1); }, XL_E_ARGUMENT,
       "xl_start_sheet's name is NULL; got name_len 1."},
      {"cursor on a sheet past the last",
       [&] {
         // The cursor is local because the call is expected to fail before it hands one out.
         int64_t cursor = 0;
         return xl_rows_open(workbook, 5, &cursor);
       },
       XL_E_FAILED, "sheet must be less than the sheet count, 1; got 5."},
      {"encrypted package without a password",
       [&] { return OpenFile(CryptoPath("agile.xlsx"), XL_FORMAT_AUTO); }, XL_E_PASSWORD_REQUIRED,
       "This workbook is encrypted. Supply xl_open_options.password to open it."},
      {"encrypted package opened as XLSX by path", [&] { return OpenFile(CryptoPath("agile.xlsx"), XL_FORMAT_XLSX); },
       XL_E_FAILED,
       "The file is a password-protected package (an OLE compound file holding EncryptionInfo and "
       "EncryptedPackage), not a ZIP package; set xl_open_options.password to open it."},
      {"XLS opened as XLSB by path", [&] { return OpenFile(xls_path, XL_FORMAT_XLSB); }, XL_E_FAILED,
       "The file is an OLE compound file, such as an XLS workbook, not a ZIP package; open it with XL_FORMAT_XLS "
       "or XL_FORMAT_AUTO."},
      {"XLS opened as XLSX from memory", [&] { return OpenMemory(xls, XL_FORMAT_XLSX); }, XL_E_FAILED,
       "The file is an OLE compound file, such as an XLS workbook, not a ZIP package; open it with XL_FORMAT_XLS "
       "or XL_FORMAT_AUTO."},
      {"XLSX opened as XLSB", [&] { return OpenMemory(xlsx, XL_FORMAT_XLSB); }, XL_E_FAILED,
       "The package holds xl/workbook.xml and no xl/workbook.bin, so it is an XLSX workbook, not an XLSB one; "
       "open it with XL_FORMAT_XLSX or XL_FORMAT_AUTO."},
      {"XLSB opened as XLSX", [&] { return OpenMemory(xlsb, XL_FORMAT_XLSX); }, XL_E_FAILED,
       "The package holds xl/workbook.bin and no xl/workbook.xml, so it is an XLSB workbook, not an XLSX one; "
       "open it with XL_FORMAT_XLSB or XL_FORMAT_AUTO."},
      {"write into a missing folder",
       [&] {
         int64_t w = 0;
         return xl_open_write_handle(in_missing_folder.data(), static_cast<int32_t>(in_missing_folder.size()),
                                     XL_FORMAT_XLSX, nullptr, &w);
       },
       XL_E_FAILED,
       "Could not create file '" + in_missing_folder + "': the folder '" + missing_folder + "' does not exist."},
      {"CSV path opened with XL_FORMAT_AUTO",
       [&] {
         const std::string path = dir / "plain.csv";
         FILE* f = std::fopen(path.c_str(), "wb");
         std::fputs(csv, f);
         std::fclose(f);
         return OpenFile(path, XL_FORMAT_AUTO);
       },
       XL_E_FAILED,
       "Unrecognized file format; expected an XLSX/XLSB (ZIP) or XLS (OLE2) workbook. A CSV file opens with "
       "XL_FORMAT_CSV."},
      {"CSV opened with the delimiter equal to the quote",
       [&] {
         int64_t wb = 0;
         return xl_open_memory(reinterpret_cast<const uint8_t*>(csv), 4, XL_FORMAT_CSV, &same_bytes, &wb);
       },
       XL_E_FAILED, "Delimiter and Quote must be different bytes."},
      {"CSV aggregated with the delimiter equal to the quote",
       [&] {
         void* state = nullptr;
         return xl_csv_aggregate_memory(reinterpret_cast<const uint8_t*>(csv), 4, &aggregation, &parallel_same,
                                        &state);
       },
       XL_E_FAILED, "Delimiter and Quote must be different bytes."},
      // The header documents this -4 as silent: the planted text stays.
      {"typed write with a spec of name_count -1",
       [&] { return xl_write_typed_to_memory(XL_FORMAT_CSV, &bad_spec, &table, nullptr, &out); }, XL_E_ARGUMENT,
       tabrix::test::kPlantedError},
  };
  // The planted text is restored before every case, so a case whose call sets no message leaves
  // that text behind, which is what the last case expects. Every other case must overwrite it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tabrix::test::PlantError();
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(LastError(), c.message);
  }

  xl_close_write_handle(writer);
  xl_close(workbook);

  // An XLS spill that cannot be written names the temporary file's folder.
  // A file size limit stands in for a full disk: it fails the same write.
  {
    // TMPDIR is saved, including whether it was set at all, so it can be restored or unset exactly
    // as it was.
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of ending
    // the process.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // This caps every file the process writes at 1 << 20 bytes, 1 MiB.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int64_t w = 0;
    ASSERT_EQ(xl_open_write_handle_to_memory(XL_FORMAT_XLS, nullptr, &w), XL_OK);
    ASSERT_EQ(xl_start_sheet(w, "S", 1), XL_OK);
    int32_t status = XL_OK;
    // The loop writes up to 60,000 rows of 8 doubles, 480,000 values in all, and stops at the
    // first status that is not XL_OK.
    for (int32_t r = 0; r < 60'000 && status == XL_OK; ++r) {
      status = xl_start_row(w);
      for (int32_t c = 0; c < 8 && status == XL_OK; ++c) status = xl_write_float64(w, r * 8 + c + 0.123456789);
      if (status == XL_OK) status = xl_end_row(w);
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    if (old_tmpdir != nullptr) {
      ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(status, XL_E_FAILED);
    EXPECT_EQ(LastError(), "Could not write the temporary file in '" + dir.path().string() +
                               "' (TMPDIR): File too large.");
    xl_close_write_handle(w);
  }

  // A failed cell write leaves the column where it was, in every format.
  static const std::string long_text(40'000, 'a');
  // In each format, failed writes must not move to the next column. After them a single int64 7
  // must land in column 0 as the row's only cell.
  for (int32_t format : {XL_FORMAT_CSV, XL_FORMAT_XLSX, XL_FORMAT_XLSB, XL_FORMAT_XLS}) {
    SCOPED_TRACE(format);
    int64_t w = 0;
    ASSERT_EQ(xl_open_write_handle_to_memory(format, nullptr, &w), XL_OK);
    ASSERT_EQ(xl_start_sheet(w, "S", 1), XL_OK);
    ASSERT_EQ(xl_start_row(w), XL_OK);
    // INT32_MIN days fails in every format. The NaN, the pre-epoch date and the 40,000-byte text
    // are expected to fail only outside CSV, so CSV skips them.
    EXPECT_EQ(xl_write_date(w, INT32_MIN), XL_E_FAILED);
    if (format != XL_FORMAT_CSV) {
      EXPECT_EQ(xl_write_float64(w, std::numeric_limits<double>::quiet_NaN()), XL_E_FAILED);
      EXPECT_EQ(xl_write_date(w, -25'569), XL_E_FAILED);
      EXPECT_EQ(xl_write_string(w, long_text.data(), static_cast<int32_t>(long_text.size())), XL_E_FAILED);
    }
    ASSERT_EQ(xl_write_int64(w, 7), XL_OK);
    xl_buffer written{};
    // The bytes are taken while the row is still open, with no xl_end_row, and the reread must
    // still find the row.
    ASSERT_EQ(xl_write_handle_bytes(w, &written), XL_OK);
    int64_t reread = 0;
    // The bytes are reread in the same format they were written in, not with XL_FORMAT_AUTO.
    ASSERT_EQ(xl_open_memory(written.data, static_cast<int32_t>(written.len), format, nullptr, &reread), XL_OK);
    int64_t cursor = 0;
    ASSERT_EQ(xl_rows_open(reread, 0, &cursor), XL_OK);
    xl_row_view row{};
    ASSERT_EQ(xl_rows_next_view(cursor, &row), XL_OK);
    ASSERT_EQ(row.cell_count, 1);
    EXPECT_EQ(row.cells[0].column, 0);
    EXPECT_STREQ(row.cells[0].text, "7");
    // Each handle is released, and the buffer freed, on every round of the loop.
    xl_rows_close(cursor);
    xl_close(reread);
    xl_free_buffer(&written);
    xl_close_write_handle(w);
  }
}

}  // namespace
