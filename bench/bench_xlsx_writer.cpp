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

#if defined(TABRIX_HAVE_XLSXWRITER)
#include <xlsxwriter.h>
#endif

namespace {

using namespace tabrix::core;
using namespace tabrix::core::writer;

constexpr int kRows = 1'000'000;
constexpr int64_t kDay = kTicksPerDay;
constexpr int32_t kDay2020 = 737'424;  // 2020-01-01

std::vector<std::string> Labels() {
  std::vector<std::string> labels;
  for (int i = 0; i < 1000; ++i) labels.push_back("item-" + std::to_string(i * 7919 % 100'000));
  return labels;
}

std::string TempPath(const char* name) { return std::string("/tmp/tabrix-bench-") + name + ".xlsx"; }

// The same ten cells for row r in both writers.
struct RowData {
  int64_t id;
  double price;
  const std::string* label;
  bool flag;
  int32_t day;
  double ratio;
  int64_t count;
  const std::string* note;
  double amount;
  int64_t seconds;
};

RowData MakeRow(int r, const std::vector<std::string>& labels) {
  return RowData{r, r * 0.25 + 0.5, &labels[r % 1000], (r & 1) != 0, kDay2020 + r % 3000,
                 (r % 977) / 977.0, int64_t{r} * 1'000'003, &labels[(r * 31) % 1000], r * 1.5 - 7.0,
                 r % 86'400};
}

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
    int32_t time_style = writer.AddStyle(CellStyle{"hh:mm:ss", false, false});
    auto sheet = writer.AddSheet("Data");
    sheet->SetColumnStyle(9, time_style);
    int64_t allocations_at_half = 0;
    for (int r = 0; r < kRows; ++r) {
      if (r == kRows / 2) allocations_at_half = g_allocations.load();
      RowData d = MakeRow(r, labels);
      auto row = sheet->StartRow();
      row->Write(d.id);
      row->Write(d.price);
      row->WriteString(*d.label);
      row->WriteBoolean(d.flag);
      row->WriteDateOnly(DateOnly{d.day});
      row->Write(d.ratio);
      row->Write(d.count);
      row->WriteString(*d.note);
      row->Write(d.amount);
      row->WriteTimeSpan(TimeSpan{d.seconds * 10'000'000});
      row->Dispose();
    }
    int64_t steady = g_allocations.load() - allocations_at_half;
    sheet->End();
    writer.End();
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
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>("/tmp");
    lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Data");
    lxw_format* date = workbook_add_format(workbook);
    format_set_num_format_index(date, 14);
    lxw_format* time = workbook_add_format(workbook);
    format_set_num_format(time, "hh:mm:ss");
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
      worksheet_write_number(sheet, row, 9, d.seconds / 86'400.0, time);
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) state.SkipWithError("libxlsxwriter failed");
    state.counters["peak_rss_MiB"] = PeakMiB();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}
BENCHMARK(BM_LibxlsxwriterConstantMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
