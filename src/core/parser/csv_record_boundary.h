// Where a CSV record can start, judged from raw bytes without parsing the
// fields. Used to align a chunk guess to a record; the guess is wrong when
// the bytes sit inside a quoted field, which the processor detects later.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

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
// Whether b0 ends a record that b1 would follow.
inline bool EndsRecord(uint8_t b0, uint8_t b1) noexcept { return b0 == '\n' || (b0 == '\r' && b1 != '\n'); }
}  // namespace CsvRecordBoundary

}  // namespace tabrix::core::parser
