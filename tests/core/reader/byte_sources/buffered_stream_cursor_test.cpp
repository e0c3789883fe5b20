/*
 * Drives BufferedStreamCursor, a window of bytes over a Stream, through its fill policy, its
 * cell-size limit and its borrowed-memory mode. PatternStream is synthetic, so every byte it gives
 * can be recomputed from its absolute offset. The window is Buffer, with Position as the next
 * unread index, End as one past the last filled index and BaseOffset as the absolute offset of
 * index 0, so BaseOffset + Position is the stream offset being read. Fill and EnsureSlow may
 * slide, grow or read, but each must keep that sum and the byte under it unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/buffered_stream_cursor.h"

namespace tabrix::core::reader::byte_sources {
namespace {

// Bytes i % 251 for i below total, at most chunk bytes per read, made up on
// the fly so a 40 MiB row costs no 40 MiB of source.
class PatternStream final : public Stream {
 public:
  PatternStream(int64_t total, size_t chunk) : total_(total), chunk_(chunk) {}
  bool CanRead() const override { return true; }
  // Returns the smallest of the buffer size, the chunk and what remains of total. With a 1 MiB
  // chunk and a 64-byte buffer that is 64, and it is 0 once at_ reaches total_.
  size_t Read(std::span<uint8_t> buffer) override {
    ++reads;
    size_t n = static_cast<size_t>(std::min<int64_t>(
        {static_cast<int64_t>(buffer.size()), static_cast<int64_t>(chunk_), total_ - at_}));
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>((at_ + i) % 251);
    at_ += static_cast<int64_t>(n);
    return n;
  }
  // Counts every call, including calls that return 0, so a test can prove that a step read
  // nothing.
  int reads = 0;

 private:
  int64_t total_;
  size_t chunk_;
  // Absolute offset of the next byte, which is also its index into the pattern.
  int64_t at_ = 0;
};

TEST(BufferedStreamCursor, MakeRoomSlidesOrGrowsExactlyWhenDue) {
  struct Case {
    const char* name;
    int32_t position, end;  // state before the fill, in a 64-byte window
    // Expected window length, position and end after Fill; base_after is the expected BaseOffset.
    int32_t length_after, position_after, end_after;
    int64_t base_after;
  } cases[] = {
      {"full window, nothing consumed: doubles", 0, 64, 128, 0, 128, 0},
      {"full window, one consumed: slides only", 1, 64, 64, 0, 64, 1},
      {"free tail of exactly a quarter: reads in place", 10, 48, 64, 10, 64, 0},
      {"free tail one byte short of a quarter: slides", 10, 49, 64, 0, 64, 10},
      {"room left, nothing consumed: reads in place", 0, 60, 64, 0, 64, 0},
  };
  // Taken together, the cases give the policy. A free tail of at least a quarter of the window (16
  // of 64) is read into in place. Below that, a consumed prefix is slid out: at 10,49 ten bytes go
  // and BaseOffset becomes 10. Only a full window with nothing consumed doubles. With nothing
  // consumed and room left, as at 0,60, the tail is read in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BufferedStreamCursor cursor(64, 0, "MaxCellBytes");
    ASSERT_EQ(cursor.Buffer.size(), 64u);
    // One read of up to 1 MiB fills whatever room Fill leaves, so End reaches the window length in
    // every case.
    PatternStream stream(1 << 20, 1 << 20);
    // Fill up to the wanted end, then mark the consumed prefix.
    while (cursor.End < c.end) {
      // Reading only up to c.end leaves exactly the free tail the case describes.
      std::span<uint8_t> tail = cursor.Buffer.subspan(cursor.End, c.end - cursor.End);
      cursor.End += static_cast<int32_t>(stream.Read(tail));
    }
    cursor.Position = c.position;
    // absolute and first are taken before Fill, so the checks below can prove that sliding or
    // growing moved neither the logical position nor its byte.
    int64_t absolute = cursor.BaseOffset + cursor.Position;
    uint8_t first = cursor.Buffer[cursor.Position];
    ASSERT_TRUE(cursor.Fill(&stream));
    EXPECT_EQ(cursor.Buffer.size(), static_cast<size_t>(c.length_after));
    EXPECT_EQ(cursor.Position, c.position_after);
    EXPECT_EQ(cursor.End, c.end_after);
    EXPECT_EQ(cursor.BaseOffset, c.base_after);
    EXPECT_EQ(cursor.BaseOffset + cursor.Position, absolute) << "the read position is kept";
    EXPECT_EQ(cursor.Buffer[cursor.Position], first);
    // PatternStream byte i is i % 251, so every filled byte must equal its absolute offset,
    // BaseOffset + i, modulo 251.
    for (int32_t i = cursor.Position; i < cursor.End; ++i)
      ASSERT_EQ(cursor.Buffer[i], (cursor.BaseOffset + i) % 251) << "byte at window index " << i;
  }
}

TEST(BufferedStreamCursor, EnsureReadsAcrossShortReadsAndStopsAtTheEnd) {
  BufferedStreamCursor cursor(16, 0, "MaxCellBytes");
  PatternStream stream(1000, 7);
  // At 7 bytes per read, reaching 100 takes many reads, and the 16-byte window has to grow to hold
  // them.
  cursor.EnsureSlow(&stream, 100);
  EXPECT_GE(cursor.Available(), 100);
  cursor.Position = cursor.End;  // consume everything
  // Asking for more than the 1000-byte stream holds does not throw. It reads to the end and sets
  // EndOfStream, and BaseOffset + End then equals the stream length.
  cursor.EnsureSlow(&stream, 5000);
  EXPECT_TRUE(cursor.EndOfStream);
  EXPECT_EQ(cursor.BaseOffset + cursor.End, 1000);
  int reads = stream.reads;
  // Once EndOfStream is set, Fill returns false without calling Read, as the unchanged count
  // shows.
  EXPECT_FALSE(cursor.Fill(&stream));
  EXPECT_EQ(stream.reads, reads) << "nothing is read once the end was seen";
  // A second Dispose must be harmless; afterwards Buffer is empty.
  cursor.Dispose();
  cursor.Dispose();
  EXPECT_TRUE(cursor.Buffer.empty());
}

TEST(BufferedStreamCursor, RowsUpToTheCellLimitFitAndLargerOnesFail) {
  // 32 << 20 is 33,554,432 bytes.
  constexpr int32_t kMaxCellBytes = 32 << 20;
  // A window started at 50,000 bytes doubles from its pooled 64 KiB, so it
  // reaches exactly 32 MiB and a 30 MiB row fits.
  BufferedStreamCursor fits(50'000, kMaxCellBytes, "MaxCellBytes");
  PatternStream row30(30 << 20, 1 << 20);
  fits.EnsureSlow(&row30, 30 << 20);
  EXPECT_EQ(fits.Available(), 30 << 20);
  EXPECT_EQ(fits.Buffer.size(), static_cast<size_t>(kMaxCellBytes));

  BufferedStreamCursor fails(50'000, kMaxCellBytes, "MaxCellBytes");
  PatternStream row40(40 << 20, 1 << 20);
  try {
    // The row needs more than 32 MiB, so the next doubling would reach 64 MiB (67,108,864). That
    // is the Actual reported against the 32 MiB limit.
    fails.EnsureSlow(&row40, 40 << 20);
    FAIL() << "a 40 MiB row must exceed MaxCellBytes";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "MaxCellBytes");
    EXPECT_EQ(e.Limit(), 33'554'432);
    EXPECT_EQ(e.Actual(), 67'108'864);
  }
  // The failed grow leaves the window filled to the limit, neither freed nor cut short.
  EXPECT_EQ(fails.End, kMaxCellBytes) << "the window is intact after the failure";
}

TEST(BufferedStreamCursor, MemoryWindowOverASegment) {
  std::vector<uint8_t> array(300);
  std::iota(array.begin(), array.end(), 0);
  // The cursor borrows array and exposes only the 50 bytes from index 100. Absolute offsets count
  // from that segment, so BaseOffset + Position is 0 while Unconsumed starts at the byte holding
  // 100.
  BufferedStreamCursor cursor(array, 100, 50, 0, "MaxCellBytes");
  EXPECT_EQ(cursor.BaseOffset + cursor.Position, 0);
  EXPECT_EQ(cursor.Available(), 50);
  EXPECT_EQ(cursor.Unconsumed()[0], 100);
  // A memory window already holds all of its input, so it starts at EndOfStream, and neither Fill
  // nor EnsureSlow reads the stream passed to them.
  EXPECT_TRUE(cursor.EndOfStream);
  EXPECT_EQ(cursor.Buffer.data(), array.data()) << "no copy";
  PatternStream stream(10, 10);
  EXPECT_FALSE(cursor.Fill(&stream));
  cursor.EnsureSlow(&stream, 1000);
  EXPECT_EQ(cursor.Available(), 50);
  EXPECT_EQ(stream.reads, 0);
  cursor.Dispose();  // borrowed memory is not returned to the pool
  // 280 + 50 runs past the 300-byte array, so the segment is rejected.
  EXPECT_THROW(BufferedStreamCursor(array, 280, 50, 0, "MaxCellBytes"),
               ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace tabrix::core::reader::byte_sources
