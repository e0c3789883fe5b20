/*
 * Tests PooledStreamRowEnumerator, the base that keeps a refillable input window over a stream,
 * through a minimal line parser. TextStream hands out text a few bytes per read. LineEnumerator
 * scans the window for LF and records each comma-separated field as an offset into it. The tests
 * check rows across refills, Ensure at the end of the stream, which stream Dispose disposes, and
 * how leases close a workbook once its last cursor ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/pooled_stream_row_enumerator.h"

namespace tabrix::core::reader {
namespace {

// Text served at most chunk bytes per read, so rows straddle refills.
class TextStream final : public Stream {
 public:
  TextStream(std::string text, size_t chunk, std::atomic<int>* disposals = nullptr)
      : text_(std::move(text)), chunk_(chunk), disposals_(disposals) {}
  ~TextStream() override { Dispose(); }
  bool CanRead() const override { return !IsDisposed(); }
  // Copies at most chunk_ bytes and returns 0 once at_ reaches the end of the text.
  size_t Read(std::span<uint8_t> buffer) override {
    ThrowIfDisposed();
    // Counts calls so a test can see whether Ensure read again.
    ++reads;
    size_t n = std::min({buffer.size(), chunk_, text_.size() - at_});
    std::memcpy(buffer.data(), text_.data() + at_, n);
    at_ += n;
    return n;
  }
  int reads = 0;

 protected:
  // Counts each disposal in the caller's counter, when one was given.
  void DisposeCore() noexcept override {
    if (disposals_) disposals_->fetch_add(1);
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t at_ = 0;
  std::atomic<int>* disposals_;
};

// The smallest parser on the base: lines of comma-separated fields whose
// text stays in the input window.
class LineEnumerator final : public PooledStreamRowEnumerator {
 public:
  // Borrows the stream: the base does not dispose it.
  LineEnumerator(Stream& stream, int32_t window, int32_t max_cell_bytes, ReaderLease lease)
      : PooledStreamRowEnumerator(stream, window, max_cell_bytes, std::move(lease)) {}
  // Takes ownership: Dispose disposes this stream.
  LineEnumerator(std::unique_ptr<Stream> stream, int32_t window, int32_t max_cell_bytes,
                 ReaderLease lease)
      : PooledStreamRowEnumerator(std::move(stream), window, max_cell_bytes, std::move(lease)) {}
  using PooledStreamRowEnumerator::Ensure;

  // String cells are read back through TextOffset into Source, which is the window up to End, so a
  // row must be read before the next move changes the window.
  cell_model::Row CurrentRow() const override {
    cell_model::Row row;
    row.Cells = accumulator_.UsedCells();
    row.RowText = accumulator_.UsedText();
    row.Source = cursor_.Buffer.first(static_cast<size_t>(cursor_.End));
    return row;
  }

  bool MoveNext() override {
    // Each move starts an empty row and resumes at next_, the byte after the previous LF.
    accumulator_.Reset();
    cursor_.Position = next_;
    // Counts the pending bytes already searched without finding an LF, so after a refill only new
    // bytes are searched.
    int32_t scanned = 0;
    const uint8_t* newline = nullptr;
    for (;;) {
      auto pending = cursor_.Unconsumed();
      newline = static_cast<const uint8_t*>(
          std::memchr(pending.data() + scanned, '\n', pending.size() - scanned));
      if (newline != nullptr || cursor_.EndOfStream) break;
      scanned = static_cast<int32_t>(pending.size());
      // Asks for one byte more than is buffered; the loop stops at an LF or once the stream
      // reports its end.
      Ensure(cursor_.Available() + 1);
    }
    const uint8_t* begin = cursor_.Buffer.data() + cursor_.Position;
    const uint8_t* end = newline ? newline : cursor_.Buffer.data() + cursor_.End;
    // With nothing left at the end of the stream there is no row, while a last line without LF
    // still gives one.
    if (newline == nullptr && begin == end) return false;
    int32_t column = 0;
    for (const uint8_t* field = begin;; ++column) {
      // An empty line gives end - field of zero, memchr finds nothing, and the row is one empty
      // field.
      const uint8_t* stop = static_cast<const uint8_t*>(std::memchr(field, ',', end - field));
      if (stop == nullptr) stop = end;
      cell_model::CellDesc cell;
      cell.Column = column;
      cell.Kind = cell_model::kCellString;
      cell.TextSource = cell_model::kTextInSource;
      // Measured from the window's start, because Source in CurrentRow begins there.
      cell.TextOffset = static_cast<int32_t>(field - cursor_.Buffer.data());
      cell.TextLength = static_cast<int32_t>(stop - field);
      accumulator_.AppendCell(cell);
      if (stop == end) break;
      field = stop + 1;
    }
    // Steps past the LF. Without one, next_ equals End, so the following move finds no bytes and
    // returns false.
    next_ = static_cast<int32_t>(end - cursor_.Buffer.data()) + (newline ? 1 : 0);
    return true;
  }

  // The base sets this to null on Dispose.
  Stream* stream() const { return stream_; }

 private:
  // Set at the end of one move and copied to Position at the start of the next, with no refill
  // between them.
  int32_t next_ = 0;
};

std::vector<std::vector<std::string>> ReadAll(LineEnumerator& rows) {
  std::vector<std::vector<std::string>> out;
  while (rows.MoveNext()) {
    cell_model::Row row = rows.CurrentRow();
    auto& fields = out.emplace_back();
    for (int32_t i = 0; i < row.Count(); ++i) fields.push_back(*row.GetCell(i).GetString());
  }
  return out;
}

TEST(PooledStreamRowEnumerator, RowsSurviveRefillsAtEverySize) {
  std::string text;
  std::vector<std::vector<std::string>> expected;
  for (int r = 0; r < 60; ++r) {
    auto& fields = expected.emplace_back();
    for (int c = 0; c <= r % 5; ++c)
      fields.push_back(std::string(r % 7, static_cast<char>('a' + c)) + std::to_string(r));
    for (size_t c = 0; c < fields.size(); ++c) text += (c ? "," : "") + fields[c];
    text += '\n';
  }
  // Row 34 has five 8-byte fields and four commas, 44 bytes, so a 16-byte window has to grow to
  // hold it.
  for (size_t chunk : {1, 2, 7, 64, 4096}) {
    for (int32_t window : {16, 100, 65536}) {
      TextStream stream(text, chunk);
      LineEnumerator rows(stream, window, 1 << 20, ReaderLease());
      EXPECT_EQ(ReadAll(rows), expected) << "chunk " << chunk << ", window " << window;
    }
  }
}

TEST(PooledStreamRowEnumerator, EnsureAtTheEndKeepsWhatIsLeft) {
  TextStream stream("abc", 64);
  // Ensure(10) on a 3-byte stream buffers all 3 bytes and sees the end.
  LineEnumerator rows(stream, 16, 0, ReaderLease());
  rows.Ensure(10);
  EXPECT_EQ(rows.BufferEnd() - rows.BufferStart(), 3);
  int reads = stream.reads;
  rows.Ensure(10);
  EXPECT_EQ(stream.reads, reads) << "the end of the stream was already seen";
  EXPECT_EQ(rows.BufferEnd() - rows.BufferStart(), 3);
}

TEST(PooledStreamRowEnumerator, DisposesOnlyTheStreamItOwns) {
  std::atomic<int> disposals{0};
  TextStream borrowed("a\n", 64, &disposals);
  {
    LineEnumerator rows(borrowed, 16, 0, ReaderLease());
    // Dispose drops the pointer to a borrowed stream without disposing it.
    rows.Dispose();
    EXPECT_EQ(rows.stream(), nullptr);
  }
  EXPECT_EQ(disposals.load(), 0);
  EXPECT_FALSE(borrowed.IsDisposed());

  LineEnumerator owner(std::make_unique<TextStream>("a\n", 64, &disposals), 16, 0, ReaderLease());
  ASSERT_TRUE(owner.MoveNext());
  owner.Dispose();
  // A second Dispose disposes nothing more.
  owner.Dispose();
  EXPECT_EQ(disposals.load(), 1);
}

TEST(PooledStreamRowEnumerator, LastEnumeratorOfADisposedWorkbookClosesIt) {
  int closes = 0;
  auto lifetime = std::make_shared<ReaderLifetime>([&] { ++closes; });
  TextStream stream("x,y\n", 64);
  LineEnumerator rows(stream, 16, 0, ReaderLease(lifetime, "rows"));
  lifetime->Close();  // the workbook handle goes first
  // A lease that is still held defers the callback.
  EXPECT_EQ(closes, 0);
  ASSERT_TRUE(rows.MoveNext());
  EXPECT_EQ(*rows.CurrentRow().GetCell(1).GetString(), "y");
  // Releasing the last lease runs the close, and only once.
  rows.Dispose();
  EXPECT_EQ(closes, 1);
  rows.Dispose();
  EXPECT_EQ(closes, 1);
}

// Eight threads each open and drain 100 enumerators while the main thread closes the lifetime.
// Leases taken before the close keep it open and later ones throw ObjectDisposedException, and the
// callback must run once, after the last lease ends.
TEST(PooledStreamRowEnumerator, LeasesFromEightThreadsCloseTheWorkbookOnce) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> closes{0};
    std::atomic<bool> closed_too_early{false};
    auto lifetime = std::make_shared<ReaderLifetime>([&] { closes.fetch_add(1); });
    // Nine parties, the eight workers and the main thread, so Close races the first constructions.
    std::barrier start(9);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < 100; ++i) {
          std::unique_ptr<LineEnumerator> rows;
          try {
            rows = std::make_unique<LineEnumerator>(
                std::make_unique<TextStream>("1,2\n3\n", 3), 16, 0,
                ReaderLease(lifetime, "rows"));
          } catch (const ObjectDisposedException&) {
            return;  // the workbook is closed: no new cursors
          }
          while (rows->MoveNext()) {
          }
          // This enumerator still holds its lease here, so a close seen now ran too early.
          if (closes.load() != 0) closed_too_early = true;
          if ((i + t) % 2 == 0) {
            // A cursor may be closed on another thread than the one reading it.
            std::thread closer([&] { rows->Dispose(); });
            closer.join();
          }
        }
      });
    start.arrive_and_wait();
    lifetime->Close();
    for (auto& th : threads) th.join();
    EXPECT_EQ(closes.load(), 1);
    EXPECT_FALSE(closed_too_early.load());
    // Zero means every lease was released.
    EXPECT_EQ(lifetime->Count(), 0);
  }
}

}  // namespace
}  // namespace tabrix::core::reader
