// Cells per second written through the C writer calls, beside the same rows
// written straight to the engine's writers, for XLSX and CSV, into a file
// and into memory. Into a file the difference is what the C boundary costs:
// handle lookup, the call-order checks and the value conversions. Into memory
// the C side also copies the finished bytes into a buffer for the host.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/writer/csv/csv_workbook_writer.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"
#include "tabrix.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::writer;

// Each iteration writes kRows rows of kColumns cells, so Report counts 10,000,000 cells per
// iteration.
constexpr int64_t kRows = 1'000'000;
constexpr int kColumns = 10;
// The third word contains a comma, so CSV output gets fields that need quoting.
const char* const kWords[] = {"alpha", "beta", "gamma, delta", "epsilon"};

// Four integers, three floats, two strings and a timestamp per row.
void CRow(int64_t w, int64_t r) {
  xl_start_row(w);
  // Row r writes r*4 through r*4+3; for r = 2 that is 8, 9, 10, 11.
  for (int c = 0; c < 4; ++c) xl_write_int64(w, r * 4 + c);
  for (int c = 0; c < 3; ++c) xl_write_float64(w, static_cast<double>(r) * 0.25 + c);
  for (int c = 0; c < 2; ++c) {
    // For non-negative r, (r + c) & 3 is (r + c) % 4, so the four words cycle; for r = 5, c = 1 it
    // picks index 2, "gamma, delta".
    const char* word = kWords[(r + c) & 3];
    xl_write_string(w, word, static_cast<int32_t>(std::char_traits<char>::length(word)));
  }
  // Row r's value is r * 1'000'000 above row 0's; EngineRow builds its DateTime from this same
  // per-row value.
  xl_write_timestamp(w, 1'700'000'000'000'000 + r * 1'000'000);
  xl_end_row(w);
}

// Writes the same ten values as CRow, but straight to the engine's row writer with no handle or C
// conversions in between.
void EngineRow(ISheetWriter& sheet, int64_t r) {
  std::shared_ptr<IRowWriter> row = sheet.StartRow();
  for (int c = 0; c < 4; ++c) row->Write(static_cast<int64_t>(r * 4 + c));
  for (int c = 0; c < 3; ++c) row->Write(static_cast<double>(r) * 0.25 + c);
  for (int c = 0; c < 2; ++c) row->WriteString(std::string_view(kWords[(r + c) & 3]));
  // Scales the value CRow passes to xl_write_timestamp by 10 and adds a fixed offset, which gives
  // the DateTime the engine writer takes.
  row->WriteDateTime(DateTime{621'355'968'000'000'000 + (1'700'000'000'000'000 + r * 1'000'000) * 10, DateTimeKind::Utc});
  row->Dispose();
}

// kIsIterationInvariantRate multiplies the per-iteration cell count by the iteration count and
// divides by elapsed time; output_MB is the size of the last iteration's output.
void Report(benchmark::State& state, int64_t bytes) {
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(kRows * kColumns), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

// A RAM-backed file when there is one, so the disk does not set the pace.
std::string OutputPath(int32_t format) {
  // access returns 0 only if the directory is writable by this process; otherwise /tmp is used.
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // Every iteration writes to the same path, so each run replaces the previous file.
  return dir + "/tabrix_bench_c_writer." + (format == XL_FORMAT_CSV ? "csv" : "xlsx");
}

void BM_CInterface(benchmark::State& state, int32_t format, bool to_file) {
  int64_t bytes = 0;
  std::string path = OutputPath(format);
  for (auto _ : state) {
    int64_t w = 0;
    // The path is passed with an explicit length; both calls take nullptr for the options.
    int32_t opened = to_file ? xl_open_write_handle(path.data(), static_cast<int32_t>(path.size()), format, nullptr, &w)
                             : xl_open_write_handle_to_memory(format, nullptr, &w);
    if (opened != XL_OK) {
      state.SkipWithError("open failed");
      // Returning here skips Report, so a failed open reports no counters.
      return;
    }
    xl_start_sheet(w, "Data", 4);
    for (int64_t r = 0; r < kRows; ++r) CRow(w, r);
    xl_end_sheet(w);
    if (!to_file) {
      xl_buffer buffer{};
      // The bytes are taken before the handle is closed, and the buffer is released with
      // xl_free_buffer.
      if (xl_write_handle_bytes(w, &buffer) != XL_OK) state.SkipWithError("finish failed");
      bytes = buffer.len;
      xl_free_buffer(&buffer);
    }
    if (xl_close_write_handle(w) != XL_OK) state.SkipWithError("close failed");
  }
  // Only the last iteration's file is measured, then deleted.
  if (to_file) {
    bytes = static_cast<int64_t>(FileStream::OpenRead(path)->Length());
    std::remove(path.c_str());
  }
  Report(state, bytes);
}

void BM_Engine(benchmark::State& state, int32_t format, bool to_file) {
  int64_t bytes = 0;
  std::string path = OutputPath(format);
  for (auto _ : state) {
    std::shared_ptr<Stream> output;
    if (to_file) {
      output = FileStream::Create(path);
    } else {
      output = std::make_shared<MemoryStream>();
    }
    std::shared_ptr<IWorkbookWriter> workbook;
    if (format == XL_FORMAT_CSV) {
      workbook = std::make_shared<csv::CsvWorkbookWriter>(csv::CsvWriter::Create(output, true, nullptr));
    } else {
      xlsx::XlsxWriterOptions options;
      // Only the XLSX engine case sets compression explicitly; the C case passes nullptr options.
      options.Compression = zip::CompressionLevel::Fastest;
      workbook = std::make_shared<xlsx::XlsxWorkbookWriter>(output, true, options);
    }
    std::shared_ptr<ISheetWriter> sheet = workbook->AddSheet("Data");
    for (int64_t r = 0; r < kRows; ++r) EngineRow(*sheet, r);
    // The sheet is ended and disposed before the workbook ends, and the output stream is closed
    // last.
    sheet->End();
    sheet->Dispose();
    workbook->End();
    // Read after workbook->End, so the length includes everything End writes.
    bytes = output->Length();
    workbook->Dispose();
    output->Close();
  }
  if (to_file) std::remove(path.c_str());
  Report(state, bytes);
}

// Each engine case sits beside its C case; three fixed iterations because each one writes a
// million rows.
BENCHMARK_CAPTURE(BM_Engine, CsvFile, XL_FORMAT_CSV, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CInterface, CsvFile, XL_FORMAT_CSV, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Engine, XlsxFile, XL_FORMAT_XLSX, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CInterface, XlsxFile, XL_FORMAT_XLSX, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Engine, CsvMemory, XL_FORMAT_CSV, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CInterface, CsvMemory, XL_FORMAT_CSV, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Engine, XlsxMemory, XL_FORMAT_XLSX, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_CInterface, XlsxMemory, XL_FORMAT_XLSX, false)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
