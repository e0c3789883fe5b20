// Rows per second of an XLS sheet of 65,536 rows by 10 columns (RK and
// NUMBER cells and shared strings, written by xlwt): opened from the file,
// whose sectors are read in windows, and from memory, where they are sliced
// in place; beside it xlrd 1.2 reading every cell of the same file, timed
// inside Python by its process CPU time (interpreter start-up not counted),
// to set against the CPU-time rates of the library on a busy machine.
// Then one row rewritten by 3,000 MULRK records of 256 cells each (a 4.6 MB
// file built record by record), where each cell's last record wins, with
// xlrd timed the same way on the same file.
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
#include "core/reader/cfb/cfb_image.h"
#include "core/reader/xls/xls_records.h"
#include "scratch_folder.h"

namespace {

using namespace tabrix::core::reader;
namespace fs = std::filesystem;

// This is the row count the xlwt script writes; ReadAll checks every read against it.
constexpr int64_t kRows = 65536;
constexpr const char* kPython = "/usr/bin/python3";

// The folder is created on the first call, and every generated script, output and workbook lives
// there.
const fs::path& Folder() {
  static ScratchFolder folder("tabrix_bench_xls_");
  return folder.path;
}

// The script goes to script.py and its stdout to out.txt; a nonzero exit status returns an empty
// string, which callers treat as failure. Every call reuses the same two files, so calls must not
// overlap.
std::string RunPython(const std::string& script, const std::string& args) {
  const fs::path file = Folder() / "script.py";
  const fs::path out = Folder() / "out.txt";
  std::ofstream(file) << script;
  const std::string command = std::string(kPython) + " " + file.string() + " " + args + " > " + out.string();
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Built once. The path is returned even if xlwt failed, so callers check fs::exists before use.
const std::string& TallFile() {
  static const std::string path = [] {
    const fs::path file = Folder() / "tall.xls";
    // Column 9 gets one of 1,000 labels; other even columns get integers r * 10 + c, and other odd
    // columns get r + c / 8.0.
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

// 3,000 records of 256 cells each, all aimed at row 0.
constexpr int kMulRkRecords = 3000;
constexpr int kMulRkCells = 256;

// Every MULRK record writes row 0, columns 0 to 255; the value of record k is k.
const std::vector<uint8_t>& RewrittenRowFile() {
  // The builder writes a globals part (BOF, 16 XF records, a BOUNDSHEET, EOF), then patches the
  // BOUNDSHEET offset with the current size, the exact position where the sheet's BOF begins. It
  // then wraps the stream as "Workbook" in a compound file.
  static const std::vector<uint8_t> bytes = [] {
    using tabrix::test_support::Body;
    tabrix::test_support::BiffBuilder b;
    b.Bof(0x0005);
    for (int i = 0; i < 16; ++i) b.Xf(0);
    const size_t sheet_at = b.BoundSheet("Rewritten");
    b.Eof();
    b.Patch32(sheet_at, static_cast<uint32_t>(b.Size()));
    b.Bof(0x0010);
    for (int k = 0; k < kMulRkRecords; ++k) {
      Body mulrk;
      // The record body is row 0 and first column 0, then 256 pairs of XF index 15 and an RK
      // value. Index 15 exists because 16 XF records (0 to 15) were written.
      mulrk.U16(0).U16(0);
      // An RK integer: the value shifted left by 2 with bit 1 set.
      for (int c = 0; c < kMulRkCells; ++c) mulrk.U16(15).U32((static_cast<uint32_t>(k) << 2) | 2);
      // The last column field is 0 + 255, consistent with 256 cell pairs.
      mulrk.U16(kMulRkCells - 1);
      b.Add(0x00BD, mulrk);
    }
    b.Eof();
    return tabrix::test_support::BuildCfb({{"Workbook", b.bytes}}).bytes;
  }();
  return bytes;
}

// The same bytes go to disk once, for xlrd, which reads from a path.
const std::string& RewrittenRowPath() {
  static const std::string path = [] {
    const fs::path file = Folder() / "rewritten.xls";
    const std::vector<uint8_t>& bytes = RewrittenRowFile();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }();
  return path;
}

// Parsing runs from memory on every iteration.
void BM_XlsRewrittenRow(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = RewrittenRowFile();
  for (auto _ : state) {
    auto workbook = xls::XlsWorkbook::Create(xls::WorkbookStream::OpenMemory(bytes), nullptr);
    auto rows = workbook->GetSheet(0)->OpenRows();
    int64_t cells = 0;
    double last = 0;
    while (rows->MoveNext()) {
      const cell_model::Row row = rows->CurrentRow();
      cells += static_cast<int64_t>(row.Cells.size());
      if (!row.Cells.empty()) last = row.Cells.back().Number;
    }
    // The row must come out as 256 cells, with the last value from record 2999, since each cell's
    // last record wins: (2999 << 2) | 2 decodes back to 2999.
    if (cells != kMulRkCells || last != kMulRkRecords - 1) state.SkipWithError("wrong cells");
  }
  // File megabytes times iterations over time gives the parse throughput.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// With UseManualTime, the Python-reported CPU seconds become the iteration time, so interpreter
// start-up is excluded.
void BM_XlrdRewrittenRow(benchmark::State& state) {
  const std::string& path = RewrittenRowPath();
  for (auto _ : state) {
    const std::string seconds = RunPython(
        "import sys, time, xlrd\n"
        "t = time.process_time()\n"
        "book = xlrd.open_workbook(sys.argv[1], on_demand=True)\n"
        "sheet = book.sheet_by_index(0)\n"
        "row = sheet.row_values(0)\n"
        "assert len(row) == 256 and row[-1] == 2999, row[-1]\n"
        "print(time.process_time() - t)\n",
        path);
    // A failed run stops the benchmark immediately.
    if (seconds.empty()) return state.SkipWithError("xlrd failed");
    state.SetIterationTime(std::stod(seconds));
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(RewrittenRowFile().size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Summing each cell's number, or its text length when it has no number, forces every cell to be
// decoded; rows are counted for the check below.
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

// Each iteration reopens the file through a FileStream.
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
  // The file is read into memory once, outside the timed loop.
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
    // The script counts every value of every row so that xlrd materialises each cell.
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

// The xlrd runs use fixed iterations of 3, since each one starts a Python process.
BENCHMARK(BM_XlsRowsFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsRowsFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlrdRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsRewrittenRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlrdRewrittenRow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
