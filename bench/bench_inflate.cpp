// Decompression speed of the inflate stream against zlib, libdeflate and
// ISA-L on about 100 MB of worksheet XML and of CSV text, compressed once by
// zlib at its default level as spreadsheet writers do. Figures are bytes of
// output per second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/memory_stream.h"
#include "core/reader/zip/inflate_stream.h"

#ifdef TABRIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef TABRIX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
// 100 MiB, i.e. 104,857,600 bytes; the generators stop after the row that reaches it, so each
// input ends slightly above this size with whole rows.
constexpr size_t kTarget = 100u << 20;
// 64 KiB (65,536 bytes): the output buffer of the Tabrix and zlib readers and the largest input
// slice fed to zlib.
constexpr size_t kChunk = 64u << 10;

// Xorshift with shifts 13, 7 and 17; a zero state stays zero forever, so the seed must be nonzero,
// as both seeds here are.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

const char* const kWords[] = {"North", "South", "East",  "West",    "Widget", "Gadget", "Bolt",  "Nut",
                              "Alpha", "Beta",  "Gamma", "Invoice", "Paid",   "Open",   "Closed", "Pending"};

std::string ColumnName(int c) {
  std::string s;
  // Bijective base 26, built from the last letter backwards: 0 gives "A" and 25 gives "Z"; for 26,
  // ++c makes 27, (27 - 1) % 26 gives 'A', c becomes 1, and a second 'A' gives "AA".
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Rows as a spreadsheet writer emits them: shared-string references, integers,
// decimals, date serials, styles, now and then an inline string.
Bytes WorksheetXml() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  s.reserve(kTarget + 4096);
  Rng rng{0x1234567};
  // Twelve cells a row, matching spans "1:12"; the size is checked only between rows, so the
  // closing tags below are always complete.
  for (int row = 1; s.size() < kTarget; ++row) {
    const std::string r = std::to_string(row);
    s += "<row r=\"" + r + "\" spans=\"1:12\">";
    for (int c = 0; c < 12; ++c) {
      const uint64_t x = rng.Next();
      const std::string ref = ColumnName(c) + r;
      switch (c % 6) {
        case 0:
          s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(x % 5000) + "</v></c>";
          break;
        case 1:
          s += "<c r=\"" + ref + "\"><v>" + std::to_string(x % 100000) + "</v></c>";
          break;
        case 2:
          s += "<c r=\"" + ref + "\" s=\"2\"><v>" + std::to_string(x % 1000000) + "." +
               std::to_string((x >> 20) % 100) + "</v></c>";
          break;
        case 3:
          s += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + (x >> 8) % 8000) + "</v></c>";
          break;
        case 4:
          // About one cell in seven becomes an inline string taken from kWords; the others are
          // booleans from the low bit of x.
          if (x % 7 == 0) {
            s += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + kWords[x % 16] + " " +
                 std::to_string((x >> 4) % 1000) + "</t></is></c>";
          } else {
            s += "<c r=\"" + ref + "\" t=\"b\"><v>" + std::to_string(x & 1) + "</v></c>";
          }
          break;
        default:
          // std::to_string prints a double with six decimals, e.g. 1000 / 997 gives "1.003009".
          s += "<c r=\"" + ref + "\"><v>" + std::to_string(static_cast<double>(x % 10000000) / 997.0) + "</v></c>";
      }
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return Bytes(s.begin(), s.end());
}

Bytes CsvText() {
  std::string s = "id,region,product,quantity,price,date,status,comment\n";
  s.reserve(kTarget + 4096);
  Rng rng{0x7654321};
  for (int row = 1; s.size() < kTarget; ++row) {
    const uint64_t x = rng.Next();
    // A single draw per row feeds every field through different bit ranges; region comes from
    // kWords 0–3, product from 4–7 and status from 11–15.
    s += std::to_string(row) + ',' + kWords[x % 4] + ',' + kWords[4 + (x >> 4) % 4] + ',' +
         std::to_string((x >> 8) % 500) + ',' + std::to_string((x >> 20) % 100000 / 100.0) + ",2024-" +
         std::to_string(1 + (x >> 30) % 12) + '-' + std::to_string(1 + (x >> 34) % 28) + ',' +
         kWords[11 + (x >> 40) % 5];
    // One row in five gets a quoted comment with a comma inside it; the other rows end with an
    // empty field.
    if (x % 5 == 0) s += ",\"" + std::string(kWords[(x >> 44) % 16]) + ", see note " + std::to_string(x % 977) + "\"";
    else s += ',';
    s += '\n';
  }
  return Bytes(s.begin(), s.end());
}

Bytes Deflate(const Bytes& data) {
  z_stream z{};
  // Level 6 is zlib's default level; window bits of -15 produce raw DEFLATE without a zlib
  // wrapper, which is the form every reader below decodes.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  // deflateBound covers the worst case, so one Z_FINISH call completes; the vector is then cut
  // down to the bytes actually written.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Sample {
  Bytes plain;
  Bytes compressed;
};

// All four statics are built on the first call, whatever the value of which, so both texts are
// generated and compressed before any timed loop; xml_z and csv_z hold their own copies of the
// plain text.
const Sample& Get(int which) {
  static const Sample xml{WorksheetXml(), {}};
  static const Sample csv{CsvText(), {}};
  static const Sample xml_z{xml.plain, Deflate(xml.plain)};
  static const Sample csv_z{csv.plain, Deflate(csv.plain)};
  return which == 0 ? xml_z : csv_z;
}

void Report(benchmark::State& state, const Sample& s) {
  // Throughput counts decompressed bytes, and the ratio is plain size over compressed size (above
  // 1), the inverse of the deflate benchmark's figure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.plain.size()));
  state.counters["ratio"] = static_cast<double>(s.plain.size()) / static_cast<double>(s.compressed.size());
}

void BM_Tabrix(benchmark::State& state) {
  const Sample& s = Get(static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    // A new stream in each iteration starts decoding again from the first compressed byte.
    tabrix::core::reader::zip::InflateStream stream(
        std::make_unique<tabrix::core::MemoryStream>(std::span<const uint8_t>(s.compressed)));
    size_t total = 0;
    for (size_t n; (n = stream.Read(buffer)) != 0;) total += n;
    if (total != s.plain.size()) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(state, s);
}

// zlib as a stream reader drives it: 64 KiB of input in, 64 KiB out at a time.
void BM_Zlib(benchmark::State& state) {
  const Sample& s = Get(static_cast<int>(state.range(0)));
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    size_t fed = 0;
    size_t total = 0;
    int rc = Z_OK;
    // The loop continues while inflate returns Z_OK; Z_STREAM_END ends it normally, while an error
    // code or Z_BUF_ERROR also ends it and fails the check below.
    while (rc == Z_OK) {
      // The next slice is fed only once the previous one is fully consumed; for 25,000,000
      // compressed bytes the last slice would be 25,000,000 − 381 × 65,536 = 30,784 bytes.
      if (z.avail_in == 0 && fed < s.compressed.size()) {
        const size_t n = std::min(kChunk, s.compressed.size() - fed);
        z.next_in = const_cast<uint8_t*>(s.compressed.data() + fed);
        z.avail_in = static_cast<uInt>(n);
        fed += n;
      }
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = inflate(&z, Z_NO_FLUSH);
      // The output of this call is the buffer size minus the space inflate left unused.
      total += buffer.size() - z.avail_out;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || total != s.plain.size()) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  Report(state, s);
}

#ifdef TABRIX_HAVE_LIBDEFLATE
// Whole buffer in, whole buffer out: libdeflate's only mode.
void BM_Libdeflate(benchmark::State& state) {
  const Sample& s = Get(static_cast<int>(state.range(0)));
  // The buffer has exactly the plain size, because the whole result must fit in one call.
  std::vector<uint8_t> out(s.plain.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t actual = 0;
    if (libdeflate_deflate_decompress(d, s.compressed.data(), s.compressed.size(), out.data(), out.size(),
                                      &actual) != LIBDEFLATE_SUCCESS ||
        actual != s.plain.size()) {
      state.SkipWithError("libdeflate failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  Report(state, s);
}
#endif

#ifdef TABRIX_HAVE_ISAL
void BM_Isal(benchmark::State& state) {
  const Sample& s = Get(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(s.plain.size());
  // inflate_state is allocated once on the heap, and isal_inflate_init resets it at each
  // iteration.
  auto st = std::make_unique<inflate_state>();
  for (auto _ : state) {
    isal_inflate_init(st.get());
    // ISAL_DEFLATE selects raw DEFLATE, with no gzip or zlib header to parse.
    st->crc_flag = ISAL_DEFLATE;
    st->next_in = const_cast<uint8_t*>(s.compressed.data());
    st->avail_in = static_cast<uint32_t>(s.compressed.size());
    st->next_out = out.data();
    st->avail_out = static_cast<uint32_t>(out.size());
    // One call gets the whole input and an output buffer of exactly the plain size, so success
    // also requires total_out to match that size.
    if (isal_inflate(st.get()) != ISAL_DECOMP_OK || st->total_out != s.plain.size()) {
      state.SkipWithError("isa-l failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, s);
}
#endif

// Argument 0 is worksheet XML, 1 is CSV.
BENCHMARK(BM_Tabrix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// MinTime 2.0 makes the library repeat each case for at least two seconds.
BENCHMARK(BM_Zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#ifdef TABRIX_HAVE_LIBDEFLATE
BENCHMARK(BM_Libdeflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif
#ifdef TABRIX_HAVE_ISAL
BENCHMARK(BM_Isal)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

}  // namespace

BENCHMARK_MAIN();
