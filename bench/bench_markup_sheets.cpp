// Sheets thick with markup, read through the C interface as row views and
// parsed typed at degrees 1 and 8 (where the pipeline's row cutter walks every
// byte): 200,000 rows of formulas full of '!', '[', '?' and "&lt;" with cached
// numbers, booleans and strings, and 200,000 rows of the layout spreadsheet
// writers use (xlsx_package.h) without and with a comment and a processing
// instruction in every row. Rates are rows and bytes of sheet XML per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "index_columns.h"
#include "scratch_folder.h"
#include "tabrix.h"
#include "tall_workbook.h"
#include "xlsx_package.h"

namespace {

// Rows in every sheet; BM_Views reports an error for any pass that reads another count.
constexpr int kRows = 200'000;

// Each value is both the benchmark argument and the index into kNames, kLabels and the files
// array, so their orders must match.
enum Sheet : int64_t { kFormulas = 0, kPlain = 1, kCommentAndPi = 2 };

// Ten cells a row: the row number, then formulas as spreadsheet programs
// store them (sheet and external-book references, comparisons escaped, two
// shared formulas) over cached numbers, booleans and t="str" strings.
std::string FormulaSheetXml(int rows) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  // About 800 bytes are reserved per row, so the string grows without repeated reallocation.
  s.reserve(size_t{800} * static_cast<size_t>(rows));
  // Closes each shared formula's range, as in "E1:E200000".
  const std::string last = std::to_string(rows);
  char number[32];
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    // Reference of column c in the current row, built from ColumnName and the row text.
    auto ref = [&](int c) { return xlsx_package::ColumnName(c) + r; };
    s += "<row r=\"" + r + "\" spans=\"1:10\">";
    s += "<c r=\"" + ref(0) + "\"><v>" + r + "</v></c>";
    s += "<c r=\"" + ref(1) + "\"><f>IF(Sheet2!" + ref(0) + "&lt;[1]Data!" + ref(1) + ",\"?\",\"!\")</f><v>" +
         std::to_string(row % 7) + "</v></c>";
    s += "<c r=\"" + ref(2) + "\" t=\"str\"><f>IF(ISERROR(Sheet2!" + ref(2) + "),\"?\",[1]Data!" + ref(2) +
         "&amp;\"!\")</f><v>item?" + std::to_string(row % 97) + "!</v></c>";
    // Row × 1.125 to three decimals; row 3 gives "3.375".
    std::snprintf(number, sizeof number, "%.3f", row * 1.125);
    s += "<c r=\"" + ref(3) + "\"><f>SUM([1]Data!" + ref(0) + ":'Other Sheet'!" + ref(1) + ")*(Sheet2!" + ref(0) +
         "&lt;&gt;0)</f><v>" + number + "</v></c>";
    // Only row 1 holds the shared formula's text and range; every later row carries an empty
    // element with the same si.
    s += "<c r=\"" + ref(4) + "\" t=\"b\">" +
         (row == 1 ? "<f t=\"shared\" ref=\"E1:E" + last + "\" si=\"0\">Sheet2!E1&lt;=[2]Rates!$B$1</f>"
                   : std::string("<f t=\"shared\" si=\"0\"/>")) +
         "<v>" + std::to_string(row & 1) + "</v></c>";
    // Bit 1 of the row: rows 1 to 4 cache 0, 1, 1, 0.
    s += "<c r=\"" + ref(5) + "\" t=\"b\"><f>AND(Sheet2!" + ref(5) + "&lt;10,[1]Data!" + ref(5) + "&gt;0)</f><v>" +
         std::to_string((row >> 1) & 1) + "</v></c>";
    s += "<c r=\"" + ref(6) + "\" t=\"str\"><f>IF(" + ref(0) + "&lt;5,\"Why?\",\"No!\")</f><v>" +
         (row < 5 ? "Why?" : "No!") + "</v></c>";
    // Cycles through 0 to 49.875; row 10 gives "1.25".
    std::snprintf(number, sizeof number, "%.2f", (row % 400) / 8.0);
    s += "<c r=\"" + ref(7) + "\"><f>VLOOKUP(" + ref(0) + ",'[3]Price List'!$A:$C,3,FALSE)</f><v>" + number +
         "</v></c>";
    s += "<c r=\"" + ref(8) + "\" t=\"str\">" +
         (row == 1 ? "<f t=\"shared\" ref=\"I1:I" + last + "\" si=\"1\">\"&lt;\"&amp;Sheet2!I1&amp;\"&gt;?\"</f>"
                   : std::string("<f t=\"shared\" si=\"1\"/>")) +
         "<v>&lt;" + std::to_string(row % 13) + "&gt;?</v></c>";
    s += "<c r=\"" + ref(9) + "\"><f>[1]Data!" + ref(9) + "*2</f><v>" + std::to_string(row * 2) + "</v></c>";
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return s;
}

// sheet_bytes is the uncompressed sheet XML size, which the byte rate uses instead of the file
// size.
struct SheetFile {
  std::string path;
  size_t sheet_bytes = 0;
};

// The formula sheet caches numbers, booleans and t="str" text and refers to no shared string, so
// it gets an empty table. A failed write is not checked here; it surfaces when Open cannot open
// the path.
SheetFile Write(const ScratchFolder& folder, Sheet sheet) {
  static const char* const kNames[] = {"formulas.xlsx", "plain.xlsx", "comment_pi.xlsx"};
  SheetFile file;
  file.path = (folder.path / kNames[sheet]).string();
  const std::string xml =
      sheet == kFormulas ? FormulaSheetXml(kRows) : xlsx_package::SheetXml(kRows, sheet == kCommentAndPi);
  file.sheet_bytes = xml.size();
  const std::string sst =
      sheet == kFormulas ? std::string("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>")
                         : xlsx_package::ItemSst();
  const xlsx_package::Bytes bytes = xlsx_package::OneSheetPackage(sst, xml);
  std::ofstream(file.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// All three packages are written on the first call, so the first benchmark pays for writing before
// its timed loop; the folder, constructed first, outlives the files.
const SheetFile& FileOf(Sheet sheet) {
  static ScratchFolder folder("tabrix_bench_markup_");
  static const SheetFile files[] = {Write(folder, kFormulas), Write(folder, kPlain), Write(folder, kCommentAndPi)};
  return files[sheet];
}

// The formula sheet's types follow its cached values: row number and doubled row as integers,
// numeric formulas as doubles, t="b" cells as booleans, t="str" cells as strings.
std::vector<xl_column_spec> SpecsOf(Sheet sheet) {
  if (sheet == kFormulas)
    return IndexSpecs({XL_TYPE_INT64, XL_TYPE_FLOAT64, XL_TYPE_STRING, XL_TYPE_FLOAT64, XL_TYPE_BOOL, XL_TYPE_BOOL,
                       XL_TYPE_STRING, XL_TYPE_FLOAT64, XL_TYPE_STRING, XL_TYPE_INT64});
  return IndexSpecs({XL_TYPE_STRING, XL_TYPE_DATE, XL_TYPE_INT64, XL_TYPE_STRING, XL_TYPE_FLOAT64, XL_TYPE_INT64,
                     XL_TYPE_FLOAT64, XL_TYPE_STRING, XL_TYPE_DATE, XL_TYPE_FLOAT64});
}

// On failure the run is skipped and 0 is returned; the benchmark loop then runs no iterations.
int64_t Open(benchmark::State& state, const SheetFile& file) {
  int64_t wb = 0;
  if (xl_open_file(file.path.data(), static_cast<int32_t>(file.path.size()), XL_FORMAT_XLSX, nullptr, &wb) != XL_OK)
    state.SkipWithError("could not write or open the benchmark workbook");
  return wb;
}

// Bytes processed are iterations times the sheet XML size, so the rate is decompressed markup per
// second.
void Report(benchmark::State& state, Sheet sheet, int64_t rows) {
  static const char* const kLabels[] = {"formulas", "plain", "comment+PI"};
  tall::ReportRows(state, rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FileOf(sheet).sheet_bytes));
  state.SetLabel(kLabels[sheet]);
}

void BM_Views(benchmark::State& state) {
  const Sheet sheet = static_cast<Sheet>(state.range(0));
  const int64_t wb = Open(state, FileOf(sheet));
  int64_t rows = 0;
  for (auto _ : state) {
    // A fresh cursor per iteration makes every pass read the sheet from the start; a zero cursor
    // ends the loop.
    const int64_t cursor = tall::OpenFirstSheet(state, wb);
    if (cursor == 0) break;
    int64_t read = 0;
    size_t text = 0;
    xl_row_view view{};
    while (xl_rows_next_view(cursor, &view) == XL_OK) {
      ++read;
      // Summing each cell's length touches every view, and DoNotOptimize keeps the sum alive.
      for (int32_t c = 0; c < view.cell_count; ++c) text += static_cast<size_t>(view.cells[c].length);
    }
    benchmark::DoNotOptimize(text);
    xl_rows_close(cursor);
    // Only complete passes add to rows, so a wrong count stops the run rather than skewing the
    // rate.
    if (read != kRows) {
      state.SkipWithError("wrong row count");
      break;
    }
    rows += read;
  }
  Report(state, sheet, rows);
  xl_close(wb);
}
BENCHMARK(BM_Views)
    ->ArgName("sheet")
    ->DenseRange(kFormulas, kCommentAndPi)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ParseTyped(benchmark::State& state) {
  const Sheet sheet = static_cast<Sheet>(state.range(0));
  const int64_t wb = Open(state, FileOf(sheet));
  const std::vector<xl_column_spec> specs = SpecsOf(sheet);
  int64_t rows = 0;
  for (auto _ : state) {
    if (!tall::ParseTypedOnce(state, wb, specs, 0, static_cast<int32_t>(state.range(1)), rows)) break;
  }
  Report(state, sheet, rows);
  xl_close(wb);
}
// Three sheets by two degrees: six runs.
BENCHMARK(BM_ParseTyped)
    ->ArgsProduct({{kFormulas, kPlain, kCommentAndPi}, {1, 8}})
    ->ArgNames({"sheet", "degree"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
