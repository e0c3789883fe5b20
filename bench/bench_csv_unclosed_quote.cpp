// A CSV file whose second record opens a quote that is never closed, so the
// rest of the file (about 400 MB of plain records) is one field: every
// degree must refuse it for the cell limit, and a parallel run should do so
// within about the memory of the sequential one plus its workers' buffers.
// Reports the time to the refusal and the peak resident memory above the
// memory at the start, for xl_parse_typed (two string columns) and for
// xl_csv_aggregate_file, at degrees 1, 8 and 32, with the load average: the
// machine may be shared. Buffers an earlier case left in the library's
// pools stay resident and hide the same buffers of a later case from its
// peak: for each case's own figure run it alone (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "machine_load.h"
#include "peak_memory.h"
#include "scratch_folder.h"
#include "tabrix.h"

namespace {

constexpr int64_t kBytes = 400'000'000;

const std::string& CsvPath() {
  static ScratchFolder folder("tabrix_bench_unclosed_");
  static const std::string path = [] {
    std::string p = (folder.path / "unclosed.csv").string();
    std::ofstream out(p, std::ios::binary);
    out << "id,text\n1,\"never closed\n";
    std::string block;
    for (int i = 0; i < 65'536; ++i) block += "12345,plain text without quotes\n";
    for (int64_t written = 0; written < kBytes; written += static_cast<int64_t>(block.size())) out << block;
    return p;
  }();
  return path;
}

int32_t Seed(void** out, void*) {
  *out = new int64_t(0);
  return 0;
}
int32_t Accumulate(void* state, const xl_row_view*, void*) {
  ++*static_cast<int64_t*>(state);
  return 0;
}
int32_t Combine(void* left, void* right, void*) {
  *static_cast<int64_t*>(left) += *static_cast<int64_t*>(right);
  return 0;
}
void FreeState(void* state, void*) { delete static_cast<int64_t*>(state); }

// Runs one refusal per iteration; the status must be -5.
template <typename Call>
void Measure(benchmark::State& state, Call&& call) {
  const std::string& path = CsvPath();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResetPeak();
    const double base = ResidentMiB();
    state.ResumeTiming();
    if (call(path, static_cast<int32_t>(state.range(0))) != XL_E_FAILED) {
      state.SkipWithError("the unclosed quote was not refused");
      return;
    }
    peak = std::max(peak, PeakMiB() - base);
  }
  state.counters["peak_MiB"] = peak;
  state.counters["load"] = LoadAverage();
}

void BM_ParseTypedUnclosed(benchmark::State& state) {
  Measure(state, [](const std::string& path, int32_t degree) {
    xl_column_spec specs[2] = {{nullptr, nullptr, 0, 0, XL_TYPE_STRING, 1}, {nullptr, nullptr, 0, 1, XL_TYPE_STRING, 1}};
    int64_t wb = 0;
    xl_table table{};
    int32_t status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_CSV, nullptr, &wb);
    if (status == XL_OK) status = xl_parse_typed(wb, 0, specs, 2, 0, degree, &table);
    xl_free_table(&table);
    xl_close(wb);
    return status;
  });
}
BENCHMARK(BM_ParseTypedUnclosed)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AggregateUnclosed(benchmark::State& state) {
  Measure(state, [](const std::string& path, int32_t degree) {
    csv_aggregation aggregation{sizeof(csv_aggregation), 0, Seed, Accumulate, Combine, FreeState, nullptr};
    csv_parallel_options options{};
    options.struct_size = sizeof options;
    options.degree_of_parallelism = degree;
    void* out = nullptr;
    int32_t status =
        xl_csv_aggregate_file(path.data(), static_cast<int32_t>(path.size()), &aggregation, &options, &out);
    if (out != nullptr) FreeState(out, nullptr);
    return status;
  });
}
BENCHMARK(BM_AggregateUnclosed)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
