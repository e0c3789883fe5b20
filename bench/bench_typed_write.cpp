// Cells per second of one typed write of a 1,000,000 x 10 table, beside the
// same rows written cell by cell through a writer handle, per format, into
// memory. Both end with the finished bytes in a host buffer. XLS rows past
// 65,536 continue on further sheets. Formats the writers refuse are reported
// as skipped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "tabrix.h"

namespace {

// Each iteration covers kRows times kColumns cells, so Report's numerator is 10,000,000 cells.
constexpr int64_t kRows = 1'000'000;
constexpr int kColumns = 10;
constexpr int64_t kStampBase = 1'700'000'000'000'000;
// Words are picked by (r + c) & 3, so each string column repeats the same four words with a shift
// of one between its two columns; the third word holds a comma, the CSV field separator.
const char* const kWords[] = {"alpha", "beta", "gamma, delta", "epsilon"};

// Four int64 columns, three float64, two strings and a timestamp, named.
struct Table {
  // Every xl_column and spec holds raw pointers into this object's vectors, so a Table must stay
  // where it was built; TheTable keeps a single static instance for that reason.
  explicit Table(int64_t rows) {
    ints.resize(4, std::vector<int64_t>(rows));
    floats.resize(3, std::vector<double>(rows));
    strings.resize(2);
    // Offsets hold rows + 1 entries: entry 0 stays 0, and entry r + 1 is where cell r ends in the
    // concatenated string. For column 0, "alpha" then "beta" give offsets 0, 5, 9.
    offsets.resize(2, std::vector<int32_t>(rows + 1));
    stamps.resize(rows);
    for (int64_t r = 0; r < rows; ++r) {
      // Row 2, column 3 holds 2 * 4 + 3 = 11.
      for (int c = 0; c < 4; ++c) ints[c][r] = r * 4 + c;
      // Row 2, float column 1 holds 2 * 0.25 + 1 = 1.5.
      for (int c = 0; c < 3; ++c) floats[c][r] = static_cast<double>(r) * 0.25 + c;
      for (int c = 0; c < 2; ++c) {
        strings[c] += kWords[(r + c) & 3];
        // Offsets are int32. At an average of 7 bytes a word, the concatenated text of one column
        // reaches about 7,000,000 bytes, well inside that range.
        offsets[c][r + 1] = static_cast<int32_t>(strings[c].size());
      }
      // Stamps step by 1,000,000 per row, starting from kStampBase.
      stamps[r] = kStampBase + r * 1'000'000;
    }
    for (int i = 0; i < kColumns; ++i) names.push_back("c" + std::to_string(i));
    for (int i = 0; i < kColumns; ++i) {
      // Pointers are taken in a second loop, after names has stopped growing; a reallocation of
      // names could move the strings that c_str points into.
      name_ptrs.push_back(names[i].c_str());
      name_lens.push_back(static_cast<int32_t>(names[i].size()));
    }
    // String columns carry their offsets in values and the concatenated text in data and data_len.
    // Other columns keep data zero from value-initialisation.
    auto add = [&](int32_t type, void* values, std::string* data) {
      xl_column c{};
      c.type = type;
      c.length = rows;
      c.values = values;
      if (data != nullptr) {
        c.data = reinterpret_cast<uint8_t*>(data->data());
        c.data_len = static_cast<int64_t>(data->size());
      }
      columns.push_back(c);
      xl_column_spec s{};
      s.type = type;
      specs.push_back(s);
    };
    // The call order fixes the column order (4 int64, 3 float64, 2 string, 1 timestamp), which
    // BM_WriterHandle repeats cell by cell, and keeps specs[i] paired with columns[i].
    for (auto& v : ints) add(XL_TYPE_INT64, v.data(), nullptr);
    for (auto& v : floats) add(XL_TYPE_FLOAT64, v.data(), nullptr);
    for (int c = 0; c < 2; ++c) add(XL_TYPE_STRING, offsets[c].data(), &strings[c]);
    add(XL_TYPE_TIMESTAMP, stamps.data(), nullptr);
    for (int i = 0; i < kColumns; ++i) {
      // Each spec names one column, pointing into name_ptrs and name_lens, which no longer grow
      // after this point.
      specs[i].names = &name_ptrs[i];
      specs[i].name_lens = &name_lens[i];
      specs[i].name_count = 1;
    }
    // The table points at columns.data(), so it is set only after the last push_back could have
    // reallocated that vector.
    table = xl_table{kColumns, 0, rows, columns.data()};
  }

  std::vector<std::vector<int64_t>> ints;
  std::vector<std::vector<double>> floats;
  std::vector<std::string> strings;
  std::vector<std::vector<int32_t>> offsets;
  std::vector<int64_t> stamps;
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;
  std::vector<int32_t> name_lens;
  std::vector<xl_column> columns;
  std::vector<xl_column_spec> specs;
  xl_table table{};
};

// The table is built on the first call, outside any timed loop, and then shared by every
// benchmark.
const Table& TheTable() {
  static const Table table(kRows);
  return table;
}

// Returns an empty string when the library reports no error pointer; otherwise it copies exactly
// length bytes.
std::string LastError() {
  int32_t length = 0;
  const uint8_t* bytes = xl_last_error_ptr(&length);
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

// The iteration-invariant rate multiplies the 10,000,000 cells by the iteration count and divides
// by elapsed time. output_MB is the size from the last iteration.
void Report(benchmark::State& state, const Table& t, int64_t bytes) {
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(t.table.row_count * kColumns),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_TypedWrite(benchmark::State& state, int32_t format) {
  const Table& t = TheTable();
  int64_t bytes = 0;
  for (auto _ : state) {
    xl_buffer out{};
    // A refused format ends the benchmark with the library's message and skips Report.
    if (xl_write_typed_to_memory(format, t.specs.data(), &t.table, nullptr, &out) != XL_OK) {
      state.SkipWithError(LastError().c_str());
      return;
    }
    // The length is read before the buffer is released.
    bytes = out.len;
    xl_free_buffer(&out);
  }
  Report(state, t, bytes);
}

// The same cells, header row included, through the row-writing calls.
void BM_WriterHandle(benchmark::State& state, int32_t format) {
  const Table& t = TheTable();
  int64_t bytes = 0;
  for (auto _ : state) {
    int64_t w = 0;
    // Opening a handle for an unsupported format skips the benchmark in the same way.
    if (xl_open_write_handle_to_memory(format, nullptr, &w) != XL_OK) {
      state.SkipWithError(LastError().c_str());
      return;
    }
    // 6 is the byte length of "Sheet1".
    xl_start_sheet(w, "Sheet1", 6);
    xl_start_row(w);
    // The header row adds one row that the typed path does not count, so both benchmarks report
    // the same 10,000,000 cells.
    for (int i = 0; i < kColumns; ++i) xl_write_string(w, t.name_ptrs[i], t.name_lens[i]);
    xl_end_row(w);
    for (int64_t r = 0; r < t.table.row_count; ++r) {
      xl_start_row(w);
      for (int c = 0; c < 4; ++c) xl_write_int64(w, t.ints[c][r]);
      for (int c = 0; c < 3; ++c) xl_write_float64(w, t.floats[c][r]);
      for (int c = 0; c < 2; ++c) {
        const int32_t* o = t.offsets[c].data();
        // Cell r of string column c is the span from o[r] to o[r + 1].
        xl_write_string(w, t.strings[c].data() + o[r], o[r + 1] - o[r]);
      }
      xl_write_timestamp(w, t.stamps[r]);
      xl_end_row(w);
    }
    xl_end_sheet(w);
    xl_buffer out{};
    // Even when fetching the bytes fails, the buffer is still freed and the handle closed before
    // the next iteration.
    if (xl_write_handle_bytes(w, &out) != XL_OK) state.SkipWithError(LastError().c_str());
    bytes = out.len;
    xl_free_buffer(&out);
    xl_close_write_handle(w);
  }
  Report(state, t, bytes);
}

// Each format gets a handle run and a typed run, each fixed at 3 iterations and reported in
// milliseconds.
#define TABRIX_BENCH_FORMAT(name, format)                                                                    \
  BENCHMARK_CAPTURE(BM_WriterHandle, name, format)->Unit(benchmark::kMillisecond)->Iterations(3);           \
  BENCHMARK_CAPTURE(BM_TypedWrite, name, format)->Unit(benchmark::kMillisecond)->Iterations(3);

TABRIX_BENCH_FORMAT(Csv, XL_FORMAT_CSV)
TABRIX_BENCH_FORMAT(Xlsx, XL_FORMAT_XLSX)
TABRIX_BENCH_FORMAT(Xlsb, XL_FORMAT_XLSB)
TABRIX_BENCH_FORMAT(Xls, XL_FORMAT_XLS)

}  // namespace

BENCHMARK_MAIN();
