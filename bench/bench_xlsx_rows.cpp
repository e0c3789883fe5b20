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
#include <zlib.h>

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

namespace {

using tabrix::core::MemoryStream;
using tabrix::core::reader::IExcelRowEnumerator;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsx::CreateXlsxRowEnumerator;
using tabrix::core::reader::xlsx::XlsxRowSource;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using Bytes = std::vector<uint8_t>;

constexpr int kRows = 1'000'000;
constexpr int kSharedStrings = 2'000;

std::string ColumnName(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

std::string SheetXml() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J1000000\"/>"
      "<sheetData>";
  s.reserve(size_t{300} * kRows);
  uint64_t x = 0x9E3779B97F4A7C15;
  char value[64];
  for (int row = 1; row <= kRows; ++row) {
    const std::string r = std::to_string(row);
    s += "<row r=\"" + r + "\" spans=\"1:10\">";
    for (int c = 0; c < 10; ++c) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      s += "<c r=\"" + ColumnName(c) + r + "\"";
      switch (c) {
        case 0: case 3: case 7:
          s += " t=\"s\"><v>" + std::to_string(x % kSharedStrings) + "</v></c>";
          break;
        case 1: case 8:
          s += " s=\"1\"><v>" + std::to_string(36526 + x % 9000) + "</v></c>";  // dates
          break;
        case 2: case 5:
          s += "><v>" + std::to_string(x % 1000000) + "</v></c>";
          break;
        default:
          std::snprintf(value, sizeof value, "%.*f", static_cast<int>(1 + x % 6), static_cast<double>(x % 100000000) / 1000.0);
          s += "><v>" + std::string(value) + "</v></c>";
      }
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return s;
}

std::string Deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void Put(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A plain ZIP: every part deflated, no data descriptors.
Bytes Zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  Bytes out;
  Bytes central;
  for (const auto& [name, data] : parts) {
    const std::string packed = Deflate(data);
    const uint32_t crc = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const uint64_t offset = out.size();
    Put(out, 0x04034b50, 4), Put(out, 20, 2), Put(out, 0, 2), Put(out, 8, 2), Put(out, 0, 4);
    Put(out, crc, 4), Put(out, packed.size(), 4), Put(out, data.size(), 4), Put(out, name.size(), 2), Put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    Put(central, 0x02014b50, 4), Put(central, 20, 2), Put(central, 20, 2), Put(central, 0, 2), Put(central, 8, 2);
    Put(central, 0, 4), Put(central, crc, 4), Put(central, packed.size(), 4), Put(central, data.size(), 4);
    Put(central, name.size(), 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2);
    Put(central, 0, 4), Put(central, offset, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  const uint64_t directory = out.size();
  out.insert(out.end(), central.begin(), central.end());
  Put(out, 0x06054b50, 4), Put(out, 0, 2), Put(out, 0, 2), Put(out, parts.size(), 2), Put(out, parts.size(), 2);
  Put(out, central.size(), 4), Put(out, directory, 4), Put(out, 0, 2);
  return out;
}

// A workbook of one sheet with its shared strings and a date style.
Bytes OneSheetPackage(const std::string& sst, const std::string& sheet) {
  return Zip({
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs count=\"2\">"
       "<xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

struct Sample {
  std::string sheet;
  Bytes package;
};

const Sample& Get() {
  static const Sample sample = [] {
    Sample s;
    s.sheet = SheetXml();
    std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < kSharedStrings; ++i) sst += "<si><t>Item number " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    s.package = OneSheetPackage(sst, s.sheet);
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
