// Loading an XLSX shared-string table of 100,000 strings: plain items (the
// block-copy fast path), rich-text items (runs, run properties and a
// phonetic run) and plain items of mixed scripts (30% past ASCII, 2% with a
// reference: see mixed_scripts.h), parsed in place from memory and streamed
// through the window; and the whole load through a workbook over a deflated
// package. Figures are bytes of the decompressed part per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/platform/memory_stream.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"
#include "mixed_scripts.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::reader;

constexpr int kStrings = 100'000;

// kind 0: plain, 1: rich, 2: plain of mixed scripts.
std::string Part(int64_t kind) {
  const bool rich = kind == 1;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                    std::to_string(kStrings) + "\" uniqueCount=\"" + std::to_string(kStrings) + "\">";
  for (int i = 0; i < kStrings; ++i) {
    std::string text = kind == 2 ? mixed_scripts::Text(static_cast<uint64_t>(i) * 7919, true)
                                 : "customer record " + std::to_string(i * 7919) + " in region " + std::to_string(i % 97);
    if (rich) {
      xml += "<si><r><rPr><b/><sz val=\"11\"/><rFont val=\"Calibri\"/></rPr><t>" + text +
             "</t></r><r><t xml:space=\"preserve\"> &amp; more</t></r><rPh sb=\"0\" eb=\"1\"><t>ph</t></rPh></si>";
    } else {
      xml += "<si><t>" + text + "</t></si>";
    }
  }
  return xml + "</sst>";
}

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::vector<uint8_t> Package(const std::string& shared_strings) {
  MemoryStream out;
  writer::zip::ZipPackageWriter zip(out);
  auto add = [&](std::string_view name, const std::string& data) {
    auto entry = zip.OpenEntry(name, writer::zip::CompressionLevel::Optimal);
    entry->Write(Bytes(data));
    entry->Close();
  };
  add("xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>");
  add("xl/_rels/workbook.xml.rels",
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  add("xl/sharedStrings.xml", shared_strings);
  zip.Finish();
  return out.TakeBytes();
}

void BM_SharedStringsInMemory(benchmark::State& state) {
  const std::string part = Part(state.range(0));
  for (auto _ : state) {
    auto table = xlsx::XlsxWorkbook::ParseSharedFromMemory(Bytes(part), part.size(), 0);
    benchmark::DoNotOptimize(table.Offsets.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(part.size()));
}
BENCHMARK(BM_SharedStringsInMemory)->ArgName("rich")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedStringsInMemory)->ArgName("nonascii")->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SharedStringsStreamed(benchmark::State& state) {
  const std::string part = Part(state.range(0));
  for (auto _ : state) {
    MemoryStream stream(Bytes(part));
    auto table = xlsx::XlsxWorkbook::ParseSharedStreaming(stream, part.size(), 0);
    benchmark::DoNotOptimize(table.Offsets.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(part.size()));
}
BENCHMARK(BM_SharedStringsStreamed)->ArgName("rich")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedStringsStreamed)->ArgName("nonascii")->Arg(2)->Unit(benchmark::kMillisecond);

// Inflate, checksum and parse, as the first row enumeration pays for it.
void BM_SharedStringsWorkbookLoad(benchmark::State& state) {
  const std::string part = Part(state.range(0));
  const std::vector<uint8_t> package = Package(part);
  for (auto _ : state) {
    auto workbook = xlsx::XlsxWorkbook::OpenMemory(package);
    workbook->EnsureSharedStrings();
    benchmark::DoNotOptimize(workbook->SharedStringOffsets().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(part.size()));
}
BENCHMARK(BM_SharedStringsWorkbookLoad)->ArgName("rich")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedStringsWorkbookLoad)->ArgName("nonascii")->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
