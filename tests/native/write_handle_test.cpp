// The writer-handle exports, judged by what they return, what they leave as
// the last error, and what an independent reader sees in their output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "native/native_write_options_raw.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
using tabrix::test::PlantError;
using Rows = std::vector<std::vector<std::string>>;

// Passes the view's pointer and its size cast to int32_t, so the text needs no terminating NUL;
// the labels, fields and sheet-name-free strings of every test go through here.
int32_t Str(int64_t w, std::string_view s) { return xl_write_string(w, s.data(), static_cast<int32_t>(s.size())); }

// Owns one writer id for a test scope: id 0 means nothing is owned, and the destructor closes only
// a nonzero id, so a handle already shut by Close is not closed twice.
class Handle {
 public:
  // Opens an in-memory writer; a failed open is recorded with EXPECT rather than ASSERT, so the
  // test goes on with whatever id the call left.
  explicit Handle(int32_t format = XL_FORMAT_CSV, const xl_write_options* options = nullptr) {
    EXPECT_EQ(xl_open_write_handle_to_memory(format, options, &id), XL_OK) << LastError();
  }
  // Opens a writer onto a file, passing the path bytes and their length and no options.
  Handle(const std::string& path, int32_t format) {
    EXPECT_EQ(xl_open_write_handle(path.data(), static_cast<int32_t>(path.size()), format, nullptr, &id), XL_OK)
        << LastError();
  }
  // The close status is dropped here; tests that care about a finish error call Close and check
  // what it returns.
  ~Handle() {
    if (id != 0) xl_close_write_handle(id);
  }
  // The finished bytes, taken through xl_write_handle_bytes.
  std::string Bytes() {
    xl_buffer buffer{};
    EXPECT_EQ(xl_write_handle_bytes(id, &buffer), XL_OK) << LastError();
    // The bytes are copied out before the buffer is freed, so the returned string outlives the
    // library's allocation; a second call finishes nothing new and gives the same bytes.
    std::string bytes(reinterpret_cast<const char*>(buffer.data), static_cast<size_t>(buffer.len));
    // The buffer was handed to the caller, so the caller frees it; ReturnedBuffersBelongToTheHost
    // checks this ownership.
    xl_free_buffer(&buffer);
    return bytes;
  }
  // Closing is where a file writer completes its output, so the status is returned for tests that
  // expect failures; zeroing id keeps the destructor from closing again.
  int32_t Close() {
    int32_t status = xl_close_write_handle(id);
    id = 0;
    return status;
  }
  int64_t id = 0;
};

// Python's csv module reads the file byte for byte (latin-1 maps each byte to
// one character), so delimiters above 0x7F split exactly where a byte-level
// reader would; each field comes back as its raw bytes.
Rows ReadWithPythonCsv(const tabrix::test::TempDir& dir, const std::string& path, uint8_t delimiter,
                       uint8_t quote = '"') {
  // The script writes each row as "R<count>\n" followed by "<length>\n<bytes>" per field, so
  // fields may hold any byte, newlines included; strict=True makes malformed quoting raise and
  // fail the run, and a blank line, which csv yields as an empty list, becomes one empty field,
  // matching a row written with one empty string.
  const std::string script = R"(import csv, sys
path, delim, quote, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(path, encoding='latin-1', newline='') as f, open(out, 'wb') as o:
    for row in csv.reader(f, delimiter=chr(delim), quotechar=chr(quote), strict=True):
        if not row: row = ['']
        o.write(b'R%d\n' % len(row))
        for field in row:
            b = field.encode('latin-1')
            o.write(b'%d\n' % len(b) + b)
)";
  std::string out = dir / "rows.bin";
  // Delimiter and quote travel as decimal numbers and chr turns them back into single characters
  // in the script.
  int rc = tabrix::test::RunPython(dir, script,
                                   path + " " + std::to_string(delimiter) + " " + std::to_string(quote) + " " + out);
  // On failure the message shows the script's error output, read from stderr.txt in the same
  // folder.
  EXPECT_EQ(rc, 0) << tabrix::test::ReadText(dir / "stderr.txt");
  std::string text = tabrix::test::ReadText(out);
  Rows rows;
  size_t pos = 0;
  // Reads the decimal number that runs up to the next newline and moves pos past that newline.
  auto number = [&]() {
    size_t end = text.find('\n', pos);
    size_t value = std::stoul(text.substr(pos, end - pos));
    pos = end + 1;
    return value;
  };
  // Worked example: a row of "a" and an empty field arrives as "R2\n1\na0\n"; count gives 2, the
  // first length 1 takes "a", the second length 0 takes the empty string.
  while (pos < text.size()) {
    ++pos;  // 'R'
    size_t count = number();
    rows.emplace_back();
    for (size_t i = 0; i < count; ++i) {
      size_t length = number();
      // The length prefix, not any delimiter, bounds each field, which is why embedded newlines
      // and quotes come back intact.
      rows.back().push_back(text.substr(pos, length));
      pos += length;
    }
  }
  return rows;
}

// Exact texts the writer leaves as the last error; the tests compare them whole, so any wording
// change in the library must be mirrored here.
constexpr const char* kSheetOpen = "A sheet is already open; call xl_end_sheet before starting another.";
constexpr const char* kRowBeforeSheet = "Cannot start a row before starting a sheet.";
constexpr const char* kRowOpen = "A row is already open; call xl_end_row before starting another.";
constexpr const char* kCellBeforeRow = "Cannot write a cell before starting a row.";
constexpr const char* kEndRowFirst = "Cannot end a row before starting one.";
constexpr const char* kEndSheetFirst = "Cannot end a sheet before starting one.";
constexpr const char* kEndSheetWithRow = "Cannot end a sheet with an open row; call xl_end_row first.";
// Starting a sheet after a finish gets this sheet-specific wording; every other call after a
// finish gets kFinished.
constexpr const char* kFinishedSheet =
    "The workbook was finished by xl_write_handle_bytes; no more sheets can be added.";
constexpr const char* kFinished = "The workbook was finished by xl_write_handle_bytes; nothing more can be written.";

// Declared ahead so the test that drives it can come first.
void RunStateTable(int32_t format);

// The same table is checked for each of the four formats, with the format number attached to any
// failure.
TEST(WriteHandle, StateByOperationTable) {
  for (int32_t format : {XL_FORMAT_CSV, XL_FORMAT_XLSX, XL_FORMAT_XLS, XL_FORMAT_XLSB}) {
    SCOPED_TRACE(format);
    RunStateTable(format);
  }
}

// For every state and operation it builds a fresh writer, drives it into the state, plants a known
// last error, runs the single operation and compares status and message with the table, whose rows
// follow State and whose columns follow the order of ops. For example, end_sheet is refused from
// Idle with kEndSheetFirst but succeeds from SheetOpen, and a null cell is refused outside a row
// just like a value.
void RunStateTable(int32_t format) {
  enum State { Idle, SheetOpen, RowOpen, Finished };
  struct Op {
    const char* name;
    std::function<int32_t(int64_t)> call;
  } ops[] = {
      {"start_sheet", [](int64_t w) { return xl_start_sheet(w, "S", 1); }},
      {"start_row", [](int64_t w) { return xl_start_row(w); }},
      {"write", [](int64_t w) { return xl_write_int64(w, 7); }},
      {"write_null", [](int64_t w) { return xl_write_null(w, 2); }},
      {"end_row", [](int64_t w) { return xl_end_row(w); }},
      {"end_sheet", [](int64_t w) { return xl_end_sheet(w); }},
  };
  // nullptr: succeeds. A finished workbook refuses every call, saying which
  // call finished it.
  const char* expected[4][6] = {
      {nullptr, kRowBeforeSheet, kCellBeforeRow, kCellBeforeRow, kEndRowFirst, kEndSheetFirst},
      {kSheetOpen, nullptr, kCellBeforeRow, kCellBeforeRow, kEndRowFirst, nullptr},
      {kSheetOpen, kRowOpen, nullptr, nullptr, nullptr, kEndSheetWithRow},
      {kFinishedSheet, kFinished, kFinished, kFinished, kFinished, kFinished},
  };
  // States are walked as ints so they can index the table directly.
  for (int state = Idle; state <= Finished; ++state) {
    for (int op = 0; op < 6; ++op) {
      SCOPED_TRACE(std::string("state ") + std::to_string(state) + ", " + ops[op].name);
      // A new writer per pair keeps one operation's effect, accepted or refused, from leaking into
      // the next pair.
      Handle h(format);
      if (state == SheetOpen || state == RowOpen) ASSERT_EQ(xl_start_sheet(h.id, "S", 1), XL_OK);
      if (state == RowOpen) ASSERT_EQ(xl_start_row(h.id), XL_OK);
      // A sheet is started before finishing because an XLSX workbook with no sheet cannot be
      // finished (FailedFinishIsRememberedNotHandedOutAsBytes), and this way every format reaches
      // the finished state.
      if (state == Finished) {
        ASSERT_EQ(xl_start_sheet(h.id, "S", 1), XL_OK);
        h.Bytes();
      }
      // Planting first separates three outcomes: a success that leaves the last error untouched,
      // one that clears it, and a refusal that overwrites it.
      PlantError();
      int32_t status = ops[op].call(h.id);
      if (expected[state][op] == nullptr) {
        EXPECT_EQ(status, XL_OK);
        // Successful state calls leave the planted message in place; only the failure path writes
        // the last error.
        EXPECT_EQ(LastError(), "xl_write_string's value_len is out of range; got -1.") << "never cleared";
      } else {
        // State errors come back as XL_E_FAILED, not the XL_E_ARGUMENT used for bad parameters.
        EXPECT_EQ(status, XL_E_FAILED);
        EXPECT_EQ(LastError(), expected[state][op]);
      }
    }
  }
}

// Each refused call leaves the writer where it was: the failed start_row keeps it idle so
// start_sheet still works, the second start_sheet keeps sheet S open, and the failed end_sheet
// keeps the row open for the next value.
TEST(WriteHandle, RefusedCallsLeaveTheStateAsItWas) {
  Handle h;
  EXPECT_EQ(xl_start_row(h.id), XL_E_FAILED);
  ASSERT_EQ(xl_start_sheet(h.id, "S", 1), XL_OK);
  EXPECT_EQ(xl_start_sheet(h.id, "T", 1), XL_E_FAILED);
  ASSERT_EQ(xl_start_row(h.id), XL_OK);
  EXPECT_EQ(xl_end_sheet(h.id), XL_E_FAILED);
  EXPECT_EQ(xl_write_int64(h.id, 1), XL_OK) << "the row is still open";
  EXPECT_EQ(xl_end_row(h.id), XL_OK);
  // After end_row the writer is back in the sheet, so a second end_row finds no row.
  EXPECT_EQ(xl_end_row(h.id), XL_E_FAILED);
  EXPECT_EQ(LastError(), kEndRowFirst);
  ASSERT_EQ(xl_start_row(h.id), XL_OK);
  // The first row holds the int64 1 and this second row holds "open"; CSV ends each row with CR
  // LF, giving the two lines compared next.
  EXPECT_EQ(Str(h.id, "open"), XL_OK);
  // Finishing ends the open row and sheet.
  EXPECT_EQ(h.Bytes(), "1\r\nopen\r\n");
  EXPECT_EQ(h.Bytes(), "1\r\nopen\r\n") << "a second call gives the same bytes";
}

// The first four calls fail on a null pointer or negative length and return XL_E_ARGUMENT without
// writing a message, so the planted error survives; the table that follows covers the checks that
// do write one.
TEST(WriteHandle, ArgumentChecksAndTheirMessages) {
  PlantError();
  int64_t id = 99;
  // A null path with a nonzero length is refused, and the out id keeps its value 99.
  EXPECT_EQ(xl_open_write_handle(nullptr, 3, XL_FORMAT_CSV, nullptr, &id), XL_E_ARGUMENT);
  EXPECT_EQ(id, 99) << "rejected before the handle is touched";
  EXPECT_EQ(xl_open_write_handle("a", -1, XL_FORMAT_CSV, nullptr, &id), XL_E_ARGUMENT);
  // A null out pointer is refused for both the file and the memory open.
  EXPECT_EQ(xl_open_write_handle("a", 1, XL_FORMAT_CSV, nullptr, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_open_write_handle_to_memory(XL_FORMAT_CSV, nullptr, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "xl_write_string's value_len is out of range; got -1.") << "no message for these";

  // The calls on handle 1 expect the argument message whatever handle 1 is, so these checks come
  // before any handle lookup.
  struct Case {
    std::function<int32_t()> call;
    int32_t status;
    const char* message;
  } cases[] = {
      {[&] { return xl_open_write_handle("a", 0, XL_FORMAT_CSV, nullptr, &id); }, XL_E_ARGUMENT,
       "xl_open_write_handle needs a non-empty path."},
      {[&] { return xl_open_write_handle("a", 1, XL_FORMAT_AUTO, nullptr, &id); }, XL_E_ARGUMENT,
       "xl_open_write_handle needs an explicit format (XLS/XLSX/XLSB/CSV); got format 0."},
      {[&] { return xl_open_write_handle_to_memory(5, nullptr, &id); }, XL_E_ARGUMENT,
       "xl_open_write_handle_to_memory needs an explicit format (XLS/XLSX/XLSB/CSV); got format 5."},
      {[] { return xl_start_sheet(1, nullptr, 3); }, XL_E_ARGUMENT, "xl_start_sheet's name is NULL; got name_len 3."},
      {[] { return xl_start_sheet(1, "x", 131'069); }, XL_E_ARGUMENT,
       "xl_start_sheet's name_len is out of range; got 131069."},
      {[] { return xl_write_string(1, "x", 131'069); }, XL_E_ARGUMENT,
       "xl_write_string's value_len is out of range; got 131069."},
  };
  // id is reset to 99 before each case; a rejected open may either leave it alone or zero it, and
  // both are accepted.
  for (const Case& c : cases) {
    id = 99;
    EXPECT_EQ(c.call(), c.status) << c.message;
    EXPECT_EQ(LastError(), c.message);
    EXPECT_TRUE(id == 0 || id == 99);
  }

  Handle h;
  // Length 0 with a non-null name passes the argument checks and is refused by the writer's own
  // naming rule, as XL_E_FAILED.
  EXPECT_EQ(xl_start_sheet(h.id, "x", 0), XL_E_FAILED) << "an empty name reaches the writer";
  EXPECT_EQ(LastError(), "Sheet names must be 1 to 31 characters.");
  EXPECT_EQ(xl_write_handle_bytes(h.id, nullptr), XL_E_ARGUMENT);
  // Writer ids and workbook ids are told apart: closing a writer id as a workbook is a handle
  // error and leaves the writer open.
  EXPECT_EQ(xl_close(h.id), XL_E_HANDLE) << "a writer is not a workbook";
  EXPECT_EQ(xl_start_sheet(h.id, "S", 1), XL_OK) << "and stays usable";
  // Saved because Close zeroes h.id, and the calls below need the id that was closed.
  int64_t closed = h.id;
  EXPECT_EQ(h.Close(), XL_OK);
  // Every export, including a second close and a close of id 0, reports XL_E_HANDLE once the id is
  // gone; the null string with length 0 shows the handle is checked rather than the value.
  for (auto call : std::vector<std::function<int32_t()>>{
           [&] { return xl_start_sheet(closed, "S", 1); }, [&] { return xl_start_row(closed); },
           [&] { return xl_write_string(closed, nullptr, 0); }, [&] { return xl_write_bool(closed, 1); },
           [&] { return xl_end_row(closed); }, [&] { return xl_end_sheet(closed); },
           [&] { return xl_close_write_handle(closed); }, [&] { return xl_close_write_handle(0); },
           [&] {
             xl_buffer b{};
             return xl_write_handle_bytes(closed, &b);
           }}) {
    EXPECT_EQ(call(), XL_E_HANDLE);
  }
}

TEST(WriteHandle, OptionsValidatedFieldByField) {
  // Builds zeroed options with struct_size filled in, then applies one change, so each case
  // differs from the defaults in a single field.
  auto with = [](std::function<void(xl_write_options&)> change) {
    xl_write_options o{};
    o.struct_size = sizeof o;
    change(o);
    return o;
  };
  // One byte over the 31-character limit; its 31-byte prefix is the longest accepted name.
  std::string name32(32, 'n');
  struct Case {
    xl_write_options options;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {with([](auto&) {}), nullptr},
      {with([](auto& o) { o.struct_size = 31; }), "xl_write_options.struct_size is 31, but this library expects 32."},
      {with([](auto& o) {
         // A negative length is refused once a name pointer is set.
         o.sheet_name = "S";
         o.sheet_name_len = -1;
       }),
       "xl_write_options.sheet_name_len is out of range; got -1."},
      {with([](auto& o) {
         o.sheet_name = "S";
         o.sheet_name_len = 131'069;
       }),
       "xl_write_options.sheet_name_len is out of range; got 131069."},
      {with([](auto& o) { o.sheet_name_len = 131'069; }), nullptr},  // no name, length unchecked
      {with([](auto& o) {
         // Here a zero length with a name is refused at open, unlike xl_start_sheet, where length
         // 0 reaches the writer.
         o.sheet_name = "S";
         o.sheet_name_len = 0;
       }),
       "xl_write_options.sheet_name must be 1-31 characters; got 0."},
      {with([&](auto& o) {
         // 32 is refused and 31 (next case) accepted: the two sides of the limit.
         o.sheet_name = name32.data();
         o.sheet_name_len = 32;
       }),
       "xl_write_options.sheet_name must be 1-31 characters; got 32."},
      {with([&](auto& o) {
         o.sheet_name = name32.data();
         o.sheet_name_len = 31;
       }),
       nullptr},
      // Two bytes, one UTF-16 unit each after decoding (U+0127, U+FFFD).
      {with([](auto& o) {
         o.sheet_name = "\xC4\xA7\xFF";
         o.sheet_name_len = 3;
       }),
       nullptr},
      {with([](auto& o) {
         // A forbidden character is reported with the whole name quoted back.
         o.sheet_name = "a/b";
         o.sheet_name_len = 3;
       }),
       "xl_write_options.sheet_name must not contain any of : \\ / ? * [ ] ; got \"a/b\"."},
      {with([](auto& o) { o.csv_delimiter = 256; }),
       "xl_write_options.csv_delimiter must be 0 (default) or a byte value 1-255; got 256."},
      {with([](auto& o) { o.csv_quote = -1; }),
       "xl_write_options.csv_quote must be 0 (default) or a byte value 1-255; got -1."},
      {with([](auto& o) { o.date1904 = 3; }),
       "xl_write_options.date1904 must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 3."},
      {with([](auto& o) { o.use_shared_strings = -2; }),
       "xl_write_options.use_shared_strings must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got -2."},
  };
  // Each options set is tried through the memory open, where validation runs before a writer
  // exists.
  for (const Case& c : cases) {
    PlantError();
    // Starts at 5 so the test can tell that a rejected open wrote 0 and an accepted one wrote a
    // real id.
    int64_t id = 5;
    int32_t status = xl_open_write_handle_to_memory(XL_FORMAT_CSV, &c.options, &id);
    if (c.message == nullptr) {
      EXPECT_EQ(status, XL_OK);
      // Unlike the state calls, an open that passes its checks clears the last error to empty.
      EXPECT_EQ(LastError(), "") << "cleared once the checks passed";
      EXPECT_EQ(xl_close_write_handle(id), XL_OK);
    } else {
      EXPECT_EQ(status, XL_E_ARGUMENT) << c.message;
      EXPECT_EQ(LastError(), c.message);
      // A rejected options set leaves no writer behind: the out id is set to 0.
      EXPECT_EQ(id, 0);
    }
  }

  // Default and false both give the writers false; only true gives true.
  namespace NativeWriteOptionsRaw = tabrix::native::NativeWriteOptionsRaw;
  // Validate is called directly to see the booleans the writers get: XL_OPT_DEFAULT, like
  // XL_OPT_FALSE, maps to false.
  for (int32_t tri : {XL_OPT_DEFAULT, XL_OPT_FALSE, XL_OPT_TRUE}) {
    xl_write_options o = with([&](auto& r) {
      r.date1904 = tri;
      r.use_shared_strings = tri;
    });
    NativeWriteOptionsRaw::Validated v;
    ASSERT_TRUE(NativeWriteOptionsRaw::Validate(&o, &v));
    EXPECT_EQ(v.Date1904(), tri == XL_OPT_TRUE);
    EXPECT_EQ(v.UseSharedStrings(), tri == XL_OPT_TRUE);
  }

  // The CSV fields reach the writer; the rest of its options stay default.
  xl_write_options semicolon = with([](auto& o) {
    o.csv_delimiter = ';';
    o.csv_quote = '\'';
  });
  // Expected "'a;b';say \"x\"\r\n": the field holding the delimiter is wrapped in the apostrophe
  // quote, and the double quotes are left as plain text because they are no longer the quote
  // character. Statuses are not checked; the bytes cover them.
  Handle h(XL_FORMAT_CSV, &semicolon);
  xl_start_sheet(h.id, "S", 1);
  xl_start_row(h.id);
  Str(h.id, "a;b");
  Str(h.id, "say \"x\"");
  EXPECT_EQ(h.Bytes(), "'a;b';say \"x\"\r\n");
}

// One row per case: the label, then the value as the C call wrote it. The
// expectations are the CSV field and the value openpyxl reads (its repr);
// nullptr means the call is refused with the message.
struct TypedCase {
  // Written into the first cell of the case's row, so a reader can tell which case a row holds.
  const char* label;
  // Writes the value into the second cell and returns the call's status.
  std::function<int32_t(int64_t)> write;
  // Expected CSV field text; nullptr means the call must be refused with message.
  const char* csv;
  // Expected openpyxl repr in the 1900 system; nullptr means refused for XLSX, even where CSV
  // accepts the value.
  const char* xlsx;
  const char* message = nullptr;
  bool before_1904 = false;  // refused in the 1904 date system
  const char* xlsx_1904 = nullptr;  // what openpyxl reads in the 1904 system, where it differs
};

// Completed by the value, as literal concatenation.
#define kDaysRange "xl_write_date's days must lie in -719162..2932896 (0001-01-01..9999-12-31); got "
// Bounds: a timestamp of -62135596800000000 microseconds is 0001-01-01 and one below
// 253402300800000000 is the last microsecond of 9999-12-31; one over either bound is refused.
#define kTimeRange "xl_write_time's microseconds must lie in -922337203685477580..922337203685477580; got "
#define kTimestampRange                                                                 \
  "xl_write_timestamp's microseconds must lie in -62135596800000000..253402300799999999 " \
  "(0001-01-01..9999-12-31); got "
// Left by any XLSX value before the date system's epoch; in the 1904 system it also covers cases
// marked before_1904.
constexpr const char* kEpoch = "Dates before the workbook epoch cannot be written to Excel.";

// Built once into a static vector, so every call returns the same objects and WriteTypedCases can
// find the last case by address.
const std::vector<TypedCase>& TypedCases() {
  // Dates count days from 1970-01-01: 70 years with 17 leap days make -25567 the day 1900-01-01,
  // and -25509 is 58 days later, 1900-02-28. Times and timestamps count microseconds:
  // 43,200,000,000 is 12 hours, 0.5 of a day, and 129,600,000,000 is 1.5 days.
  // -2,208,945,600,000,000 is -25567 days of 86,400 seconds plus 43,200 seconds, hence
  // 1900-01-01T12:00. The int64 case is one below -2^53, so CSV and XLSX must keep it exactly.
  // Every null type code, even 99 or -1, writes an empty cell.
  static const std::vector<TypedCase> cases = {
      {"int64", [](int64_t w) { return xl_write_int64(w, -9'007'199'254'740'993); }, "-9007199254740993",
       "-9007199254740993"},
      {"float64", [](int64_t w) { return xl_write_float64(w, 1.5); }, "1.5", "1.5"},
      {"float64 tiny", [](int64_t w) { return xl_write_float64(w, 1e-300); }, "1E-300", "1e-300"},
      {"bool", [](int64_t w) { return xl_write_bool(w, 42); }, "true", "True"},
      {"false", [](int64_t w) { return xl_write_bool(w, 0); }, "false", "False"},
      {"text", [](int64_t w) { return Str(w, "line\nbreak, \"quoted\" <&>"); }, "line\nbreak, \"quoted\" <&>",
       R"('line\nbreak, "quoted" <&>')"},
      {"unicode", [](int64_t w) { return Str(w, "\xC4\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"); },
       "\xC4\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "'\xC4\xA7\xE2\x82\xAC\xF0\x9F\x98\x80'"},
      {"date epoch", [](int64_t w) { return xl_write_date(w, 0); }, "1970-01-01",
       "datetime.datetime(1970, 1, 1, 0, 0)"},
      {"first date", [](int64_t w) { return xl_write_date(w, -719'162); }, "0001-01-01", nullptr, kEpoch, true},
      {"1900-01-01", [](int64_t w) { return xl_write_date(w, -25'567); }, "1900-01-01",
       "datetime.datetime(1900, 1, 1, 0, 0)", nullptr, true},
      {"1900-02-28", [](int64_t w) { return xl_write_date(w, -25'509); }, "1900-02-28",
       "datetime.datetime(1900, 2, 28, 0, 0)", nullptr, true},
      {"1900-03-01", [](int64_t w) { return xl_write_date(w, -25'508); }, "1900-03-01",
       "datetime.datetime(1900, 3, 1, 0, 0)", nullptr, true},
      {"last date", [](int64_t w) { return xl_write_date(w, 2'932'896); }, "9999-12-31",
       "datetime.datetime(9999, 12, 31, 0, 0)"},
      {"time noon", [](int64_t w) { return xl_write_time(w, 43'200'000'000); }, "0.5", "datetime.time(12, 0)"},
      // A time format on a value of a day or more reads as a date-time from the epoch.
      {"duration", [](int64_t w) { return xl_write_time(w, 129'600'000'000); }, "1.5",
       "datetime.datetime(1900, 1, 1, 12, 0)", nullptr, false, "datetime.datetime(1904, 1, 2, 12, 0)"},
      {"timestamp", [](int64_t w) { return xl_write_timestamp(w, 1'709'649'000'000'000); },
       "2024-03-05T14:30:00.0000000Z", "datetime.datetime(2024, 3, 5, 14, 30)"},
      {"timestamp 1900", [](int64_t w) { return xl_write_timestamp(w, -2'208'945'600'000'000); },
       "1900-01-01T12:00:00.0000000Z", "datetime.datetime(1900, 1, 1, 12, 0)", nullptr, true},
      {"null string", [](int64_t w) { return xl_write_string(w, nullptr, -5); }, "", "None"},
      {"null int64", [](int64_t w) { return xl_write_null(w, 1); }, "", "None"},
      {"null date", [](int64_t w) { return xl_write_null(w, 4); }, "", "None"},
      {"null other", [](int64_t w) { return xl_write_null(w, 99); }, "", "None"},
      {"null negative", [](int64_t w) { return xl_write_null(w, -1); }, "", "None"},
      {"date past 9999", [](int64_t w) { return xl_write_date(w, 2'932'897); }, nullptr, nullptr,
       kDaysRange "2932897."},
      {"date before year 1", [](int64_t w) { return xl_write_date(w, -719'163); }, nullptr, nullptr,
       kDaysRange "-719163."},
      {"time overflow", [](int64_t w) { return xl_write_time(w, int64_t{1} << 62); }, nullptr, nullptr,
       kTimeRange "4611686018427387904."},
      {"timestamp overflow", [](int64_t w) { return xl_write_timestamp(w, INT64_MIN); }, nullptr, nullptr,
       kTimestampRange "-9223372036854775808."},
      {"timestamp past 9999", [](int64_t w) { return xl_write_timestamp(w, 253'402'300'800'000'000); }, nullptr,
       nullptr, kTimestampRange "253402300800000000."},
      // Year 1 has no serial in either date system: the epoch rule, not an overflow.
      {"timestamp year 1", [](int64_t w) { return xl_write_timestamp(w, -62'135'596'800'000'000 + 1000); },
       "0001-01-01T00:00:00.0010000Z", nullptr, kEpoch, true},
  };
  return cases;
}

// Writes every case as a row; refused cases leave the label alone in their
// row. The last row and the sheet are left open for the close to end.
Rows WriteTypedCases(int64_t h, int32_t format, bool date1904) {
  // Returns the rows a reader should see, built from the same choices made while writing.
  Rows expected;
  // One sheet named "Typed", length 5, holds all cases.
  EXPECT_EQ(xl_start_sheet(h, "Typed", 5), XL_OK);
  for (const TypedCase& c : TypedCases()) {
    EXPECT_EQ(xl_start_row(h), XL_OK);
    EXPECT_EQ(Str(h, c.label), XL_OK);
    // CSV and XLSX have separate expectations; the other fields apply only to XLSX.
    const char* value = format == XL_FORMAT_CSV ? c.csv : c.xlsx;
    const char* message = c.message;
    // In the 1904 system, cases whose serial reads differently take their 1904 repr.
    if (format == XL_FORMAT_XLSX && date1904 && c.xlsx_1904 != nullptr) value = c.xlsx_1904;
    // A value before 1904 that the 1900 system accepts is refused in the 1904 system with kEpoch;
    // a case refused already keeps its own message.
    if (format == XL_FORMAT_XLSX && date1904 && c.before_1904 && value != nullptr) {
      value = nullptr;
      message = kEpoch;
    }
    int32_t status = c.write(h);
    // openpyxl gives reprs, so for XLSX the label is expected in single quotes; CSV gives raw
    // text.
    std::string label = format == XL_FORMAT_CSV ? c.label : "'" + std::string(c.label) + "'";
    // A refused value leaves the row holding only its label.
    if (value == nullptr) {
      EXPECT_EQ(status, XL_E_FAILED) << c.label;
      EXPECT_EQ(LastError(), message) << c.label;
      expected.push_back({label});
    } else {
      EXPECT_EQ(status, XL_OK) << c.label << ": " << LastError();
      // A reader's row ends at its last value: an empty cell at the end is no cell.
      if (std::string_view(value) == "None") {
        expected.push_back({label});
      } else {
        expected.push_back({label, value});
      }
    }
    // Every row but the last is ended here; the open last row and sheet are ended by the close,
    // which is part of what is tested.
    if (&c != &TypedCases().back()) EXPECT_EQ(xl_end_row(h), XL_OK);
  }
  return expected;
}

TEST(WriteHandle, TypedValuesReadBackByPythonCsv) {
  tabrix::test::TempDir dir;
  std::string path = dir / "typed.csv";
  Rows expected;
  {
    // The block confines the writer so the file is closed and complete before Python reads it.
    Handle h(path, XL_FORMAT_CSV);
    expected = WriteTypedCases(h.id, XL_FORMAT_CSV, false);
    EXPECT_EQ(h.Close(), XL_OK) << LastError();
  }
  EXPECT_EQ(ReadWithPythonCsv(dir, path, ','), expected);
}

// The reprs of every cell value openpyxl reads, row by row, trailing empty
// cells dropped as a row of a reader would.
Rows ReadWithOpenpyxl(const tabrix::test::TempDir& dir, const std::string& path, bool* date1904) {
  // The script prints 1904 or 1900 from the workbook's epoch on the first line, then one line per
  // row of tab-joined reprs with trailing None dropped. repr escapes newlines and tabs, so each
  // row stays on one line and tabs only separate cells; backslashes are doubled on the way out and
  // undone below.
  const std::string script = R"(import sys, openpyxl, datetime
wb = openpyxl.load_workbook(sys.argv[1])
with open(sys.argv[2], 'w', encoding='utf-8') as o:
    o.write('1904\n' if wb.epoch == datetime.datetime(1904, 1, 1) else '1900\n')
    for row in wb.worksheets[0].iter_rows(values_only=True):
        cells = [repr(v) for v in row]
        while cells and cells[-1] == 'None': cells.pop()
        o.write('\t'.join(c.replace('\\', '\\\\') for c in cells) + '\n')
)";
  std::string out = dir / "values.txt";
  EXPECT_EQ(tabrix::test::RunPython(dir, script, path + " " + out), 0)
      << tabrix::test::ReadText(dir / "stderr.txt");
  std::string text = tabrix::test::ReadText(out);
  *date1904 = text.rfind("1904\n", 0) == 0;
  Rows rows;
  // Skips the epoch line; rows start after its newline.
  size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    rows.emplace_back();
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      // The last cell of a line has no tab after it and takes the rest of the line.
      std::string cell = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
      // Each doubled backslash loses one character and the scan resumes after the one kept, so
      // four backslashes become two, not one.
      for (size_t i = 0; (i = cell.find("\\\\", i)) != std::string::npos; ++i) cell.erase(i, 1);
      rows.back().push_back(cell);
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
  }
  return rows;
}

TEST(WriteHandle, TypedValuesReadBackByOpenpyxl) {
  // The test is skipped, not failed, when openpyxl cannot be imported.
  if (tabrix::test::RunPython(tabrix::test::TempDir(), "import openpyxl") != 0) GTEST_SKIP() << "no openpyxl";
  tabrix::test::TempDir dir;
  // Both options move together: default means 1900 dates and no shared strings, true means 1904
  // dates with shared strings. The same path is overwritten on each pass.
  for (int32_t tri : {XL_OPT_DEFAULT, XL_OPT_TRUE}) {
    SCOPED_TRACE(tri);
    xl_write_options o{};
    o.struct_size = sizeof o;
    o.date1904 = tri;
    o.use_shared_strings = tri;
    std::string path = dir / "typed.xlsx";
    Rows expected;
    int64_t id = 0;
    // The writer is driven by raw id, not Handle, so the close status can be asserted before the
    // file is read.
    ASSERT_EQ(xl_open_write_handle(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, &o, &id), XL_OK);
    expected = WriteTypedCases(id, XL_FORMAT_XLSX, tri == XL_OPT_TRUE);
    // This close ends the last row and the sheet and completes the file.
    ASSERT_EQ(xl_close_write_handle(id), XL_OK) << LastError();
    bool date1904 = false;
    EXPECT_EQ(ReadWithOpenpyxl(dir, path, &date1904), expected);
    // The epoch openpyxl reports confirms which date system the file declares.
    EXPECT_EQ(date1904, tri == XL_OPT_TRUE);
  }
}

// Finishing an XLSX writer with no sheet fails; each later request for bytes repeats the same
// failure and hands out no buffer.
TEST(WriteHandle, FailedFinishIsRememberedNotHandedOutAsBytes) {
  Handle h(XL_FORMAT_XLSX);
  for (int call = 0; call < 2; ++call) {
    xl_buffer buffer{};
    EXPECT_EQ(xl_write_handle_bytes(h.id, &buffer), XL_E_FAILED);
    EXPECT_EQ(LastError(), "An XLSX workbook must contain at least one sheet.");
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.len, 0);
  }
  // Planted so the check below proves the close writes the remembered failure again instead of
  // leaving an older message.
  PlantError();
  EXPECT_EQ(h.Close(), XL_E_FAILED);
  EXPECT_EQ(LastError(), "An XLSX workbook must contain at least one sheet.");
}

TEST(WriteHandle, XlsxMemoryOutputOpensWithOpenpyxl) {
  if (tabrix::test::RunPython(tabrix::test::TempDir(), "import openpyxl") != 0) GTEST_SKIP() << "no openpyxl";
  Handle h(XL_FORMAT_XLSX);
  ASSERT_EQ(xl_start_sheet(h.id, "First", 5), XL_OK);
  ASSERT_EQ(xl_end_sheet(h.id), XL_OK);
  // Sheet names are compared without regard to case, so "first" clashes with "First"; the refused
  // start leaves no sheet open, so "Second" can start next.
  ASSERT_EQ(xl_start_sheet(h.id, "first", 5), XL_E_FAILED);
  EXPECT_EQ(LastError(), "A sheet named 'first' already exists in this workbook.");
  ASSERT_EQ(xl_start_sheet(h.id, "Second", 6), XL_OK);
  ASSERT_EQ(xl_start_row(h.id), XL_OK);
  ASSERT_EQ(xl_write_int64(h.id, 42), XL_OK);
  // Bytes ends the open row and the second sheet, whose only cell is 42 in A1.
  std::string bytes = h.Bytes();
  ASSERT_FALSE(bytes.empty());
  tabrix::test::TempDir dir;
  tabrix::test::WriteFileBytes(dir / "m.xlsx", bytes);
  ASSERT_EQ(tabrix::test::RunPython(dir, "import openpyxl, sys\nwb = openpyxl.load_workbook(sys.argv[1])\n"
                                         "assert wb.sheetnames == ['First', 'Second'], wb.sheetnames\n"
                                         "assert wb['Second']['A1'].value == 42\n",
                                    dir / "m.xlsx"),
            0)
      << tabrix::test::ReadText(dir / "stderr.txt");
}

TEST(WriteHandle, RandomFieldsSurviveEveryDelimiter) {
  // Pieces mix quotes, bare CR, bare LF, CR LF, every delimiter tried and multi-byte sequences;
  // 0xA7 is also the second byte of the piece "\xC2\xA7", so a field holding that piece reads back
  // whole only if the writer treats that byte as a delimiter.
  const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\r", "\n", "\r\n", ",", ";", "\t", "|",
                                           "\xC4\xA7", "\xC2\xA7", "\xC3\xA9", "\xF0\x9F\x98\x80", "0", "-"};
  // A fixed seed makes each run write the same fields; the order of random() calls below decides
  // the content, so reordering them changes the data.
  std::mt19937 random(20240305);
  tabrix::test::TempDir dir;
  for (uint8_t delimiter : {uint8_t(','), uint8_t(';'), uint8_t('\t'), uint8_t('|'), uint8_t(0xA7)}) {
    SCOPED_TRACE(int(delimiter));
    xl_write_options o{};
    o.struct_size = sizeof o;
    o.csv_delimiter = delimiter;
    std::string path = dir / "random.csv";
    // 300 rows per delimiter; each row is generated while it is written and kept as the expected
    // result.
    Rows rows(300);
    {
      int64_t id = 0;
      ASSERT_EQ(xl_open_write_handle(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, &o, &id), XL_OK);
      ASSERT_EQ(xl_start_sheet(id, "R", 1), XL_OK);
      for (auto& row : rows) {
        // Each row gets 1 to 6 fields, all starting empty.
        row.resize(1 + random() % 6);
        ASSERT_EQ(xl_start_row(id), XL_OK);
        for (auto& field : row) {
          // 0 to 7 pieces per field, so empty fields occur; a row of one empty field reads back
          // through the script's blank-line rule.
          for (size_t n = random() % 8; n > 0; --n) field += pieces[random() % pieces.size()];
          ASSERT_EQ(Str(id, field), XL_OK);
        }
        ASSERT_EQ(xl_end_row(id), XL_OK);
      }
      ASSERT_EQ(xl_close_write_handle(id), XL_OK) << LastError();
    }
    // Read back with the same delimiter; the default double quote matches the writer's default
    // quote.
    EXPECT_EQ(ReadWithPythonCsv(dir, path, delimiter), rows);
  }
}

TEST(WriteHandle, FailingOutputsReportTheirFailure) {
  tabrix::test::TempDir dir;
  std::string missing = dir / "no-such-dir/out.csv";
  int64_t id = 7;
  // A missing folder fails the open itself: XL_E_FAILED, the id zeroed, and a message naming both
  // the file and the folder.
  EXPECT_EQ(xl_open_write_handle(missing.data(), static_cast<int32_t>(missing.size()), XL_FORMAT_CSV, nullptr, &id),
            XL_E_FAILED);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(LastError(), "Could not create file '" + missing + "': the folder '" + (dir / "no-such-dir") +
                             "' does not exist.");

  // A device that is always full: the open succeeds, completing cannot.
  if (access("/dev/full", W_OK) == 0) {
    Handle h("/dev/full", XL_FORMAT_CSV);
    ASSERT_EQ(xl_start_sheet(h.id, "S", 1), XL_OK);
    ASSERT_EQ(xl_start_row(h.id), XL_OK);
    ASSERT_EQ(Str(h.id, "lost"), XL_OK);
    // The failure surfaces at close, with the system's error text in the message.
    EXPECT_EQ(h.Close(), XL_E_FAILED);
    EXPECT_NE(LastError().find("No space left on device"), std::string::npos) << LastError();
  }

  // A file handle has no bytes to give, and stays usable.
  std::string path = dir / "file.csv";
  Handle f(path, XL_FORMAT_CSV);
  // The record is filled with a stale pointer and length to show that the refusal resets both.
  xl_buffer buffer{reinterpret_cast<uint8_t*>(&id), 3};
  // Only a memory writer hands out bytes; a file writer refuses with XL_E_ARGUMENT and stays
  // usable.
  EXPECT_EQ(xl_write_handle_bytes(f.id, &buffer), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "xl_write_handle_bytes needs a handle opened by xl_open_write_handle_to_memory.");
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.len, 0);
  EXPECT_EQ(xl_start_sheet(f.id, "S", 1), XL_OK);
  EXPECT_EQ(f.Close(), XL_OK);
  // A successful close clears whatever the failed bytes request left.
  EXPECT_EQ(LastError(), "") << "a successful close clears the last error";
}

TEST(WriteHandle, ReturnedBuffersBelongToTheHost) {
  // A CSV writer with no sheet finishes to zero bytes, unlike XLSX, which refuses; the stale
  // record values are replaced by null and 0.
  Handle empty;
  xl_buffer buffer{reinterpret_cast<uint8_t*>(&empty), 9};
  EXPECT_EQ(xl_write_handle_bytes(empty.id, &buffer), XL_OK);
  EXPECT_EQ(buffer.data, nullptr) << "no bytes, no allocation";
  EXPECT_EQ(buffer.len, 0);

  Handle h;
  xl_start_sheet(h.id, "S", 1);
  // 20,000 one-cell rows, so the last line is "19999\r\n", 7 bytes, checked at the end of the
  // buffer.
  for (int i = 0; i < 20'000; ++i) {
    xl_start_row(h.id);
    xl_write_int64(h.id, i);
    xl_end_row(h.id);
  }
  xl_buffer first{}, second{};
  ASSERT_EQ(xl_write_handle_bytes(h.id, &first), XL_OK);
  ASSERT_EQ(xl_write_handle_bytes(h.id, &second), XL_OK);
  // Two finishes give two separate allocations with equal content, so each is freed on its own.
  ASSERT_NE(first.data, second.data) << "each call hands out its own copy";
  ASSERT_EQ(first.len, second.len);
  EXPECT_EQ(std::memcmp(first.data, second.data, static_cast<size_t>(first.len)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(first.data) + first.len - 7, 7), "19999\r\n");
  // Planted so the frees below can be shown never to write the last error.
  PlantError();
  // Freeing resets the record to null and 0, which is why a second free of the same record does
  // nothing.
  xl_free_buffer(&first);
  EXPECT_EQ(first.data, nullptr);
  EXPECT_EQ(first.len, 0);
  xl_free_buffer(&first);  // harmless twice
  xl_free_buffer(nullptr);
  // A record with null data is left as it is, its length included.
  xl_buffer keeps{nullptr, 5};
  xl_free_buffer(&keeps);
  EXPECT_EQ(keeps.len, 5) << "a record without data is left alone";
  EXPECT_EQ(LastError(), "xl_write_string's value_len is out of range; got -1.") << "never touched";
  xl_free_buffer(&second);
  EXPECT_EQ(h.Close(), XL_OK);
}

}  // namespace

namespace {

// Cells of every row as "column:kind:text", read by the library's own reader.
std::vector<std::vector<std::string>> ReadOwnRows(const std::string& bytes, int32_t format = XL_FORMAT_AUTO) {
  // Reads the first sheet of bytes through the library's reader and turns each row into
  // "column:kind:text" strings, kind kept as its raw number.
  std::vector<std::vector<std::string>> rows;
  int64_t book = 0, cursor = 0;
  // XL_FORMAT_AUTO, the default, leaves detection to the reader; callers may pass a format
  // instead.
  EXPECT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                           format, nullptr, &book),
            XL_OK)
      << LastError();
  EXPECT_EQ(xl_rows_open(book, 0, &cursor), XL_OK) << LastError();
  std::vector<uint8_t> buffer(1 << 16);
  int32_t length = 0;
  for (;;) {
    // The cursor is pulled into a caller-owned buffer until any status other than success or
    // too-small ends the loop, whether the rows ran out or reading failed.
    int32_t status = xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
    // The too-small status reports the needed size in length; the buffer grows and the same row is
    // requested again.
    if (status == XL_E_BUFFER_TOO_SMALL) {
      buffer.resize(static_cast<size_t>(length));
      continue;
    }
    if (status != XL_OK) break;
    // memcpy reads each int32 without assuming the offset is aligned.
    auto get = [&](size_t at) {
      int32_t v;
      std::memcpy(&v, buffer.data() + at, 4);
      return v;
    };
    rows.emplace_back();
    size_t at = 4;
    // A row record is an int32 cell count, then per cell an int32 column, int32 kind and int32
    // byte count followed by those bytes. Example: column 3, kind 1, text "ab" takes 12 + 2 bytes
    // and yields "3:1:ab".
    for (int32_t i = 0, n = get(0); i < n; ++i) {
      int32_t size = get(at + 8);
      rows.back().push_back(std::to_string(get(at)) + ":" + std::to_string(get(at + 4)) + ":" +
                            std::string(reinterpret_cast<const char*>(buffer.data()) + at + 12, size));
      at += 12 + static_cast<size_t>(size);
    }
  }
  xl_rows_close(cursor);
  xl_close(book);
  return rows;
}

TEST(WriteHandle, XlsxAndXlsbReadBackByOwnReader) {
  // Each format is tried with shared strings off and on; the read-back must not depend on how
  // strings are stored.
  for (int32_t format : {XL_FORMAT_XLSX, XL_FORMAT_XLSB})
  for (int32_t shared : {XL_OPT_FALSE, XL_OPT_TRUE}) {
    xl_write_options o{};
    o.struct_size = sizeof o;
    o.use_shared_strings = shared;
    Handle h(format, &o);
    ASSERT_EQ(xl_start_sheet(h.id, "Own", 3), XL_OK);
    ASSERT_EQ(xl_start_row(h.id), XL_OK);
    // Value statuses are not checked one by one; the read-back below covers them.
    xl_write_int64(h.id, -9'007'199'254'740'993);
    xl_write_float64(h.id, 0.1);
    xl_write_bool(h.id, 1);
    Str(h.id, "<tag> & \"q\"");
    // The null cell in column 4 is not reported by the reader, so the expected row jumps from
    // column 3 to column 5.
    xl_write_null(h.id, 0);
    xl_write_date(h.id, -25'509);           // 1900-02-28: serial 59
    // 1970-01-01 is serial 25569 in the 1900 system (1900-01-01 is serial 1, plus 25567 days, plus
    // the serial given to the nonexistent 1900-02-29), and noon adds 0.5.
    xl_write_timestamp(h.id, 43'200'000'000);  // 1970-01-01T12:00
    xl_write_time(h.id, 21'600'000'000);    // a quarter day, time-styled
    ASSERT_EQ(xl_end_row(h.id), XL_OK);
    // A row started and never ended reads back as an empty row.
    ASSERT_EQ(xl_start_row(h.id), XL_OK);  // an empty row, left open for the finish
    // XLSB stores every number as a double.
    std::vector<std::vector<std::string>> expected = {{format == XL_FORMAT_XLSB ? "0:2:-9007199254740992"
                                                                                : "0:2:-9007199254740993",
                                                       "1:2:0.1", "2:4:1",
                                                       "3:1:<tag> & \"q\"", "5:3:59", "6:3:25569.5", "7:3:0.25"},
                                                      {}};
    EXPECT_EQ(ReadOwnRows(h.Bytes()), expected) << "format " << format << ", shared strings " << shared;
  }
}

// In XLS the int64 is exactly -2^53, so no rounding separates the formats here.
TEST(WriteHandle, XlsReadBackByOwnReader) {
  for (int32_t date1904 : {XL_OPT_FALSE, XL_OPT_TRUE}) {
    xl_write_options o{};
    o.struct_size = sizeof o;
    o.date1904 = date1904;
    Handle h(XL_FORMAT_XLS, &o);
    ASSERT_EQ(xl_start_sheet(h.id, "Own", 3), XL_OK);
    ASSERT_EQ(xl_start_row(h.id), XL_OK);
    xl_write_int64(h.id, -9'007'199'254'740'992);
    xl_write_float64(h.id, 0.1);
    xl_write_bool(h.id, 1);
    Str(h.id, "<tag> & \"q\"");
    xl_write_null(h.id, 0);
    xl_write_date(h.id, 0);                    // 1970-01-01
    xl_write_timestamp(h.id, 43'200'000'000);  // 1970-01-01T12:00
    xl_write_time(h.id, 21'600'000'000);       // a quarter day, time-styled
    ASSERT_EQ(xl_end_row(h.id), XL_OK);
    ASSERT_EQ(xl_start_row(h.id), XL_OK);  // an empty row, left open for the finish
    // The 1904 system's serials are 1462 days lower: 25569 - 1462 = 24107; the time of day stays
    // 0.25 in both.
    const std::string day = date1904 == XL_OPT_TRUE ? "24107" : "25569";
    std::vector<std::vector<std::string>> expected = {{"0:2:-9007199254740992", "1:2:0.1", "2:4:1",
                                                       "3:1:<tag> & \"q\"", "5:3:" + day, "6:3:" + day + ".5",
                                                       "7:3:0.25"},
                                                      {}};
    EXPECT_EQ(ReadOwnRows(h.Bytes()), expected) << "1904 " << date1904;
  }
}

// The writers stop a row where the readers would: what is written reads back.
TEST(WriteHandle, TheCellPastTheLastColumnIsRefusedAndTheRowStillReads) {
  // XLS is not part of this check.
  for (int32_t format : {XL_FORMAT_CSV, XL_FORMAT_XLSX, XL_FORMAT_XLSB}) {
    SCOPED_TRACE(format);
    Handle h(format);
    ASSERT_EQ(xl_start_sheet(h.id, "S", 1), XL_OK);
    ASSERT_EQ(xl_start_row(h.id), XL_OK);
    // Fills columns 0 to 16383; the next cell would be the 16385th and is refused.
    for (int32_t c = 0; c < 16'384; ++c) ASSERT_EQ(xl_write_int64(h.id, c), XL_OK) << c;
    EXPECT_EQ(xl_write_int64(h.id, 16'384), XL_E_FAILED);
    EXPECT_EQ(LastError(), "Columns limit exceeded: 16385 exceeds 16384.");
    // Refusing a null confirms that an empty cell also counts against the column limit.
    EXPECT_EQ(xl_write_null(h.id, 0), XL_E_FAILED) << "an empty cell takes a column too";
    // The row stays open after the refusals and ends normally; the next row starts again at column
    // 0.
    ASSERT_EQ(xl_end_row(h.id), XL_OK);
    ASSERT_EQ(xl_start_row(h.id), XL_OK);
    ASSERT_EQ(Str(h.id, "next"), XL_OK);
    // The format is given explicitly here instead of AUTO.
    std::vector<std::vector<std::string>> rows = ReadOwnRows(h.Bytes(), format);
    ASSERT_EQ(rows.size(), 2u) << LastError();
    ASSERT_EQ(rows[0].size(), 16'384u);
    // The last cell sits at column 16383; CSV reports its kind as 1 and the other formats as 2.
    EXPECT_EQ(rows[0].back(), format == XL_FORMAT_CSV ? "16383:1:16383" : "16383:2:16383");
    EXPECT_EQ(rows[1], std::vector<std::string>{"0:1:next"});
  }
}

}  // namespace
