// The workbook the typed-parse and Arrow benchmarks read: 1,000,000 rows by
// 10 mixed columns, written once per run by the library's own XLSX writer
// into a scratch folder removed at exit.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index_columns.h"
#include "scratch_folder.h"
#include "tabrix.h"

namespace tall {

namespace fs = std::filesystem;

inline constexpr int64_t kRows = 1'000'000;
inline constexpr int32_t kColumns = 10;

struct Folder : ScratchFolder {
  Folder() : ScratchFolder("tabrix_bench_tall_") {}
};

// Writes rows of the ten mixed columns to an XLSX at path, after a header
// row c0..c9 when asked; the path, or empty when the write failed.
inline std::string WriteTallXlsx(const std::string& path, int64_t rows, bool header) {
  int64_t w = 0;
  if (xl_open_write_handle(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, nullptr, &w) != XL_OK)
    return std::string();
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  xl_start_sheet(w, "Data", 4);
  if (header) {
    xl_start_row(w);
    for (int c = 0; c < kColumns; ++c) {
      std::string h = "c" + std::to_string(c);
      xl_write_string(w, h.data(), static_cast<int32_t>(h.size()));
    }
    xl_end_row(w);
  }
  for (int64_t r = 0; r < rows; ++r) {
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
  return path;
}

inline const std::string& TallFile() {
  static Folder folder;
  static const std::string file = WriteTallXlsx((folder.path / "tall.xlsx").string(), kRows, true);
  return file;
}

inline int64_t OpenTall(benchmark::State& state) {
  const std::string& path = TallFile();
  int64_t wb = 0;
  if (path.empty() || xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, nullptr, &wb) != XL_OK)
    state.SkipWithError("could not write or open the benchmark workbook");
  return wb;
}

inline void ReportRows(benchmark::State& state, int64_t rows) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// One typed parse of the first sheet, its rows added to rows; false (the
// benchmark told why) when it fails.
inline bool ParseTypedOnce(benchmark::State& state, int64_t wb, const std::vector<xl_column_spec>& specs,
                           int32_t header, int32_t degree, int64_t& rows) {
  xl_table table{};
  if (xl_parse_typed(wb, 0, specs.data(), static_cast<int32_t>(specs.size()), header, degree, &table) != XL_OK) {
    state.SkipWithError("xl_parse_typed failed");
    return false;
  }
  rows += table.row_count;
  xl_free_table(&table);
  return true;
}

// A cursor over the first sheet, or 0 (the benchmark told why) when it
// does not open.
inline int64_t OpenFirstSheet(benchmark::State& state, int64_t wb) {
  int64_t cursor = 0;
  if (xl_rows_open(wb, 0, &cursor) == XL_OK) return cursor;
  state.SkipWithError("xl_rows_open failed");
  return 0;
}

// Every row of the first sheet as row blobs, once per iteration; the rows
// read.
inline int64_t DrainRowsNext(benchmark::State& state, int64_t wb) {
  std::vector<uint8_t> buffer(1 << 16);
  int64_t rows = 0;
  for (auto _ : state) {
    const int64_t cursor = OpenFirstSheet(state, wb);
    if (cursor == 0) break;
    int32_t len = 0;
    while (xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &len) == XL_OK) ++rows;
    xl_rows_close(cursor);
  }
  return rows;
}

inline std::vector<xl_column_spec> TallSpecs() {
  return IndexSpecs({XL_TYPE_INT64, XL_TYPE_INT64, XL_TYPE_FLOAT64, XL_TYPE_FLOAT64, XL_TYPE_STRING, XL_TYPE_STRING,
                     XL_TYPE_DATE, XL_TYPE_BOOL, XL_TYPE_INT64, XL_TYPE_FLOAT64});
}

}  // namespace tall
