// Row enumeration speed on a 1,000,000-row by 10-column sheet of numbers,
// shared strings and date-styled serials, as spreadsheet writers lay it out
// (deflated by zlib at its default level). Side by side: the bare entry
// stream (inflate and checksum, no parsing), the enumerator with prefetch off
// and on, and the enumerator over the uncompressed part held in memory.
// Rates are rows and bytes of sheet XML per second; allocs/row counts heap
// allocations after the first row. A second sheet of 200,000 rows by 10
// string cells holds text of mixed scripts (mixed_scripts.h), as shared
// strings or inline, read from memory.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsx/xlsx_row_enumerator.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "mixed_scripts.h"
#include "xlsx_package.h"

namespace {

using tabrix::core::MemoryStream;
using tabrix::core::reader::IExcelRowEnumerator;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsx::CreateXlsxRowEnumerator;
using tabrix::core::reader::xlsx::XlsxRowSource;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using namespace xlsx_package;

constexpr int kRows = 1'000'000;

struct Sample {
  std::string sheet;
  Bytes package;
};

const Sample& Get() {
  static const Sample sample = [] {
    Sample s;
    s.sheet = SheetXml(kRows);
    s.package = OneSheetPackage(ItemSst(), s.sheet);
    return s;
  }();
  return sample;
}

// rows and sheet_bytes: one iteration's.
void Report(benchmark::State& state, int64_t rows, size_t sheet_bytes, int64_t allocations) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sheet_bytes));
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(rows),
                                                benchmark::Counter::kIsRate);
  state.counters["allocs/row"] = static_cast<double>(allocations) / static_cast<double>(rows);
}

void Report(benchmark::State& state, int64_t rows, int64_t allocations) {
  Report(state, rows, Get().sheet.size(), allocations);
}

// Every cell is looked at, as a consumer that reads the row would.
int64_t Drain(IExcelRowEnumerator& rows, int64_t& allocations_after_first) {
  int64_t count = 0;
  double sum = 0;
  int64_t start = 0;
  while (rows.MoveNext()) {
    if (count++ == 0) start = g_allocations.load(std::memory_order_relaxed);
    const auto row = rows.CurrentRow();
    for (const auto& cell : row.Cells) sum += cell.Number + cell.TextLength;
  }
  allocations_after_first = g_allocations.load(std::memory_order_relaxed) - start;
  benchmark::DoNotOptimize(sum);
  return count;
}

// The rows of a sheet held in memory, read through the workbook's window.
int64_t DrainFromMemory(const std::shared_ptr<XlsxWorkbook>& workbook, const std::string& sheet,
                        int64_t& allocations_after_first) {
  XlsxRowSource source;
  source.Workbook = workbook;
  source.EntryStream = std::make_unique<MemoryStream>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sheet.data()), sheet.size()));
  source.BufferSize = 262'144;
  auto rows = CreateXlsxRowEnumerator(std::move(source));
  return Drain(*rows, allocations_after_first);
}

std::shared_ptr<XlsxWorkbook> Open(bool prefetch) {
  TabrixOptions options;
  options.PrefetchDecompression = prefetch;
  options.MaxTotalDecompressedBytes = int64_t{4} << 30;
  return XlsxWorkbook::OpenMemory(Get().package, &options);
}

void BM_EntryStreamOnly(benchmark::State& state) {
  auto workbook = Open(false);
  std::vector<uint8_t> buffer(64 << 10);
  for (auto _ : state) {
    auto stream = workbook->OpenSheetStream(0);
    size_t total = 0;
    for (size_t n; (n = stream->Read(buffer)) != 0;) total += n;
    if (total != Get().sheet.size()) state.SkipWithError("wrong size");
  }
  Report(state, kRows, 0);
}

void BM_Rows(benchmark::State& state) {
  auto workbook = Open(state.range(0) != 0);
  int64_t allocations = 0;
  for (auto _ : state) {
    auto rows = workbook->OpenRows(0);
    if (Drain(*rows, allocations) != kRows) state.SkipWithError("wrong row count");
  }
  Report(state, kRows, allocations);
}

void BM_RowsFromMemory(benchmark::State& state) {
  auto workbook = Open(false);
  const std::string& sheet = Get().sheet;
  int64_t allocations = 0;
  for (auto _ : state) {
    if (DrainFromMemory(workbook, sheet, allocations) != kRows) state.SkipWithError("wrong row count");
  }
  Report(state, kRows, allocations);
}

constexpr int kNonAsciiRows = 200'000;
constexpr int kNonAsciiStrings = 200'000;

// Sheets of string cells only: shared-string indexes, or the same texts
// inline; and a package whose table the shared ones index.
struct NonAsciiSample {
  std::string shared_sheet;
  std::string inline_sheet;
  Bytes package;
};

const NonAsciiSample& GetNonAscii() {
  static const NonAsciiSample sample = [] {
    NonAsciiSample s;
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    s.shared_sheet = head;
    s.inline_sheet = head;
    uint64_t x = 0x9E3779B97F4A7C15;
    for (int row = 1; row <= kNonAsciiRows; ++row) {
      const std::string r = std::to_string(row);
      s.shared_sheet += "<row r=\"" + r + "\">";
      s.inline_sheet += "<row r=\"" + r + "\">";
      for (int c = 0; c < 10; ++c) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const uint64_t key = x % kNonAsciiStrings;
        const std::string ref = "<c r=\"" + ColumnName(c) + r + "\"";
        s.shared_sheet += ref + " t=\"s\"><v>" + std::to_string(key) + "</v></c>";
        s.inline_sheet += ref + " t=\"inlineStr\"><is><t>" + mixed_scripts::Text(key, true) + "</t></is></c>";
      }
      s.shared_sheet += "</row>";
      s.inline_sheet += "</row>";
    }
    s.shared_sheet += "</sheetData></worksheet>";
    s.inline_sheet += "</sheetData></worksheet>";
    std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < kNonAsciiStrings; ++i) sst += "<si><t>" + mixed_scripts::Text(i, true) + "</t></si>";
    sst += "</sst>";
    s.package = OneSheetPackage(sst, s.shared_sheet);
    return s;
  }();
  return sample;
}

void BM_RowsNonAsciiFromMemory(benchmark::State& state) {
  const NonAsciiSample& sample = GetNonAscii();
  TabrixOptions options;
  options.MaxTotalDecompressedBytes = int64_t{4} << 30;
  auto workbook = XlsxWorkbook::OpenMemory(sample.package, &options);
  // The table loads once, before the timing (bench_shared_strings times it).
  workbook->EnsureSharedStrings();
  const std::string& sheet = state.range(0) != 0 ? sample.inline_sheet : sample.shared_sheet;
  int64_t allocations = 0;
  for (auto _ : state) {
    if (DrainFromMemory(workbook, sheet, allocations) != kNonAsciiRows) state.SkipWithError("wrong row count");
  }
  Report(state, kNonAsciiRows, sheet.size(), allocations);
}

BENCHMARK(BM_EntryStreamOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rows)->ArgName("prefetch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowsFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowsNonAsciiFromMemory)->ArgName("inline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
