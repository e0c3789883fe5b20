// A large CSV parsed into typed columns, in partitions or in order into
// columns sized beforehand, gives the table of the typed reader byte for
// byte, from memory and from a file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/same_table.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::ExpectSameTable;

std::string LastError() {
  int32_t len = 0;
  const uint8_t* bytes = xl_last_error_ptr(&len);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
}

// About 3 MiB: integers, decimals with the odd null, text with delimiters,
// doubled quotes and line breaks (some of them across the chunk seams),
// booleans and ISO dates. A stray quote (text to the parser) inside one
// unquoted note puts every quote count after it off by one.
std::string TypedCsv(int rows, const std::string& bad_int_at = {}, int stray_quote_at = -1) {
  std::string csv = "id,price,note,flag,day\n";
  for (int i = 0; i < rows; ++i) {
    std::string id = std::to_string(i);
    if (id == bad_int_at) id = "x" + id;
    std::string price = i % 11 == 0 ? "" : std::to_string(i % 1000) + "." + std::to_string(i % 7);
    std::string note = i % 3 == 0 ? "\"n " + std::string(static_cast<size_t>(i % 40), '\n') + "\"\"q\"\",x\"" : "n" + id;
    if (i == stray_quote_at) note = "n\"" + id;
    csv += id + "," + price + "," + note + "," + (i % 2 ? "true" : "false") + ",2024-02-" +
           std::to_string(10 + i % 19) + "\n";
  }
  return csv;
}

struct Parsed {
  int32_t status;
  std::string message;
  xl_table table{};
  ~Parsed() { xl_free_table(&table); }
};

std::vector<xl_column_spec> Specs() {
  static const char* names[] = {"id", "price", "note", "flag", "day"};
  static const int32_t lens[] = {2, 5, 4, 4, 3};
  const int32_t types[] = {XL_TYPE_INT64, XL_TYPE_FLOAT64, XL_TYPE_STRING, XL_TYPE_BOOL, XL_TYPE_DATE};
  std::vector<xl_column_spec> specs;
  for (int i = 0; i < 5; ++i) specs.push_back(xl_column_spec{&names[i], &lens[i], 1, 0, types[i], i == 1 ? 1 : 0});
  return specs;
}

void Parse(int64_t handle, int32_t degree, Parsed& out) {
  const std::vector<xl_column_spec> specs = Specs();
  out.status = xl_parse_typed(handle, 0, specs.data(), 5, 1, degree, &out.table);
  out.message = LastError();
}

// The whole sheet as one batch of the typed reader, which parses row by row
// on the generic path.
void ReadWhole(int64_t handle, Parsed& out) {
  const std::vector<xl_column_spec> specs = Specs();
  int64_t reader = 0;
  ASSERT_EQ(xl_typed_reader_open(handle, 0, specs.data(), 5, 1, 0, &reader), XL_OK) << LastError();
  out.status = xl_typed_reader_next(reader, &out.table);
  out.message = LastError();
  xl_typed_reader_close(reader);
}

int64_t OpenMemory(const std::string& csv) {
  int64_t handle = 0;
  EXPECT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(csv.data()), static_cast<int32_t>(csv.size()),
                           XL_FORMAT_CSV, nullptr, &handle),
            XL_OK)
      << LastError();
  return handle;
}

int64_t OpenFile(const std::string& path) {
  int64_t handle = 0;
  EXPECT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, nullptr, &handle), XL_OK)
      << LastError();
  return handle;
}

// Regular quoting lets every partition write straight into the table's rows;
// a stray quote misleads the count, and the partitions are merged instead.
TEST(TypedParseCsv, PartitionedTablesEqualTheSequentialOneAtEveryDegree) {
  tabrix::test::TempDir dir;
  std::vector<int64_t> handles;
  for (int stray : {-1, 20'000}) {
    const std::string csv = TypedCsv(120'000, {}, stray);
    ASSERT_GT(csv.size(), 2u << 20);
    std::string path = dir / ("typed" + std::to_string(stray) + ".csv");
    tabrix::test::WriteFileBytes(path, csv);
    handles.push_back(OpenMemory(csv));
    handles.push_back(OpenFile(path));
  }
  for (int64_t handle : handles) {
    Parsed one;
    Parse(handle, 1, one);
    ASSERT_EQ(one.status, XL_OK) << one.message;
    ASSERT_EQ(one.table.row_count, 120'000);
    ASSERT_NE(one.table.columns[1].validity, nullptr);
    for (int32_t degree = 2; degree <= 8; ++degree) {
      Parsed many;
      Parse(handle, degree, many);
      ASSERT_EQ(many.status, XL_OK) << many.message;
      ExpectSameTable(one.table, many.table, "degree " + std::to_string(degree));
    }
    EXPECT_EQ(xl_close(handle), XL_OK);
  }
}

// Degree 1 sizes its columns from the first 4 MiB of records: a tail of
// longer records than those (fewer rows, more text than foretold) and one of
// shorter records (more rows, less text) give the typed reader's table.
TEST(TypedParseCsv, InOrderTableEqualsTheTypedReadersWhateverTheHeadForetold) {
  auto lengthened = [](std::string csv) {
    // Every unquoted note (",n<id>,") gets 40 more letters.
    for (size_t at = csv.find(",n", csv.find('\n')); at != std::string::npos; at = csv.find(",n", at + 42))
      csv.insert(at + 2, std::string(40, 'w'));
    return csv;
  };
  auto body = [](const std::string& csv) { return csv.substr(csv.find('\n') + 1); };
  const std::string short_head = TypedCsv(105'000);
  const std::string long_head = lengthened(TypedCsv(65'000));
  ASSERT_GT(short_head.size(), 4u << 20);
  ASSERT_GT(long_head.size(), 4u << 20);
  tabrix::test::TempDir dir;
  const std::string path = dir / "in-order.csv";
  const std::string from_file = short_head + body(lengthened(TypedCsv(20'000)));
  const std::string in_memory = long_head + body(TypedCsv(30'000));
  tabrix::test::WriteFileBytes(path, from_file);
  const int64_t handles[] = {OpenFile(path), OpenMemory(in_memory)};
  for (int64_t handle : handles) {
    Parsed whole, one;
    ReadWhole(handle, whole);
    Parse(handle, 1, one);
    ASSERT_EQ(whole.status, XL_OK) << whole.message;
    ASSERT_EQ(one.status, XL_OK) << one.message;
    ExpectSameTable(whole.table, one.table, handle == handles[0] ? "longer tail" : "shorter tail");
    EXPECT_EQ(xl_close(handle), XL_OK);
  }
}

TEST(TypedParseCsv, AFailureInALaterPartitionGivesTheSequentialMessage) {
  const std::string csv = TypedCsv(120'000, "100000");
  int64_t handle = OpenMemory(csv);
  Parsed whole, one, many;
  ReadWhole(handle, whole);
  Parse(handle, 1, one);
  Parse(handle, 6, many);
  EXPECT_EQ(whole.status, XL_E_FAILED);
  EXPECT_EQ(one.status, XL_E_FAILED);
  EXPECT_EQ(many.status, XL_E_FAILED);
  EXPECT_EQ(one.message, whole.message);
  EXPECT_EQ(many.message, whole.message);
  EXPECT_EQ(many.table.columns, nullptr);
  xl_close(handle);
}

// A quote opened near the start of a file and never closed makes the rest
// of it one field: every degree refuses it for the cell limit, with the
// message of the sequential parse.
TEST(TypedParseCsv, AnUnclosedQuoteInAFileIsRefusedAtEveryDegree) {
  tabrix::test::TempDir dir;
  const std::string path = dir / "unclosed.csv";
  std::string csv = "id,text\n1,\"never closed\n";
  while (csv.size() < (1u << 20)) csv += "12345,plain text\n";
  tabrix::test::WriteFileBytes(path, csv);
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.csv_max_cell_bytes = 65'536;
  int64_t handle = 0;
  ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, &options, &handle), XL_OK);
  const xl_column_spec specs[] = {{nullptr, nullptr, 0, 0, XL_TYPE_INT64, 1}, {nullptr, nullptr, 0, 1, XL_TYPE_STRING, 0}};
  for (int32_t degree : {1, 2, 8}) {
    Parsed parsed;
    parsed.status = xl_parse_typed(handle, 0, specs, 2, 1, degree, &parsed.table);
    EXPECT_EQ(parsed.status, XL_E_FAILED) << "degree " << degree;
    EXPECT_EQ(LastError(), "A CSV field exceeds xl_open_options.csv_max_cell_bytes (65536 bytes): its record runs on past 65536 bytes.") << "degree " << degree;
  }
  xl_close(handle);
}

}  // namespace
