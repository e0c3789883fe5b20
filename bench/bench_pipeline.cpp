// The sheet pipeline beside its own degree 1: xl_parse_typed on a 1,000,000-row
// by 10-column sheet at degrees 1, 2, 4 and 8, as XLSX (the library's own
// writer) and as XLSB (records written here: the package needs no more than
// a workbook part, its relationships and the sheet), reported as rows/s and
// as speed-up against degree 1. Beside them, xl_rows_next over the same
// files with prefetch off and on, and over the XLSB sheet stored (parsing
// alone): the prefetch thread should bring reading close to that.
//
// Each typed run also reports the process's CPU seconds per parse (all
// threads), the peak resident memory it added and the machine's load: on a
// busy machine CPU time still compares, wall time does not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "machine_load.h"
#include "peak_memory.h"
#include "tabrix.h"
#include "tall_workbook.h"

namespace {

using namespace tall;

// ---- A minimal XLSB package ------------------------------------------------

void U8(std::string& b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
// Integers are written little-endian, low byte first: U16 of 0x1234 writes 0x34 then 0x12.
void U16(std::string& b, uint32_t v) {
  U8(b, v);
  U8(b, v >> 8);
}
void U32(std::string& b, uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}

// The type takes one byte below 0x80, otherwise two bytes with the low seven bits first and the
// high bit set, so 0x81 becomes 0x81 0x01. The body size follows in seven-bit groups, low first,
// with the high bit set while more follow, so 300 becomes 0xAC 0x02.
void Record(std::string& out, uint32_t type, const std::string& body) {
  if (type < 0x80) {
    U8(out, type);
  } else {
    U8(out, (type & 0x7F) | 0x80);
    U8(out, type >> 7);
  }
  uint32_t size = static_cast<uint32_t>(body.size());
  do {
    U8(out, (size & 0x7F) | (size >= 0x80 ? 0x80 : 0));
    size >>= 7;
  } while (size != 0);
  out += body;
}

// A 32-bit character count, then each character as a 16-bit unit; "rId1" becomes 4 and then 8
// bytes of text. Only ASCII input maps to the right characters.
std::string Wide(const std::string& ascii) {
  std::string b;
  U32(b, static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) U16(b, static_cast<uint8_t>(c));
  return b;
}

// Common cell prefix: the 32-bit column index and a zero word.
std::string Cell(uint32_t column) {
  std::string b;
  U32(b, column);
  U32(b, 0);
  return b;
}

void Real(std::string& out, uint32_t column, double v) {
  std::string b = Cell(column);
  // The double's eight bytes are copied in host byte order, which matches the little-endian
  // integers from U32 on a little-endian machine.
  b.append(reinterpret_cast<const char*>(&v), 8);
  Record(out, 5, b);
}

void Text(std::string& out, uint32_t column, const std::string& v) { Record(out, 6, Cell(column) + Wide(v)); }

void Bool(std::string& out, uint32_t column, bool v) {
  std::string b = Cell(column);
  U8(b, v ? 1 : 0);
  Record(out, 4, b);
}

// Header row 0 holds one text cell per column, "c0", "c1" and so on; then kRows data rows numbered
// from 1, each with the same ten cells in column order.
std::string TallXlsbSheet() {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string s;
  Record(s, 0x81, "");
  Record(s, 0x91, "");
  // Each row opens with a type-0 record holding the row index and 13 zero bytes.
  auto row = [&](uint32_t r) {
    std::string b;
    U32(b, r);
    b.append(13, '\0');
    Record(s, 0, b);
  };
  row(0);
  for (uint32_t c = 0; c < kColumns; ++c) Text(s, c, "c" + std::to_string(c));
  for (int64_t r = 0; r < kRows; ++r) {
    row(static_cast<uint32_t>(r + 1));
    Real(s, 0, static_cast<double>(r));
    // Spreads values over -50,000 to 49,999; r = 7 gives 55,433 mod 100,000 minus 50,000 = 5,433.
    Real(s, 1, static_cast<double>((r * 7919) % 100'000 - 50'000));
    Real(s, 2, static_cast<double>(r) / 8.0);
    Real(s, 3, static_cast<double>((r * 31) % 10'007) * 0.37);
    Text(s, 4, kWords[r % 8]);
    Text(s, 5, "id-" + std::to_string(r));
    // Values run from 25,569 to 45,568 and repeat every 20,000 rows.
    Real(s, 6, static_cast<double>(25'569 + r % 20'000));
    Bool(s, 7, r % 3 == 0);
    Real(s, 8, static_cast<double>(r * 1'000));
    Real(s, 9, 1.0 / static_cast<double>(r + 1));
  }
  Record(s, 146, "");
  Record(s, 0x82, "");
  return s;
}

// Raw deflate at level 1: the negative window size drops the zlib header and trailer, as ZIP
// method 8 stores data. deflateBound sizes the buffer so one Z_FINISH call compresses everything,
// and the result is cut to total_out.
std::string Deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Deflated, or stored when `store` is set (nothing left to inflate).
std::string Zip(const std::vector<std::pair<std::string, std::string>>& parts, bool store) {
  // Each part gets a local header with its name and data and a central-directory entry pointing
  // back at that header's offset; the directory and end record follow all parts. Sizes and offsets
  // are 32-bit, so each part and the archive must stay under 4 GiB.
  std::string out;
  std::string central;
  const uint32_t method = store ? 0 : 8;
  for (const auto& [name, data] : parts) {
    const std::string stored = store ? data : Deflate(data);
    const uint32_t crc =
        static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    U32(out, 0x04034B50);
    U16(out, 20);
    U16(out, 0);
    U16(out, method);
    U32(out, 0);
    U32(out, crc);
    U32(out, static_cast<uint32_t>(stored.size()));
    U32(out, static_cast<uint32_t>(data.size()));
    U16(out, static_cast<uint32_t>(name.size()));
    U16(out, 0);
    out += name + stored;
    U32(central, 0x02014B50);
    U16(central, 20);
    U16(central, 20);
    U16(central, 0);
    U16(central, method);
    U32(central, 0);
    U32(central, crc);
    U32(central, static_cast<uint32_t>(stored.size()));
    U32(central, static_cast<uint32_t>(data.size()));
    U16(central, static_cast<uint32_t>(name.size()));
    U16(central, 0);
    U16(central, 0);
    U16(central, 0);
    U16(central, 0);
    U32(central, 0);
    U32(central, offset);
    central += name;
  }
  const uint32_t directory = static_cast<uint32_t>(out.size());
  out += central;
  // End record: disk numbers 0, the entry count twice, directory size and offset, and no comment.
  U32(out, 0x06054B50);
  U16(out, 0);
  U16(out, 0);
  U16(out, static_cast<uint32_t>(parts.size()));
  U16(out, static_cast<uint32_t>(parts.size()));
  U32(out, static_cast<uint32_t>(central.size()));
  U32(out, directory);
  U16(out, 0);
  return out;
}

// The workbook part holds one record naming the sheet "Data" under rId1, and the relationships
// part resolves rId1 to worksheets/sheet1.bin, the name the sheet is stored under; both files get
// the same parts, deflated or stored.
std::string WriteTallXlsb(const Folder& folder, bool store) {
  std::string workbook;
  std::string bundle;
  U32(bundle, 0);
  U32(bundle, 1);
  bundle += Wide("rId1") + Wide("Data");
  Record(workbook, 156, bundle);
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>";
  const std::string bytes = Zip({{"xl/workbook.bin", workbook},
                                 {"xl/_rels/workbook.bin.rels", rels},
                                 {"xl/worksheets/sheet1.bin", TallXlsbSheet()}},
                                store);
  const std::string path = (folder.path / (store ? "stored.xlsb" : "tall.xlsb")).string();
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// One folder for both XLSB files, created on first use.
const Folder& XlsbFolder() {
  static Folder folder;
  return folder;
}

const std::string& TallXlsbFile() {
  static const std::string file = WriteTallXlsb(XlsbFolder(), false);
  return file;
}

// The same sheet stored: reading it is parsing alone, the figure prefetch aims at.
const std::string& StoredXlsbFile() {
  static const std::string file = WriteTallXlsb(XlsbFolder(), true);
  return file;
}

// ---- Benchmarks -------------------------------------------------------------

const std::string& FileOf(int64_t format) { return format == XL_FORMAT_XLSB ? TallXlsbFile() : TallFile(); }

// Prefetch is chosen through xl_open_options; an empty path skips the run without calling the
// library, and any failure leaves wb at 0.
int64_t OpenFile(benchmark::State& state, int64_t format, bool prefetch, const std::string& path) {
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.prefetch_decompression = prefetch ? XL_OPT_TRUE : XL_OPT_FALSE;
  int64_t wb = 0;
  if (path.empty() ||
      xl_open_file(path.data(), static_cast<int32_t>(path.size()), static_cast<int32_t>(format), &options, &wb) != XL_OK)
    state.SkipWithError("could not write or open the benchmark workbook");
  return wb;
}

// Seconds per parse at degree 1, per format, for the speed-up counter.
std::map<int64_t, double>& DegreeOneSeconds() {
  // Filled by SpeedupReporter from degree-1 iteration runs, keyed by format.
  static std::map<int64_t, double> seconds;
  return seconds;
}

// CPU seconds of every thread of this process so far.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // 2 s and 500,000 µs give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ParseTyped(benchmark::State& state) {
  const int64_t format = state.range(0);
  const int32_t degree = static_cast<int32_t>(state.range(1));
  int64_t wb = OpenFile(state, format, false, FileOf(format));
  std::vector<xl_column_spec> specs = TallSpecs();
  int64_t rows = 0;
  double cpu = 0;
  double peak = 0;
  for (auto _ : state) {
    // Resetting the peak and sampling resident memory and CPU time happen with the clock paused,
    // so only the parse is timed.
    state.PauseTiming();
    ResetPeak();
    const double base = ResidentMiB();
    const double cpu_before = ProcessCpuSeconds();
    state.ResumeTiming();
    xl_table table{};
    if (xl_parse_typed(wb, 0, specs.data(), kColumns, 1, degree, &table) != XL_OK) {
      state.SkipWithError("xl_parse_typed failed");
      break;
    }
    state.PauseTiming();
    // RUSAGE_SELF covers every thread, so the CPU delta includes the pipeline's workers; peak
    // keeps the largest memory added by any one parse.
    cpu += ProcessCpuSeconds() - cpu_before;
    peak = std::max(peak, PeakMiB() - base);
    state.ResumeTiming();
    rows += table.row_count;
    xl_free_table(&table);
  }
  ReportRows(state, rows);
  state.counters["cpu_s"] = state.iterations() > 0 ? cpu / static_cast<double>(state.iterations()) : 0;
  state.counters["peak_MiB"] = peak;
  state.counters["load"] = LoadAverage();
  state.SetLabel(format == XL_FORMAT_XLSB ? "xlsb" : "xlsx");
  xl_close(wb);
}
// Iterations(3) fixes the count, so each time is an average over three parses.
BENCHMARK(BM_ParseTyped)
    ->ArgsProduct({{XL_FORMAT_XLSX, XL_FORMAT_XLSB}, {1, 2, 4, 8}})
    ->ArgNames({"format", "degree"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Shared by both row-reading benchmarks; the count from DrainRowsNext goes to ReportRows.
void RowsNext(benchmark::State& state, int64_t format, bool prefetch, const std::string& path) {
  int64_t wb = OpenFile(state, format, prefetch, path);
  ReportRows(state, DrainRowsNext(state, wb));
  state.SetLabel(format == XL_FORMAT_XLSB ? "xlsb" : "xlsx");
  xl_close(wb);
}

void BM_RowsNext(benchmark::State& state) {
  const int64_t format = state.range(0);
  RowsNext(state, format, state.range(1) != 0, FileOf(format));
}
BENCHMARK(BM_RowsNext)
    ->ArgsProduct({{XL_FORMAT_XLSX, XL_FORMAT_XLSB}, {0, 1}})
    ->ArgNames({"format", "prefetch"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Parsing alone: the XLSB sheet stored, so nothing is inflated.
void BM_RowsNextStored(benchmark::State& state) {
  // Set after RowsNext, this label replaces its "xlsb".
  RowsNext(state, XL_FORMAT_XLSB, false, StoredXlsbFile());
  state.SetLabel("xlsb, stored");
}
BENCHMARK(BM_RowsNextStored)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Adds the speed-up against degree 1 of the same format to each typed run.
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  // Works on a copy because the runs passed in are const, and adds a speedup counter to each
  // single, mean or median run of BM_ParseTyped.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> copy = runs;
    for (Run& run : copy) {
      if (run.run_name.function_name != "BM_ParseTyped" || run.iterations == 0) continue;
      // Spread and variation are no times to divide by.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median") {
        run.counters.erase("speedup");
        continue;
      }
      const std::string& args = run.run_name.args;
      // Runs whose args contain "format:3" count as XLSB, all others as XLSX.
      const int64_t format = args.find("format:3") != std::string::npos ? XL_FORMAT_XLSB : XL_FORMAT_XLSX;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      // The degree must be exactly 1 and last: in "format:3/degree:1" the match starts at 9 and 9
      // + 8 = 17, the length. In the registered order degree 1 of each format comes before its
      // higher degrees, so the base exists when they are divided.
      if (run.run_type == Run::RT_Iteration && args.find("degree:1") != std::string::npos &&
          args.find("degree:1") + 8 == args.size())
        DegreeOneSeconds()[format] = seconds;
      auto base = DegreeOneSeconds().find(format);
      // Degree-1 seconds over this run's seconds: 4.0 s against 1.0 s gives 4. Runs with no
      // recorded base get no counter.
      if (base != DegreeOneSeconds().end()) run.counters["speedup"] = base->second / seconds;
    }
    ConsoleReporter::ReportRuns(copy);
  }
};

}  // namespace

// A hand-written main instead of BENCHMARK_MAIN, so every run goes through SpeedupReporter;
// unknown arguments end the program with 1.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
