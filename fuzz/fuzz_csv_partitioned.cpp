// Arbitrary bytes folded by the partitioned CSV processor with tiny chunks
// at several degrees must give exactly the records, or the failure, of a
// sequential parse, and so must the records read in one pass from where
// the header ends. The first two bytes choose the chunk size, the degree,
// the quote and the header count; the rest is the CSV. A mismatch aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parser/parallel_csv_processor.h"
#include "core/platform/errors.h"

using namespace tabrix::core;
using parser::ParallelCsvProcessor;
using reader::cell_model::Row;
using reader::RowAggregation;
using reader::csv::CsvDataRange;
using reader::csv::CsvReader;
using reader::csv::CsvReaderOptions;

namespace {

using Records = std::vector<std::string>;

RowAggregation<Records> Concatenate() {
  return {
      [] { return Records(); },
      [](Records& s, const Row& row) {
        std::string r;
        for (int32_t i = 0; i < row.Count(); ++i) {
          auto text = row.GetCell(i).Text;
          r.append(reinterpret_cast<const char*>(text.data()), text.size());
          r += '\x1f';
        }
        s.push_back(std::move(r));
      },
      [](Records left, Records right) {
        left.insert(left.end(), right.begin(), right.end());
        return left;
      },
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t chunk = 1 + (data[0] & 63);
  const int32_t degree = 1 + ((data[0] >> 6) & 3) * 2;
  CsvReaderOptions options = CsvReaderOptions::Default();
  options.MaxCellBytes = 1 << 16;
  if (data[1] & 1) options.Quote = '\'';
  const int32_t header = (data[1] >> 1) & 3;
  std::span<const uint8_t> csv(data + 2, size - 2);

  Records expected;
  bool failed = false;
  try {
    auto reader = CsvReader::Create(csv, &options);
    expected = ParallelCsvProcessor::Sequential(*reader, Concatenate(), header);
    reader->Dispose();
  } catch (const Exception&) {
    failed = true;
  }
  CsvDataRange range;
  range.Length = static_cast<int64_t>(csv.size());
  range.Memory = csv;
  try {
    Records got = ParallelCsvProcessor::Partitioned(range, Concatenate(), options, header, degree, chunk);
    if (failed || got != expected) std::abort();
    // The same over a layout whose records were counted first (any bytes
    // at all are counted safely) and whose chunks are seeded with it.
    const int32_t text_columns[] = {0, 2};
    auto layout = ParallelCsvProcessor::LayOut(range, options, header, degree, chunk, true, text_columns);
    const parser::ChunkSeed<Records> seed = [](const parser::CsvChunkRecords&) { return Records(); };
    if (ParallelCsvProcessor::Partitioned(range, *layout, Concatenate(), options, &seed) != expected) std::abort();
    // And read straight from the range after the header, in one pass.
    const int64_t offset = header > 0 ? ParallelCsvProcessor::DataOffsetAfter(range, options, header)
                                      : ParallelCsvProcessor::ByteOrderMarkLength(range, options);
    Records straight;
    if (offset < range.Length) {
      const RowAggregation<Records> fold = Concatenate();
      ParallelCsvProcessor::ChunkRecords records(range, offset, options);
      while (records.MoveNext()) fold.Accumulate(straight, records.CurrentRow());
    }
    if (straight != expected) std::abort();
  } catch (const Exception&) {
    if (!failed) std::abort();
  }
  return 0;
}
