/*
 * CsvWriter owns the output stream, the pooled buffer and one embedded CsvRowWriter, which
 * StartRow hands out again for every row. Each write on the row writer first calls BeginField,
 * which adds the delimiter, and then AppendField, which quotes the field only when a scan finds a
 * special byte. Disposing the row writer calls EndRow, which adds the line end and passes the
 * buffer to the stream once it reaches the flush threshold. Complete writes what remains and
 * flushes. Dispose ends an open row, writes the rest and closes the stream unless leave_open is
 * set. A failed write marks the engine faulted, and after that StartRow and Complete throw.
 */
#include "core/writer/csv/csv_writer.h"

#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cells/excel_date_serial.h"
#include "core/cells/limit_guards.h"
#include "core/cells/number_text.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/writer/csv/transcoding_write_stream.h"
#include "core/writer/failure_cleanup.h"

namespace tabrix::core::writer::csv {

namespace {

// Type names used in the disposed-object exceptions.
constexpr std::string_view kRowWriterType = "CsvRowWriter";
constexpr std::string_view kEngineType = "CsvWriter";
// Ticks are 100 ns units, 10^7 per second.
constexpr int64_t kTicksPerSecond = 10'000'000;
// Day number of 1970-01-01 counted from 0001-01-01.
constexpr int64_t kUnixEpochDayNumber = 719'162;

struct Scan {
  bool special = false;   // holds the delimiter, the quote, CR or LF
  bool non_ascii = false;  // holds a byte of 0x80 or more
};

// With SSE2, each 16-byte block is compared against the four special bytes, and the blocks' high
// bits are collected. The loop stops at the first block that holds a special byte, and the scalar
// loop then rescans from the start of that block, using the 256-entry table.
Scan ScanField(const uint8_t* p, size_t n, const bool* special, uint8_t delimiter, uint8_t quote) {
  Scan scan;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi8(static_cast<char>(delimiter));
  const __m128i q = _mm_set1_epi8(static_cast<char>(quote));
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  int high = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, q)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    // The movemask of the raw bytes takes each byte's top bit, so it is non-zero for any byte of
    // 0x80 or more.
    high |= _mm_movemask_epi8(v);
    if (_mm_movemask_epi8(hit) != 0) {
      scan.special = true;
      break;
    }
  }
  // This covers only the blocks fully scanned; the tail loop adds the remaining bytes.
  scan.non_ascii = high != 0;
#else
  (void)delimiter;
  (void)quote;
#endif
  // After a hit the rest is still read: it decides whether UTF-8 is checked.
  for (; i < n; ++i) {
    scan.special |= special[p[i]];
    scan.non_ascii |= p[i] >= 0x80;
  }
  return scan;
}

// Civil date of a day number counted from 0001-01-01 (proleptic Gregorian).
void CivilFromDayNumber(int64_t day_number, int32_t& year, int32_t& month, int32_t& day) {
  // Subtracting the Unix day number and adding 719468 counts days from 0000-03-01, so that each
  // year ends with February. Example: day number 719162 gives era 4, doe 135080, yoe 369, doy 306
  // and mp 10, which yields 1970-01-01.
  int64_t z = day_number - kUnixEpochDayNumber + 719'468;
  int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  int64_t doe = z - era * 146'097;
  int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

char* PutDigits(char* p, int64_t value, int width) {
  // Writes exactly width digits from right to left, zero-padded: 7 at width 2 gives "07". This
  // assumes a non-negative value of at most width digits.
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return p + width;
}

// Writes the 10 characters yyyy-mm-dd.
char* PutDate(char* p, int64_t day_number) {
  int32_t year, month, day;
  CivilFromDayNumber(day_number, year, month, day);
  p = PutDigits(p, year, 4);
  *p++ = '-';
  p = PutDigits(p, month, 2);
  *p++ = '-';
  return PutDigits(p, day, 2);
}

}  // namespace

// ---- Engine ---------------------------------------------------------------

std::shared_ptr<CsvWriter> CsvWriter::Create(std::shared_ptr<Stream> stream, bool leave_open,
                                             const CsvWriterOptions* options) {
  if (!stream) throw ArgumentNullException("stream");
  const CsvWriterOptions& o = options != nullptr ? *options : CsvWriterOptions::Default();
  // The options are checked before the stream is touched, so a rejected configuration writes
  // nothing.
  if (o.Delimiter == o.Quote) throw ArgumentException("Delimiter and Quote must be different bytes.", "options");
  if (o.Delimiter == '\r' || o.Delimiter == '\n') {
    throw ArgumentException("Delimiter cannot be a carriage return or line feed.", "options");
  }
  if (o.Quote == '\r' || o.Quote == '\n') {
    throw ArgumentException("Quote cannot be a carriage return or line feed.", "options");
  }
  if (o.NewLine != CsvNewLine::CarriageReturnLineFeed && o.NewLine != CsvNewLine::LineFeed) {
    throw ArgumentException("NewLine must be a defined CsvNewLine value; got " +
                                text::Decimal(static_cast<int32_t>(o.NewLine)) + ".",
                            "options");
  }
  // Transcoding applies only when an encoding is given and it is not UTF-8.
  bool transcode = o.Encoding && !o.Encoding->IsUtf8();
  // Built before the mark is written, so an unknown encoding writes nothing.
  std::shared_ptr<Stream> output = stream;
  if (transcode) output = std::make_shared<TranscodingWriteStream>(stream, leave_open, *o.Encoding);
  if (o.WriteByteOrderMark) {
    std::string_view mark = transcode ? o.Encoding->Preamble() : TextEncoding::Utf8().Preamble();
    // The mark goes to the raw stream, past the transcoder, so its bytes are not encoded a second
    // time.
    if (!mark.empty()) stream->Write({reinterpret_cast<const uint8_t*>(mark.data()), mark.size()});
  }
  // The engine always owns a transcoding stream; that one carries leave_open.
  return std::make_shared<CsvWriter>(Key{}, std::move(output), transcode ? false : leave_open, o);
}

// Only Create can construct an engine because Key is private. Members are built in declaration
// order, so buffer_ exists before row_writer_ binds a reference to it.
CsvWriter::CsvWriter(Key, std::shared_ptr<Stream> output, bool leave_open, const CsvWriterOptions& options)
    : output_(std::move(output)),
      buffer_(kInitialBufferBytes),
      delimiter_(options.Delimiter),
      quote_(options.Quote),
      line_feed_(options.NewLine == CsvNewLine::LineFeed),
      leave_open_(leave_open),
      row_writer_(*this) {
  // These four bytes force quoting; the table is indexed by byte value in ScanField.
  special_[delimiter_] = special_[quote_] = special_[0x0D] = special_[0x0A] = true;
}

CsvWriter::~CsvWriter() {
  if (!disposed_) {
    try {
      Dispose();
    } catch (...) {
    }
  }
}

// Only one row may be open at a time. The row writer starts out disposed, so it cannot be used
// before its first StartRow.
std::shared_ptr<CsvRowWriter> CsvWriter::StartRow() {
  if (disposed_ || faulted_) throw ObjectDisposedException(std::string(kEngineType));
  if (row_open_) {
    throw InvalidOperationException("The previous CsvRowWriter must be disposed before starting a new row.");
  }
  row_open_ = true;
  row_writer_.column_ = 0;
  row_writer_.disposed_ = false;
  // Shares ownership of the engine, so no allocation per row.
  return std::shared_ptr<CsvRowWriter>(shared_from_this(), &row_writer_);
}

void CsvWriter::EndRow() {
  AppendNewLine();
  row_open_ = false;
  // Output reaches the stream only at row ends, in blocks of at least 64 KiB, apart from the final
  // remainder.
  if (buffer_.Length() >= kFlushThreshold) WriteBufferOrFault();
}

// After a failed write the buffer is dropped and the engine is faulted, so Dispose skips writing
// and later calls throw.
void CsvWriter::WriteBufferOrFault() {
  try {
    output_->Write(buffer_.WrittenSpan());
    buffer_.SetLength(0);
  } catch (...) {
    faulted_ = true;
    buffer_.Dispose();
    throw;
  }
}

// An open row is not ended here: its fields so far are written without a line end.
void CsvWriter::Complete() {
  if (disposed_ || faulted_) throw ObjectDisposedException(std::string(kEngineType));
  if (buffer_.Length() != 0) WriteBufferOrFault();
  try {
    output_->Flush();
  } catch (...) {
    faulted_ = true;
    buffer_.Dispose();
    throw;
  }
}

// The first failure is kept and rethrown only after the buffer and stream are released. When the
// write has failed, the stream goes through FailureCleanup instead of Close.
void CsvWriter::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Marks the embedded row writer disposed, so a later Dispose on the row does not call EndRow on
  // a disposed engine.
  row_writer_.disposed_ = true;
  std::exception_ptr failure;
  if (!faulted_) {
    try {
      if (row_open_) AppendNewLine();
      row_open_ = false;
      if (buffer_.Length() != 0) output_->Write(buffer_.WrittenSpan());
    } catch (...) {
      faulted_ = true;
      failure = std::current_exception();
    }
  }
  buffer_.Dispose();
  if (!leave_open_ && output_) {
    if (failure) {
      FailureCleanup::Dispose(output_);
    } else {
      try {
        output_->Close();
      } catch (...) {
        faulted_ = true;
        failure = std::current_exception();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- Row writer -----------------------------------------------------------

CsvRowWriter::CsvRowWriter(CsvWriter& engine) : engine_(engine), buffer_(engine.buffer_) {}

// Every field except the first gets a delimiter in front, and empty and skipped fields count as
// columns too.
void CsvRowWriter::BeginField() {
  if (disposed_) throw ObjectDisposedException(std::string(kRowWriterType));
  // The reader refuses a wider record, so none is written.
  if (column_ >= cells::LimitGuards::kMaxColumns) [[unlikely]] cells::LimitGuards::ThrowColumns(column_);
  if (column_ >= 1) buffer_.WriteByte(engine_.delimiter_);
  ++column_;
}

void CsvRowWriter::AppendField(std::span<const uint8_t> utf8) {
  const uint8_t quote = engine_.quote_;
  Scan scan = ScanField(utf8.data(), utf8.size(), engine_.special_, engine_.delimiter_, quote);
  // Only fields with a byte of 0x80 or more are checked as UTF-8.
  if (scan.non_ascii) {
    std::string_view view(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    if (!utf8::IsValid(view)) {
      // Decided again on the replacement text, which is what gets written.
      std::string clean = utf8::Sanitize(view);
      // The bytes of U+FFFD (EF BF BD) may themselves be the delimiter or the quote, which is why
      // the field is scanned again.
      return AppendField(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(clean.data()), clean.size()));
    }
  }
  if (!scan.special) {
    buffer_.WriteBytes(utf8);
    return;
  }
  buffer_.WriteByte(quote);
  const uint8_t* p = utf8.data();
  const uint8_t* end = p + utf8.size();
  while (p < end) {
    // Each quote is written and then repeated: a"b becomes "a""b".
    const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
    if (hit == nullptr) {
      buffer_.WriteBytes({p, end});
      break;
    }
    buffer_.WriteBytes({p, hit + 1});
    buffer_.WriteByte(quote);
    p = hit + 1;
  }
  buffer_.WriteByte(quote);
}

void CsvRowWriter::AppendText(std::span<const uint8_t> bytes) {
  // An empty text still writes its delimiter, which leaves an empty field.
  BeginField();
  if (!bytes.empty()) AppendField(bytes);
}

void CsvRowWriter::WriteString(std::optional<std::string_view> text) {
  // A null text writes an empty field, the same as an empty string.
  if (!text) return BeginField();
  AppendText({reinterpret_cast<const uint8_t*>(text->data()), text->size()});
}

void CsvRowWriter::WriteUtf8(std::span<const uint8_t> bytes) { AppendText(bytes); }

void CsvRowWriter::WriteBoolean(bool value) {
  BeginField();
  // Through the quoting path: a delimiter such as 'e' occurs in the text.
  AppendField(value ? std::string_view("true") : std::string_view("false"));
}

void CsvRowWriter::WriteDateTime(DateTime value) {
  BeginField();
  char scratch[64];
  // Writes yyyy-mm-ddThh:mm:ss.fffffff. Example: 12:34:56 in the day is 452960000000 ticks, which
  // gives 12, 34, 56 and the fraction 0000000.
  int64_t ticks = value.Ticks;
  char* p = PutDate(scratch, ticks / kTicksPerDay);
  int64_t in_day = ticks % kTicksPerDay;
  *p++ = 'T';
  p = PutDigits(p, in_day / (3600 * kTicksPerSecond), 2);
  *p++ = ':';
  p = PutDigits(p, in_day / (60 * kTicksPerSecond) % 60, 2);
  *p++ = ':';
  p = PutDigits(p, in_day / kTicksPerSecond % 60, 2);
  *p++ = '.';
  p = PutDigits(p, in_day % kTicksPerSecond, 7);
  // A local time is written without an offset: the machine's zone must not
  // change what a file says.
  if (value.Kind == DateTimeKind::Utc) *p++ = 'Z';
  AppendField(std::string_view(scratch, static_cast<size_t>(p - scratch)));
}

void CsvRowWriter::WriteDateOnly(DateOnly value) {
  // The range is checked before BeginField, so a refused date adds no delimiter or column.
  if (value.DayNumber < 0 || value.DayNumber > cells::ExcelDateSerial::kMaxDayNumber) {
    throw ArgumentOutOfRangeException("value", text::Decimal(value.DayNumber));
  }
  BeginField();
  char scratch[16];
  char* p = PutDate(scratch, value.DayNumber);
  AppendField(std::string_view(scratch, static_cast<size_t>(p - scratch)));
}

void CsvRowWriter::AppendDouble(double value) {
  char scratch[64];
  int32_t written = 0;
  // The 64-byte scratch holds the formatted number; written receives its length.
  cells::NumberText::Format(value, std::span<char>(scratch, sizeof scratch), written);
  AppendField(std::string_view(scratch, static_cast<size_t>(written)));
}

void CsvRowWriter::WriteTimeSpan(TimeSpan value) {
  BeginField();
  // A time span is written as its serial-day fraction, formatted as a number.
  AppendDouble(cells::ExcelDateSerial::FromTimeSpan(value));
}

void CsvRowWriter::Write(int64_t value) {
  BeginField();
  char scratch[32];
  int32_t n = cells::NumberText::WriteInt64(value, scratch);
  // Only a delimiter or quote of '-' or a digit makes this need quotes.
  AppendField(std::string_view(scratch, static_cast<size_t>(n)));
}

void CsvRowWriter::Write(double value) {
  BeginField();
  AppendDouble(value);
}

void CsvRowWriter::Dispose() {
  // Only the first Dispose of each row ends it; repeat calls do nothing.
  if (disposed_) return;
  disposed_ = true;
  engine_.EndRow();
}

}  // namespace tabrix::core::writer::csv
