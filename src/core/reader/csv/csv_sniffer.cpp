#include "core/reader/csv/csv_sniffer.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/transcoding_read_stream.h"

namespace tabrix::core::reader::csv {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

struct Mark {
  const char* Bytes;
  size_t Length;
  TextEncoding (*Encoding)();
};

// Longer marks first: FF FE 00 00 is UTF-32, not UTF-16 followed by a NUL.
constexpr Mark kMarks[] = {
    {"\xEF\xBB\xBF", 3, &TextEncoding::Utf8},     {"\xFF\xFE\x00\x00", 4, &TextEncoding::Utf32LE},
    {"\x00\x00\xFE\xFF", 4, &TextEncoding::Utf32BE}, {"\xFF\xFE", 2, &TextEncoding::Utf16LE},
    {"\xFE\xFF", 2, &TextEncoding::Utf16BE},
};

// Field counts of the complete lines for one pair; false when the pair
// found no line or splits nothing. score is the population variance, mean
// the fields per line.
bool Score(std::span<const uint8_t> body, uint8_t delimiter, uint8_t quote, int32_t max_lines, double* score,
           double* mean_fields) {
  CsvSampleScanner scanner(body, delimiter, quote);
  bool in_quotes = false;
  int64_t delimiters = 0;
  std::vector<int64_t> counts;
  counts.reserve(static_cast<size_t>(max_lines > 0 ? max_lines : 0));
  while (static_cast<int32_t>(counts.size()) < max_lines) {
    int32_t p = scanner.NextSpecial();
    if (p < 0) break;
    uint8_t b = body[static_cast<size_t>(p)];
    if (b == quote) {
      in_quotes = !in_quotes;
    } else if (b == delimiter) {
      if (!in_quotes) ++delimiters;
    } else if (!in_quotes) {
      counts.push_back(delimiters + 1);
      delimiters = 0;
      if (b == kCr && static_cast<size_t>(p) + 1 < body.size() && body[static_cast<size_t>(p) + 1] == kLf) {
        scanner.NextSpecial();  // the LF of this CR LF
      }
    }
  }
  if (counts.empty()) return false;
  int64_t sum = 0;
  for (int64_t c : counts) sum += c;
  double n = static_cast<double>(counts.size());
  double mean = static_cast<double>(sum) / n;
  if (mean <= 1.0) return false;
  double squares = 0;
  for (int64_t c : counts) {
    double d = static_cast<double>(c) - mean;
    squares += d * d;
  }
  *score = squares / n;
  *mean_fields = mean;
  return true;
}

// Variances computed from different counts can differ in the last bits
// where the true values are equal; distinct true values lie much further
// apart (their denominators are at most the squared line count).
bool SameScore(double a, double b) noexcept {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, a, b});
}

}  // namespace

const CsvSnifferOptions& CsvSnifferOptions::Default() {
  static const CsvSnifferOptions instance{
      std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x2C, 0x3B, 0x09, 0x7C}),
      std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x22, 0x27}), 20};
  return instance;
}

int32_t CsvSampleScanner::NextSpecial() noexcept {
  if (BlockMask != 0) {
    int32_t bit = std::countr_zero(BlockMask);
    BlockMask &= BlockMask - 1;
    return BlockStart + bit;
  }
  const int32_t size = static_cast<int32_t>(Sample.size());
  const uint8_t* data = Sample.data();
  const __m128i d = _mm_set1_epi8(static_cast<char>(Delimiter));
  const __m128i q = _mm_set1_epi8(static_cast<char>(Quote));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  while (size - ScanPosition >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + ScanPosition));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, q)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hit));
    int32_t start = ScanPosition;
    ScanPosition += 16;
    if (mask != 0) {
      BlockStart = start;
      int32_t bit = std::countr_zero(mask);
      BlockMask = mask & (mask - 1);
      return start + bit;
    }
  }
  while (ScanPosition < size) {
    uint8_t b = data[ScanPosition++];
    if (b == Delimiter || b == Quote || b == kCr || b == kLf) return ScanPosition - 1;
  }
  return -1;
}

CsvDialect CsvSniffer::Detect(Stream* stream, const CsvSnifferOptions* options) {
  if (stream == nullptr) throw ArgumentNullException("stream");
  if (!stream->CanSeek()) {
    throw ArgumentException(
        "Detect requires a seekable stream so a sample can be read and the position restored. Read a sample "
        "yourself and pass it as a span for a non-seekable source.",
        "stream");
  }
  int64_t position = stream->Position();
  PooledArray<uint8_t> buffer(kSampleBytes);
  size_t got = stream->ReadAtLeastAll(buffer.span().first(kSampleBytes));
  stream->SetPosition(position);
  return DetectSpan(buffer.span().first(got), options);
}

std::optional<TextEncoding> CsvSniffer::EncodingOfMark(std::span<const uint8_t> head, size_t* length) {
  if (length != nullptr) *length = 0;
  for (const Mark& mark : kMarks) {
    if (head.size() >= mark.Length && std::memcmp(head.data(), mark.Bytes, mark.Length) == 0) {
      if (length != nullptr) *length = mark.Length;
      return mark.Encoding();
    }
  }
  return std::nullopt;
}

CsvDialect CsvSniffer::DetectSpan(std::span<const uint8_t> sample, const CsvSnifferOptions* options) {
  const CsvSnifferOptions& o = options != nullptr ? *options : CsvSnifferOptions::Default();
  if (sample.size() > static_cast<size_t>(kSampleBytes)) sample = sample.first(kSampleBytes);
  CsvDialect dialect;
  size_t mark_length = 0;
  dialect.Encoding = EncodingOfMark(sample, &mark_length);
  dialect.HasByteOrderMark = dialect.Encoding.has_value();
  sample = sample.subspan(mark_length);
  // In UTF-16 and UTF-32 each CR and LF stands apart from its zero bytes, so
  // a CR LF would count as two line ends. The candidates are ASCII: count
  // them in the text the reader will split, the sample decoded to UTF-8.
  std::vector<uint8_t> decoded;
  if (dialect.Encoding && !dialect.Encoding->IsUtf8()) {
    decoded = Utf8Transcoder::DecodeAll(sample, *dialect.Encoding);
    sample = decoded;
  }
  double best = std::numeric_limits<double>::infinity();
  double best_mean = 0;
  bool found = false;
  if (o.CandidateDelimiters && o.CandidateQuotes) {
    for (uint8_t delimiter : *o.CandidateDelimiters) {
      for (uint8_t quote : *o.CandidateQuotes) {
        double score = 0;
        double mean = 0;
        if (!Score(sample, delimiter, quote, o.MaxSampleLines, &score, &mean)) continue;
        // Equally regular splits: the one into more fields, so that decimal
        // commas in a semicolon file do not win by coming first.
        bool better = !found || (SameScore(score, best) ? mean > best_mean : score < best);
        if (better) {
          found = true;
          best = score;
          best_mean = mean;
          dialect.Delimiter = delimiter;
          dialect.Quote = quote;
        }
      }
    }
  }
  return dialect;
}

}  // namespace tabrix::core::reader::csv
