// Reading a deflated worksheet entry through the whole entry chain (inflate,
// optional prefetch, size/CRC/budget checks) from memory and from a file,
// next to the bare inflate stream; and opening a 65,536-entry index.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/file_byte_source.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/zip/inflate_stream.h"
#include "core/reader/zip/zip_index.h"
#include "support/zip_builder.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;
using namespace tabrix::core::reader::zip;

namespace {

// Rows of ten cells are appended until the text reaches bytes, so the result can run up to one row
// past it. Seed 1 makes it identical on every run.
std::string SheetXml(size_t bytes) {
  std::mt19937 rng(1);
  std::string s = "<worksheet><sheetData>";
  for (int r = 1; s.size() < bytes; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    // Columns A to J. Columns 0, 3, 6 and 9 hold shared-string indexes; the rest hold decimals.
    for (int c = 0; c < 10; ++c) {
      std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
      if (c % 3 == 0) {
        s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(rng() % 5000) + "</v></c>";
      } else {
        s += "<c r=\"" + ref + "\"><v>" + std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 100) +
             "</v></c>";
      }
    }
    s += "</row>";
  }
  return s;
}

// Built once: 100 MiB of sheet XML, a package with it as the one deflated entry, and a temporary
// copy of that package on disk for the file reads.
struct Fixture {
  std::string xml = SheetXml(100u << 20);
  std::vector<uint8_t> package =
      tabrix::test::BuildZip({{.name = "xl/worksheets/sheet1.xml", .data = xml, .deflate = true}});
  std::string path;
  // Members initialize in declaration order, so package is built from xml before the constructor
  // writes it out.
  Fixture() {
    char name[] = "/tmp/tabrix-bench-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    (void)!write(fd, package.data(), package.size());
    close(fd);
  }
  // The temporary file is removed when the static is destroyed at exit.
  ~Fixture() { std::remove(path.c_str()); }
};

Fixture& Data() {
  static Fixture f;
  return f;
}

// Reads until Read returns 0, through one shared 64 KiB buffer; the total is kept only for the
// optimizer barrier.
void Drain(Stream& s, benchmark::State& state) {
  static std::vector<uint8_t> buf(65536);
  size_t total = 0;
  for (size_t n; (n = s.Read(buf)) != 0;) total += n;
  benchmark::DoNotOptimize(total);
  (void)state;
}

// The baseline is inflate alone over exactly the entry's compressed bytes, from the resolved data
// offset, with none of the size, CRC or budget checks of the entry chain.
void BM_BareInflate(benchmark::State& state) {
  Fixture& f = Data();
  ZipEntryRef e;
  auto zip = ZipIndex::Open(std::make_shared<byte_sources::MemoryByteSource>(std::span<const uint8_t>(f.package)),
                            TabrixOptions::Default());
  zip->TryGetEntry("xl/worksheets/sheet1.xml", &e);
  int64_t offset = zip->ResolveDataOffset(e);
  for (auto _ : state) {
    InflateStream inflate(std::make_unique<MemoryStream>(
        std::span<const uint8_t>(f.package.data() + offset, static_cast<size_t>(e.CompressedSize))));
    Drain(inflate, state);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.xml.size()));
}

// Argument 0 picks memory or file and argument 1 picks prefetch; the label names the case in the
// results.
void BM_EntryStream(benchmark::State& state) {
  Fixture& f = Data();
  const bool from_file = state.range(0) != 0;
  TabrixOptions options;
  options.PrefetchDecompression = state.range(1) != 0;
  std::shared_ptr<byte_sources::ByteSource> source;
  if (from_file) {
    source = byte_sources::FileByteSource::Open(f.path);
  } else {
    source = std::make_shared<byte_sources::MemoryByteSource>(std::span<const uint8_t>(f.package));
  }
  auto zip = ZipIndex::Open(source, options);
  ZipEntryRef e;
  zip->TryGetEntry("xl/worksheets/sheet1.xml", &e);
  for (auto _ : state) {
    // A new counter is made each iteration, so every read starts its own budget tally.
    auto counter = std::make_shared<DecompressedByteCounter>(options.MaxTotalDecompressedBytes,
                                                             "MaxTotalDecompressedBytes");
    auto stream = zip->OpenEntryStream(e, counter, options, {}, 0);
    Drain(*stream, state);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.xml.size()));
  state.SetLabel(std::string(from_file ? "file" : "memory") + (options.PrefetchDecompression ? ", prefetch" : ""));
}

// Times building the index over 65,536 one-byte entries; the package is made once, outside the
// loop.
void BM_OpenIndex65536(benchmark::State& state) {
  static std::vector<uint8_t> package = [] {
    std::vector<tabrix::test::ZipEntrySpec> entries;
    for (int i = 0; i < 65536; ++i) entries.push_back({.name = "xl/part" + std::to_string(i) + ".xml", .data = "x"});
    return tabrix::test::BuildZip(entries);
  }();
  for (auto _ : state) {
    auto zip = ZipIndex::Open(std::make_shared<byte_sources::MemoryByteSource>(std::span<const uint8_t>(package)),
                              TabrixOptions::Default());
    // Keeps the open from being optimized away.
    benchmark::DoNotOptimize(zip->EntryCount());
  }
}

}  // namespace

BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryStream)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
// Measured in CPU time, unlike the others.
BENCHMARK(BM_OpenIndex65536)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
