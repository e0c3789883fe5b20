// One thread reading a 500 MB CSV file through xl_rows_next: MB/s and rows/s,
// beside DuckDB counting the rows of the same file on one thread
// (duckdb_peer.h; skipped without its library) and beside a memchr newline
// count, the floor of any reader. Each file is dropped from the page cache
// before the first read. Two files:
// - records (argument 0): the ten-column orders export of csv_records.h,
//   quoted names with a delimiter inside, a quoted comment that sometimes
//   holds a line break or a doubled quote, unquoted numbers and dates;
// - quoted (argument 1): eight quoted fields a record, a tenth of them
//   holding a line break.
// TABRIX_CSV_BENCH_MB sets another size for both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "csv_records.h"
#include "duckdb_peer.h"
#include "machine_load.h"
#include "tabrix.h"

namespace {

namespace fs = std::filesystem;

struct BenchFile {
  std::string path;
  int64_t bytes = 0;
  int64_t rows = 0;
};

int64_t TargetBytes() {
  const char* mb = std::getenv("TABRIX_CSV_BENCH_MB");
  return mb != nullptr ? std::atoll(mb) << 20 : 500ll << 20;
}

// Records are counted by a full read, not by line feeds: some records span two lines.
int64_t CountRows(const std::string& path) {
  int64_t wb = 0, cursor = 0, rows = 0;
  if (xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, nullptr, &wb) != XL_OK) return -1;
  if (xl_rows_open(wb, 0, &cursor) == XL_OK) {
    xl_row_view view{};
    while (xl_rows_next_view(cursor, &view) == XL_OK) ++rows;
    xl_rows_close(cursor);
  }
  xl_close(wb);
  return rows;
}

BenchFile MakeRecords() {
  BenchFile f;
  f.path = csv_records::File(TargetBytes());
  csv_records::DropFromPageCache(f.path);
  f.bytes = csv_records::FileBytes(f.path);
  f.rows = CountRows(f.path);
  return f;
}

std::string QuotedPath() {
  return (fs::temp_directory_path() / ("tabrix_bench_csv_" + std::to_string(::getpid()) + ".csv")).string();
}

BenchFile MakeQuoted() {
  BenchFile f;
  f.path = QuotedPath();
  std::ofstream out(f.path, std::ios::binary);
  std::string chunk;
  uint32_t seed = 12345;
  const int64_t target = TargetBytes();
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
  out.close();
  csv_records::DropFromPageCache(f.path);
  return f;
}

const BenchFile& File(int64_t shape) {
  static const BenchFile records = MakeRecords();
  if (shape == 0) return records;
  static const BenchFile quoted = MakeQuoted();
  return quoted;
}

void Report(benchmark::State& state, const BenchFile& f, int64_t rows) {
  state.SetBytesProcessed(state.iterations() * f.bytes);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["load"] = LoadAverage();
}

void TabrixRowsNext(benchmark::State& state) {
  const BenchFile& f = File(state.range(0));
  if (f.rows <= 0) return state.SkipWithError("could not write the CSV file");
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
  Report(state, f, rows);
}

void DuckDbCount(benchmark::State& state) {
  const BenchFile& f = File(state.range(0));
  duckdb_peer::Session duck(1);
  if (!duck.Error().empty()) return state.SkipWithError(duck.Error().c_str());
  const std::string sql = "SELECT count(*) FROM read_csv('" + f.path +
                          "', header = false, delim = ',', quote = '\"', all_varchar = true)";
  int64_t rows = 0;
  for (auto _ : state) {
    double count = 0;
    if (!duck.Query(sql, &count)) return state.SkipWithError(duck.Error().c_str());
    rows = static_cast<int64_t>(count);
    if (rows != f.rows) state.SkipWithError("DuckDB counted other rows");
  }
  Report(state, f, rows);
}

void MemchrNewlines(benchmark::State& state) {
  const BenchFile& f = File(state.range(0));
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
  Report(state, f, lines);
}

// Process CPU time beside wall time: on a loaded machine the wall clock
// mostly measures waiting, and DuckDB's own threads, if any, count as well.
BENCHMARK(TabrixRowsNext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);
BENCHMARK(DuckDbCount)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);
BENCHMARK(MemchrNewlines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  duckdb_peer::ReadArguments(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(QuotedPath());
  return 0;
}
