// Cost of the row and cell model per cell: collecting a row into the
// accumulator and reading each cell back as a string (row text, interned,
// shared and numeric cells), and the buffered cursor scanning cells out of an
// in-memory stream. Figures are cells per second (and bytes for the cursor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/buffered_stream_cursor.h"
#include "core/reader/cell_model/cell_accumulator.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/reader_support.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::reader;

// Every iteration builds and reads one row of this many cells, which SetItemsProcessed counts.
constexpr int kCellsPerRow = 20;
constexpr int kDistinct = 200;

std::vector<std::string> Words() {
  std::vector<std::string> words;
  // Multiplying by 7919 varies the digits and lengths; i = 3 gives "item-23757".
  for (int i = 0; i < kDistinct; ++i) words.push_back("item-" + std::to_string(i * 7919));
  return words;
}

enum Mode { kRowText, kInterned, kShared, kNumbers };

void BM_AppendAndGetString(benchmark::State& state) {
  const Mode mode = static_cast<Mode>(state.range(0));
  const std::vector<std::string> words = Words();
  std::string blob;
  // offsets starts at 0 and gains one end offset per word, so word i spans offsets[i] to
  // offsets[i+1] in blob: 201 entries for 200 words.
  std::vector<int32_t> offsets{0};
  for (const std::string& w : words) {
    blob += w;
    offsets.push_back(static_cast<int32_t>(blob.size()));
  }
  auto slots = ReaderSupport::NewSharedStringCache(offsets);
  cell_model::Utf8StringCache intern;
  // Both accumulators here take 32 << 20 (33,554,432) and the same name string.
  cell_model::CellAccumulator acc(32 << 20, "MaxCellBytes");
  int row_index = 0;
  for (auto _ : state) {
    // Reset at the start of each iteration so the row holds only this iteration's cells and text.
    acc.Reset();
    for (int c = 0; c < kCellsPerRow; ++c) {
      // Spreads picks over the 200 words; row 1, column 2 gives (31 + 34) % 200 = 65.
      int w = (row_index * 31 + c * 17) % kDistinct;
      cell_model::CellDesc cell;
      cell.Column = c;
      if (mode == kNumbers) {
        cell.Kind = cell_model::kCellNumber;
        cell.Number = row_index * 0.25 + c;
        cell.HasNumber = true;
      } else if (mode == kShared) {
        // kShared cells point into blob by offset and length; no text is appended to the
        // accumulator.
        SharedStringSpan span = ReaderSupport::GetSpan(offsets, w);
        cell.Kind = cell_model::kCellString;
        cell.TextSource = cell_model::kTextInSharedStrings;
        cell.TextOffset = span.Start;
        cell.TextLength = span.Length;
        cell.SharedStringIndex = span.Index;
      } else {
        const std::string& text = words[static_cast<size_t>(w)];
        cell.Kind = cell_model::kCellString;
        // kRowText and kInterned copy the word into the accumulator's row text and store the
        // returned offset.
        cell.TextOffset =
            acc.AppendText({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        cell.TextLength = static_cast<int32_t>(text.size());
      }
      acc.AppendCell(cell);
    }
    cell_model::Row row;
    row.Cells = acc.UsedCells();
    row.RowText = acc.UsedText();
    row.SharedStringCache = slots.get();
    row.SharedStrings = {reinterpret_cast<const uint8_t*>(blob.data()), blob.size()};
    // kRowText and kInterned build identical rows; only the intern cache set here differs between
    // them.
    row.InternCache = mode == kInterned ? &intern : nullptr;
    // DoNotOptimize keeps each GetString result live so the reads are not dropped.
    for (int32_t i = 0; i < row.Count(); ++i) benchmark::DoNotOptimize(row.GetCell(i).GetString());
    ++row_index;
  }
  state.SetItemsProcessed(state.iterations() * kCellsPerRow);
}
BENCHMARK(BM_AppendAndGetString)
    ->ArgName("mode")
    ->Arg(kRowText)
    ->Arg(kInterned)
    ->Arg(kShared)
    ->Arg(kNumbers);

// Cells are comma-separated fields of lines; each one found becomes a
// descriptor pointing into the window, as the CSV and sheet parsers do.
void BM_CursorOverMemoryStream(benchmark::State& state) {
  const int32_t window = static_cast<int32_t>(state.range(0));
  std::string text;
  int64_t cells = 0;
  const std::vector<std::string> words = Words();
  // Whole rows are appended until the text reaches 16 MiB, so it ends with a line feed; cells
  // counts every field written.
  for (int r = 0; text.size() < (16u << 20); ++r) {
    for (int c = 0; c < kCellsPerRow; ++c) {
      text += words[static_cast<size_t>((r + c) % kDistinct)];
      text += c + 1 < kCellsPerRow ? ',' : '\n';
      ++cells;
    }
  }
  std::span<const uint8_t> bytes{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  for (auto _ : state) {
    // A fresh stream and cursor per iteration, so every pass reads the text from its start.
    MemoryStream stream(bytes);
    byte_sources::BufferedStreamCursor cursor(window, 32 << 20, "MaxCellBytes");
    cell_model::CellAccumulator acc(32 << 20, "MaxCellBytes");
    int64_t seen = 0;
    for (;;) {
      // One row: wait until its newline is in the window.
      const uint8_t* newline = nullptr;
      int32_t scanned = 0;
      // Loops until a newline is in the unconsumed bytes or the stream ends; scanned skips bytes
      // already searched.
      for (;;) {
        auto pending = cursor.Unconsumed();
        newline = static_cast<const uint8_t*>(
            std::memchr(pending.data() + scanned, '\n', pending.size() - scanned));
        if (newline != nullptr || cursor.EndOfStream) break;
        scanned = static_cast<int32_t>(pending.size());
        // Asks for one byte more than is available, so the window must grow or the stream must
        // end.
        cursor.EnsureSlow(&stream, cursor.Available() + 1);
      }
      // With no newline and the stream at its end the pass stops; the text ends with a line feed,
      // so no row is left behind.
      if (newline == nullptr) break;
      acc.Reset();
      // Offsets are taken from the buffer as it stands after the wait loop, where newline was
      // found.
      const uint8_t* base = cursor.Buffer.data();
      const uint8_t* field = base + cursor.Position;
      for (int32_t column = 0;; ++column) {
        const uint8_t* stop =
            static_cast<const uint8_t*>(std::memchr(field, ',', newline - field));
        if (stop == nullptr) stop = newline;
        cell_model::CellDesc cell;
        cell.Column = column;
        cell.Kind = cell_model::kCellString;
        cell.TextSource = cell_model::kTextInSource;
        // kTextInSource cells refer to the window by offset from the buffer start, not by a copy.
        cell.TextOffset = static_cast<int32_t>(field - base);
        cell.TextLength = static_cast<int32_t>(stop - field);
        acc.AppendCell(cell);
        if (stop == newline) break;
        field = stop + 1;
      }
      seen += acc.Count;
      // Moving Position past the line feed consumes the row, so the next wait starts on the
      // following one.
      cursor.Position = static_cast<int32_t>(newline + 1 - base);
    }
    // Any row lost or split wrongly makes seen differ from the fields written.
    if (seen != cells) state.SkipWithError("lost cells");
  }
  state.SetItemsProcessed(state.iterations() * cells);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CursorOverMemoryStream)->ArgName("window")->Arg(4096)->Arg(65536)->Arg(262144);

}  // namespace

BENCHMARK_MAIN();
