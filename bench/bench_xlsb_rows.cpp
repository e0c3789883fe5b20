// Row enumeration speed on a 1,000,000-row by 10-column sheet of shared
// strings, date-styled serials, integers and decimals, written once as XLSB
// records (the full cell records Excel writes: RK where it fits, else a
// float64) and once as XLSX with the same values, both deflated at the
// optimal level. Side by side: XLSB rows with prefetch off and on, the bare
// XLSB entry stream, and XLSX rows for the same data. Rates are rows per
// second; allocs/row counts heap allocations after the first row.
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"

namespace {

using tabrix::core::MemoryStream;
using tabrix::core::reader::IExcelRowEnumerator;
using tabrix::core::reader::IExcelWorkbook;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsb::XlsbWorkbook;
using tabrix::core::reader::xlsx::XlsxWorkbook;
namespace zipw = tabrix::core::writer::zip;

// Each iteration must yield exactly this many rows, and the rates multiply iterations by it.
constexpr int kRows = 1'000'000;
// Indexes are drawn as x % kSharedStrings, so every one written is below 2,000.
constexpr int kSharedStrings = 2'000;

// Four bytes, least significant first: 0x01020304 gives 04 03 02 01.
void U32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
}
// Type, body length, body. A type below 0x80 takes one byte. A larger one takes the low seven bits
// with the high bit set, then type >> 7, so 617 gives 0xE9 0x04.
void Record(std::string& out, uint32_t type, const std::string& body) {
  if (type < 0x80) {
    out += static_cast<char>(type);
  } else {
    out += static_cast<char>((type & 0x7F) | 0x80);
    out += static_cast<char>(type >> 7);
  }
  // The length goes out in seven-bit groups, low group first, with the high bit set on all but the
  // last byte: 300 gives 0xAC 0x02, and an empty body gives one zero byte.
  for (uint32_t size = static_cast<uint32_t>(body.size());; size >>= 7) {
    out += static_cast<char>((size & 0x7F) | (size >= 0x80 ? 0x80 : 0));
    if (size < 0x80) break;
  }
  out += body;
}
// A character count, then each ASCII byte followed by a zero byte, so "rId1" takes 12 bytes.
std::string Wide(const std::string& ascii) {
  std::string b;
  U32(b, static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) b += std::string{c, '\0'};
  return b;
}
std::string Cell(int column, int style) {
  std::string b;
  U32(b, static_cast<uint32_t>(column));
  U32(b, static_cast<uint32_t>(style));
  return b;
}
// Bijective base 26 on the zero-based index: 0 gives A, 25 gives Z, 26 gives AA.
std::string ColumnName(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// xlsb_sheet is the unpacked XLSB sheet part, kept for the byte-count check in
// BM_XlsbEntryStreamOnly.
struct Sample {
  std::string xlsb_sheet;
  std::vector<uint8_t> xlsb;
  std::vector<uint8_t> xlsx;
};

// Entries go in the given order. Each is closed before the next opens, and Finish runs before the
// bytes are taken.
std::vector<uint8_t> Package(const std::vector<std::pair<std::string, std::string>>& parts) {
  MemoryStream out;
  zipw::ZipPackageWriter zip(out);
  for (const auto& [name, data] : parts) {
    auto entry = zip.OpenEntry(name, zipw::CompressionLevel::Optimal);
    entry->Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    entry->Close();
  }
  zip.Finish();
  return out.TakeBytes();
}

// Built once, on the first call. One pass over the rows writes each cell both to the records and
// to the XML, so both packages hold the same values.
const Sample& Get() {
  static const Sample sample = [] {
    std::string bin;
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    bin.reserve(size_t{130} * kRows);
    xml.reserve(size_t{300} * kRows);
    Record(bin, 129, std::string());  // BrtBeginSheet
    Record(bin, 145, std::string());  // BrtBeginSheetData
    uint64_t x = 0x9E3779B97F4A7C15;
    char value[64];
    // Each row is a type-0 record whose body is the zero-based row index and 13 zero bytes; the
    // XML uses the one-based r.
    for (int row = 0; row < kRows; ++row) {
      const std::string r = std::to_string(row + 1);
      std::string header;
      U32(header, static_cast<uint32_t>(row));
      header += std::string(13, '\0');
      Record(bin, 0, header);
      xml += "<row r=\"" + r + "\" spans=\"1:10\">";
      for (int c = 0; c < 10; ++c) {
        // One xorshift step per cell, taken before the switch, so both encodings of a cell use the
        // same x.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        xml += "<c r=\"" + ColumnName(c) + r + "\"";
        switch (c) {
          // Shared-string cells are type-7 records with the index after the column and style.
          case 0: case 3: case 7: {
            const uint32_t index = static_cast<uint32_t>(x % kSharedStrings);
            std::string body = Cell(c, 0);
            U32(body, index);
            Record(bin, 7, body);
            xml += " t=\"s\"><v>" + std::to_string(index) + "</v></c>";
            break;
          }
          // Columns 1 and 8 get style 1 and values 36526 to 45525. Columns 2 and 5 get style 0 and
          // values below 1,000,000.
          case 1: case 8: case 2: case 5: {
            const bool date = c == 1 || c == 8;
            const uint32_t v = static_cast<uint32_t>(date ? 36526 + x % 9000 : x % 1000000);
            std::string body = Cell(c, date ? 1 : 0);
            // The value is shifted left by two; the largest, 999,999, becomes 3,999,996, well
            // inside 32 bits.
            U32(body, v << 2 | 2);  // an RK integer
            Record(bin, 2, body);
            xml += (date ? " s=\"1\"><v>" : "><v>") + std::to_string(v) + "</v></c>";
            break;
          }
          // Columns 4, 6 and 9 hold x % 100,000,000 divided by 1000, printed at 1 to 6 places, so
          // 12345678 with x % 6 = 1 prints 12345.68.
          default: {
            const int n = std::snprintf(value, sizeof value, "%.*f", static_cast<int>(1 + x % 6),
                                        static_cast<double>(x % 100000000) / 1000.0);
            double d = 0;
            // The text is parsed back so that the double in the type-5 record is the value an XML
            // reader gets from that text, not the unrounded quotient.
            std::from_chars(value, value + n, d);
            std::string body = Cell(c, 0);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            U32(body, static_cast<uint32_t>(bits));
            U32(body, static_cast<uint32_t>(bits >> 32));
            Record(bin, 5, body);
            xml += "><v>" + std::string(value, static_cast<size_t>(n)) + "</v></c>";
          }
        }
      }
      xml += "</row>";
    }
    Record(bin, 146, std::string());  // BrtEndSheetData
    Record(bin, 130, std::string());  // BrtEndSheet
    xml += "</sheetData></worksheet>";

    // Each type-19 record is a zero byte then the wide text. Both tables keep the same order, so
    // index i names the same text in each.
    std::string sst_bin;
    std::string sst_xml = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < kSharedStrings; ++i) {
      const std::string text = "Item number " + std::to_string(i);
      Record(sst_bin, 19, std::string(1, '\0') + Wide(text));
      sst_xml += "<si><t>" + text + "</t></si>";
    }
    sst_xml += "</sst>";
    std::string styles;
    // Two 16-byte type-47 records sit between types 617 and 618, so the style index 1 used on the
    // date columns exists, as the two XLSX xf entries do.
    Record(styles, 617, std::string(4, '\0'));
    Record(styles, 47, std::string(16, '\0'));
    Record(styles, 47, std::string("\0\0\x0E\0", 4) + std::string(12, '\0'));
    Record(styles, 618, std::string());
    std::string workbook;
    Record(workbook, 156, std::string(8, '\0') + Wide("rId1") + Wide("Data"));
    const auto rels = [](const char* target) {
      return std::string(
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                 "Target=\"") +
             target + "\"/></Relationships>";
    };

    Sample s;
    s.xlsb = Package({{"xl/workbook.bin", workbook},
                      {"xl/_rels/workbook.bin.rels", rels("worksheets/sheet1.bin")},
                      {"xl/styles.bin", styles},
                      {"xl/sharedStrings.bin", sst_bin},
                      {"xl/worksheets/sheet1.bin", bin}});
    s.xlsx = Package({{"xl/workbook.xml",
                       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
                       "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                      {"xl/_rels/workbook.xml.rels", rels("worksheets/sheet1.xml")},
                      {"xl/styles.xml",
                       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                       "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
                      {"xl/sharedStrings.xml", sst_xml},
                      {"xl/worksheets/sheet1.xml", xml}});
    // Moved only after Package has read bin.
    s.xlsb_sheet = std::move(bin);
    return s;
  }();
  return sample;
}

TabrixOptions Options(bool prefetch) {
  TabrixOptions options;
  options.PrefetchDecompression = prefetch;
  options.MaxTotalDecompressedBytes = int64_t{4} << 30;
  return options;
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

// The enumerator is opened inside the timed loop. allocs/row reflects the last iteration only,
// since each Drain overwrites allocations.
void Run(benchmark::State& state, const IExcelWorkbook& workbook) {
  int64_t allocations = 0;
  for (auto _ : state) {
    auto rows = workbook.GetSheet(0)->OpenRows();
    if (Drain(*rows, allocations) != kRows) state.SkipWithError("wrong row count");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
  state.counters["allocs/row"] = static_cast<double>(allocations) / kRows;
}

void BM_XlsbRows(benchmark::State& state) {
  const TabrixOptions options = Options(state.range(0) != 0);
  // The workbook from OpenMemory is a temporary that lives until Run returns.
  Run(state, *XlsbWorkbook::OpenMemory(Get().xlsb, &options));
}

void BM_XlsxRows(benchmark::State& state) {
  const TabrixOptions options = Options(state.range(0) != 0);
  Run(state, *XlsxWorkbook::OpenMemory(Get().xlsx, &options));
}

// Inflate only, with no record parsing and prefetch off. rows/s uses the same row count so it
// compares directly with BM_XlsbRows.
void BM_XlsbEntryStreamOnly(benchmark::State& state) {
  const TabrixOptions options = Options(false);
  auto workbook = XlsbWorkbook::OpenMemory(Get().xlsb, &options);
  std::vector<uint8_t> buffer(64 << 10);
  for (auto _ : state) {
    auto stream = workbook->OpenSheetStream(0);
    size_t total = 0;
    for (size_t n; (n = stream->Read(buffer)) != 0;) total += n;
    if (total != Get().xlsb_sheet.size()) state.SkipWithError("wrong size");
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Get().xlsb_sheet.size()));
}

BENCHMARK(BM_XlsbEntryStreamOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 0 or 1 runs each reader with prefetch off, then on.
BENCHMARK(BM_XlsbRows)->ArgName("prefetch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XlsxRows)->ArgName("prefetch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
