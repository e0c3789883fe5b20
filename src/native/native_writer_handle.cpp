/*
 * Implements writer handles with one class template, instantiated per format by Create. It wraps a
 * workbook writer together with its open sheet and row, and enforces the order start sheet, start
 * row, cells, end row, end sheet, finish by throwing InvalidOperationException. Every writing call
 * goes through Output, which raises the first IOException again on every later call and abandons
 * any pending file. The converters turn the C interface's days and microseconds since 1970-01-01
 * into DateOnly, TimeSpan and DateTime, and reject anything outside years 1 to 9999. FindWriter
 * keeps a per-thread cache of the last handle it found, and a global removal counter bumped by
 * NoteWriterRemoved makes that cache stale.
 */
#include "native/native_writer_handle.h"

#include <atomic>
#include <string>

#include "core/cells/excel_date_serial.h"
#include "core/platform/date_time.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/writer/csv/csv_workbook_writer.h"
#include "core/writer/xls/xls_row_writer.h"
#include "core/writer/xls/xls_sheet_writer.h"
#include "core/writer/xls/xls_workbook_writer.h"
#include "core/writer/xlsb/xlsb_row_writer.h"
#include "core/writer/xlsb/xlsb_sheet_writer.h"
#include "core/writer/xlsb/xlsb_workbook_writer.h"
#include "core/writer/xlsx/xlsx_row_writer.h"
#include "core/writer/xlsx/xlsx_sheet_writer.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"

namespace tabrix::native {

using core::DateOnly;
using core::DateTime;
using core::DateTimeKind;
using core::InvalidOperationException;
using core::TimeSpan;
using core::text::Decimal;

namespace {

constexpr int64_t kUnixEpochDayNumber = 719'162;
// Equals kUnixEpochDayNumber times 864,000,000,000 ticks per day: 719162 × 864000000000 =
// 621355968000000000.
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31T23:59:59.9999999
constexpr int64_t kTicksPerMicrosecond = 10;

constexpr const char* kSheetOpen = "A sheet is already open; call xl_end_sheet before starting another.";
constexpr const char* kRowBeforeSheet = "Cannot start a row before starting a sheet.";
constexpr const char* kRowOpen = "A row is already open; call xl_end_row before starting another.";
constexpr const char* kCellBeforeRow = "Cannot write a cell before starting a row.";
constexpr const char* kEndRowBeforeRow = "Cannot end a row before starting one.";
constexpr const char* kEndSheetBeforeSheet = "Cannot end a sheet before starting one.";
constexpr const char* kEndSheetWithRow = "Cannot end a sheet with an open row; call xl_end_row first.";
// Only a memory handle outlives the call that finishes its workbook.
constexpr const char* kFinishedSheet =
    "The workbook was finished by xl_write_handle_bytes; no more sheets can be added.";
constexpr const char* kFinished = "The workbook was finished by xl_write_handle_bytes; nothing more can be written.";

// The C values each cell kind takes: what fits the calendar's years 1-9999,
// and for times what fits a span of 100-ns ticks.
constexpr int64_t kMinDays = -kUnixEpochDayNumber;
constexpr int64_t kMaxDays = core::cells::ExcelDateSerial::kMaxDayNumber - kUnixEpochDayNumber;
// Capped so that multiplying by 10 cannot overflow: 922337203685477580 × 10 still fits in int64_t.
constexpr int64_t kMaxTimeMicroseconds = INT64_MAX / kTicksPerMicrosecond;
// -62135596800000000 microseconds maps back to tick 0, which is 0001-01-01T00:00.
constexpr int64_t kMinTimestampMicroseconds = -kUnixEpochTicks / kTicksPerMicrosecond;
// The division truncates: (kMaxTicks - kUnixEpochTicks) / 10 = 253402300799999999, and times 10
// plus the epoch gives a tick 9 below kMaxTicks, so it stays in range.
constexpr int64_t kMaxTimestampMicroseconds = (kMaxTicks - kUnixEpochTicks) / kTicksPerMicrosecond;

[[noreturn]] void ThrowOutOfRange(std::string_view param, std::string_view what, int64_t value, int64_t low,
                                  int64_t high, std::string_view meaning) {
  // For instance, what = "xl_write_time's microseconds" with an empty meaning gives "... must lie
  // in -922337203685477580..922337203685477580; got v.".
  std::string message = std::string(what) + " must lie in " + Decimal(low) + ".." + Decimal(high);
  if (!meaning.empty()) message += " (" + std::string(meaning) + ")";
  message += "; got " + Decimal(value) + ".";
  throw core::ArgumentOutOfRangeException(std::string(param), Decimal(value), std::move(message));
}

// Counts writer removals in the whole process; any removal makes every thread's cached lookup
// stale.
std::atomic<uint64_t> g_writer_removals{0};

// A thread's last successful lookup; it is reused only while removals still equals the global
// counter.
struct WriterCache {
  int64_t id = 0;
  uint64_t removals = 0;
  std::shared_ptr<NativeWriterHandle> handle;
};

template <typename TWorkbook, typename TSheet, typename TRow>
class WriterHandleOf final : public NativeWriterHandle {
 public:
  explicit WriterHandleOf(std::shared_ptr<TWorkbook> workbook) : workbook_(std::move(workbook)) {}

  void StartSheet(std::string_view name) override {
    Output(
        [&] {
          // A second StartSheet without EndSheet fails and leaves the open sheet in place. A
          // finished workbook reports the sheet-specific message passed below.
          if (sheet_) throw InvalidOperationException(kSheetOpen);
          sheet_ = std::static_pointer_cast<TSheet>(workbook_->AddSheet(name));
        },
        kFinishedSheet);
  }

  void StartRow() override {
    Output([&] {
      if (!sheet_) throw InvalidOperationException(kRowBeforeSheet);
      if (row_) throw InvalidOperationException(kRowOpen);
      // row_ is set only if StartRow returns, so a failure leaves no row open.
      row_ = std::static_pointer_cast<TRow>(sheet_->StartRow());
    });
  }

  void WriteString(std::optional<std::string_view> value) override {
    Output([&] { Row().WriteString(value); });
  }
  void WriteInt64(int64_t value) override {
    Output([&] { Row().Write(value); });
  }
  void WriteFloat64(double value) override {
    Output([&] { Row().Write(value); });
  }
  void WriteBool(bool value) override {
    Output([&] { Row().WriteBoolean(value); });
  }

  void WriteDate(int32_t days) override {
    Output([&] {
      TRow& row = Row();
      // An out-of-range error here is not an IOException, so Output does not latch it and the
      // handle stays usable.
      row.WriteDateOnly(DateFromDays(days, "xl_write_date's days"));
    });
  }

  void WriteTime(int64_t microseconds) override {
    Output([&] {
      TRow& row = Row();
      TimeSpan value = TimeFromMicroseconds(microseconds, "xl_write_time's microseconds");
      // The time style is registered with the workbook on the first time cell and reused by later
      // ones.
      row.WriteTimeSpanStyled(value, StyleId(time_style_, core::writer::CellStyle::TimeStyle()));
    });
  }

  void WriteTimestamp(int64_t microseconds) override {
    Output([&] {
      TRow& row = Row();
      DateTime value = TimestampFromMicroseconds(microseconds, "xl_write_timestamp's microseconds");
      row.WriteDateTimeStyled(value, StyleId(timestamp_style_, core::writer::CellStyle::TimestampStyle()));
    });
  }

  void WriteNull(int32_t column_type) override {
    Output([&] {
      TRow& row = Row();
      switch (column_type) {
        // Codes 0 to 5 choose string, int64, float64, bool, date and time; any other value,
        // negatives included, writes a null timestamp.
        case 0: row.WriteString(std::nullopt); break;
        case 1: row.Write(std::optional<int64_t>{}); break;
        case 2: row.Write(std::optional<double>{}); break;
        case 3: row.WriteBoolean(std::optional<bool>{}); break;
        case 4: row.WriteDateOnly(std::optional<DateOnly>{}); break;
        case 5: row.WriteTimeSpan(std::optional<TimeSpan>{}); break;
        default: row.WriteDateTime(std::optional<DateTime>{}); break;
      }
    });
  }

  void EndRow() override {
    Output([&] {
      if (!row_) throw InvalidOperationException(kEndRowBeforeRow);
      // If Dispose throws, row_ stays set and the row still counts as open.
      row_->Dispose();
      row_.reset();
    });
  }

  void EndSheet() override {
    Output([&] {
      if (!sheet_) throw InvalidOperationException(kEndSheetBeforeSheet);
      if (row_) throw InvalidOperationException(kEndSheetWithRow);
      // The sheet is ended before it is disposed.
      sheet_->End();
      sheet_->Dispose();
      sheet_.reset();
    });
  }

  void Finish() override {
    // A repeated Finish raises the first Finish failure again, or returns quietly if the first
    // call succeeded.
    if (finished_) {
      if (finish_failure_) std::rethrow_exception(finish_failure_);
      return;
    }
    // Marked before the steps run, so a Finish that fails partway still blocks further writing.
    finished_ = true;
    try {
      // The workbook cannot be completed after its output failed.
      if (output_failure_) std::rethrow_exception(output_failure_);
      // An open row and then an open sheet are closed here, so a host may finish without ending
      // them.
      if (row_) {
        row_->Dispose();
        row_.reset();
      }
      if (sheet_) {
        sheet_->End();
        sheet_->Dispose();
        sheet_.reset();
      }
      workbook_->End();
    } catch (...) {
      finish_failure_ = std::current_exception();
      throw;
    }
  }

  core::writer::IWorkbookWriter& Workbook() override { return *workbook_; }

  // Disposes the row, then the sheet, then the workbook; each is tried even after an earlier one
  // throws. workbook_ is not reset, so Workbook() still has an object to return.
  void DisposeWriters() override {
    std::exception_ptr failure;
    auto dispose = [&failure](auto& writer) {
      if (!writer) return;
      try {
        writer->Dispose();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    };
    dispose(row_);
    dispose(sheet_);
    dispose(workbook_);
    row_.reset();
    sheet_.reset();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  TRow& Row() {
    if (!row_) throw InvalidOperationException(kCellBeforeRow);
    return *row_;
  }

  // The writers fault themselves when their output fails, and every later
  // call would only report them disposed: the first output failure is kept
  // and raised again by every later call instead.
  template <typename Operation>
  void Output(Operation&& operation, const char* once_finished = kFinished) {
    // The output failure is checked before finished_, so a failed handle reports its I/O error
    // instead of the finished message.
    if (output_failure_) [[unlikely]] std::rethrow_exception(output_failure_);
    if (finished_) [[unlikely]] throw InvalidOperationException(once_finished);
    try {
      operation();
    } catch (const core::IOException&) {
      output_failure_ = std::current_exception();
      // Nothing written after this can complete the file.
      if (File) File->Abandon();
      throw;
    }
  }

  // Registered on first use, once per workbook.
  int32_t StyleId(int32_t& id, const core::writer::CellStyle& style) {
    // A negative id marks a style that has not been registered yet; the field is updated in place.
    if (id < 0) id = workbook_->AddStyle(style);
    return id;
  }

  std::shared_ptr<TWorkbook> workbook_;
  std::shared_ptr<TSheet> sheet_;
  std::shared_ptr<TRow> row_;
  std::exception_ptr finish_failure_;
  std::exception_ptr output_failure_;
  // -1 means the timestamp style has not been registered yet; time_style_ below uses the same
  // rule.
  int32_t timestamp_style_ = -1;
  int32_t time_style_ = -1;
  bool finished_ = false;
};

}  // namespace

DateOnly NativeWriterHandle::DateFromDays(int32_t days, std::string_view what) {
  if (days < kMinDays || days > kMaxDays) {
    ThrowOutOfRange("days", what, days, kMinDays, kMaxDays, "0001-01-01..9999-12-31");
  }
  // days 0 gives day number 719162 (1970-01-01), and days -719162 gives 0 (0001-01-01).
  return DateOnly{static_cast<int32_t>(kUnixEpochDayNumber + days)};
}

TimeSpan NativeWriterHandle::TimeFromMicroseconds(int64_t microseconds, std::string_view what) {
  if (microseconds < -kMaxTimeMicroseconds || microseconds > kMaxTimeMicroseconds) {
    ThrowOutOfRange("microseconds", what, microseconds, -kMaxTimeMicroseconds, kMaxTimeMicroseconds, "");
  }
  // 1,500,000 microseconds gives 15,000,000 ticks, which is 1.5 seconds.
  return TimeSpan{microseconds * kTicksPerMicrosecond};
}

DateTime NativeWriterHandle::TimestampFromMicroseconds(int64_t microseconds, std::string_view what) {
  if (microseconds < kMinTimestampMicroseconds || microseconds > kMaxTimestampMicroseconds) {
    ThrowOutOfRange("microseconds", what, microseconds, kMinTimestampMicroseconds, kMaxTimestampMicroseconds,
                    "0001-01-01..9999-12-31");
  }
  // 0 microseconds gives kUnixEpochTicks as a UTC DateTime.
  return DateTime{kUnixEpochTicks + microseconds * kTicksPerMicrosecond, DateTimeKind::Utc};
}

// Swallows every failure from DisposeWriters to keep the noexcept override.
void NativeWriterHandle::Dispose() noexcept {
  try {
    DisposeWriters();
  } catch (...) {
  }
}

// CSV takes only the delimiter and quote. XLSX and XLSB take Date1904 and UseSharedStrings, with
// Fastest compression and no prefetch. XLS takes only Date1904.
std::shared_ptr<NativeWriterHandle> NativeWriterHandle::Create(std::shared_ptr<core::Stream> stream, int32_t format,
                                                               const NativeWriteOptionsRaw::Validated& options) {
  namespace csv = core::writer::csv;
  switch (format) {
    case XL_FORMAT_CSV: {
      csv::CsvWriterOptions csv_options = NativeWriteOptionsRaw::ToCsvWriterOptions(options);
      auto engine = csv::CsvWriter::Create(std::move(stream), false, &csv_options);
      return std::make_shared<WriterHandleOf<csv::CsvWorkbookWriter, csv::CsvSheetWriter, csv::CsvRowWriter>>(
          std::make_shared<csv::CsvWorkbookWriter>(std::move(engine)));
    }
    case XL_FORMAT_XLSX: {
      namespace xlsx = core::writer::xlsx;
      xlsx::XlsxWriterOptions xlsx_options;
      xlsx_options.Compression = core::writer::zip::CompressionLevel::Fastest;
      xlsx_options.Date1904 = options.Date1904();
      xlsx_options.UseSharedStrings = options.UseSharedStrings();
      xlsx_options.PrefetchWrite = false;
      return std::make_shared<WriterHandleOf<xlsx::XlsxWorkbookWriter, xlsx::XlsxSheetWriter, xlsx::XlsxRowWriter>>(
          std::make_shared<xlsx::XlsxWorkbookWriter>(std::move(stream), false, xlsx_options));
    }
    case XL_FORMAT_XLS: {
      namespace xls = core::writer::xls;
      return std::make_shared<WriterHandleOf<xls::XlsWorkbookWriter, xls::XlsSheetWriter, xls::XlsRowWriter>>(
          std::make_shared<xls::XlsWorkbookWriter>(std::move(stream), xls::XlsWriterOptions{options.Date1904()},
                                                   false));
    }
    case XL_FORMAT_XLSB: {
      namespace xlsb = core::writer::xlsb;
      xlsb::XlsbWriterOptions xlsb_options;
      xlsb_options.Compression = core::writer::zip::CompressionLevel::Fastest;
      xlsb_options.Date1904 = options.Date1904();
      xlsb_options.UseSharedStrings = options.UseSharedStrings();
      xlsb_options.PrefetchWrite = false;
      return std::make_shared<WriterHandleOf<xlsb::XlsbWorkbookWriter, xlsb::XlsbSheetWriter, xlsb::XlsbRowWriter>>(
          std::make_shared<xlsb::XlsbWorkbookWriter>(std::move(stream), false, xlsb_options));
    }
    default:
      throw core::ArgumentOutOfRangeException("format", Decimal(format), "Unsupported write format.");
  }
}

namespace {
WriterCache& Cache() {
  // One cache per thread. It holds a shared_ptr, so a cached handle stays alive until that thread
  // looks up again or clears the cache.
  thread_local WriterCache cache;
  return cache;
}
}  // namespace

NativeWriterHandle* FindWriter(int64_t id) {
  WriterCache& cache = Cache();
  // The acquire load pairs with the acq_rel increment in NoteWriterRemoved.
  uint64_t removals = g_writer_removals.load(std::memory_order_acquire);
  // Id 0 never hits the cache, because a cleared cache stores id 0.
  if (id != 0 && cache.id == id && cache.removals == removals) return cache.handle.get();
  std::shared_ptr<NativeWriterHandle> found = NativeHandle::Get<NativeWriterHandle>(id);
  // A miss leaves the previous cache entry untouched.
  if (!found) return nullptr;
  cache.id = id;
  cache.removals = removals;
  cache.handle = std::move(found);
  return cache.handle.get();
}

void NoteWriterRemoved() noexcept {
  // Bumping the counter makes every other thread's cached entry stale at its next lookup.
  g_writer_removals.fetch_add(1, std::memory_order_acq_rel);
  // The closing thread lets go at once; others do at their next lookup.
  WriterCache& cache = Cache();
  cache.id = 0;
  cache.handle.reset();
}

}  // namespace tabrix::native
