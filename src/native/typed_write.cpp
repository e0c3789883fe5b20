// The typed writes: a host's typed table, checked in full before any output
// exists, then written row by row through the format's writers.
#include "native/typed_write.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/writer/cell_style.h"
#include "core/writer/failure_cleanup.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/native_write_options_raw.h"

namespace tabrix::native {

using core::typed::kMaxColumnSpecs;
namespace TypedApi = core::typed::TypedApi;

using core::text::Decimal;
using core::writer::CellStyle;

namespace {

// Used when the write options name no sheet.
constexpr std::string_view kDefaultSheetName = "Sheet1";

// One column as the row loop reads it.
struct ColumnCursor {
  // Selects WriteCell's branch; for string columns, values holds the int32 offsets into data.
  int32_t type;
  const void* values;
  const uint8_t* validity;
  const uint8_t* data;
};

bool HasValue(const uint8_t* validity, int64_t row) noexcept {
  // Bits are LSB first: row 10 reads bit 2 of byte 1. A null validity pointer means every row has
  // a value.
  return validity == nullptr || ((validity[row >> 3] >> (row & 7)) & 1) != 0;
}

template <typename T>
const T& At(const void* values, int64_t row) noexcept {
  return static_cast<const T*>(values)[row];
}

// Each type writes an empty value of its own kind. The default branch is the timestamp, the only
// type CheckTable leaves after the others.
void WriteNull(core::writer::IRowWriter& row, int32_t type) {
  switch (type) {
    case XL_TYPE_STRING: row.WriteString(std::nullopt); break;
    case XL_TYPE_INT64: row.Write(std::optional<int64_t>{}); break;
    case XL_TYPE_FLOAT64: row.Write(std::optional<double>{}); break;
    case XL_TYPE_BOOL: row.WriteBoolean(std::optional<bool>{}); break;
    case XL_TYPE_DATE: row.WriteDateOnly(std::optional<core::DateOnly>{}); break;
    case XL_TYPE_TIME: row.WriteTimeSpan(std::optional<core::TimeSpan>{}); break;
    default: row.WriteDateTime(std::optional<core::DateTime>{}); break;
  }
}

// A date, time or timestamp no cell can hold, named by its place in the table.
template <typename Convert>
auto Converted(int32_t column, int64_t r, Convert&& convert) {
  // The out-of-range error is rethrown with its parameter name and value kept, and with the column
  // and row prefixed to the message.
  try {
    return convert();
  } catch (const core::ArgumentOutOfRangeException& e) {
    throw core::ArgumentOutOfRangeException(e.ParamName(), e.ActualValue(),
                                            "column " + Decimal(column) + ", row " + Decimal(r) + ": " + e.what());
  }
}

void WriteCell(core::writer::IRowWriter& row, const ColumnCursor& column, int32_t i, int64_t r) {
  // A missing value still writes a typed null cell, so the cells after it keep their column
  // positions.
  if (!HasValue(column.validity, r)) return WriteNull(row, column.type);
  switch (column.type) {
    case XL_TYPE_STRING: {
      const int32_t* offsets = static_cast<const int32_t*>(column.values);
      // Checked before writing: offsets[0] is 0, they never fall and the last is data_len.
      int32_t start = offsets[r];
      int32_t end = offsets[r + 1];
      // Row r's bytes are data[offsets[r], offsets[r+1]); offsets {0,3,3} give "abc" for row 0 and
      // an empty string for row 1.
      row.WriteUtf8(std::span<const uint8_t>(column.data + start, static_cast<size_t>(end - start)));
      break;
    }
    case XL_TYPE_INT64: row.Write(At<int64_t>(column.values, r)); break;
    case XL_TYPE_FLOAT64: row.Write(At<double>(column.values, r)); break;
    // Each bool is one byte, and any non-zero byte counts as true.
    case XL_TYPE_BOOL: row.WriteBoolean(At<uint8_t>(column.values, r) != 0); break;
    case XL_TYPE_DATE:
      // Dates are int32 day counts, while times and timestamps are int64 microsecond counts. Each
      // is converted through the writer handle, which throws when the value is out of range.
      row.WriteDateOnly(
          Converted(i, r, [&] { return NativeWriterHandle::DateFromDays(At<int32_t>(column.values, r), "the date"); }));
      break;
    case XL_TYPE_TIME:
      row.WriteTimeSpan(Converted(
          i, r, [&] { return NativeWriterHandle::TimeFromMicroseconds(At<int64_t>(column.values, r), "the time"); }));
      break;
    default:
      row.WriteDateTime(Converted(i, r, [&] {
        return NativeWriterHandle::TimestampFromMicroseconds(At<int64_t>(column.values, r), "the timestamp");
      }));
      break;
  }
}

bool CheckStringColumn(int32_t i, const xl_column& column, int64_t row_count, std::string& message) {
  // data_len is checked first, so a negative length, or a positive one with no bytes, fails before
  // any offset is read.
  if (column.data_len < 0 || (column.data_len > 0 && column.data == nullptr)) {
    message = "column " + Decimal(i) + " has data_len " + Decimal(column.data_len) + " but a NULL data pointer.";
    return false;
  }
  // With zero rows the offsets are never read, since CheckTable requires values only when there
  // are rows.
  if (row_count == 0) return true;
  const int32_t* offsets = static_cast<const int32_t*>(column.values);
  if (offsets[0] != 0) {
    message = "column " + Decimal(i) + ": the first string offset must be 0, got " + Decimal(offsets[0]) + ".";
    return false;
  }
  // The offsets array is read as row_count + 1 entries, and each must be at least its predecessor.
  for (int64_t k = 0; k < row_count; ++k) {
    if (offsets[k + 1] < offsets[k]) {
      message = "column " + Decimal(i) + ": string offset " + Decimal(k + 1) + " (" + Decimal(offsets[k + 1]) +
                ") is before offset " + Decimal(k) + " (" + Decimal(offsets[k]) + ").";
      return false;
    }
  }
  // Together with offsets[0] == 0 and the rising order, this keeps every slice WriteCell takes
  // inside data.
  if (offsets[row_count] != column.data_len) {
    message = "column " + Decimal(i) + ": the last string offset is " + Decimal(offsets[row_count]) +
              ", but data_len is " + Decimal(column.data_len) + ".";
    return false;
  }
  return true;
}

// The export's checks up to the table's; false with the status to return.
struct Prepared {
  std::vector<NativeColumnSpec> specs;
  NativeWriteOptionsRaw::Validated options;
};

int32_t Prepare(const char* export_name, int32_t format, const xl_column_spec* specs, const xl_table* table,
                const xl_write_options* options, Prepared& prepared) {
  // The specs are read with table->column_count, so the callers check BadColumnCount before
  // calling Prepare.
  if (!TypedApi::ReadSpecs(specs, table->column_count, prepared.specs)) return XL_E_ARGUMENT;
  if (!NativeWriteOptionsRaw::Validate(options, &prepared.options)) return XL_E_ARGUMENT;
  // The format must lie within the XLS-to-CSV range of format codes, so there is no default
  // format.
  if (format < XL_FORMAT_XLS || format > XL_FORMAT_CSV) {
    SetLastError(std::string(export_name) + " needs an explicit format (XLS/XLSX/XLSB/CSV); got format " +
                 Decimal(format) + ".");
    return XL_E_ARGUMENT;
  }
  std::string message;
  if (!TypedWrite::CheckTable(prepared.specs, *table, message)) {
    SetLastError(message);
    return XL_E_ARGUMENT;
  }
  // Clears the last error so a successful prepare leaves no stale message from a check that
  // passed.
  ClearLastError();
  return XL_OK;
}

bool BadColumnCount(const xl_table* table) {
  return table->column_count < 1 || table->column_count > kMaxColumnSpecs;
}

// The handle owns stream from here on; a failure abandons the workbook and
// closes the output, keeping the first error.
std::shared_ptr<NativeWriterHandle> WriteOver(std::shared_ptr<core::Stream> stream, int32_t format,
                                              const Prepared& prepared, const xl_table& table) {
  std::shared_ptr<NativeWriterHandle> handle;
  try {
    // If Create fails, no handle owns the stream yet, so FailureCleanup disposes it here.
    handle = NativeWriterHandle::Create(stream, format, prepared.options);
  } catch (...) {
    core::writer::FailureCleanup::Dispose(stream);
    throw;
  }
  try {
    TypedWrite::WriteSheet(*handle, prepared.options.sheet_name.value_or(std::string(kDefaultSheetName)),
                           prepared.specs, table);
  } catch (...) {
    // A failure while writing abandons the workbook through the handle, which now owns the stream.
    handle->Dispose();
    throw;
  }
  return handle;
}

// A name, or the header text an inferred schema's index-based entry carries.
bool HasHeaderText(const NativeColumnSpec& spec) noexcept { return !spec.Names.empty() || spec.HeaderText; }

}  // namespace

bool TypedWrite::CheckTable(const std::vector<NativeColumnSpec>& specs, const xl_table& table, std::string& message) {
  message.clear();
  const int64_t rows = table.row_count;
  if (rows < 0 || table.columns == nullptr) {
    message = "xl_write_typed needs a non-negative row_count and a non-NULL columns pointer; got " + Decimal(rows) +
              ".";
    return false;
  }
  // The first spec decides whether a header row is written, and every other spec must agree with
  // it. specs is never empty, because the column count is at least 1.
  const bool header = HasHeaderText(specs.front());
  for (int32_t i = 0; i < static_cast<int32_t>(specs.size()); ++i) {
    const NativeColumnSpec& spec = specs[static_cast<size_t>(i)];
    const xl_column& column = table.columns[i];
    if (HasHeaderText(spec) != header) {
      message = "every column spec must have a name, or none may \xE2\x80\x94 xl_write_typed cannot write a partial "
                "header row.";
      return false;
    }
    if (spec.Names.size() > 1) {
      message = "column " + Decimal(i) + " is a write spec and must have exactly one name; got " +
                Decimal(static_cast<int32_t>(spec.Names.size())) + ".";
      return false;
    }
    // The unsigned cast turns negative types into large values, so one comparison rejects types
    // both below 0 and above timestamp.
    if (static_cast<uint32_t>(column.type) > XL_TYPE_TIMESTAMP) {
      message = "column " + Decimal(i) + " has unknown type " + Decimal(column.type) + ".";
      return false;
    }
    if (column.type != spec.Type) {
      message = "column " + Decimal(i) + " has type " + Decimal(column.type) + " but its spec says " +
                Decimal(spec.Type) + ".";
      return false;
    }
    if (column.length != rows) {
      message = "column " + Decimal(i) + " has length " + Decimal(column.length) + ", but the table's row_count is " +
                Decimal(rows) + ".";
      return false;
    }
    if (rows > 0 && column.values == nullptr) {
      message = "column " + Decimal(i) + " has " + Decimal(rows) + " row(s) but a NULL values pointer.";
      return false;
    }
    if (column.type == XL_TYPE_STRING && !CheckStringColumn(i, column, rows, message)) return false;
  }
  return true;
}

void TypedWrite::WriteSheet(NativeWriterHandle& handle, std::string_view sheet_name,
                            const std::vector<NativeColumnSpec>& specs, const xl_table& table) {
  // Column styles are set before any row is written. The date style is a built-in id, while the
  // time and timestamp styles are each added to the workbook once and shared by all columns of
  // that type.
  core::writer::IWorkbookWriter& workbook = handle.Workbook();
  std::shared_ptr<core::writer::ISheetWriter> sheet = workbook.AddSheet(sheet_name);
  const int32_t count = static_cast<int32_t>(specs.size());
  std::vector<ColumnCursor> columns;
  columns.reserve(specs.size());
  int32_t time_style = -1;
  int32_t timestamp_style = -1;
  for (int32_t i = 0; i < count; ++i) {
    const xl_column& column = table.columns[i];
    columns.push_back({column.type, column.values, column.validity, column.data});
    switch (column.type) {
      case XL_TYPE_DATE: sheet->SetColumnStyle(i, CellStyle::kDateStyleId); break;
      case XL_TYPE_TIME:
        if (time_style < 0) time_style = workbook.AddStyle(CellStyle::TimeStyle());
        sheet->SetColumnStyle(i, time_style);
        break;
      case XL_TYPE_TIMESTAMP:
        if (timestamp_style < 0) timestamp_style = workbook.AddStyle(CellStyle::TimestampStyle());
        sheet->SetColumnStyle(i, timestamp_style);
        break;
      default: break;
    }
  }
  if (HasHeaderText(specs.front())) {
    std::shared_ptr<core::writer::IRowWriter> row = sheet->StartRow();
    for (const NativeColumnSpec& spec : specs)
      row->WriteString(spec.Names.empty() ? *spec.HeaderText : spec.Names.front());
    row->Dispose();
  }
  for (int64_t r = 0; r < table.row_count; ++r) {
    std::shared_ptr<core::writer::IRowWriter> row = sheet->StartRow();
    core::writer::IRowWriter& cells = *row;
    // Each row is disposed before the next StartRow, and rows are written in table order.
    for (int32_t i = 0; i < count; ++i) WriteCell(cells, columns[static_cast<size_t>(i)], i, r);
    cells.Dispose();
  }
  // The sheet is ended and disposed before the workbook is ended.
  sheet->End();
  sheet->Dispose();
  workbook.End();
}

}  // namespace tabrix::native

using namespace tabrix::native;

extern "C" {

XL_API int32_t xl_write_typed(const char* path, int32_t path_len, int32_t format, const xl_column_spec* specs,
                              const xl_table* table, const xl_write_options* options) {
  // These checks run before Guarded, so a null pointer or empty path returns -4 without touching
  // the last error.
  if (path == nullptr || path_len <= 0 || specs == nullptr || table == nullptr) return XL_E_ARGUMENT;
  if (BadColumnCount(table)) return XL_E_ARGUMENT;
  return Guarded([&]() -> int32_t {
    Prepared prepared;
    int32_t status = Prepare("xl_write_typed", format, specs, table, options, prepared);
    if (status != XL_OK) return status;
    // Destroyed last: a failure anywhere below removes what was written.
    std::unique_ptr<tabrix::core::PendingFile> file = tabrix::core::PendingFile::Create(
        tabrix::core::utf8::Sanitize(std::string_view(path, static_cast<size_t>(path_len))));
    // A throw from here on leaves the file uncommitted, and it is removed when file is destroyed.
    std::shared_ptr<NativeWriterHandle> handle = WriteOver(file->Output(), format, prepared, *table);
    // Closes the file: a failure there means it may be incomplete.
    handle->DisposeWriters();
    // Commit runs only after the writers have closed the file without error.
    file->Commit();
    return XL_OK;
  });
}

XL_API int32_t xl_write_typed_to_memory(int32_t format, const xl_column_spec* specs, const xl_table* table,
                                        const xl_write_options* options, xl_buffer* out_buffer) {
  if (specs == nullptr || table == nullptr || out_buffer == nullptr) return XL_E_ARGUMENT;
  if (BadColumnCount(table)) return XL_E_ARGUMENT;
  out_buffer->data = nullptr;
  out_buffer->len = 0;
  return Guarded([&]() -> int32_t {
    Prepared prepared;
    int32_t status = Prepare("xl_write_typed_to_memory", format, specs, table, options, prepared);
    if (status != XL_OK) return status;
    auto memory = std::make_shared<tabrix::core::MemoryStream>();
    std::shared_ptr<NativeWriterHandle> handle = WriteOver(memory, format, prepared, *table);
    // The bytes are copied into a malloc block that the host owns. Empty output leaves data null
    // with len 0.
    std::span<const uint8_t> bytes = memory->Bytes();
    uint8_t* data = nullptr;
    if (!bytes.empty()) {
      data = static_cast<uint8_t*>(std::malloc(bytes.size()));
      if (data == nullptr) {
        handle->Dispose();
        throw std::bad_alloc();
      }
      std::memcpy(data, bytes.data(), bytes.size());
    }
    const int64_t length = static_cast<int64_t>(bytes.size());
    // If closing the writers fails, the copy is freed and out_buffer keeps its null data and zero
    // length.
    try {
      handle->DisposeWriters();
    } catch (...) {
      std::free(data);
      throw;
    }
    out_buffer->data = data;
    out_buffer->len = length;
    return XL_OK;
  });
}

}  // extern "C"
