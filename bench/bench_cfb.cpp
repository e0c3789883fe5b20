// Walking the BIFF records of a large Workbook stream: slices of a file image
// in memory against sector windows read through a byte source, with the
// stream's sectors in one run or scattered, and a whole read of the stream
// through the compound-file reader for comparison.
#include <benchmark/benchmark.h>

#include <memory>

#include "../tests/core/reader/cfb/cfb_image.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/xls/biff_cursor.h"
#include "core/reader/xls/workbook_stream.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::reader;

// Each image is built once, on first use, and kept for the rest of the run.
const std::vector<uint8_t>& Image(bool scattered) {
  static const auto make = [](bool interleave) {
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; stream.size() < (16u << 20); ++i) {
      // Bodies run from 10 to 309 bytes; i = 1 gives 10 + 7919 % 300 = 129.
      uint16_t size = static_cast<uint16_t>(10 + (i * 7919) % 300);
      // A four-byte header: two fixed type bytes, then the body size, low byte first.
      stream.insert(stream.end(), {0x03, 0x02, uint8_t(size), uint8_t(size >> 8)});
      stream.resize(stream.size() + size, static_cast<uint8_t>(i));
    }
    return tabrix::test_support::BuildCfb(
               {{"Workbook", stream}, {"Filler", std::vector<uint8_t>(interleave ? stream.size() : 0, 1)}},
               {9, interleave})
        .bytes;
  };
  static const std::vector<uint8_t> contiguous = make(false);
  static const std::vector<uint8_t> interleaved = make(true);
  return scattered ? interleaved : contiguous;
}

void Walk(benchmark::State& state, xls::WorkbookStream& stream) {
  for (auto _ : state) {
    xls::BiffCursor cursor(stream);
    uint16_t type;
    std::span<const uint8_t> body;
    uint64_t sum = 0;
    while (cursor.TryReadRecord(type, body)) sum += body.size() + (body.empty() ? 0 : body[0]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * stream.Length());
}

void BM_WalkMemoryImage(benchmark::State& state) {
  // A non-zero argument selects the interleaved image.
  auto stream = xls::WorkbookStream::OpenMemory(Image(state.range(0) != 0));
  Walk(state, *stream);
}

void BM_WalkSourceSectors(benchmark::State& state) {
  auto stream = xls::WorkbookStream::OpenStream(std::make_shared<MemoryStream>(Image(state.range(0) != 0)), false);
  Walk(state, *stream);
}

void BM_ReadStreamWhole(benchmark::State& state) {
  const auto& image = Image(state.range(0) != 0);
  int64_t bytes = 0;
  for (auto _ : state) {
    auto container = cfb::CfbContainer::OpenMemory(image);
    auto content = container->ReadStream("Workbook");
    // Bytes add up across iterations here, while Walk multiplies the stream length by the
    // iteration count.
    bytes += static_cast<int64_t>(content.size());
    benchmark::DoNotOptimize(content.data());
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_WalkMemoryImage)->ArgName("scattered")->Arg(0)->Arg(1);
BENCHMARK(BM_WalkSourceSectors)->ArgName("scattered")->Arg(0)->Arg(1);
BENCHMARK(BM_ReadStreamWhole)->ArgName("scattered")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
