// Writing 65,536 rows as XLS, 10 columns and 256 columns, to a file, beside
// xlwt (Debian's python3-xlwt) writing the same values in the same run. Reports rows per second and peak resident memory (for xlwt, of its
// process, interpreter included).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/writer/xls/xls_workbook_writer.h"
#include "peak_memory.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::writer;

// Both writers produce this many rows, for comparison.
constexpr int kRows = 65'536;
constexpr const char* kPython = "/usr/bin/python3";

// Paths differ by writer and column count, so no two runs share an output file.
std::string TempPath(const std::string& name) { return "/tmp/tabrix-bench-" + name + ".xls"; }

// Cell (r, c) is the same value in both writers: integers, fractions, short
// texts from a pool of 1,000 and booleans.
enum class Kind { Integer, Fraction, Text, Boolean };
// Column c cycles through the kinds: column 5 is Fraction, and column 6 is Text.
Kind KindOf(int c) { return static_cast<Kind>(c % 4); }

// The 1,000 labels are built once, outside the timed loop.
void WriteTabrix(benchmark::State& state, int columns) {
  std::vector<std::string> labels;
  for (int i = 0; i < 1000; ++i) labels.push_back("s" + std::to_string(i));
  const std::string path = TempPath("tabrix-" + std::to_string(columns));
  for (auto _ : state) {
    // The peak is reset on each iteration, and the counter is overwritten, so only the last
    // iteration's peak is reported.
    ResetPeak();
    std::shared_ptr<Stream> output = FileStream::Create(path);
    xls::XlsWorkbookWriter writer(output, xls::XlsWriterOptions{}, true);
    auto sheet = writer.AddSheet("Data");
    for (int r = 0; r < kRows; ++r) {
      auto row = sheet->StartRow();
      for (int c = 0; c < columns; ++c) {
        switch (KindOf(c)) {
          // Row 3, column 4 holds 34.
          case Kind::Integer: row->Write(int64_t{r} * 10 + c); break;
          // Row 3, column 5 holds 3 + 0.625 + 0.001 = 3.626.
          case Kind::Fraction: row->Write(r + c / 8.0 + 0.001); break;
          // Row 3, column 6 holds labels[9], "s9".
          case Kind::Text: row->WriteString(labels[(r + c) % 1000]); break;
          case Kind::Boolean: row->WriteBoolean(((r + c) & 1) != 0); break;
        }
      }
      // Each row is disposed before the next StartRow. The sheet, then the writer, are ended
      // before the file length is read.
      row->Dispose();
    }
    sheet->End();
    writer.End();
    writer.Dispose();
    // The file size is read after the writer is disposed and before the output stream is closed.
    state.counters["file_MiB"] = output->Length() / 1048576.0;
    output->Dispose();
    state.counters["peak_rss_MiB"] = PeakMiB();
  }
  // The rate counts rows times iterations over real time, since the benchmark is registered with
  // UseRealTime.
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}

void BM_TabrixXls65536x10(benchmark::State& state) { WriteTabrix(state, 10); }
void BM_TabrixXls65536x256(benchmark::State& state) { WriteTabrix(state, 256); }

// Without the interpreter, the benchmark skips.
void WriteXlwt(benchmark::State& state, int columns) {
  if (!std::filesystem::exists(kPython)) return state.SkipWithError("needs /usr/bin/python3 with xlwt");
  const std::string path = TempPath("xlwt-" + std::to_string(columns));
  // The script writes the same values as WriteTabrix, flushes rows every 1,000, and stores
  // ru_maxrss, in KiB on Linux, in the file named by its second argument.
  const std::string script =
      "import sys, xlwt\n"
      "labels = ['s%d' % i for i in range(1000)]\n"
      "wb = xlwt.Workbook()\n"
      "ws = wb.add_sheet('Data')\n"
      "for r in range(65536):\n"
      "    row = ws.row(r)\n"
      "    for c in range(" + std::to_string(columns) + "):\n"
      "        k = c % 4\n"
      "        if k == 0: row.write(c, r * 10 + c)\n"
      "        elif k == 1: row.write(c, r + c / 8.0 + 0.001)\n"
      "        elif k == 2: row.write(c, labels[(r + c) % 1000])\n"
      "        else: row.write(c, bool((r + c) & 1))\n"
      "    if r % 1000 == 999: ws.flush_row_data()\n"
      "wb.save(sys.argv[1])\n"
      "import resource\n"
      "open(sys.argv[2], 'w').write(str(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))\n";
  const std::string script_path = "/tmp/tabrix-bench-xlwt.py";
  std::ofstream(script_path) << script;
  const std::string peak_path = "/tmp/tabrix-bench-xlwt-peak.txt";
  const std::string command = std::string(kPython) + " " + script_path + " " + path + " " + peak_path;
  for (auto _ : state) {
    // The timed span covers the whole process, interpreter start-up included.
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("xlwt failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Reported by the interpreter itself: a forked child would count the pages
  // it shares with this process.
  double peak_kib = 0;
  // The peak comes from the last (and only) run.
  std::ifstream(peak_path) >> peak_kib;
  state.counters["peak_rss_MiB"] = peak_kib / 1024.0;
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  // All three temporary files are removed once the iterations finish.
  std::remove(path.c_str());
  std::remove(script_path.c_str());
  std::remove(peak_path.c_str());
}

void BM_Xlwt65536x10(benchmark::State& state) { WriteXlwt(state, 10); }
void BM_Xlwt65536x256(benchmark::State& state) { WriteXlwt(state, 256); }

BENCHMARK(BM_TabrixXls65536x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TabrixXls65536x256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Each xlwt run is a full interpreter process, so it runs once with manual time.
BENCHMARK(BM_Xlwt65536x10)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Xlwt65536x256)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
