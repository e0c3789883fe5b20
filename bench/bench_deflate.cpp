// Speed and ratio of the fast DEFLATE encoder beside zlib level 1, libdeflate
// level 1 and ISA-L igzip level 0, on 100 MB of worksheet XML and of CSV text.
// Every compressor takes the whole input and writes into one preallocated
// output buffer, so only compression is timed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cells/number_text.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/xlsx/cell_xml.h"
#include "core/writer/zip/deflate_encoder.h"

#ifdef TABRIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef TABRIX_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

using tabrix::core::writer::ByteBuffer;
namespace CellXml = tabrix::core::writer::xlsx::CellXml;
namespace NumberText = tabrix::core::cells::NumberText;
using tabrix::core::writer::zip::DeflateEncoder;

// Size of each generated input; both generators below cut their text to exactly this many bytes,
// so every compressor is given the same 100,000,000 bytes.
constexpr size_t kInputSize = 100'000'000;

// NextRecord picks from these tables by rng() modulo their sizes (10, 8 and 9 entries); kStatus is
// indexed by Record::status, which is drawn modulo 5.
const char* const kFirst[] = {"Anna", "Ben", "Chloé", "David", "Emma", "Felix", "Grace", "Hugo", "Ines", "Jonas"};
const char* const kLast[] = {"Müller", "Schmidt", "Garcia", "Rossi", "Dubois", "Novak", "Smith", "Kowalski"};
const char* const kCity[] = {"Berlin", "Paris", "Madrid", "Rome", "Vienna", "Prague", "London", "Warsaw", "Oslo"};
const char* const kStatus[] = {"open", "shipped", "delivered", "returned", "cancelled"};

const char* const kDomain[] = {"example.com", "mail.example.org", "corp.example.net"};

// One order row; SheetXml writes its fields as cells of columns 0 to 11, and CsvText writes them
// as comma-separated fields in the same order.
struct Record {
  int64_t id;
  std::string name;
  std::string email;
  std::string city;
  std::string sku;
  double date;
  double amount;
  int64_t quantity;
  double discount;
  double weight;
  bool paid;
  int32_t status;
};

// Every field is drawn from rng in a fixed order, so a given seed always yields the same sequence
// of records; the two inputs use seeds 42 and 43.
Record NextRecord(std::mt19937_64& rng, int64_t id) {
  Record r;
  r.id = id;
  const char* first = kFirst[rng() % 10];
  const char* last = kLast[rng() % 8];
  r.name = std::string(first) + " " + last;
  r.email = std::string(first) + "." + last + std::to_string(rng() % 10'000) + "@" + kDomain[rng() % 3];
  r.city = kCity[rng() % 9];
  r.sku = "SKU-";
  // Six characters, each drawn from the 34-character alphabet by rng() % 34.
  for (int i = 0; i < 6; ++i) r.sku += "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"[rng() % 34];
  // Minutes of a day give timestamps in full double precision.
  r.date = 44927 + static_cast<double>(rng() % 730) + static_cast<double>(rng() % 1440) / 1440.0;
  // Amount in hundredths: rng() % 10,000,000 spans 0 to 99,999.99, e.g. 1234567 becomes 12345.67.
  r.amount = static_cast<double>(rng() % 10'000'000) / 100.0;
  r.quantity = static_cast<int64_t>(rng() % 500);
  // Dividing by 997 gives values below about 1.002 with long decimal expansions, e.g. 500 / 997 ≈
  // 0.5015045.
  r.discount = static_cast<double>(rng() % 1000) / 997.0;
  // A measured value: all 15 to 17 digits carry information.
  r.weight = static_cast<double>(rng() >> 11) * 0x1.0p-53 * 250.0;
  r.paid = rng() % 3 != 0;
  r.status = static_cast<int32_t>(rng() % 5);
  return r;
}

// Rows as the XLSX writer emits them: inline strings, styled dates, numbers,
// shared-string statuses and booleans.
const std::vector<uint8_t>& SheetXml() {
  // Built once on the first call and kept for the life of the program; the ByteBuffer starts at 1
  // MiB and grows as rows are appended.
  static const std::vector<uint8_t> data = [] {
    std::mt19937_64 rng(42);
    ByteBuffer b(1 << 20);
    b.WriteBytes(std::string_view(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"));
    // The loop stops after the first row that brings the length to kInputSize or more, so the
    // buffer always holds at least kInputSize bytes before the cut below.
    for (int64_t id = 1; b.Length() < static_cast<int32_t>(kInputSize); ++id) {
      Record r = NextRecord(rng, id);
      b.WriteBytes(std::string_view("<row>"));
      CellXml::WriteNumberCell(b, static_cast<double>(r.id), 0, 0);
      CellXml::WriteInlineStringCell(b, r.name, 1, 0);
      CellXml::WriteInlineStringCell(b, r.email, 2, 0);
      CellXml::WriteInlineStringCell(b, r.city, 3, 0);
      CellXml::WriteInlineStringCell(b, r.sku, 4, 0);
      CellXml::WriteNumberCell(b, r.date, 5, 2);
      CellXml::WriteNumberCell(b, r.amount, 6, 3);
      CellXml::WriteNumberCell(b, static_cast<double>(r.quantity), 7, 0);
      CellXml::WriteNumberCell(b, r.discount, 8, 4);
      CellXml::WriteNumberCell(b, r.weight, 9, 0);
      CellXml::WriteBooleanCell(b, r.paid, 10, 0);
      CellXml::WriteSharedStringCell(b, r.status, 11, 0);
      b.WriteBytes(std::string_view("</row>"));
    }
    b.WriteBytes(std::string_view("</sheetData></worksheet>"));
    // Keeps exactly the first kInputSize bytes; the closing tags written just before, and often
    // the tail of the last row, fall outside that cut.
    return std::vector<uint8_t>(b.WrittenSpan().begin(), b.WrittenSpan().begin() + kInputSize);
  }();
  return data;
}

const std::vector<uint8_t>& CsvText() {
  static const std::vector<uint8_t> data = [] {
    std::mt19937_64 rng(43);
    // Line ends are CRLF; the 256 spare bytes reserved cover the last record, which pushes the
    // size past kInputSize before the resize below.
    std::string s = "id,name,email,city,sku,date,amount,quantity,discount,weight,paid,status\r\n";
    s.reserve(kInputSize + 256);
    char num[32];
    while (s.size() < kInputSize) {
      // The id passed is the string's current length, so ids rise with each record but not by one.
      Record r = NextRecord(rng, static_cast<int64_t>(s.size()));
      int32_t n = 0;
      s += std::to_string(r.id) + ',' + r.name + ',' + r.email + ',' + r.city + ',' + r.sku + ',';
      // Format writes into num and sets n to the character count; all four calls reuse the same
      // 32-byte buffer, so each value is appended before the next call.
      tabrix::core::cells::NumberText::Format(r.date, std::span<char>(num), n);
      s.append(num, n) += ',';
      tabrix::core::cells::NumberText::Format(r.amount, std::span<char>(num), n);
      s.append(num, n) += ',';
      s += std::to_string(r.quantity) + ',';
      tabrix::core::cells::NumberText::Format(r.discount, std::span<char>(num), n);
      s.append(num, n) += ',';
      tabrix::core::cells::NumberText::Format(r.weight, std::span<char>(num), n);
      s.append(num, n) += ',';
      s += std::string(r.paid ? "TRUE" : "FALSE") + ',' + kStatus[r.status] + "\r\n";
    }
    // Trims the last record so that the CSV is exactly kInputSize bytes long.
    s.resize(kInputSize);
    return std::vector<uint8_t>(s.begin(), s.end());
  }();
  return data;
}

// Argument 0 selects the worksheet XML and any other value the CSV text; each input is built on
// its first use, before any timed loop starts.
const std::vector<uint8_t>& Input(int which) { return which == 0 ? SheetXml() : CsvText(); }

void Report(benchmark::State& state, size_t in, size_t out) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
  // Compressed size over input size, so lower is better: 25,000,000 bytes out of 100,000,000 reads
  // as 0.25.
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
  state.SetLabel(state.range(0) == 0 ? "sheet xml" : "csv");
}

void BM_Tabrix(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(0)));
  ByteBuffer out(1024);
  // Room is the input plus an eighth plus 1 MiB: for 100,000,000 bytes that is 100,000,000 +
  // 12,500,000 + 1,048,576 = 113,548,576, the same room igzip gets.
  const int64_t room = static_cast<int64_t>(in.size() + in.size() / 8 + (1 << 20));
  out.Grow(room);
  // Touched once, as the peers' zero-filled vectors are, so that the first
  // iteration does not time the page faults of the output.
  std::memset(out.Data(), 0, static_cast<size_t>(room));
  for (auto _ : state) {
    // Resetting the length reuses the grown buffer, so no allocation is timed; a fresh encoder
    // each iteration carries no state over from the previous run.
    out.SetLength(0);
    DeflateEncoder encoder;
    encoder.Write(in, out);
    encoder.Finish(out);
    benchmark::DoNotOptimize(out.Data());
  }
  Report(state, in.size(), static_cast<size_t>(out.Length()));
}

void BM_ZlibLevel1(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(0)));
  // compressBound sizes for a zlib-wrapped stream, which is larger than the raw stream requested
  // below, so the single deflate call cannot run out of output.
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())));
  size_t produced = 0;
  for (auto _ : state) {
    z_stream z{};
    // Window bits of -15 request raw DEFLATE with a 32 KiB window and no zlib header or checksum;
    // memory level 8 is zlib's default.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // With all input and enough output in one call, Z_FINISH must return Z_STREAM_END; any other
    // result throws and aborts the run.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
    produced = z.total_out;
    deflateEnd(&z);
  }
  Report(state, in.size(), produced);
}

#ifdef TABRIX_HAVE_LIBDEFLATE
void BM_LibdeflateLevel1(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(0)));
  // The compressor is allocated once, outside the loop, and reused; libdeflate_deflate_compress
  // returns 0 when the output does not fit, which the bound rules out.
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
  size_t produced = 0;
  for (auto _ : state) produced = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  Report(state, in.size(), produced);
}
BENCHMARK(BM_LibdeflateLevel1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

#ifdef TABRIX_HAVE_ISAL
void BM_IgzipLevel0(benchmark::State& state) {
  const auto& in = Input(static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(in.size() + in.size() / 8 + (1 << 20));
  size_t produced = 0;
  for (auto _ : state) {
    isal_zstream z;
    // Reinitialising resets the stream each iteration; end_of_stream = 1 together with NO_FLUSH
    // lets a single call compress all the input and close the stream.
    isal_deflate_init(&z);
    z.level = 0;
    z.flush = NO_FLUSH;
    z.end_of_stream = 1;
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uint32_t>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uint32_t>(out.size());
    // COMP_OK alone does not show that the stream was finished, so the internal state must also
    // have reached ZSTATE_END.
    if (isal_deflate(&z) != COMP_OK || z.internal_state.state != ZSTATE_END) throw std::runtime_error("igzip");
    produced = z.total_out;
  }
  Report(state, in.size(), produced);
}
BENCHMARK(BM_IgzipLevel0)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

// Fixed iteration counts, because each iteration compresses the full 100,000,000 bytes.
BENCHMARK(BM_Tabrix)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZlibLevel1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
