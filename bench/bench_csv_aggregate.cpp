// The parallel CSV paths beside DuckDB, thread count for thread count, over
// the 500 MB, ten-column file of csv_records.h (quoted line breaks in about
// one record in twelve):
// - xl_csv_aggregate_file and xl_csv_aggregate_memory counting the records
//   and summing amount and qty, beside DuckDB's read_csv with the same sums;
// - xl_parse_typed of the file as a CSV workbook, all ten columns typed,
//   beside DuckDB's CREATE TABLE AS read_csv, with the peak resident memory
//   of each (how far this process's high-water mark rose above its resident
//   memory at the start of the load) and the size of the table produced;
// - N degree-1 typed parses at once, each of its own Nth of the file: what
//   this machine gives for N copies of the degree-1 work, the yardstick for
//   xl_parse_typed at degree N;
// - the memchr floor: one thread counting line feeds over the mapped file.
// Every case reports the load average: the machine may be shared. DuckDB's
// cases are skipped without its library (duckdb_peer.h). The file is dropped
// from the page cache once before the first case, as bench_csv_read does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "csv_records.h"
#include "duckdb_peer.h"
#include "machine_load.h"
#include "peak_memory.h"
#include "scratch_folder.h"
#include "tabrix.h"

namespace {

const std::string& CsvPath() {
  static const std::string path = [] {
    std::string p = csv_records::File();
    csv_records::DropFromPageCache(p);
    return p;
  }();
  return path;
}

int64_t FileBytes() { return csv_records::FileBytes(CsvPath()); }

const std::vector<uint8_t>& CsvBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(static_cast<size_t>(FileBytes()));
    std::ifstream(CsvPath(), std::ios::binary).read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return b;
  }();
  return bytes;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * FileBytes());
  state.counters["load"] = LoadAverage();
}

struct Sums {
  int64_t records = 0;
  double amount = 0;
  int64_t qty = 0;
};

int32_t Seed(void** out, void*) {
  *out = new Sums();
  return 0;
}

int32_t Accumulate(void* state, const xl_row_view* row, void*) {
  auto* s = static_cast<Sums*>(state);
  ++s->records;
  if (row->cell_count < 4) return 0;
  const xl_cell& a = row->cells[2];
  const xl_cell& q = row->cells[3];
  double amount = 0;
  int64_t qty = 0;
  std::from_chars(a.text, a.text + a.length, amount);
  std::from_chars(q.text, q.text + q.length, qty);
  s->amount += amount;
  s->qty += qty;
  return 0;
}

int32_t Combine(void* left, void* right, void*) {
  auto* l = static_cast<Sums*>(left);
  auto* r = static_cast<Sums*>(right);
  l->records += r->records;
  l->amount += r->amount;
  l->qty += r->qty;
  return 0;
}

void FreeState(void* state, void*) { delete static_cast<Sums*>(state); }

void Aggregate(benchmark::State& state, bool memory) {
  const std::string& path = CsvPath();
  const std::vector<uint8_t>* bytes = memory ? &CsvBytes() : nullptr;
  csv_aggregation agg{sizeof(csv_aggregation), 0, Seed, Accumulate, Combine, FreeState, nullptr};
  csv_parallel_options options{};
  options.struct_size = sizeof options;
  options.degree_of_parallelism = static_cast<int32_t>(state.range(0));
  Sums last;
  for (auto _ : state) {
    void* out = nullptr;
    int32_t status = memory ? xl_csv_aggregate_memory(bytes->data(), static_cast<int32_t>(bytes->size()), &agg,
                                                      &options, &out)
                            : xl_csv_aggregate_file(path.data(), static_cast<int32_t>(path.size()), &agg, &options,
                                                    &out);
    if (status != XL_OK) {
      state.SkipWithError("the aggregation failed");
      return;
    }
    last = *static_cast<Sums*>(out);
    FreeState(out, nullptr);
  }
  Finish(state);
  state.counters["records"] = static_cast<double>(last.records);
  state.counters["qty"] = static_cast<double>(last.qty);
}

void BM_AggregateFile(benchmark::State& state) { Aggregate(state, false); }
void BM_AggregateMemory(benchmark::State& state) { Aggregate(state, true); }
BENCHMARK(BM_AggregateFile)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AggregateMemory)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuckDbSum(benchmark::State& state) {
  duckdb_peer::Session duck(static_cast<int>(state.range(0)));
  if (!duck.Error().empty()) {
    state.SkipWithError(duck.Error().c_str());
    return;
  }
  std::string sql = "SELECT sum(qty), sum(amount), count(*) FROM read_csv('" + CsvPath() +
                    "', header = false, auto_detect = false, delim = ',', quote = '\"', escape = '\"', " +
                    csv_records::DuckDbColumns() + ")";
  double qty = 0;
  for (auto _ : state) {
    if (!duck.Query(sql, &qty)) {
      state.SkipWithError(duck.Error().c_str());
      return;
    }
  }
  Finish(state);
  state.counters["qty"] = qty;
}
BENCHMARK(BM_DuckDbSum)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int64_t TableBytes(const xl_table& table) {
  int64_t bytes = 0;
  for (int32_t c = 0; c < table.column_count; ++c) {
    const xl_column& col = table.columns[c];
    int64_t width = col.type == XL_TYPE_BOOL ? 1 : col.type == XL_TYPE_DATE || col.type == XL_TYPE_STRING ? 4 : 8;
    bytes += width * (col.length + (col.type == XL_TYPE_STRING ? 1 : 0)) + col.data_len;
    if (col.validity != nullptr) bytes += (col.length + 7) / 8;
  }
  return bytes;
}

void BM_ParseTyped(benchmark::State& state) {
  const std::string& path = CsvPath();
  std::vector<xl_column_spec> specs = csv_records::Specs();
  double peak = 0;
  int64_t rows = 0;
  int64_t table_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const double base = ResidentMiB();
    state.ResumeTiming();
    int64_t wb = 0;
    xl_table table{};
    if (xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, nullptr, &wb) != XL_OK ||
        xl_parse_typed(wb, 0, specs.data(), csv_records::kColumns, 0, static_cast<int32_t>(state.range(0)),
                       &table) != XL_OK) {
      state.SkipWithError("xl_parse_typed failed");
      xl_close(wb);
      return;
    }
    rows = table.row_count;
    table_bytes = TableBytes(table);
    peak = std::max(peak, PeakMiB() - base);
    xl_free_table(&table);
    xl_close(wb);
  }
  Finish(state);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_MiB"] = peak;
  state.counters["table_MiB"] = static_cast<double>(table_bytes) / 1'048'576.0;
}
BENCHMARK(BM_ParseTyped)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuckDbTable(benchmark::State& state) {
  double peak = 0;
  double rows = 0;
  std::string sql = "CREATE OR REPLACE TABLE t AS SELECT * FROM read_csv('" + CsvPath() +
                    "', header = false, auto_detect = false, delim = ',', quote = '\"', escape = '\"', " +
                    csv_records::DuckDbColumns() + ")";
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const double base = ResidentMiB();
    state.ResumeTiming();
    // A fresh database per load, so the table's memory is given back.
    duckdb_peer::Session duck(static_cast<int>(state.range(0)));
    if (!duck.Error().empty() || !duck.Query(sql, &rows)) {
      state.SkipWithError(duck.Error().c_str());
      return;
    }
    peak = std::max(peak, PeakMiB() - base);
  }
  Finish(state);
  state.counters["rows"] = rows;
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_DuckDbTable)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file cut at record starts into n files of about equal size, written
// once and dropped from the page cache as the file itself is.
const std::vector<std::string>& SlicePaths(int n) {
  static ScratchFolder folder("tabrix_bench_slices_");
  static std::map<int, std::vector<std::string>> made;
  std::vector<std::string>& paths = made[n];
  if (!paths.empty()) return paths;
  const std::vector<uint8_t>& bytes = CsvBytes();
  size_t begin = 0;
  size_t at = 0;
  bool quoted = false;
  for (int i = 0; i < n; ++i) {
    size_t end = bytes.size();
    if (i + 1 < n) {
      // A record starts after a line feed outside quotes.
      const size_t target = bytes.size() / static_cast<size_t>(n) * static_cast<size_t>(i + 1);
      for (; at < bytes.size(); ++at) {
        if (bytes[at] == '"') quoted = !quoted;
        if (at >= target && !quoted && bytes[at] == '\n') break;
      }
      end = std::min(at + 1, bytes.size());
      at = end;
    }
    std::string path = (folder.path / ("slice" + std::to_string(n) + "_" + std::to_string(i) + ".csv")).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data() + begin), static_cast<std::streamsize>(end - begin));
    csv_records::DropFromPageCache(path);
    paths.push_back(path);
    begin = end;
  }
  return paths;
}

void BM_ParseTypedSlices(benchmark::State& state) {
  const std::vector<std::string>& paths = SlicePaths(static_cast<int>(state.range(0)));
  const std::vector<xl_column_spec> specs = csv_records::Specs();
  std::vector<int64_t> rows(paths.size(), -1);
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
      threads.emplace_back([&, i] {
        int64_t wb = 0;
        xl_table table{};
        rows[i] = -1;
        if (xl_open_file(paths[i].data(), static_cast<int32_t>(paths[i].size()), XL_FORMAT_CSV, nullptr, &wb) ==
                XL_OK &&
            xl_parse_typed(wb, 0, specs.data(), csv_records::kColumns, 0, 1, &table) == XL_OK)
          rows[i] = table.row_count;
        xl_free_table(&table);
        xl_close(wb);
      });
    for (std::thread& t : threads) t.join();
  }
  int64_t total = 0;
  for (int64_t r : rows) {
    if (r < 0) {
      state.SkipWithError("xl_parse_typed failed");
      return;
    }
    total += r;
  }
  Finish(state);
  state.counters["rows"] = static_cast<double>(total);
}
BENCHMARK(BM_ParseTypedSlices)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemchrFloor(benchmark::State& state) {
  int64_t size = FileBytes();
  int fd = open(CsvPath().c_str(), O_RDONLY | O_CLOEXEC);
  void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    if (fd >= 0) close(fd);
    state.SkipWithError("cannot map the file");
    return;
  }
  const char* begin = static_cast<const char*>(map);
  const char* end = begin + size;
  for (auto _ : state) {
    int64_t lines = 0;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
         ++p)
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
  munmap(map, static_cast<size_t>(size));
  close(fd);
  Finish(state);
}
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  duckdb_peer::ReadArguments(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
