// Package throughput of the ZIP writer on 100 MB of worksheet XML, beside the
// bare fast encoder on the same bytes, so the cost of the package layer (CRC,
// pending buffer, headers, output writes) shows as the gap between the two.
// The XML reaches the entry in 64 KiB batches, as the sheet writers flush
// their row buffers; the output discards what it is given. Figures are input
// bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/platform/crc32.h"
#include "core/platform/stream.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/write_offload_stream.h"
#include "core/writer/xlsx/cell_xml.h"
#include "core/writer/zip/deflate_encoder.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"

namespace {

using tabrix::core::Stream;
using tabrix::core::writer::ByteBuffer;
namespace CellXml = tabrix::core::writer::xlsx::CellXml;
using tabrix::core::writer::WriteOffloadStream;
using tabrix::core::writer::zip::CompressionLevel;
using tabrix::core::writer::zip::DeflateEncoder;
using tabrix::core::writer::zip::ZipPackageWriter;

constexpr int32_t kInputSize = 100'000'000;
constexpr size_t kBatch = 65'536;

// Order rows: id, date, customer and product as inline strings, quantity,
// price, amount, a shared-string status and a flag.
const std::vector<uint8_t>& SheetXml() {
  static const std::vector<uint8_t> data = [] {
    static const char* const kCustomers[] = {"Acme GmbH", "Globex Corp", "Initech", "Umbrella plc", "Hooli",
                                             "Stark Industries", "Wayne Enterprises", "Soylent Ltd"};
    static const char* const kProducts[] = {"Widget 10 mm", "Bolt M6", "Nut M6", "Gear 32T", "Bearing 608",
                                            "Spring 0.8", "Washer 6.4", "Sprocket 15T", "Belt GT2"};
    std::mt19937_64 rng(7);
    ByteBuffer b(1 << 20);
    b.WriteBytes(std::string_view(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"));
    for (int row = 1; b.Length() < kInputSize; ++row) {
      const int64_t quantity = static_cast<int64_t>(rng() % 250 + 1);
      const double price = static_cast<double>(rng() % 50'000) / 100.0;
      b.WriteBytes(std::string_view("<row r=\""));
      b.WriteBytes(std::to_string(row));
      b.WriteBytes(std::string_view("\">"));
      CellXml::WriteNumberCell(b, row, 0, 0);
      CellXml::WriteNumberCell(b, 45'000 + static_cast<double>(rng() % 900), 1, 1);
      CellXml::WriteInlineStringCell(b, kCustomers[rng() % 8], 2, 0);
      CellXml::WriteInlineStringCell(b, kProducts[rng() % 9], 3, 0);
      CellXml::WriteNumberCell(b, static_cast<double>(quantity), 4, 0);
      CellXml::WriteNumberCell(b, price, 5, 2);
      CellXml::WriteNumberCell(b, price * static_cast<double>(quantity), 6, 2);
      CellXml::WriteSharedStringCell(b, static_cast<int32_t>(rng() % 5), 7, 0);
      CellXml::WriteBooleanCell(b, rng() % 4 != 0, 8, 0);
      b.WriteBytes(std::string_view("</row>"));
    }
    return std::vector<uint8_t>(b.WrittenSpan().begin(), b.WrittenSpan().begin() + kInputSize);
  }();
  return data;
}

// A seekable output that keeps nothing.
class NullStream final : public Stream {
 public:
  bool CanSeek() const override { return true; }
  bool CanWrite() const override { return true; }
  int64_t Position() override { return position_; }
  int64_t Seek(int64_t offset, tabrix::core::SeekOrigin) override { return position_ = offset; }
  void Write(std::span<const uint8_t> buffer) override {
    position_ += static_cast<int64_t>(buffer.size());
    length_ = std::max(length_, position_);
  }
  int64_t Length() override { return length_; }

 private:
  int64_t position_ = 0;
  int64_t length_ = 0;
};

template <typename Body>
void ForEachBatch(const std::vector<uint8_t>& in, Body&& body) {
  for (size_t i = 0; i < in.size(); i += kBatch) {
    body(std::span<const uint8_t>(in).subspan(i, std::min(kBatch, in.size() - i)));
  }
}

void Report(benchmark::State& state, int64_t in, int64_t out) {
  state.SetBytesProcessed(state.iterations() * in);
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
}

// The encoder alone, emptying its destination at 64 KiB as the entry does.
void BM_BareEncoder(benchmark::State& state) {
  const auto& in = SheetXml();
  ByteBuffer out(131'072);
  int64_t produced = 0;
  for (auto _ : state) {
    DeflateEncoder encoder;
    produced = 0;
    ForEachBatch(in, [&](std::span<const uint8_t> batch) {
      encoder.Write(batch, out);
      if (out.Length() >= 65'536) {
        produced += out.Length();
        out.SetLength(0);
      }
    });
    encoder.Finish(out);
    produced += out.Length();
    out.SetLength(0);
    benchmark::DoNotOptimize(produced);
  }
  Report(state, kInputSize, produced);
}
BENCHMARK(BM_BareEncoder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Crc32(benchmark::State& state) {
  const auto& in = SheetXml();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tabrix::core::Crc32::Update(0, in));
  }
  state.SetBytesProcessed(state.iterations() * kInputSize);
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): compression level; range(1): 1 to go through the write-behind stream.
void BM_Package(benchmark::State& state) {
  const auto& in = SheetXml();
  const auto level = static_cast<CompressionLevel>(state.range(0));
  const bool offload = state.range(1) != 0;
  int64_t produced = 0;
  for (auto _ : state) {
    NullStream output;
    ZipPackageWriter package(output);
    std::unique_ptr<Stream> entry = package.OpenEntry("xl/worksheets/sheet1.xml", level);
    if (offload) entry = std::make_unique<WriteOffloadStream>(std::move(entry));
    ForEachBatch(in, [&](std::span<const uint8_t> batch) { entry->Write(batch); });
    entry->Close();
    package.Finish();
    produced = output.Length();
  }
  Report(state, kInputSize, produced);
  static const char* const kNames[] = {"optimal", "fastest", "stored", "smallest"};
  state.SetLabel(std::string(kNames[state.range(0)]) + (offload ? " write-behind" : ""));
}
BENCHMARK(BM_Package)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
