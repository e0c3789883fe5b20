// Arbitrary bytes folded by the partitioned CSV processor with tiny chunks
// at several degrees must give exactly the records, or the failure, of a
// sequential parse, and so must the records read in one pass from where
// the header ends; typed columns parsed in partitions, their text written
// where a count of the bytes put it, must give the in-order table. The
// first two bytes choose the chunk size, the degree, the quote and the
// header count; the rest is the CSV. A mismatch aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/parser/parallel_csv_processor.h"
#include "core/platform/errors.h"
#include "core/typed/typed_api.h"
#include "core/typed/typed_csv_parse.h"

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

// The typed table of the CSV at a degree, as bytes; "threw" when the parse
// raised a read failure.
std::string TypedTable(CsvReader& reader, int32_t header, int32_t degree, int64_t chunk) {
  using typed::NativeColumnSpec;
  // The first column twice, so two specs share one column's text count.
  const std::vector<NativeColumnSpec> specs = {{{}, 0, XL_TYPE_STRING, true},
                                               {{}, 1, XL_TYPE_INT64, true},
                                               {{}, 2, XL_TYPE_STRING, true},
                                               {{}, 0, XL_TYPE_STRING, true}};
  xl_table table{};
  std::string message;
  int32_t status = 0;
  try {
    status = typed::TypedCsvParse::Parse(reader, specs, header, degree, &table, message, chunk);
  } catch (const Exception&) {
    return "threw";
  }
  std::string out = std::to_string(status) + message;
  for (int32_t c = 0; c < table.column_count; ++c) {
    const xl_column& column = table.columns[c];
    const size_t width = column.type == XL_TYPE_STRING ? 4 : 8;
    const size_t values = static_cast<size_t>(column.length) + (column.type == XL_TYPE_STRING ? 1 : 0);
    out.append(reinterpret_cast<const char*>(column.values), values * width);
    if (column.validity != nullptr)
      out.append(reinterpret_cast<const char*>(column.validity), static_cast<size_t>((column.length + 7) / 8));
    if (column.data_len > 0) out.append(reinterpret_cast<const char*>(column.data), static_cast<size_t>(column.data_len));
    out += '\x1e';
  }
  typed::TypedApi::FreeTable(&table);
  return out;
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
  // A UTF-16 or UTF-32 mark makes the reader transcode, and such text is
  // never partitioned: only the typed parse below, which falls back, applies.
  bool partitioned = true;
  try {
    auto reader = CsvReader::Create(csv, &options);
    partitioned = ParallelCsvProcessor::CanPartition(2, ParallelCsvProcessor::kMinPartitionedBytes, reader->Options());
    expected = ParallelCsvProcessor::Sequential(*reader, Concatenate(), header);
    reader->Dispose();
  } catch (const Exception&) {
    failed = true;
  }
  CsvDataRange range;
  range.Length = static_cast<int64_t>(csv.size());
  range.Memory = csv;
  if (partitioned) try {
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
  if (degree > 1) {
    auto reader = CsvReader::Create(csv, &options);
    if (TypedTable(*reader, header, 1, 0) != TypedTable(*reader, header, degree, chunk)) std::abort();
    reader->Dispose();
  }
  return 0;
}
