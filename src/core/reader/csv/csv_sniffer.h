// Guesses a CSV dialect from a sample of at most 64 KiB: the encoding a
// byte-order mark announces, and the delimiter and quote that split the
// sample's non-empty lines into the most regular field counts, a split that
// leaves most lines whole only where every split does. Of equally regular
// splits, a quote that encloses fields beats one that does not, and with the
// same quote (or quotes enclosing nothing) the split into more fields wins
// unless most of them are blank. A quote that encloses fields for a
// delimiter rules out the quotes that enclose none. Bytes are counted as
// they stand, except after a UTF-16 or UTF-32 mark, where the sample is
// first decoded to UTF-8 as the reader will see it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/platform/stream.h"
#include "core/platform/text_encoding.h"

namespace tabrix::core::reader::csv {

struct CsvDialect {
  // None when no byte-order mark named an encoding.
  std::optional<TextEncoding> Encoding;
  uint8_t Delimiter = 0x2C;
  uint8_t Quote = 0x22;
  bool HasByteOrderMark = false;
};

struct CsvSnifferOptions {
  // Tried in order; the lists compare by identity, as shared settings do.
  std::shared_ptr<const std::vector<uint8_t>> CandidateDelimiters;
  std::shared_ptr<const std::vector<uint8_t>> CandidateQuotes;
  int32_t MaxSampleLines = 20;

  static const CsvSnifferOptions& Default();
};

// Walks the delimiter, quote, CR and LF bytes of a sample 16 bytes at a time.
struct CsvSampleScanner {
  CsvSampleScanner(std::span<const uint8_t> sample, uint8_t delimiter, uint8_t quote) noexcept
      : Sample(sample), Delimiter(delimiter), Quote(quote) {}
  // The position of the next special byte, or -1 at the end.
  int32_t NextSpecial() noexcept;

  std::span<const uint8_t> Sample;
  int32_t BlockStart = 0;
  uint32_t BlockMask = 0;
  int32_t ScanPosition = 0;
  uint8_t Delimiter;
  uint8_t Quote;
};

namespace CsvSniffer {
inline constexpr int32_t kSampleBytes = 65'536;

// Reads a sample at the stream's position and puts the position back; the
// stream must seek. Null options mean the defaults.
CsvDialect Detect(Stream* stream, const CsvSnifferOptions* options = nullptr);
// sample_ends_input says the input ends where the sample does, so its last
// line counts without a line end; a sample over 64 KiB is cut regardless.
CsvDialect DetectSpan(std::span<const uint8_t> sample, const CsvSnifferOptions* options = nullptr,
                      bool sample_ends_input = false);
// The encoding a byte-order mark at the start of head names (UTF-8, UTF-16
// or UTF-32), or none; *length gets the mark's length (0 for none).
std::optional<TextEncoding> EncodingOfMark(std::span<const uint8_t> head, size_t* length = nullptr);
}  // namespace CsvSniffer

}  // namespace tabrix::core::reader::csv
