// Rows per second of a 1,000,000-row by 10-column XLSX sheet (integers,
// decimals, shared strings, dates and booleans) parsed into typed columns by
// xl_parse_typed at degree 1, beside streaming the same rows as row blobs
// with xl_rows_next: the typed parse should cost little more than reading.
// The file is written once per run by the library's own XLSX writer. Beside
// it, 200,000 rows of 10 string columns of mixed scripts (mixed_scripts.h),
// written with shared strings or inline, parsed at degree 8.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tabrix.h"
#include "mixed_scripts.h"
#include "tall_workbook.h"

namespace {

using namespace tall;

void BM_ParseTyped(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  std::vector<xl_column_spec> specs = TallSpecs();
  int64_t rows = 0;
  for (auto _ : state) {
    if (!ParseTypedOnce(state, wb, specs, 1, static_cast<int32_t>(state.range(0)), rows)) break;
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_ParseTyped)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RowsNext(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  ReportRows(state, DrainRowsNext(state, wb));
  xl_close(wb);
}
BENCHMARK(BM_RowsNext)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int64_t kNonAsciiRows = 200'000;

// Keys drawn from 1,100,000: about a million distinct strings.
std::string WriteNonAsciiXlsx(const std::string& path, bool shared) {
  xl_write_options options{};
  options.struct_size = sizeof options;
  options.use_shared_strings = shared ? XL_OPT_TRUE : XL_OPT_FALSE;
  int64_t w = 0;
  if (xl_open_write_handle(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, &options, &w) != XL_OK)
    return std::string();
  xl_start_sheet(w, "Data", 4);
  uint64_t x = 0x9E3779B97F4A7C15;
  for (int64_t r = 0; r < kNonAsciiRows; ++r) {
    xl_start_row(w);
    for (int c = 0; c < kColumns; ++c) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const std::string text = mixed_scripts::Text(x % 1'100'000);
      xl_write_string(w, text.data(), static_cast<int32_t>(text.size()));
    }
    xl_end_row(w);
  }
  xl_end_sheet(w);
  if (xl_close_write_handle(w) != XL_OK) return std::string();
  return path;
}

void BM_ParseTypedNonAscii(benchmark::State& state) {
  static Folder folder;
  const bool shared = state.range(1) != 0;
  static const std::string files[2] = {WriteNonAsciiXlsx((folder.path / "inline.xlsx").string(), false),
                                        WriteNonAsciiXlsx((folder.path / "shared.xlsx").string(), true)};
  const std::string& path = files[shared ? 1 : 0];
  int64_t wb = 0;
  if (path.empty() || xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, nullptr, &wb) != XL_OK) {
    state.SkipWithError("could not write or open the benchmark workbook");
    return;
  }
  std::vector<xl_column_spec> specs = IndexSpecs({XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_STRING,
                                                  XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_STRING,
                                                  XL_TYPE_STRING, XL_TYPE_STRING});
  int64_t rows = 0;
  for (auto _ : state) {
    // A fresh workbook each time: the shared-string table loads in the parse.
    state.PauseTiming();
    xl_close(wb);
    xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, nullptr, &wb);
    state.ResumeTiming();
    if (!ParseTypedOnce(state, wb, specs, 0, static_cast<int32_t>(state.range(0)), rows)) break;
  }
  ReportRows(state, rows);
  xl_close(wb);
}
BENCHMARK(BM_ParseTypedNonAscii)
    ->ArgNames({"degree", "shared"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
