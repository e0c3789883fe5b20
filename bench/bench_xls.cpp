// Rows per second of an XLS sheet of 65,536 rows by 10 columns (RK and
// NUMBER cells and shared strings, written by xlwt): opened from the file,
// whose sectors are read in windows, and from memory, where they are sliced
// in place; beside it xlrd 1.2 reading every cell of the same file, timed
// inside Python by its process CPU time (interpreter start-up not counted),
// to set against the CPU-time rates of the library on a busy machine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_workbook.h"
#include "scratch_folder.h"

namespace {

using namespace tabrix::core::reader;
namespace fs = std::filesystem;

constexpr int64_t kRows = 65536;
constexpr const char* kPython = "/usr/bin/python3";

const fs::path& Folder() {
  static ScratchFolder folder("tabrix_bench_xls_");
  return folder.path;
}

std::string RunPython(const std::string& script, const std::string& args) {
  const fs::path file = Folder() / "script.py";
  const fs::path out = Folder() / "out.txt";
  std::ofstream(file) << script;
  const std::string command = std::string(kPython) + " " + file.string() + " " + args + " > " + out.string();
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string& TallFile() {
  static const std::string path = [] {
    const fs::path file = Folder() / "tall.xls";
    RunPython(
        "import sys, xlwt\n"
        "wb = xlwt.Workbook()\n"
        "ws = wb.add_sheet('Tall')\n"
        "for r in range(65536):\n"
        "    row = ws.row(r)\n"
        "    for c in range(10):\n"
        "        if c == 9: row.write(c, 's%d' % (r % 1000))\n"
        "        elif c % 2 == 0: row.write(c, r * 10 + c)\n"
        "        else: row.write(c, r + c / 8.0)\n"
        "wb.save(sys.argv[1])\n",
        file.string());
    return file.string();
  }();
  return path;
}

void ReadAll(benchmark::State& state, IExcelWorkbook& workbook) {
  auto rows = workbook.GetSheet(0)->OpenRows();
  int64_t n = 0;
  double sum = 0;
  while (rows->MoveNext()) {
    const cell_model::Row row = rows->CurrentRow();
    for (const cell_model::CellDesc& cell : row.Cells) sum += cell.HasNumber ? cell.Number : cell.TextLength;
    ++n;
  }
  benchmark::DoNotOptimize(sum);
  if (n != kRows) state.SkipWithError("wrong row count");
}

void BM_XlsRowsFromFile(benchmark::State& state) {
  const std::string& path = TallFile();
  if (!fs::exists(path)) return state.SkipWithError("xlwt could not write the file");
  for (auto _ : state) {
    auto workbook = xls::XlsWorkbook::Create(
        xls::WorkbookStream::OpenStream(tabrix::core::FileStream::OpenRead(path), false), nullptr);
    ReadAll(state, *workbook);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_XlsRowsFromMemory(benchmark::State& state) {
  const std::string& path = TallFile();
  if (!fs::exists(path)) return state.SkipWithError("xlwt could not write the file");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    auto workbook = xls::XlsWorkbook::Create(xls::WorkbookStream::OpenMemory(bytes), nullptr);
    ReadAll(state, *workbook);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

// One xlrd run per iteration: open and read every cell, timed in Python.
void BM_XlrdRows(benchmark::State& state) {
  const std::string& path = TallFile();
  if (!fs::exists(path)) return state.SkipWithError("xlwt could not write the file");
  for (auto _ : state) {
    const std::string seconds = RunPython(
        "import sys, time, xlrd\n"
        "t = time.process_time()\n"
        "book = xlrd.open_workbook(sys.argv[1], on_demand=True)\n"
        "sheet = book.sheet_by_index(0)\n"
        "n = 0\n"
        "for r in range(sheet.nrows):\n"
        "    for v in sheet.row_values(r): n += 1\n"
        "print(time.process_time() - t)\n",
        path);
    if (seconds.empty()) return state.SkipWithError("xlrd failed");
    state.SetIterationTime(std::stod(seconds));
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_XlsRowsFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsRowsFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlrdRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
