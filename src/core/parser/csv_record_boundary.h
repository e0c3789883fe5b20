// Where a CSV record can start, judged from raw bytes without parsing the
// fields. Used to align a chunk guess to a record; the guess is wrong when
// the bytes sit inside a quoted field, which the processor detects later.
#pragma once

#include <cstdint>
#include <span>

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
// Whether b0 ends a record that b1 would follow.
inline bool EndsRecord(uint8_t b0, uint8_t b1) noexcept { return b0 == '\n' || (b0 == '\r' && b1 != '\n'); }
}  // namespace CsvRecordBoundary

}  // namespace tabrix::core::parser
