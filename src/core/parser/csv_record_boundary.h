// Where a CSV record can start, judged from raw bytes without parsing the
// fields. Used to align a chunk guess to a record; the guess is wrong when
// the bytes sit inside a quoted field, which the processor detects later.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tabrix::core::parser {

namespace CsvRecordBoundary {
// Offset of the first byte after a record end (CR LF, CR or LF outside
// quotes), or -1 when there is none or it would lie at the span's end: the
// next record must begin inside the span to be judged.
int64_t FindRecordStart(std::span<const uint8_t> bytes, uint8_t quote, bool starts_in_quotes) noexcept;
// Number of quote bytes; its parity tells whether a span flips the
// inside-quotes state (64 bytes at a time with the structural scanner's
// mask kernel).
int64_t CountQuotes(std::span<const uint8_t> bytes, uint8_t quote) noexcept;
// What one pass over a span learns of where records end, read as if the
// span began outside quotes. A record end is an LF, or a CR that no LF
// follows, outside quotes; for the other starting state the ends inside
// quotes count instead.
struct RecordEnds {
  int64_t Quotes = 0;
  int64_t Outside = 0;
  int64_t Inside = 0;
  // The span's last byte ends a record: 0 no, 1 outside quotes, 2 inside.
  uint8_t Last = 0;

  // The counts of this span followed by the next one (of one byte or more).
  RecordEnds Then(RecordEnds next) const noexcept {
    if ((Quotes & 1) != 0) {
      std::swap(next.Outside, next.Inside);
      if (next.Last != 0) next.Last = static_cast<uint8_t>(3 - next.Last);
    }
    next.Quotes += Quotes;
    next.Outside += Outside;
    next.Inside += Inside;
    return next;
  }
  bool operator==(const RecordEnds&) const = default;
};
// next is the byte after the span, or -1 when the data ends there (a CR at
// the end then ends a record).
RecordEnds CountRecordEnds(std::span<const uint8_t> bytes, int32_t next, uint8_t quote) noexcept;
// The text bytes the fields of some columns come to, over the records that
// begin in [start, stop), read from the record start `start` on as the
// parser reads regular CSV: a field that begins with a quote loses its
// enclosing quotes and one of every doubled pair, any other field keeps its
// bytes, and CR, LF or CR LF outside quotes end a record. Exact while
// quoting is regular; what a parse of the same records writes tells.
class FieldTextCounter {
 public:
  // slots[c] (kept by reference) is where column c's bytes add up in
  // Bytes(), or -1 for a column not counted; columns past slots are not
  // counted either. A record that runs past max_record_bytes (when
  // positive) ends the count unfinished: see Overran.
  FieldTextCounter(std::span<const int32_t> slots, int32_t slot_count, uint8_t delimiter, uint8_t quote,
                   int64_t start, int64_t stop, int64_t max_record_bytes = 0);
  // Whether the counter can read this dialect at all.
  static bool Reads(uint8_t delimiter, uint8_t quote) noexcept;
  // The next bytes, from where the last ones ended; next is the byte after
  // them, -1 at the data's end. False once the last record is counted.
  bool Feed(std::span<const uint8_t> bytes, int32_t next) noexcept;
  // The data ended: its last record, if it had no record end, is counted.
  void Finish() noexcept;
  bool Done() const noexcept { return done_; }
  // A record ran past max_record_bytes: the counts are not the records'.
  bool Overran() const noexcept { return overran_; }
  // The counts by slot.
  std::vector<int64_t> Bytes() const;

 private:
  void Close(int64_t end, int64_t quotes_before_end) noexcept;
  // Feed's loop, built with the popcnt instruction and without.
  bool FeedBlocks(std::span<const uint8_t> bytes, int32_t next) noexcept;
  bool FeedBlocksPopcnt(std::span<const uint8_t> bytes, int32_t next) noexcept;

  std::span<const int32_t> slots_;
  int32_t slot_count_;
  // Bytes by column, every column past slots in the last entry. Each field
  // adds to its own column's entry, so fields in a row never wait on each
  // other's sums; kept apart from other threads' counts until the end.
  std::vector<int64_t> bytes_;
  int64_t at_;  // position of the next byte fed
  int64_t stop_;
  int64_t max_record_bytes_;
  int64_t field_start_;
  int64_t record_start_;
  int64_t field_quotes_before_ = 0;  // quotes fed before the field's first byte
  int64_t quotes_ = 0;               // quotes fed before the current block
  uint64_t carry_ = 0;               // all ones while inside quotes
  int32_t column_ = 0;
  uint8_t delimiter_;
  uint8_t quote_;
  bool field_quoted_ = false;
  bool first_ = true;
  bool done_ = false;
  bool overran_ = false;
};
// Whether b0 ends a record that b1 would follow.
inline bool EndsRecord(uint8_t b0, uint8_t b1) noexcept { return b0 == '\n' || (b0 == '\r' && b1 != '\n'); }
}  // namespace CsvRecordBoundary

}  // namespace tabrix::core::parser
