// Rows per second of a 1,000,000-row by 10-column XLSX sheet exported to
// Arrow by xl_parse_arrow (and as a stream of batches), beside xl_parse_typed
// on the same file at the same degree: the buffers move into the Arrow
// records, so the export should add only the boolean repacking.
// The file is written once per run by the library's own XLSX writer.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tabrix.h"
#include "tall_workbook.h"

namespace {

using namespace tall;

void BM_ParseTyped(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  std::vector<xl_column_spec> specs = TallSpecs();
  int64_t rows = 0;
  for (auto _ : state) {
    if (!ParseTypedOnce(state, wb, specs, 1, 1, rows)) break;
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_ParseTyped)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseArrow(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  std::vector<xl_column_spec> specs = TallSpecs();
  int64_t rows = 0;
  for (auto _ : state) {
    ArrowArray array{};
    ArrowSchema schema{};
    if (xl_parse_arrow(wb, 0, specs.data(), kColumns, 1, 1, &array, &schema) != XL_OK) {
      state.SkipWithError("xl_parse_arrow failed");
      break;
    }
    rows += array.length;
    array.release(&array);
    schema.release(&schema);
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_ParseArrow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Batches of state.range(0) rows through the stream callbacks.
void BM_ArrowStream(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  std::vector<xl_column_spec> specs = TallSpecs();
  int64_t rows = 0;
  for (auto _ : state) {
    ArrowArrayStream stream{};
    if (xl_parse_arrow_stream(wb, 0, specs.data(), kColumns, 1, state.range(0), &stream) != XL_OK) {
      state.SkipWithError("xl_parse_arrow_stream failed");
      break;
    }
    for (;;) {
      ArrowArray batch{};
      if (stream.get_next(&stream, &batch) != 0) {
        state.SkipWithError("get_next failed");
        break;
      }
      if (batch.release == nullptr) break;
      rows += batch.length;
      batch.release(&batch);
    }
    stream.release(&stream);
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_ArrowStream)->Arg(65'536)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
