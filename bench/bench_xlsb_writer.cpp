// Writing 1,000,000 rows of 10 mixed columns as XLSB beside the XLSX writer
// on the same rows in the same run, each with shared strings off and on, to
// a file. Reports rows per second, the peak resident memory of each run and
// the file size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/platform/file_stream.h"
#include "core/writer/xlsb/xlsb_workbook_writer.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"
#include "writer_rows.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::writer;

enum class Format { Xlsx, Xlsb };

void Write(benchmark::State& state, Format format, bool shared_strings) {
  auto labels = writer_rows::Labels();
  std::string path = std::string("/tmp/tabrix-bench-writer") + (format == Format::Xlsb ? ".xlsb" : ".xlsx");
  for (auto _ : state) {
    writer_rows::ResetPeak();
    std::shared_ptr<Stream> output = FileStream::Create(path);
    std::unique_ptr<IWorkbookWriter> writer;
    if (format == Format::Xlsb) {
      xlsb::XlsbWriterOptions options;
      options.UseSharedStrings = shared_strings;
      writer = std::make_unique<xlsb::XlsbWorkbookWriter>(output, true, options);
    } else {
      xlsx::XlsxWriterOptions options;
      options.UseSharedStrings = shared_strings;
      writer = std::make_unique<xlsx::XlsxWorkbookWriter>(output, true, options);
    }
    writer_rows::WriteRows(*writer, labels);
    writer->End();
    int64_t bytes = output->Length();
    writer->Dispose();
    output->Dispose();
    state.counters["peak_rss_MiB"] = writer_rows::PeakMiB();
    state.counters["file_MiB"] = bytes / 1048576.0;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(writer_rows::kRows) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  std::remove(path.c_str());
}

BENCHMARK_CAPTURE(Write, Xlsx, Format::Xlsx, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Write, XlsxSharedStrings, Format::Xlsx, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Write, Xlsb, Format::Xlsb, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(Write, XlsbSharedStrings, Format::Xlsb, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
