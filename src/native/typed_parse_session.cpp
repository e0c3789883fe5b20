#include "native/typed_parse_session.h"

#include "core/platform/text.h"
#include "core/reader/cell_model/row.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/reading_api.h"
#include "native/typed_columns.h"

namespace tabrix::native {

namespace {

// The message the frame stores for the exception in flight.
std::string CurrentFailureMessage() {
  StoreCurrentFailure();
  int32_t length = 0;
  const uint8_t* bytes = LastErrorBytes(&length);
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// Disposes the builders whatever happens; a built table holds none of their blocks.
struct BuilderSetOwner {
  BuilderSet Set;
  ~BuilderSetOwner() { TypedColumns::DisposeBuilders(Set); }
};

}  // namespace

int32_t TypedParseSession::Open(const std::shared_ptr<NativeHandle>& workbook, int32_t sheet,
                                std::vector<NativeColumnSpec> specs, int32_t header_row, int64_t max_rows,
                                std::shared_ptr<TypedParseSession>* reader) {
  reader->reset();
  if (!workbook) return XL_E_HANDLE;
  if (max_rows < 0) {
    SetLastError("max_rows must be 0 (unbounded) or positive; got " + core::text::Decimal(max_rows) + ".");
    return XL_E_ARGUMENT;
  }
  std::string message;
  if (!TypedApi::ValidateSpecs(specs, header_row, message)) {
    SetLastError(message);
    return XL_E_ARGUMENT;
  }
  ClearLastError();
  std::shared_ptr<core::reader::IExcelSheet> excel_sheet;
  int32_t status = ReadingApi::GetSheet(workbook, sheet, &excel_sheet);
  if (status != XL_OK) return status;
  std::unique_ptr<core::reader::IExcelRowEnumerator> rows;
  try {
    rows = excel_sheet->OpenRows();
    std::vector<int32_t> column_map;
    if (!TypedApi::ResolveColumns(*rows, specs, header_row, column_map, message)) {
      rows->Dispose();
      SetLastError(message);
      return XL_E_ARGUMENT;
    }
    std::shared_ptr<TypedParseSession> session(new TypedParseSession());
    session->date1904_ = workbook->Workbook->IsDate1904();
    session->specs_ = std::move(specs);
    session->column_map_ = std::move(column_map);
    session->max_rows_ = max_rows;
    session->rows_ = std::move(rows);
    *reader = std::move(session);
    return XL_OK;
  } catch (...) {
    if (rows) rows->Dispose();
    StoreCurrentFailure();
    return XL_E_FAILED;
  }
}

int32_t TypedParseSession::Next(xl_table* table) {
  *table = xl_table{};
  if (disposed_) {
    SetLastError("this typed reader has been closed.");
    return XL_E_HANDLE;
  }
  if (faulted_) {
    SetLastError(fault_message_);
    return XL_E_FAILED;
  }
  if (!rows_) return XL_END;
  ClearLastError();
  try {
    BuilderSetOwner builders{TypedColumns::CreateBuilders(std::span<const NativeColumnSpec>(specs_))};
    int64_t n = 0;
    // The limit is tested before advancing: a batch never reads a row it
    // will not deliver.
    while (max_rows_ == 0 || n < max_rows_) {
      if (!rows_->MoveNext()) break;
      int32_t failed = -1;
      if (!TypedColumns::AppendRow(builders.Set, rows_->CurrentRow(), column_map_, date1904_, failed))
        return Fault(TypedApi::ConversionFailureMessage(specs_, failed));
      ++n;
    }
    if (n == 0) return XL_END;
    BuilderSet* sets[] = {&builders.Set};
    *table = TypedColumns::BuildTable(sets, 1);
    return XL_OK;
  } catch (...) {
    return Fault(CurrentFailureMessage());
  }
}

int32_t TypedParseSession::Fault(std::string message) {
  faulted_ = true;
  fault_message_ = std::move(message);
  if (rows_) {
    rows_->Dispose();
    rows_.reset();
  }
  SetLastError(fault_message_);
  return XL_E_FAILED;
}

void TypedParseSession::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  if (rows_) {
    rows_->Dispose();
    rows_.reset();
  }
}

}  // namespace tabrix::native
