// Writing 1,000,000 rows of 10 mixed columns as XLSX, to a file and to
// memory, beside libxlsxwriter in its constant-memory mode writing the same
// data. Reports rows per second, the peak resident memory of each run and,
// for our writer, heap allocations per row once the first rows are out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"
#include "allocation_counter.h"
#include "peak_memory.h"
#include "writer_rows.h"

#if defined(TABRIX_HAVE_XLSXWRITER)
#include <xlsxwriter.h>
#endif

namespace {

using namespace tabrix::core;
using namespace tabrix::core::writer;

using writer_rows::kRows;
using writer_rows::Labels;
using writer_rows::MakeRow;
using writer_rows::RowData;

// The names are fixed under /tmp, so each run overwrites the previous file.
std::string TempPath(const char* name) { return std::string("/tmp/tabrix-bench-") + name + ".xlsx"; }

// Each iteration writes a fresh workbook to a new stream. The peak is reset first, so peak_rss_MiB
// and the other counters describe the last iteration alone.
void WriteTabrix(benchmark::State& state, bool to_memory) {
  auto labels = Labels();
  for (auto _ : state) {
    ResetPeak();
    std::shared_ptr<Stream> output;
    if (to_memory) {
      output = std::make_shared<MemoryStream>();
    } else {
      output = FileStream::Create(TempPath("tabrix"));
    }
    xlsx::XlsxWriterOptions options;
    xlsx::XlsxWorkbookWriter writer(output, true, options);
    int64_t allocations_at_half = 0;
    // The callback snapshots the allocation count. The divisor below assumes it fires once kRows /
    // 2 rows are out, so with 1,000,000 rows the rate covers the last 500,000.
    writer_rows::WriteRows(writer, labels, [&] { allocations_at_half = g_allocations.load(); });
    // Taken before End, so allocations made while finishing the package are not counted.
    int64_t steady = g_allocations.load() - allocations_at_half;
    writer.End();
    // Length is read after End has written everything and before Dispose.
    int64_t bytes = output->Length();
    writer.Dispose();
    output->Dispose();
    state.counters["peak_rss_MiB"] = PeakMiB();
    state.counters["allocs_per_row"] = static_cast<double>(steady) / (kRows - kRows / 2);
    state.counters["file_MiB"] = bytes / 1048576.0;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  if (!to_memory) std::remove(TempPath("tabrix").c_str());
}

void BM_TabrixXlsxToFile(benchmark::State& state) { WriteTabrix(state, false); }
void BM_TabrixXlsxToMemory(benchmark::State& state) { WriteTabrix(state, true); }
BENCHMARK(BM_TabrixXlsxToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_TabrixXlsxToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#if defined(TABRIX_HAVE_XLSXWRITER)
void BM_LibxlsxwriterConstantMemory(benchmark::State& state) {
  auto labels = Labels();
  std::string path = TempPath("libxlsxwriter");
  for (auto _ : state) {
    ResetPeak();
    // Constant-memory mode, with temporary files in /tmp; the field is a non-const char pointer,
    // hence the cast.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>("/tmp");
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Data");
    // Two formats, applied only to the date column 4 and the time column 9.
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format_index(date, 14);
    lxw_format* time = workbook_add_format(workbook);
    format_set_num_format(time, "hh:mm:ss");
    // The same rows as our writer, via MakeRow, with zero-based row and column numbers as
    // libxlsxwriter takes them.
    for (int r = 0; r < kRows; ++r) {
      RowData d = MakeRow(r, labels);
      lxw_row_t row = static_cast<lxw_row_t>(r);
      worksheet_write_number(sheet, row, 0, static_cast<double>(d.id), nullptr);
      worksheet_write_number(sheet, row, 1, d.price, nullptr);
      worksheet_write_string(sheet, row, 2, d.label->c_str(), nullptr);
      worksheet_write_boolean(sheet, row, 3, d.flag, nullptr);
      // The same serial our writer computes for the date.
      worksheet_write_number(sheet, row, 4, static_cast<double>(d.day - 693'594), date);
      worksheet_write_number(sheet, row, 5, d.ratio, nullptr);
      worksheet_write_number(sheet, row, 6, static_cast<double>(d.count), nullptr);
      worksheet_write_string(sheet, row, 7, d.note->c_str(), nullptr);
      worksheet_write_number(sheet, row, 8, d.amount, nullptr);
      // Seconds become a fraction of a day: 43,200 seconds gives 0.5, shown as 12:00:00.
      worksheet_write_number(sheet, row, 9, d.seconds / 86'400.0, time);
    }
    // Closing writes the file. On failure the run is marked as an error, but the counter is still
    // set.
    if (workbook_close(workbook) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
    state.counters["peak_rss_MiB"] = PeakMiB();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}
// A single iteration, unlike the three for our writer.
BENCHMARK(BM_LibxlsxwriterConstantMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
