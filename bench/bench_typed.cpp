// Rows per second of a 1,000,000-row by 10-column XLSX sheet (integers,
// decimals, shared strings, dates and booleans) parsed into typed columns by
// xl_parse_typed at degree 1, beside streaming the same rows as row blobs
// with xl_rows_next: the typed parse should cost little more than reading.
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
    xl_table table{};
    if (xl_parse_typed(wb, 0, specs.data(), kColumns, 1, static_cast<int32_t>(state.range(0)), &table) != XL_OK) {
      state.SkipWithError("xl_parse_typed failed");
      break;
    }
    rows += table.row_count;
    xl_free_table(&table);
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_ParseTyped)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowsNext(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  std::vector<uint8_t> buffer(1 << 16);
  int64_t rows = 0;
  for (auto _ : state) {
    int64_t cursor = 0;
    if (xl_rows_open(wb, 0, &cursor) != XL_OK) {
      state.SkipWithError("xl_rows_open failed");
      break;
    }
    int32_t len = 0;
    while (xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &len) == XL_OK) ++rows;
    xl_rows_close(cursor);
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_RowsNext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
