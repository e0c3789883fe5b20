// The typed writes: every check of a table against its specs with its exact
// message, and tables written, read back by our own typed parse and by
// independent readers, compared value for value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
using tabrix::test::PlantError;
using tabrix::test::RunPython;
using tabrix::test::TempDir;

// This is the text PlantError sets; finding it after a call proves the call left the last error
// untouched.
constexpr const char* kPlanted = tabrix::test::kPlantedError;

// A table and its specs, owning every buffer the records point at.
class TestTable {
 public:
  // Owns one column's buffers. For strings, values holds the int32 offsets and data the joined
  // text. Validity stays empty until Null is called, and an empty validity reaches the record as a
  // NULL pointer.
  struct Column {
    std::string name;
    int32_t type = XL_TYPE_INT64;
    std::vector<uint8_t> values;  // raw element bytes
    std::vector<uint8_t> validity;
    std::string data;
    int64_t length = 0;
  };

  // Copies the raw bytes of values, with length as the element count; every column type, string
  // offsets included, goes through here.
  template <typename T>
  TestTable& Add(std::string name, int32_t type, const std::vector<T>& values) {
    Column& c = columns_.emplace_back();
    c.name = std::move(name);
    c.type = type;
    c.length = static_cast<int64_t>(values.size());
    c.values.resize(values.size() * sizeof(T));
    if (!values.empty()) std::memcpy(c.values.data(), values.data(), c.values.size());
    return *this;
  }
  // {"abc", "de"} gives offsets {0, 3, 5} and data "abcde". That is one offset more than there are
  // values, so length is reset from the offsets' count, 3, to the value count, 2.
  TestTable& AddStrings(std::string name, const std::vector<std::string>& values) {
    std::vector<int32_t> offsets{0};
    std::string data;
    for (const std::string& v : values) {
      data += v;
      offsets.push_back(static_cast<int32_t>(data.size()));
    }
    Add(std::move(name), XL_TYPE_STRING, offsets);
    columns_.back().length = static_cast<int64_t>(values.size());
    columns_.back().data = data;
    return *this;
  }
  // Clears row's validity bit of the last column.
  TestTable& Null(int64_t row) {
    Column& c = columns_.back();
    // The bitmap is made on first use, all valid, length / 8 + 1 bytes long, so every row below
    // length has a bit; row must be in that range.
    if (c.validity.empty()) c.validity.assign(static_cast<size_t>(c.length / 8 + 1), 0xFF);
    // Bits run least significant first: Null(1) clears bit 1 of byte 0, leaving 0xFD.
    c.validity[static_cast<size_t>(row >> 3)] &= static_cast<uint8_t>(~(1u << (row & 7)));
    return *this;
  }

  // Rebuilds the records; edits made through the records after this stay
  // until the next call.
  void Build(bool named = true) {
    // Everything is rebuilt on each call, so Build can run again after more Adds. Records from an
    // earlier call may point into Column objects that a growing columns_ has since moved.
    names_.clear();
    lens_.clear();
    specs.clear();
    records.clear();
    names_.reserve(columns_.size());
    lens_.reserve(columns_.size());
    // All names and lengths are pushed before the next loop takes pointers into these vectors, so
    // no later push can reallocate under a spec.
    for (Column& c : columns_) {
      names_.push_back(c.name.data());
      lens_.push_back(static_cast<int32_t>(c.name.size()));
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      Column& c = columns_[i];
      xl_column_spec s{};
      // An unnamed build leaves names NULL and name_count 0, so each spec selects by index alone
      // and the writer emits no header row.
      if (named) {
        s.names = &names_[i];
        s.name_lens = &lens_[i];
        s.name_count = 1;
      }
      s.index = static_cast<int32_t>(i);
      s.type = c.type;
      // Every spec is nullable, so columns given Null rows are accepted.
      s.nullable = 1;
      specs.push_back(s);
      xl_column r{};
      r.type = c.type;
      r.length = c.length;
      r.values = c.values.empty() ? nullptr : c.values.data();
      r.validity = c.validity.empty() ? nullptr : c.validity.data();
      // A non-string column, or a string column whose text is empty, gets a NULL data pointer;
      // data_len is the text size either way.
      r.data = c.type == XL_TYPE_STRING && !c.data.empty() ? reinterpret_cast<uint8_t*>(c.data.data()) : nullptr;
      r.data_len = static_cast<int64_t>(c.data.size());
      records.push_back(r);
    }
    // row_count comes from the first column; a column of another length is left for the writer to
    // refuse, as the "length" case does.
    table = xl_table{static_cast<int32_t>(records.size()), 0, columns_.empty() ? 0 : columns_[0].length,
                     records.data()};
  }

  // These are public so tests can break specs, records and table after Build.
  std::vector<xl_column_spec> specs;
  std::vector<xl_column> records;
  xl_table table{};

 private:
  std::vector<Column> columns_;
  std::vector<const char*> names_;
  std::vector<int32_t> lens_;
};

// One line per row value, "null" where the validity bit is clear, so two
// columns compare as two vectors.
std::vector<std::string> Render(const xl_column& c) {
  std::vector<std::string> out;
  // A null row prints "null" whatever its value bytes hold, so a reader is free to put anything
  // there.
  for (int64_t r = 0; r < c.length; ++r) {
    if (c.validity != nullptr && ((c.validity[r >> 3] >> (r & 7)) & 1) == 0) {
      out.push_back("null");
      continue;
    }
    switch (c.type) {
      case XL_TYPE_STRING: {
        const int32_t* o = static_cast<const int32_t*>(c.values);
        // Row r's text runs in data from offset r up to offset r + 1.
        out.emplace_back(reinterpret_cast<const char*>(c.data) + o[r], static_cast<size_t>(o[r + 1] - o[r]));
        break;
      }
      case XL_TYPE_INT64:
      case XL_TYPE_TIME:
      case XL_TYPE_TIMESTAMP: out.push_back(std::to_string(static_cast<const int64_t*>(c.values)[r])); break;
      case XL_TYPE_FLOAT64: {
        char text[32];
        // %.17g gives enough digits to tell any two doubles apart, so equal text means equal
        // values.
        std::snprintf(text, sizeof text, "%.17g", static_cast<const double*>(c.values)[r]);
        out.push_back(text);
        break;
      }
      // Any nonzero byte prints true, so the 7 stored in EveryType compares equal to a 1 read
      // back.
      case XL_TYPE_BOOL: out.push_back(static_cast<const uint8_t*>(c.values)[r] ? "true" : "false"); break;
      // The only type left, DATE, is an int32 day count.
      default: out.push_back(std::to_string(static_cast<const int32_t*>(c.values)[r])); break;
    }
  }
  return out;
}

std::string ToMemory(int32_t format, const TestTable& t, const xl_write_options* options = nullptr) {
  xl_buffer out{};
  EXPECT_EQ(xl_write_typed_to_memory(format, t.specs.data(), &t.table, options, &out), XL_OK) << LastError();
  // The bytes are copied into a string before the library buffer is freed.
  std::string bytes(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.len));
  xl_free_buffer(&out);
  return bytes;
}

// 24 × 3,600 × 1,000,000 microseconds.
constexpr int64_t kMicrosPerDay = 86'400'000'000;

// Every column type, a null in row 1 of one column, and values at the edges a
// reader is likely to get wrong: empty and escaped text, the 1900 leap-year
// gap, millisecond times and the last day.
TestTable EveryType() {
  TestTable t;
  // The second string needs XML escaping and the third is multibyte UTF-8.
  t.AddStrings("text", {"alpha", "<a & \"b\">", "Z\xC3\xBCrich \xE2\x9C\x93", "x"});
  // 2^53 is the point past which a double no longer holds every integer exactly; count's row 1 is
  // the table's one null.
  t.Add<int64_t>("count", XL_TYPE_INT64, {0, -42, 1'234'567'890'123, int64_t{1} << 53}).Null(1);
  t.Add<double>("ratio", XL_TYPE_FLOAT64, {3.25, -0.1, 1e-300, 123456.789});
  t.Add<uint8_t>("flag", XL_TYPE_BOOL, {1, 0, 7, 0});
  // These are days since 1970-01-01: 19,797 is 2024-03-15, -25,508 is 1900-03-01 (the day after
  // the spreadsheet's nonexistent 1900-02-29), and 2,932,896 is 9999-12-31.
  t.Add<int32_t>("day", XL_TYPE_DATE, {0, 19'797, -25'508, 2'932'896});
  // These are microseconds since midnight: 45,296,789,000 is 12:34:56.789 and 86,399,999,000 is
  // 23:59:59.999.
  t.Add<int64_t>("clock", XL_TYPE_TIME, {0, 45'296'789'000, 86'399'999'000, 1'000});
  // These are microseconds since 1970: 1,710,506,096,789,000 is 2024-03-15 12:34:56.789, the third
  // is 06:00 on 1900-03-01, and the fourth is midnight on the last day.
  t.Add<int64_t>("stamp", XL_TYPE_TIMESTAMP,
                 {0, 1'710'506'096'789'000, -25'508 * kMicrosPerDay + 21'600'000'000, 2'932'896 * kMicrosPerDay});
  t.Build();
  return t;
}

TEST(TypedWrite, TableChecksRefuseWithTheirMessagesBeforeAnyOutput) {
  struct Case {
    const char* what;
    std::function<void(TestTable&)> edit;
    const char* message;  // nullptr: -4 with the last error untouched
  };
  // Each case edits column a = {1, 2} and column b = {"abc", "de"} (offsets {0, 3, 5}, data_len
  // 5); the numbers in the messages follow from that table.
  const Case cases[] = {
      {"negative rows", [](TestTable& t) { t.table.row_count = -1; },
       "xl_write_typed needs a non-negative row_count and a non-NULL columns pointer; got -1."},
      {"no columns pointer", [](TestTable& t) { t.table.columns = nullptr; },
       "xl_write_typed needs a non-negative row_count and a non-NULL columns pointer; got 2."},
      {"partial header", [](TestTable& t) { t.specs[1].name_count = 0; },
       "every column spec must have a name, or none may \xE2\x80\x94 xl_write_typed cannot write a partial header "
       "row."},
      {"two names",
       [](TestTable& t) {
         t.specs[1] = t.specs[0];  // names and lengths of both columns
         t.specs[1].name_count = 2;
         t.specs[1].type = XL_TYPE_STRING;
       },
       "column 1 is a write spec and must have exactly one name; got 2."},
      {"type 7", [](TestTable& t) { t.records[1].type = 7; }, "column 1 has unknown type 7."},
      {"type -1", [](TestTable& t) { t.records[1].type = -1; }, "column 1 has unknown type -1."},
      {"type mismatch", [](TestTable& t) { t.specs[0].type = XL_TYPE_FLOAT64; },
       "column 0 has type 1 but its spec says 2."},
      {"length", [](TestTable& t) { t.records[1].length = 3; },
       "column 1 has length 3, but the table's row_count is 2."},
      {"no values", [](TestTable& t) { t.records[0].values = nullptr; },
       "column 0 has 2 row(s) but a NULL values pointer."},
      {"no data", [](TestTable& t) { t.records[1].data = nullptr; },
       "column 1 has data_len 5 but a NULL data pointer."},
      {"negative data_len", [](TestTable& t) { t.records[1].data_len = -1; },
       "column 1 has data_len -1 but a NULL data pointer."},
      {"first offset", [](TestTable& t) { static_cast<int32_t*>(t.records[1].values)[0] = 1; },
       "column 1: the first string offset must be 0, got 1."},
      {"falling offset", [](TestTable& t) { static_cast<int32_t*>(t.records[1].values)[1] = 6; },
       "column 1: string offset 2 (5) is before offset 1 (6)."},
      {"last offset", [](TestTable& t) { t.records[1].data_len = 6; },
       "column 1: the last string offset is 5, but data_len is 6."},
      {"format 0", nullptr, "xl_write_typed needs an explicit format (XLS/XLSX/XLSB/CSV); got format 0."},
      {"no column count", [](TestTable& t) { t.table.column_count = 0; }, nullptr},
      {"too many columns", [](TestTable& t) { t.table.column_count = 16'385; }, nullptr},
      {"bad name count", [](TestTable& t) { t.specs[0].name_count = 33; }, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestTable t;
    t.Add<int64_t>("a", XL_TYPE_INT64, {1, 2}).AddStrings("b", {"abc", "de"});
    t.Build();
    if (c.edit) c.edit(t);
    // The one case with no edit is the format-0 case; every other case writes XLSX, so only its
    // edit can cause the refusal.
    int32_t format = c.edit ? XL_FORMAT_XLSX : 0;
    std::string path = dir / "out.xlsx";
    // Planting an error before each call separates refusals that set a message from those that
    // leave it alone.
    PlantError();
    EXPECT_EQ(xl_write_typed(path.data(), static_cast<int32_t>(path.size()), format, t.specs.data(), &t.table,
                             nullptr),
              XL_E_ARGUMENT);
    EXPECT_EQ(LastError(), c.message ? c.message : kPlanted);
    // The check fails before any output, so no file is created.
    EXPECT_FALSE(std::filesystem::exists(path));
    // out starts as a non-NULL dummy so the test can see a refusal reset it; this is only checked
    // for cases that set a message or use format 0.
    xl_buffer out{reinterpret_cast<uint8_t*>(1), 1};
    PlantError();
    EXPECT_EQ(xl_write_typed_to_memory(format, t.specs.data(), &t.table, nullptr, &out), XL_E_ARGUMENT);
    std::string memory_message = c.message ? c.message : kPlanted;
    // The format-0 message names the entry point that was called.
    if (!c.edit) memory_message = "xl_write_typed_to_memory needs an explicit format (XLS/XLSX/XLSB/CSV); got format 0.";
    EXPECT_EQ(LastError(), memory_message);
    if (c.edit == nullptr || c.message != nullptr) EXPECT_EQ(out.data, nullptr);
  }
}

TEST(TypedWrite, ArgumentsOptionsAndNamesAreCheckedInOrder) {
  TestTable t;
  t.Add<int64_t>("a", XL_TYPE_INT64, {1});
  t.Build();
  xl_buffer out{};
  PlantError();
  const char* path = "x.xlsx";
  // Each of the five calls gets an empty path, a NULL path, NULL specs, a NULL table or a NULL
  // out. Each returns XL_E_ARGUMENT without a message, as the planted text surviving all of them
  // shows.
  EXPECT_EQ(xl_write_typed(path, 0, XL_FORMAT_XLSX, t.specs.data(), &t.table, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_write_typed(nullptr, 6, XL_FORMAT_XLSX, t.specs.data(), &t.table, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_write_typed(path, 6, XL_FORMAT_XLSX, nullptr, &t.table, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_write_typed_to_memory(XL_FORMAT_XLSX, t.specs.data(), nullptr, nullptr, &out), XL_E_ARGUMENT);
  EXPECT_EQ(xl_write_typed_to_memory(XL_FORMAT_XLSX, t.specs.data(), &t.table, nullptr, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), kPlanted);

  // Options come before the format; a NULL name pointer is an engine failure.
  xl_write_options options{};
  options.struct_size = 32;
  options.sheet_name = "a/b";
  options.sheet_name_len = 3;
  // The format is 0 here too, yet the sheet name is the error reported.
  EXPECT_EQ(xl_write_typed_to_memory(0, t.specs.data(), &t.table, &options, &out), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "xl_write_options.sheet_name must not contain any of : \\ / ? * [ ] ; got \"a/b\".");
  const char* names[] = {nullptr};
  t.specs[0].names = names;
  // The format is still 0, so names are checked before the format as well. This failure returns
  // XL_E_FAILED, not XL_E_ARGUMENT.
  EXPECT_EQ(xl_write_typed_to_memory(0, t.specs.data(), &t.table, nullptr, &out), XL_E_FAILED);
  EXPECT_EQ(LastError(), "xl_column_spec 0 has a NULL pointer for name 0.");
}

// Written, opened again and parsed with the same specs: the same table.
void ExpectRoundTrip(int32_t format, bool named) {
  TestTable t = EveryType();
  // Rebuilding picks named or unnamed specs. An unnamed write has no header row, so the parse
  // below skips 0 header rows instead of 1.
  t.Build(named);
  std::string bytes = ToMemory(format, t);
  ASSERT_FALSE(bytes.empty());
  int64_t workbook = 0;
  // Text has no signature to detect.
  const int32_t open_as = format == XL_FORMAT_CSV ? XL_FORMAT_CSV : XL_FORMAT_AUTO;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                           open_as, nullptr, &workbook),
            XL_OK)
      << LastError();
  xl_table parsed{};
  ASSERT_EQ(xl_parse_typed(workbook, 0, t.specs.data(), static_cast<int32_t>(t.specs.size()), named ? 1 : 0, 1,
                           &parsed),
            XL_OK)
      << LastError();
  ASSERT_EQ(parsed.row_count, t.table.row_count);
  for (int32_t i = 0; i < t.table.column_count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parsed.columns[i].type, t.records[i].type);
    // Render compares values only at valid rows, so the null in count matches whatever the reader
    // stored there.
    EXPECT_EQ(Render(parsed.columns[i]), Render(t.records[i]));
  }
  xl_free_table(&parsed);
  xl_close(workbook);
}

TEST(TypedWrite, RoundTripGivesTheSameTableInEveryFormat) {
  // Four formats with and without a header row: eight round trips of the same table.
  for (int32_t format : {XL_FORMAT_XLSX, XL_FORMAT_XLSB, XL_FORMAT_XLS, XL_FORMAT_CSV})
  for (bool named : {true, false}) {
    SCOPED_TRACE(testing::Message() << "format " << format << ", named " << named);
    ExpectRoundTrip(format, named);
  }
}

// openpyxl sees each temporal column as its own kind with its number format,
// the header row from the names, and the null as an empty cell.
TEST(TypedWrite, OpenpyxlReadsTypedCellsAndFormats) {
  TempDir dir;
  TestTable t = EveryType();
  // These add a second TIME and a second TIMESTAMP column using the same formats as the first; the
  // styles count of 1 each shows each format is stored once.
  t.Add<int64_t>("clock2", XL_TYPE_TIME, {1, 2, 3, 4});
  t.Add<int64_t>("stamp2", XL_TYPE_TIMESTAMP, {1, 2, 3, 4});
  t.Build();
  xl_write_options options{};
  options.struct_size = 32;
  options.sheet_name = "Data";
  options.sheet_name_len = 4;
  std::string path = dir / "typed.xlsx";
  ASSERT_EQ(xl_write_typed(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, t.specs.data(), &t.table,
                           &options),
            XL_OK)
      << LastError();
  // Row 3 is the second data row, where count is null. The script prints each column's Python type
  // and number format there, and how often each format text occurs in styles.xml.
  const std::string script = R"(import sys, zipfile, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Data']
rows = list(ws.iter_rows(values_only=True))
print([c for c in rows[0]])
print(ws.max_row)
for col in range(1, 10):
    c = ws.cell(row=3, column=col)
    print(col, type(c.value).__name__, c.number_format)
print(repr(ws.cell(row=3, column=2).value))
styles = zipfile.ZipFile(sys.argv[1]).read('xl/styles.xml').decode()
print(styles.count('formatCode="hh:mm:ss"'), styles.count('formatCode="yyyy-mm-dd hh:mm:ss"'))
print(rows[2][6], rows[2][5])
)";
  ASSERT_EQ(RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  // The output expects nine header names and 5 rows counting the header. Dates come back as
  // datetime with mm-dd-yy, times as time with hh:mm:ss, and timestamps as datetime with
  // yyyy-mm-dd hh:mm:ss.
  EXPECT_EQ(tabrix::test::ReadText(dir / "stdout.txt"),
            "['text', 'count', 'ratio', 'flag', 'day', 'clock', 'stamp', 'clock2', 'stamp2']\n"
            "5\n"
            "1 str General\n"
            "2 NoneType General\n"
            "3 float General\n"
            "4 bool General\n"
            "5 datetime mm-dd-yy\n"
            "6 time hh:mm:ss\n"
            "7 datetime yyyy-mm-dd hh:mm:ss\n"
            "8 time hh:mm:ss\n"
            "9 datetime yyyy-mm-dd hh:mm:ss\n"
            "None\n"
            "1 1\n"
            "2024-03-15 12:34:56.789000 12:34:56.789000\n");
}

// Rows past the BIFF8 limit continue on a second sheet in the same column
// formats, each format stored once.
TEST(TypedWrite, XlrdReadsFormatsOnEveryXlsSheet) {
  TempDir dir;
  constexpr int64_t kRows = 65'537;  // with the header, one row more than a sheet holds
  TestTable t;
  // 43,200,000,000 microseconds is 12:00:00.
  t.Add<int64_t>("clock", XL_TYPE_TIME, std::vector<int64_t>(kRows, 43'200'000'000));
  // 1,710,506,096,000,000 microseconds is 2024-03-15 12:34:56, the tuple xlrd prints below.
  t.Add<int64_t>("stamp", XL_TYPE_TIMESTAMP, std::vector<int64_t>(kRows, 1'710'506'096'000'000));
  t.Add<int32_t>("day", XL_TYPE_DATE, std::vector<int32_t>(kRows, 19'797));
  t.Build();
  std::string path = dir / "typed.xls";
  ASSERT_EQ(xl_write_typed(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLS, t.specs.data(), &t.table,
                           nullptr),
            XL_OK)
      << LastError();
  // For each sheet's last row, the script prints whether the first two cells are dates and their
  // format text, the stamp as a tuple, and whether the day cell is a date.
  const std::string script = R"(import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print(book.nsheets, book.sheet_by_index(1).nrows)
for sheet in book.sheets():
    row = sheet.row(sheet.nrows - 1)
    print([(c.ctype == xlrd.XL_CELL_DATE, book.format_map[book.xf_list[c.xf_index].format_key].format_str)
           for c in row[:2]], xlrd.xldate_as_tuple(row[1].value, book.datemode), row[2].ctype == xlrd.XL_CELL_DATE)
texts = [f.format_str for f in book.format_map.values()]
print(texts.count('hh:mm:ss'), texts.count('yyyy-mm-dd hh:mm:ss'))
)";
  ASSERT_EQ(RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  const std::string cells =
      "[(True, 'hh:mm:ss'), (True, 'yyyy-mm-dd hh:mm:ss')] (2024, 3, 15, 12, 34, 56) True\n";
  // 2 sheets, the second with 2 rows; both sheets' last rows print the same, and each format text
  // occurs once in the whole file.
  EXPECT_EQ(tabrix::test::ReadText(dir / "stdout.txt"), "2 2\n" + cells + cells + "1 1\n");
}

TEST(TypedWrite, HeaderOnlyAndCsvText) {
  TestTable empty;
  empty.Add<int64_t>("a", XL_TYPE_INT64, {}).AddStrings("b", {});
  empty.Build();
  empty.records[1].values = nullptr;  // not read without rows
  // With zero rows, the header line is still written, ended by CRLF.
  EXPECT_EQ(ToMemory(XL_FORMAT_CSV, empty), "a,b\r\n");

  TestTable t;
  // Row 0's empty string is nulled; "x;y" must be quoted because it holds the ';' delimiter used
  // below.
  t.AddStrings("s", {"", "x;y"}).Null(0);
  t.Add<double>("f", XL_TYPE_FLOAT64, {0.5, -2});
  t.Add<uint8_t>("b", XL_TYPE_BOOL, {1, 0});
  t.Add<int32_t>("d", XL_TYPE_DATE, {19'797, 0});
  t.Add<int64_t>("t", XL_TYPE_TIME, {43'200'000'000, 0});
  t.Add<int64_t>("ts", XL_TYPE_TIMESTAMP, {1'710'506'096'789'000, 0});
  // Unnamed specs, so no header line is written.
  t.Build(false);
  xl_write_options options{};
  options.struct_size = 32;
  options.csv_delimiter = ';';
  // Nulls write an empty field. 12:00 and 12:34:56.789 are written as the day fractions 0.5, and
  // timestamps get seven fraction digits and a trailing Z.
  EXPECT_EQ(ToMemory(XL_FORMAT_CSV, t, &options),
            ";0.5;true;2024-03-15;0.5;2024-03-15T12:34:56.7890000Z\r\n"
            "\"x;y\";-2;false;1970-01-01;0;1970-01-01T00:00:00.0000000Z\r\n");
}

// What the CSV writer wrote, inference with text parsing reads back as the
// same types; timestamps end in "Z", which inference used to refuse (STRING).
// Times are left out: CSV holds them as day fractions, which read as numbers.
TEST(TypedWrite, CsvInfersBackTheWrittenTypes) {
  TestTable t;
  t.AddStrings("text", {"alpha", "x;y", "", "z"}).Null(2);
  t.Add<int64_t>("count", XL_TYPE_INT64, {0, -42, 1'234'567'890'123, 7});
  t.Add<double>("ratio", XL_TYPE_FLOAT64, {3.25, -2, 123456.789, 0.5});  // exponent forms infer as text
  t.Add<uint8_t>("flag", XL_TYPE_BOOL, {1, 0, 1, 0}).Null(3);
  t.Add<int32_t>("day", XL_TYPE_DATE, {0, 19'797, -25'508, 2'932'896});
  t.Add<int64_t>("stamp", XL_TYPE_TIMESTAMP,
                 {0, 1'710'506'096'789'000, -25'508 * kMicrosPerDay + 21'600'000'000, 2'932'896 * kMicrosPerDay})
      .Null(3);
  t.Build();
  const std::string csv = ToMemory(XL_FORMAT_CSV, t);
  // The stamp is the last field, so a row ending in this text proves the Z form was written.
  ASSERT_NE(csv.find(",2024-03-15T12:34:56.7890000Z\r\n"), std::string::npos) << csv;
  int64_t workbook = 0;
  ASSERT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(csv.data()), static_cast<int32_t>(csv.size()),
                           XL_FORMAT_CSV, nullptr, &workbook),
            XL_OK)
      << LastError();
  xl_schema schema{};
  // Inference works from the rows just written; each inferred type must match the spec the table
  // was written with.
  ASSERT_EQ(xl_infer_schema(workbook, 0, 1, 100, XL_INFER_PARSE_TEXT, &schema), XL_OK) << LastError();
  ASSERT_EQ(schema.count, t.table.column_count);
  for (int32_t i = 0; i < schema.count; ++i) EXPECT_EQ(schema.columns[i].type, t.specs[i].type) << i;
  xl_table parsed{};
  // The inferred specs are used directly to parse, skipping the one header row the named table
  // wrote.
  ASSERT_EQ(xl_parse_typed(workbook, 0, schema.columns, schema.count, 1, 1, &parsed), XL_OK) << LastError();
  for (int32_t i = 0; i < t.table.column_count; ++i) {
    if (t.records[i].type == XL_TYPE_STRING) continue;  // the empty text reads back as a null
    EXPECT_EQ(Render(parsed.columns[i]), Render(t.records[i])) << i;
  }
  xl_free_table(&parsed);
  xl_free_schema(&schema);
  xl_close(workbook);
}

TEST(TypedWrite, WriterFailuresKeepTheirCause) {
  TempDir dir;
  TestTable t;
  // 3,000,000 days lies past 2,932,896 (9999-12-31). The writer itself fails, with XL_E_FAILED
  // rather than an argument error; out stays NULL and a message is set.
  t.Add<int32_t>("d", XL_TYPE_DATE, {3'000'000});
  t.Build();
  xl_buffer out{};
  EXPECT_EQ(xl_write_typed_to_memory(XL_FORMAT_XLSX, t.specs.data(), &t.table, nullptr, &out), XL_E_FAILED);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_FALSE(LastError().empty());

  TestTable ok = EveryType();
  // /dev/full opens but fails every write with no space left. Both XLSX and CSV must pass that
  // cause through in the message.
  const std::string full = "/dev/full";
  for (int32_t format : {XL_FORMAT_XLSX, XL_FORMAT_CSV}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(xl_write_typed(full.data(), static_cast<int32_t>(full.size()), format, ok.specs.data(), &ok.table,
                             nullptr),
              XL_E_FAILED);
    EXPECT_EQ(LastError(), "Could not write file: No space left on device.");
  }
}

}  // namespace
