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

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRows = 1'000'000;
constexpr int32_t kColumns = 10;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("tabrix_bench_arrow_" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string& TallFile() {
  static Folder folder;
  static const std::string file = [] {
    std::string p = (folder.path / "tall.xlsx").string();
    int64_t w = 0;
    if (xl_open_write_handle(p.data(), static_cast<int32_t>(p.size()), XL_FORMAT_XLSX, nullptr, &w) != XL_OK)
      return std::string();
    static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    xl_start_sheet(w, "Data", 4);
    xl_start_row(w);
    for (int c = 0; c < kColumns; ++c) {
      std::string h = "c" + std::to_string(c);
      xl_write_string(w, h.data(), static_cast<int32_t>(h.size()));
    }
    xl_end_row(w);
    for (int64_t r = 0; r < kRows; ++r) {
      xl_start_row(w);
      xl_write_int64(w, r);
      xl_write_int64(w, (r * 7919) % 100'000 - 50'000);
      xl_write_float64(w, static_cast<double>(r) / 8.0);
      xl_write_float64(w, static_cast<double>((r * 31) % 10'007) * 0.37);
      const char* word = kWords[r % 8];
      xl_write_string(w, word, static_cast<int32_t>(std::char_traits<char>::length(word)));
      std::string id = "id-" + std::to_string(r);
      xl_write_string(w, id.data(), static_cast<int32_t>(id.size()));
      xl_write_date(w, static_cast<int32_t>(r % 20'000));
      xl_write_bool(w, r % 3 == 0);
      xl_write_int64(w, r * 1'000);
      xl_write_float64(w, 1.0 / static_cast<double>(r + 1));
      xl_end_row(w);
    }
    xl_end_sheet(w);
    if (xl_close_write_handle(w) != XL_OK) return std::string();
    return p;
  }();
  return file;
}

int64_t OpenTall(benchmark::State& state) {
  const std::string& path = TallFile();
  int64_t wb = 0;
  if (path.empty() || xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, nullptr, &wb) != XL_OK)
    state.SkipWithError("could not write or open the benchmark workbook");
  return wb;
}

void ReportRows(benchmark::State& state, int64_t rows) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

std::vector<xl_column_spec> TallSpecs() {
  static const int32_t kTypes[kColumns] = {XL_TYPE_INT64, XL_TYPE_INT64,  XL_TYPE_FLOAT64, XL_TYPE_FLOAT64,
                                           XL_TYPE_STRING, XL_TYPE_STRING, XL_TYPE_DATE,  XL_TYPE_BOOL,
                                           XL_TYPE_INT64, XL_TYPE_FLOAT64};
  std::vector<xl_column_spec> specs(kColumns);
  for (int c = 0; c < kColumns; ++c) {
    specs[static_cast<size_t>(c)] = xl_column_spec{};
    specs[static_cast<size_t>(c)].index = c;
    specs[static_cast<size_t>(c)].type = kTypes[c];
  }
  return specs;
}

void BM_ParseTyped(benchmark::State& state) {
  int64_t wb = OpenTall(state);
  std::vector<xl_column_spec> specs = TallSpecs();
  int64_t rows = 0;
  for (auto _ : state) {
    xl_table table{};
    if (xl_parse_typed(wb, 0, specs.data(), kColumns, 1, 1, &table) != XL_OK) {
      state.SkipWithError("xl_parse_typed failed");
      break;
    }
    rows += table.row_count;
    xl_free_table(&table);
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
