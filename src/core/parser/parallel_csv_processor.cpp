#include "core/parser/parallel_csv_processor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/parser/csv_record_boundary.h"
#include "core/parser/ranged_file_stream.h"
#include "core/reader/csv/csv_dialect_resolver.h"

namespace tabrix::core::parser {

namespace CsvDialectResolver = reader::csv::CsvDialectResolver;
using reader::csv::CsvReaderOptions;

bool ParallelCsvProcessor::CanPartition(int32_t degree_of_parallelism, int64_t length,
                                        const CsvReaderOptions& options) noexcept {
  return degree_of_parallelism >= 2 && length >= kMinPartitionedBytes &&
         (!options.Encoding || options.Encoding->IsUtf8());
}

ParallelCsvProcessor::ChunkRecords::ChunkRecords(const CsvDataRange& range, int64_t start,
                                                 const CsvReaderOptions& options)
    : start_(start) {
  // A byte-order mark can stand only at the very beginning.
  CsvReaderOptions chunk_options = options;
  if (start != 0) chunk_options.DetectEncodingFromByteOrderMark = false;
  if (range.File) {
    stream_ = std::make_unique<RangedFileStream>(range.File, range.Start + start);
    enumerator_ = std::make_unique<CsvReader::Enumerator>(*stream_, chunk_options, reader::ReaderLease());
  } else {
    enumerator_ = std::make_unique<CsvReader::Enumerator>(range.Memory.subspan(static_cast<size_t>(start)),
                                                          chunk_options, reader::ReaderLease());
  }
}

ParallelCsvProcessor::ChunkRecords::~ChunkRecords() {
  enumerator_->Dispose();
  if (stream_) stream_->Dispose();
}

std::shared_ptr<reader::csv::CsvReader> ParallelCsvProcessor::OpenReader(const CsvDataRange& range,
                                                                         const CsvReaderOptions& options) {
  if (range.File) {
    std::shared_ptr<Stream> stream = std::make_shared<RangedFileStream>(range.File, range.Start);
    bool leave_open = false;
    CsvReaderOptions resolved =
        options.SniffDialect ? CsvDialectResolver::ResolveBuffered(&stream, &leave_open, options) : options;
    return CsvReader::Create(std::move(stream), leave_open, &resolved);
  }
  CsvReaderOptions resolved = options.SniffDialect ? CsvDialectResolver::ResolveBytes(range.Memory, options) : options;
  return CsvReader::Create(range.Memory, &resolved);
}

int64_t ParallelCsvProcessor::DataOffsetAfter(const CsvDataRange& range, const CsvReaderOptions& options,
                                              int32_t header_row) {
  ChunkRecords records(range, 0, options);
  for (int32_t i = 0; i < header_row; ++i)
    if (!records.MoveNext()) return kNone;
  return records.MoveNext() ? records.CurrentRecordOffset() : kNone;
}

int64_t ParallelCsvProcessor::ByteOrderMarkLength(const CsvDataRange& range, const CsvReaderOptions& options) {
  if (!options.DetectEncodingFromByteOrderMark || range.Length < 3) return 0;
  uint8_t head[3] = {0, 0, 0};
  if (range.File) {
    if (range.File->ReadAt(range.Start, head) != 3) return 0;
  } else {
    std::memcpy(head, range.Memory.data(), 3);
  }
  return head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
}

namespace {

// Hands the range's bytes [at, end) to feed(bytes, next), next being the
// byte after them or -1 where the data ends, which tells whether a CR at
// their end ends a record: memory in one piece, a file in blocks of at most
// `block` bytes. Stops once feed returns false, and where the file ends
// early (it shrank; the parse meets its end too).
template <typename Feed>
void FeedWithNextByte(const reader::csv::CsvDataRange& range, int64_t at, int64_t end, int64_t block,
                      std::vector<uint8_t>& buffer, Feed&& feed) {
  if (!range.File) {
    const int32_t next = end < range.Length ? range.Memory[static_cast<size_t>(end)] : int32_t{-1};
    feed(range.Memory.subspan(static_cast<size_t>(at), static_cast<size_t>(end - at)), next);
    return;
  }
  buffer.resize(static_cast<size_t>(std::min(end - at, block) + 1));
  while (at < end) {
    const auto span = static_cast<size_t>(std::min(end - at, block));
    const size_t got = range.File->ReadAt(range.Start + at, std::span<uint8_t>(buffer.data(), span + 1));
    if (got == 0) return;
    const size_t held = std::min(got, span);
    at += static_cast<int64_t>(held);
    if (!feed(std::span<const uint8_t>(buffer.data(), held), got > held ? int32_t{buffer[held]} : int32_t{-1}))
      return;
  }
}

}  // namespace

std::unique_ptr<CsvLayout> ParallelCsvProcessor::LayOut(const CsvDataRange& range, const CsvReaderOptions& options,
                                                        int32_t header_row, int32_t degree_of_parallelism,
                                                        int64_t chunk_size, bool count_records,
                                                        std::span<const int32_t> text_columns) {
  auto layout = std::make_unique<CsvLayout>();
  layout->DataOffset =
      header_row > 0 ? DataOffsetAfter(range, options, header_row) : ByteOrderMarkLength(range, options);
  if (layout->DataOffset >= range.Length) return layout;
  const int64_t data_length = range.Length - layout->DataOffset;
  const int64_t size = chunk_size > 0 ? chunk_size
                                      : std::clamp<int64_t>(data_length / (4 * int64_t{degree_of_parallelism}),
                                                            1'048'576, 67'108'864);
  layout->Plan.reset(new CsvChunkPlan(CsvChunkPlan::Create(layout->DataOffset, data_length, degree_of_parallelism, size)));
  layout->Workers = std::min(degree_of_parallelism, layout->Plan->Count());
  layout->InQuotes = ChunkQuoteStates(range, *layout->Plan, options.Quote, layout->Workers,
                                      count_records ? &layout->FirstRecord : nullptr);
  if (count_records && !text_columns.empty()) CountChunkText(range, options, *layout, text_columns);
  return layout;
}

void ParallelCsvProcessor::CountChunkText(const CsvDataRange& range, const CsvReaderOptions& options,
                                          CsvLayout& layout, std::span<const int32_t> text_columns) {
  using FieldTextCounter = CsvRecordBoundary::FieldTextCounter;
  // Sheet columns past this are rare enough to leave to the parse.
  constexpr int32_t kMaxCountedColumn = 65'535;
  int32_t widest = -1;
  for (int32_t c : text_columns) {
    if (c < 0 || c > kMaxCountedColumn) return;
    widest = std::max(widest, c);
  }
  if (!FieldTextCounter::Reads(options.Delimiter, options.Quote)) return;
  std::vector<int32_t> slots(static_cast<size_t>(widest) + 1, -1);
  for (size_t i = 0; i < text_columns.size(); ++i) {
    if (slots[static_cast<size_t>(text_columns[i])] >= 0) return;
    slots[static_cast<size_t>(text_columns[i])] = static_cast<int32_t>(i);
  }
  const CsvChunkPlan& plan = *layout.Plan;
  const auto count = static_cast<size_t>(plan.Count());
  const size_t n = text_columns.size();
  layout.Starts.assign(count, kNone);
  std::vector<int64_t> text(count * n, 0);
  std::atomic<int32_t> next{0};
  std::atomic<bool> overran{false};
  const int64_t max_record_bytes = RecordLimit(range, options);
  // As for the quote counts, a thread of its own pays off only for a few MiB.
  const auto helpers = static_cast<int32_t>(
      std::min<int64_t>(layout.Workers, (range.Length - layout.DataOffset) / kQuoteCountPerThread));
  RunWorkers(std::max(1, helpers), [&](int) {
    std::vector<uint8_t> buffer;
    for (int32_t i = next.fetch_add(1); i < plan.Count(); i = next.fetch_add(1)) {
      const CsvChunk chunk = plan.GetChunk(i);
      const int64_t start =
          i == 0 ? layout.DataOffset
                 : RecordStartAfter(range, chunk, options.Quote, layout.InQuotes[static_cast<size_t>(i)] != 0,
                                    max_record_bytes);
      layout.Starts[static_cast<size_t>(i)] = start;
      if (start >= range.Length) continue;
      FieldTextCounter counter(slots, static_cast<int32_t>(n), options.Delimiter, options.Quote, start, chunk.End,
                               max_record_bytes);
      FeedWithNextByte(range, start, range.Length, kQuoteCountBlock, buffer,
                       [&](std::span<const uint8_t> bytes, int32_t after) { return counter.Feed(bytes, after); });
      if (counter.Overran()) overran.store(true, std::memory_order_relaxed);
      // A last record without a record end ends with the data.
      if (!counter.Done()) counter.Finish();
      const std::vector<int64_t> bytes = counter.Bytes();
      std::copy(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
  });
  // A record longer than the parse of a file holds fails that parse; its
  // bytes, counted on to its end, would only size blocks for a table that
  // never comes.
  if (overran.load()) return;
  layout.TextBefore.assign((count + 1) * n, 0);
  for (size_t i = 0; i < count; ++i)
    for (size_t c = 0; c < n; ++c) layout.TextBefore[(i + 1) * n + c] = layout.TextBefore[i * n + c] + text[i * n + c];
}

std::vector<uint8_t> ParallelCsvProcessor::ChunkQuoteStates(const CsvDataRange& range, const CsvChunkPlan& plan,
                                                             uint8_t quote, int32_t workers,
                                                             std::vector<int64_t>* first_records) {
  using RecordEnds = CsvRecordBoundary::RecordEnds;
  const int32_t count = plan.Count();
  // Counting quotes alone skips the last chunk, whose quotes decide
  // nothing; counting records reads it too.
  const int32_t scanned = first_records != nullptr ? count : count - 1;
  std::vector<RecordEnds> ends(static_cast<size_t>(count));
  // The pass runs at memory speed: a thread of its own pays off only for a
  // few MiB.
  const int64_t scanned_bytes = plan.GetChunk(scanned > 0 ? scanned - 1 : 0).End - plan.GetChunk(0).Start;
  const auto helpers = static_cast<int32_t>(std::min<int64_t>(workers, scanned_bytes / kQuoteCountPerThread));
  std::atomic<int32_t> next{0};
  RunWorkers(std::max(1, std::min(helpers, scanned)), [&](int) {
    std::vector<uint8_t> buffer;
    for (int32_t i = next.fetch_add(1); i < scanned; i = next.fetch_add(1)) {
      const CsvChunk chunk = plan.GetChunk(i);
      RecordEnds& r = ends[static_cast<size_t>(i)];
      FeedWithNextByte(range, chunk.Start, chunk.End, kQuoteCountBlock, buffer,
                       [&](std::span<const uint8_t> bytes, int32_t after) {
                         if (first_records == nullptr)
                           r.Quotes += CsvRecordBoundary::CountQuotes(bytes, quote);
                         else
                           r = r.Then(CsvRecordBoundary::CountRecordEnds(bytes, after, quote));
                         return true;
                       });
    }
  });
  std::vector<uint8_t> states(static_cast<size_t>(count), 0);
  uint8_t state = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    states[i] = state;
    state ^= static_cast<uint8_t>(ends[i].Quotes & 1);
  }
  if (first_records != nullptr) {
    // The first record starts the data; every other starts after a record
    // end that the data goes on after. A record end as a chunk's last byte
    // starts the next chunk's first record, which is the next chunk's own.
    first_records->assign(static_cast<size_t>(count) + 1, 0);
    int64_t ends_before = 0;
    for (size_t i = 0; i < states.size(); ++i) {
      const RecordEnds& r = ends[i];
      const bool inside = states[i] != 0;
      ends_before += inside ? r.Inside : r.Outside;
      const bool last_ends = r.Last == (inside ? 2 : 1);
      (*first_records)[i + 1] = 1 + ends_before - (last_ends ? 1 : 0);
    }
  }
  return states;
}

int64_t ParallelCsvProcessor::RecordStartAfter(const CsvDataRange& range, const CsvChunk& chunk, uint8_t quote,
                                               bool starts_in_quotes, int64_t max_record_bytes) {
  const int64_t length = chunk.End - chunk.Start;
  if (length <= 0) return kNone;
  const int64_t remaining = range.Length - chunk.Start;
  // Right after a record end the chunk starts at its own boundary.
  if (chunk.Start > 0 && !starts_in_quotes) {
    uint8_t two[2] = {0, 0};
    size_t got = 2;
    if (range.File) {
      got = range.File->ReadAt(range.Start + chunk.Start - 1, two);
    } else {
      two[0] = range.Memory[static_cast<size_t>(chunk.Start - 1)];
      two[1] = range.Memory[static_cast<size_t>(chunk.Start)];
    }
    if (got == 2 && CsvRecordBoundary::EndsRecord(two[0], two[1])) return chunk.Start;
  }
  if (!range.File) {
    // One byte past the chunk, so a terminator at its end can be judged.
    int64_t n = std::min(remaining, std::min<int64_t>(length, 2'147'483'646) + 1);
    int64_t r = CsvRecordBoundary::FindRecordStart(
        range.Memory.subspan(static_cast<size_t>(chunk.Start), static_cast<size_t>(n)), quote, starts_in_quotes);
    return r < 0 ? kNone : chunk.Start + r;
  }
  // A file is read in blocks, 4 KiB first and up to a MiB while a record
  // runs on, each with the byte after it so a terminator at its end can be
  // judged. The record the chunk begins in started before it, so one that
  // ends past max_record_bytes is longer than the parse of a file takes:
  // the search stops there and leaves it to the chunk it started in.
  int64_t window = std::min(length, remaining);
  if (max_record_bytes > 0) window = std::min(window, max_record_bytes);
  bool in_quotes = starts_in_quotes;
  int64_t block = 4096;
  std::vector<uint8_t> buffer;
  for (int64_t scanned = 0; scanned < window; block = std::min(8 * block, kQuoteCountBlock)) {
    const int64_t held = std::min(window - scanned, block);
    buffer.resize(static_cast<size_t>(held) + 1);
    const size_t got = range.File->ReadAt(range.Start + chunk.Start + scanned, buffer);
    const int64_t r =
        CsvRecordBoundary::FindRecordStart(std::span<const uint8_t>(buffer.data(), got), quote, in_quotes);
    if (r >= 0) return chunk.Start + scanned + r;
    // The data ended here.
    if (static_cast<int64_t>(got) <= held) return kNone;
    in_quotes ^= (CsvRecordBoundary::CountQuotes(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(held)),
                                                 quote) & 1) != 0;
    scanned += held;
  }
  return kNone;
}

}  // namespace tabrix::core::parser
