// DuckDB as an Arrow consumer: it imports the library's struct array and its
// batch stream through its C API, and its aggregates must agree with the
// typed parse of the same sheet. DuckDB's own library comes from the npm
// package @duckdb/node-api (tests/tools/install_npm.sh); it ships no header,
// so the few C functions used here are declared by hand.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tabrix.h"

namespace {

std::string LastError() {
  int32_t len = 0;
  const uint8_t* bytes = xl_last_error_ptr(&len);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
}

// DuckDB's C-API arrow scan never releases the schemas it asks the stream
// for, which leak detection reports; its own leak, not ours.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif

// The layout of duckdb_result in DuckDB's C API (1.x).
struct DuckResult {
  uint64_t column_count;
  uint64_t row_count;
  uint64_t rows_changed;
  void* columns;
  char* error_message;
  void* internal_data;
};
using DuckHandle = void*;

class DuckDb {
 public:
  // The platform package that ships libduckdb.so, or empty.
  static std::string LibraryPath() {
    std::filesystem::path scope = std::filesystem::path(TABRIX_SOURCE_DIR) / "tests/tools/node_modules/@duckdb";
    std::error_code ec;
    if (!std::filesystem::is_directory(scope, ec)) return {};
    for (const auto& entry : std::filesystem::directory_iterator(scope, ec)) {
      std::filesystem::path lib = entry.path() / "libduckdb.so";
      if (entry.path().filename().string().rfind("node-bindings-", 0) == 0 && std::filesystem::exists(lib, ec))
        return lib.string();
    }
    return {};
  }

  explicit DuckDb(const std::string& path) {
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) {
      error_ = dlerror();
      return;
    }
    bool ok = Bind(open_, "duckdb_open") && Bind(close_, "duckdb_close") && Bind(connect_, "duckdb_connect") &&
              Bind(disconnect_, "duckdb_disconnect") && Bind(query_, "duckdb_query") &&
              Bind(result_error_, "duckdb_result_error") && Bind(destroy_result_, "duckdb_destroy_result") &&
              Bind(value_int64_, "duckdb_value_int64") && Bind(value_double_, "duckdb_value_double") &&
              Bind(value_is_null_, "duckdb_value_is_null") && Bind(arrow_scan_, "duckdb_arrow_scan") &&
              Bind(arrow_array_scan_, "duckdb_arrow_array_scan") &&
              Bind(destroy_arrow_stream_, "duckdb_destroy_arrow_stream");
    if (!ok) return;
    if (open_(nullptr, &db_) != 0 || connect_(db_, &con_) != 0) error_ = "DuckDB did not open an in-memory database";
  }
  ~DuckDb() {
    if (con_ != nullptr) disconnect_(&con_);
    if (db_ != nullptr) close_(&db_);
    // The library stays loaded: its threads and atexit handlers may outlive us.
  }
  const std::string& Error() const { return error_; }

  // A view over the library's stream; DuckDB reads it when a query runs.
  bool ScanStream(const char* view, ArrowArrayStream* stream) { return arrow_scan_(con_, view, stream) == 0; }
  // A view over one struct array and its schema; the wrapper it returns is
  // DuckDB's and is destroyed once the view has been read.
  bool ScanArray(const char* view, ArrowSchema* schema, ArrowArray* array, DuckHandle* wrapper) {
    return arrow_array_scan_(con_, view, schema, array, wrapper) == 0;
  }
  void DestroyWrapper(DuckHandle* wrapper) { destroy_arrow_stream_(wrapper); }

  // One row of results: each column as an int64 or a double; NaN stands for NULL.
  struct Row {
    std::vector<int64_t> ints;
    std::vector<double> reals;
    std::vector<bool> nulls;
  };
  bool Query(const std::string& sql, Row& row, std::string& error) {
    DuckResult result{};
    bool ok = query_(con_, sql.c_str(), &result) == 0;
    if (!ok) {
      const char* text = result_error_(&result);
      error = text != nullptr ? text : "unknown DuckDB failure";
    } else {
      for (uint64_t c = 0; c < result.column_count; ++c) {
        row.nulls.push_back(value_is_null_(&result, c, 0));
        row.ints.push_back(value_int64_(&result, c, 0));
        row.reals.push_back(value_double_(&result, c, 0));
      }
    }
    destroy_result_(&result);
    return ok;
  }

 private:
  template <typename Fn>
  bool Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(lib_, name));
    if (fn == nullptr) error_ = std::string("libduckdb.so lacks ") + name;
    return fn != nullptr;
  }

  void* lib_ = nullptr;
  std::string error_;
  DuckHandle db_ = nullptr;
  DuckHandle con_ = nullptr;
  int (*open_)(const char*, DuckHandle*) = nullptr;
  void (*close_)(DuckHandle*) = nullptr;
  int (*connect_)(DuckHandle, DuckHandle*) = nullptr;
  void (*disconnect_)(DuckHandle*) = nullptr;
  int (*query_)(DuckHandle, const char*, DuckResult*) = nullptr;
  const char* (*result_error_)(DuckResult*) = nullptr;
  void (*destroy_result_)(DuckResult*) = nullptr;
  int64_t (*value_int64_)(DuckResult*, uint64_t, uint64_t) = nullptr;
  double (*value_double_)(DuckResult*, uint64_t, uint64_t) = nullptr;
  bool (*value_is_null_)(DuckResult*, uint64_t, uint64_t) = nullptr;
  int (*arrow_scan_)(DuckHandle, const char*, void*) = nullptr;
  int (*arrow_array_scan_)(DuckHandle, const char*, void*, void*, DuckHandle*) = nullptr;
  void (*destroy_arrow_stream_)(DuckHandle*) = nullptr;
};

struct Column {
  const char* name;
  int32_t type;
  const char* sum;  // DuckDB's expression for the column's sum
};

const Column kColumns[] = {
    {"s", XL_TYPE_STRING, "sum(strlen(\"s\"))"},
    {"i", XL_TYPE_INT64, "sum(\"i\")"},
    {"f", XL_TYPE_FLOAT64, "sum(\"f\")"},
    {"b", XL_TYPE_BOOL, "sum(\"b\"::INTEGER)"},
    {"d", XL_TYPE_DATE, "sum(\"d\" - DATE '1970-01-01')"},
    {"t", XL_TYPE_TIME, "sum(epoch_us(\"t\"))"},
    {"ts", XL_TYPE_TIMESTAMP, "sum(epoch_us(\"ts\"))"},
};
constexpr int kRows = 1000;

// A sheet of every column type with gaps in all but the strings, so counts
// of values differ from the row count.
int64_t OpenSheet() {
  int64_t w = 0;
  EXPECT_EQ(xl_open_write_handle_to_memory(XL_FORMAT_XLSX, nullptr, &w), XL_OK) << LastError();
  EXPECT_EQ(xl_start_sheet(w, "Data", 4), XL_OK);
  EXPECT_EQ(xl_start_row(w), XL_OK);
  for (const Column& c : kColumns) xl_write_string(w, c.name, static_cast<int32_t>(std::char_traits<char>::length(c.name)));
  xl_end_row(w);
  for (int r = 0; r < kRows; ++r) {
    EXPECT_EQ(xl_start_row(w), XL_OK);
    std::string text = r % 5 == 0 ? "\xC3\xA9t\xC3\xA9 " + std::to_string(r) : "row " + std::to_string(r);
    xl_write_string(w, text.data(), static_cast<int32_t>(text.size()));
    r % 10 == 3 ? xl_write_null(w, XL_TYPE_INT64) : xl_write_int64(w, int64_t{r} * 7 - 300);
    r % 7 == 1 ? xl_write_null(w, XL_TYPE_FLOAT64) : xl_write_float64(w, r * 0.5 - 100);
    r % 11 == 2 ? xl_write_null(w, XL_TYPE_BOOL) : xl_write_bool(w, r % 3 == 0);
    r % 13 == 4 ? xl_write_null(w, XL_TYPE_DATE) : xl_write_date(w, 18'000 + r);
    r % 17 == 5 ? xl_write_null(w, XL_TYPE_TIME) : xl_write_time(w, int64_t{r} * 60'000'000);
    r % 19 == 6 ? xl_write_null(w, XL_TYPE_TIMESTAMP)
                : xl_write_timestamp(w, int64_t{1'700'000'000} * 1'000'000 + int64_t{r} * 3'600'000'000);
    EXPECT_EQ(xl_end_row(w), XL_OK) << LastError();
  }
  xl_buffer bytes{};
  EXPECT_EQ(xl_write_handle_bytes(w, &bytes), XL_OK) << LastError();
  EXPECT_EQ(xl_close_write_handle(w), XL_OK);
  int64_t wb = 0;
  EXPECT_EQ(xl_open_memory(bytes.data, static_cast<int32_t>(bytes.len), XL_FORMAT_AUTO, nullptr, &wb), XL_OK)
      << LastError();
  xl_free_buffer(&bytes);
  return wb;
}

std::vector<xl_column_spec> Specs(std::vector<const char*>& names, std::vector<int32_t>& lens) {
  std::vector<xl_column_spec> specs;
  for (const Column& c : kColumns) {
    names.push_back(c.name);
    lens.push_back(static_cast<int32_t>(std::char_traits<char>::length(c.name)));
  }
  for (size_t i = 0; i < names.size(); ++i) specs.push_back({&names[i], &lens[i], 1, 0, kColumns[i].type, 1});
  return specs;
}

// What DuckDB should report, from the typed parse: per column the count of
// values and their sum (string columns: their bytes).
struct Expected {
  int64_t rows = 0;
  std::vector<int64_t> counts;
  std::vector<double> sums;
};

Expected FromTypedParse(int64_t wb, const std::vector<xl_column_spec>& specs) {
  Expected e;
  xl_table table{};
  EXPECT_EQ(xl_parse_typed(wb, 0, specs.data(), static_cast<int32_t>(specs.size()), 1, 1, &table), XL_OK)
      << LastError();
  e.rows = table.row_count;
  for (int32_t c = 0; c < table.column_count; ++c) {
    const xl_column& col = table.columns[c];
    int64_t count = 0;
    double sum = 0;
    for (int64_t r = 0; r < col.length; ++r) {
      if (col.validity != nullptr && ((col.validity[r >> 3] >> (r & 7)) & 1) == 0) continue;
      ++count;
      switch (col.type) {
        case XL_TYPE_STRING: {
          const int32_t* offsets = static_cast<const int32_t*>(col.values);
          sum += offsets[r + 1] - offsets[r];
          break;
        }
        case XL_TYPE_FLOAT64: sum += static_cast<const double*>(col.values)[r]; break;
        case XL_TYPE_BOOL: sum += static_cast<const uint8_t*>(col.values)[r]; break;
        case XL_TYPE_DATE: sum += static_cast<const int32_t*>(col.values)[r]; break;
        default: sum += static_cast<double>(static_cast<const int64_t*>(col.values)[r]); break;
      }
    }
    e.counts.push_back(count);
    e.sums.push_back(sum);
  }
  xl_free_table(&table);
  return e;
}

std::string AggregateSql(const char* view) {
  std::string sql = "SELECT count(*)";
  for (const Column& c : kColumns) sql += std::string(", count(\"") + c.name + "\"), " + c.sum;
  return sql + " FROM " + view;
}

void ExpectAgrees(const DuckDb::Row& row, const Expected& e) {
  ASSERT_EQ(row.ints.size(), 1 + 2 * std::size(kColumns));
  EXPECT_EQ(row.ints[0], e.rows);
  for (size_t c = 0; c < std::size(kColumns); ++c) {
    SCOPED_TRACE(kColumns[c].name);
    EXPECT_EQ(row.ints[1 + 2 * c], e.counts[c]);
    ASSERT_FALSE(row.nulls[2 + 2 * c]);
    // Every sum is of integers or halves well inside 2^53, so it is exact.
    EXPECT_EQ(row.reals[2 + 2 * c], e.sums[c]);
  }
}

TEST(ArrowDuckDbInterop, ImportsTheArrayAndTheStreamWithTheTypedParsesAggregates) {
  std::string path = DuckDb::LibraryPath();
  if (path.empty()) GTEST_SKIP() << "@duckdb/node-api not installed (tests/tools/install_npm.sh)";
  if (kLeakChecked) GTEST_SKIP() << "DuckDB leaks the stream schemas it requests";
  DuckDb duck(path);
  ASSERT_EQ(duck.Error(), "");

  int64_t wb = OpenSheet();
  std::vector<const char*> names;
  std::vector<int32_t> lens;
  std::vector<xl_column_spec> specs = Specs(names, lens);
  const Expected expected = FromTypedParse(wb, specs);
  ASSERT_EQ(expected.rows, kRows);
  ASSERT_LT(expected.counts[1], kRows);  // the gaps made nulls

  // One struct array and its schema. DuckDB reads them in place; both roots
  // stay the host's to release.
  ArrowArray array{};
  ArrowSchema schema{};
  ASSERT_EQ(xl_parse_arrow(wb, 0, specs.data(), static_cast<int32_t>(specs.size()), 1, 1, &array, &schema), XL_OK)
      << LastError();
  DuckHandle wrapper = nullptr;
  ASSERT_TRUE(duck.ScanArray("from_array", &schema, &array, &wrapper));
  DuckDb::Row row;
  std::string error;
  ASSERT_TRUE(duck.Query(AggregateSql("from_array"), row, error)) << error;
  ExpectAgrees(row, expected);
  duck.DestroyWrapper(&wrapper);
  if (array.release != nullptr) array.release(&array);
  if (schema.release != nullptr) schema.release(&schema);

  // The stream in batches of 128 rows: DuckDB moves the stream record and
  // calls back through its own copy.
  ArrowArrayStream stream{};
  ASSERT_EQ(xl_parse_arrow_stream(wb, 0, specs.data(), static_cast<int32_t>(specs.size()), 1, 128, &stream), XL_OK)
      << LastError();
  ASSERT_TRUE(duck.ScanStream("from_stream", &stream));
  DuckDb::Row streamed;
  ASSERT_TRUE(duck.Query(AggregateSql("from_stream"), streamed, error)) << error;
  ExpectAgrees(streamed, expected);
  if (stream.release != nullptr) stream.release(&stream);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

TEST(ArrowDuckDbInterop, AFailingBatchReachesDuckDbAsTheReadersMessage) {
  std::string path = DuckDb::LibraryPath();
  if (path.empty()) GTEST_SKIP() << "@duckdb/node-api not installed (tests/tools/install_npm.sh)";
  if (kLeakChecked) GTEST_SKIP() << "DuckDB leaks the stream schemas it requests";
  DuckDb duck(path);
  ASSERT_EQ(duck.Error(), "");

  int64_t wb = OpenSheet();
  // Strings do not convert to a non-nullable integer column: the first batch fails.
  const char* name = "s";
  int32_t len = 1;
  xl_column_spec strict{&name, &len, 1, 0, XL_TYPE_INT64, 0};
  ArrowArrayStream stream{};
  ASSERT_EQ(xl_parse_arrow_stream(wb, 0, &strict, 1, 1, 0, &stream), XL_OK) << LastError();
  ASSERT_TRUE(duck.ScanStream("failing", &stream));
  DuckDb::Row row;
  std::string error;
  EXPECT_FALSE(duck.Query("SELECT count(*) FROM failing", row, error));
  EXPECT_NE(error.find("failed to convert and is not nullable"), std::string::npos) << error;
  if (stream.release != nullptr) stream.release(&stream);
  EXPECT_EQ(xl_close(wb), XL_OK);
}

}  // namespace
