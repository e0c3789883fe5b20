#include "core/reader/csv/csv_sniffer.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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

struct PairScore {
  double Variance = 0;
  double MeanFields = 0;
  // More than half the fields hold only blanks and quotes, or nothing.
  bool MostlyBlank = false;
  // More than half the lines counted are not split at all.
  bool MostlyWhole = false;
  // The quote enclosed a whole field somewhere in the lines counted: it
  // opened the field and closed right before a delimiter or line end.
  bool QuoteEncloses = false;
};

bool IsBlankField(std::span<const uint8_t> field, uint8_t quote) noexcept {
  for (uint8_t b : field)
    if (b != 0x20 && b != 0x09 && b != quote) return false;
  return true;
}

// Field counts of the lines for one pair; false when the pair found no
// line or splits nothing (QuoteEncloses is set either way). Empty lines are
// skipped; a last line without a line end counts only when the body is the
// whole input.
bool Score(std::span<const uint8_t> body, uint8_t delimiter, uint8_t quote, int32_t max_lines, bool body_is_input,
           PairScore* out) {
  CsvSampleScanner scanner(body, delimiter, quote);
  out->QuoteEncloses = false;
  bool in_quotes = false;
  bool quoted_field = false;
  bool encloses_in_line = false;
  int64_t delimiters = 0;
  int64_t filled = 0;
  int64_t filled_total = 0;
  size_t line_start = 0;
  size_t field_start = 0;
  std::vector<int64_t> counts;
  counts.reserve(static_cast<size_t>(max_lines > 0 ? max_lines : 0));
  auto end_field = [&](size_t end) {
    if (!IsBlankField(body.subspan(field_start, end - field_start), quote)) ++filled;
  };
  auto end_line = [&](size_t end) {
    end_field(end);
    counts.push_back(delimiters + 1);
    filled_total += filled;
    out->QuoteEncloses |= encloses_in_line;
    encloses_in_line = false;
    delimiters = 0;
    filled = 0;
  };
  bool ended = false;
  while (static_cast<int32_t>(counts.size()) < max_lines) {
    int32_t p = scanner.NextSpecial();
    if (p < 0) {
      ended = true;
      break;
    }
    const auto at = static_cast<size_t>(p);
    uint8_t b = body[at];
    if (b == quote) {
      // Only a quote that starts a field quotes it, as the reader sees it; a
      // quote right after the closing one is a doubled quote of that field.
      if (!in_quotes) {
        quoted_field = at == field_start || (quoted_field && body[at - 1] == quote);
      } else if (quoted_field) {
        const size_t next = at + 1;
        if (next < body.size() ? body[next] == delimiter || body[next] == kCr || body[next] == kLf : body_is_input) {
          encloses_in_line = true;
        }
      }
      in_quotes = !in_quotes;
    } else if (b == delimiter) {
      if (!in_quotes) {
        end_field(at);
        ++delimiters;
        field_start = at + 1;
      }
    } else if (!in_quotes) {
      // Empty lines say nothing of the dialect.
      if (at != line_start) end_line(at);
      size_t next = at + 1;
      if (b == kCr && next < body.size() && body[next] == kLf) {
        scanner.NextSpecial();  // the LF of this CR LF
        ++next;
      }
      line_start = field_start = next;
    }
  }
  // At the end of the input the last record ends too, even inside quotes.
  if (ended && body_is_input && line_start < body.size()) end_line(body.size());
  if (counts.empty()) return false;
  int64_t sum = 0;
  size_t whole_lines = 0;
  for (int64_t c : counts) {
    sum += c;
    whole_lines += c == 1 ? 1 : 0;
  }
  double n = static_cast<double>(counts.size());
  double mean = static_cast<double>(sum) / n;
  if (mean <= 1.0) return false;
  double squares = 0;
  for (int64_t c : counts) {
    double d = static_cast<double>(c) - mean;
    squares += d * d;
  }
  out->Variance = squares / n;
  out->MeanFields = mean;
  out->MostlyBlank = 2 * filled_total < sum;
  out->MostlyWhole = 2 * whole_lines > counts.size();
  return true;
}

// Variances computed from different counts can differ in the last bits
// where the true values are equal; distinct true values lie much further
// apart (their denominators are at most the squared line count).
bool SameScore(double a, double b) noexcept {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, a, b});
}

// Whether pair a beats b, the best so far. A split that leaves most lines
// whole loses to one that does not, however even it is: one stray tab in a
// comma file must not outvote the commas of every other line. Else the lower
// variance wins; of equal ones a quote that encloses fields beats one that
// does not, and of two with the same quote, or whose quotes enclose nothing,
// the split into more fields wins, so decimal commas in a semicolon file do
// not win by coming first; but a split into mostly blank fields (padding cut
// at each tab) loses to one that is not. Otherwise the pair met first stays.
bool Better(const PairScore& a, uint8_t a_quote, const PairScore& b, uint8_t b_quote) noexcept {
  if (a.MostlyWhole != b.MostlyWhole) return b.MostlyWhole;
  if (!SameScore(a.Variance, b.Variance)) return a.Variance < b.Variance;
  if (a.QuoteEncloses != b.QuoteEncloses) return a.QuoteEncloses;
  if (a_quote != b_quote && a.QuoteEncloses) return false;
  if (a.MostlyBlank != b.MostlyBlank) return b.MostlyBlank;
  return !SameScore(a.MeanFields, b.MeanFields) && a.MeanFields > b.MeanFields;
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
  // A full sample may still be the whole input: one byte more tells.
  uint8_t next = 0;
  bool ends = got < static_cast<size_t>(kSampleBytes) || stream->Read(std::span<uint8_t>(&next, 1)) == 0;
  stream->SetPosition(position);
  return DetectSpan(buffer.span().first(got), options, ends);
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

CsvDialect CsvSniffer::DetectSpan(std::span<const uint8_t> sample, const CsvSnifferOptions* options,
                                  bool sample_ends_input) {
  const CsvSnifferOptions& o = options != nullptr ? *options : CsvSnifferOptions::Default();
  bool whole = sample_ends_input;
  if (sample.size() > static_cast<size_t>(kSampleBytes)) {
    sample = sample.first(kSampleBytes);
    whole = false;
  }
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
  // A quote that encloses fields in the lines counted rules out, for the
  // same delimiter, the quotes that enclose none: those read as no quoting
  // at all and would split the fields the quote encloses.
  PairScore best;
  bool found = false;
  if (o.CandidateDelimiters && o.CandidateQuotes) {
    std::vector<PairScore> scores(o.CandidateQuotes->size());
    std::vector<uint8_t> accepted(o.CandidateQuotes->size());
    for (uint8_t delimiter : *o.CandidateDelimiters) {
      bool any_encloses = false;
      for (size_t i = 0; i < scores.size(); ++i) {
        accepted[i] = Score(sample, delimiter, (*o.CandidateQuotes)[i], o.MaxSampleLines, whole, &scores[i]);
        any_encloses |= scores[i].QuoteEncloses;
      }
      for (size_t i = 0; i < scores.size(); ++i) {
        const PairScore& s = scores[i];
        if (!accepted[i] || (any_encloses && !s.QuoteEncloses)) continue;
        if (found && !Better(s, (*o.CandidateQuotes)[i], best, dialect.Quote)) continue;
        found = true;
        best = s;
        dialect.Delimiter = delimiter;
        dialect.Quote = (*o.CandidateQuotes)[i];
      }
    }
  }
  return dialect;
}

}  // namespace tabrix::core::reader::csv
