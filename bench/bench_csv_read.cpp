// One thread reading a 500 MB CSV file whose fields are quoted, a tenth of
// them holding a line break: MB/s and rows/s of xl_rows_next, beside DuckDB
// counting the rows of the same file on one thread (its libduckdb.so comes
// from the npm package @duckdb/node-api, tests/tools/install_npm.sh; the
// benchmark is skipped without it) and beside a memchr newline count, the
// floor of any reader. TABRIX_CSV_BENCH_MB sets another size.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tabrix.h"

namespace {

namespace fs = std::filesystem;

struct BenchFile {
  std::string path;
  int64_t bytes = 0;
  int64_t rows = 0;
};

const BenchFile& File() {
  static const BenchFile file = [] {
    BenchFile f;
    const char* mb = std::getenv("TABRIX_CSV_BENCH_MB");
    const int64_t target = (mb != nullptr ? std::atoll(mb) : 500) << 20;
    f.path = (fs::temp_directory_path() / ("tabrix_bench_csv_" + std::to_string(::getpid()) + ".csv")).string();
    std::ofstream out(f.path, std::ios::binary);
    std::string chunk;
    uint32_t seed = 12345;
    while (f.bytes < target) {
      chunk.clear();
      for (int r = 0; r < 1000; ++r, ++f.rows) {
        for (int c = 0; c < 8; ++c) {
          seed = seed * 1664525 + 1013904223;
          chunk += '"';
          chunk += "field ";
          chunk += std::to_string(seed % 100000);
          if (seed % 10 == 0) chunk += "\nsecond line";
          chunk += c < 7 ? "\"," : "\"\n";
        }
      }
      out << chunk;
      f.bytes += static_cast<int64_t>(chunk.size());
    }
    return f;
  }();
  return file;
}

void Report(benchmark::State& state, int64_t rows) {
  const BenchFile& f = File();
  state.SetBytesProcessed(state.iterations() * f.bytes);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void TabrixRowsNext(benchmark::State& state) {
  const BenchFile& f = File();
  int64_t rows = 0;
  std::vector<uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    int64_t wb = 0, cursor = 0;
    if (xl_open_file(f.path.data(), static_cast<int32_t>(f.path.size()), XL_FORMAT_CSV, nullptr, &wb) != XL_OK ||
        xl_rows_open(wb, 0, &cursor) != XL_OK) {
      state.SkipWithError("open failed");
      return;
    }
    rows = 0;
    int32_t len = 0;
    while (xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &len) == XL_OK) ++rows;
    xl_rows_close(cursor);
    xl_close(wb);
    if (rows != f.rows) state.SkipWithError("row count differs");
  }
  Report(state, rows);
}

// DuckDB's C API, declared by hand: its package ships no header.
struct DuckResult {
  uint64_t column_count, row_count, rows_changed;
  void* columns;
  char* error_message;
  void* internal_data;
};

void DuckDbCount(benchmark::State& state) {
  // The source tree, found from this file: CMake compiles it by its full path.
  fs::path lib = fs::path(__FILE__).parent_path().parent_path() /
                 "tests/tools/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so";
  void* handle = fs::exists(lib) ? dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (handle == nullptr) {
    state.SkipWithError("libduckdb.so not installed (tests/tools/install_npm.sh)");
    return;
  }
  using Open = int (*)(const char*, void**);
  using Connect = int (*)(void*, void**);
  using Query = int (*)(void*, const char*, DuckResult*);
  using Value = int64_t (*)(DuckResult*, uint64_t, uint64_t);
  using Destroy = void (*)(DuckResult*);
  auto open = reinterpret_cast<Open>(dlsym(handle, "duckdb_open"));
  auto connect = reinterpret_cast<Connect>(dlsym(handle, "duckdb_connect"));
  auto query = reinterpret_cast<Query>(dlsym(handle, "duckdb_query"));
  auto value = reinterpret_cast<Value>(dlsym(handle, "duckdb_value_int64"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(handle, "duckdb_destroy_result"));
  void* db = nullptr;
  void* con = nullptr;
  if (!open || !connect || !query || !value || !destroy || open(nullptr, &db) != 0 || connect(db, &con) != 0) {
    state.SkipWithError("DuckDB did not start");
    return;
  }
  DuckResult r{};
  query(con, "SET threads = 1", &r);
  destroy(&r);
  const BenchFile& f = File();
  const std::string sql = "SELECT count(*) FROM read_csv('" + f.path +
                          "', header = false, delim = ',', quote = '\"', all_varchar = true)";
  int64_t rows = 0;
  for (auto _ : state) {
    DuckResult result{};
    if (query(con, sql.c_str(), &result) != 0) {
      state.SkipWithError("DuckDB query failed");
      destroy(&result);
      return;
    }
    rows = value(&result, 0, 0);
    destroy(&result);
    if (rows != f.rows) state.SkipWithError("DuckDB counted other rows");
  }
  Report(state, rows);
}

void MemchrNewlines(benchmark::State& state) {
  const BenchFile& f = File();
  std::vector<char> bytes(static_cast<size_t>(f.bytes));
  std::ifstream(f.path, std::ios::binary).read(bytes.data(), f.bytes);
  int64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
    benchmark::DoNotOptimize(lines);
  }
  Report(state, lines);
}

// Process CPU time beside wall time: on a loaded machine the wall clock
// mostly measures waiting, and DuckDB's own threads, if any, count as well.
BENCHMARK(TabrixRowsNext)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);
BENCHMARK(DuckDbCount)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);
BENCHMARK(MemchrNewlines)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(File().path);
  return 0;
}
