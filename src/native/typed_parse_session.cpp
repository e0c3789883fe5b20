/*
 * Wraps the core's batch reader behind a handle and adds a closed state and a failed state. Open
 * checks the row limit and the specs, finds the sheet, and opens the batch reader; Next then hands
 * out one batch per call until it returns -1. The first failure in Next releases the batch reader
 * and is remembered, so each later Next repeats it with the same message. Dispose marks the
 * session closed, after which Next returns -3.
 */
#include "native/typed_parse_session.h"

#include "core/platform/text.h"
#include "core/typed/string_budget.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/reading_api.h"

namespace tabrix::native {

namespace TypedApi = core::typed::TypedApi;
using core::typed::TypedBatchReader;

namespace {

// The message the frame stores for the exception in flight.
std::string CurrentFailureMessage() {
  // Must run inside a catch handler. The failure frame stores the message as the last error, and
  // it is then read back as bytes.
  StoreCurrentFailure();
  int32_t length = 0;
  const uint8_t* bytes = LastErrorBytes(&length);
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

}  // namespace

int32_t TypedParseSession::Open(const std::shared_ptr<NativeHandle>& workbook, int32_t sheet,
                                std::vector<NativeColumnSpec> specs, int32_t header_row, int64_t max_rows,
                                std::shared_ptr<TypedParseSession>* reader) {
  // Reset first, so every failure path leaves *reader empty.
  reader->reset();
  if (!workbook) return XL_E_HANDLE;
  if (max_rows < 0) {
    SetLastError("max_rows must be 0 (unbounded) or positive; got " + core::text::Decimal(max_rows) + ".");
    return XL_E_ARGUMENT;
  }
  std::string message;
  // The specs are checked against header_row before any sheet is opened, so bad specs never cost a
  // read.
  if (!TypedApi::ValidateSpecs(specs, header_row, message)) {
    SetLastError(message);
    return XL_E_ARGUMENT;
  }
  ClearLastError();
  std::shared_ptr<core::reader::IExcelSheet> excel_sheet;
  int32_t status = ReadingApi::GetSheet(workbook, sheet, &excel_sheet);
  if (status != XL_OK) return status;
  try {
    std::unique_ptr<TypedBatchReader> batches = TypedBatchReader::Open(
        *excel_sheet, workbook->Workbook->IsDate1904(), std::move(specs), header_row, max_rows,
        core::typed::StringBudget::For(*workbook->Workbook), message);
    // A null batch reader with a message is an argument problem, reported as -4 rather than as a
    // read failure.
    if (!batches) {
      SetLastError(message);
      return XL_E_ARGUMENT;
    }
    std::shared_ptr<TypedParseSession> session(new TypedParseSession());
    session->batches_ = std::move(batches);
    *reader = std::move(session);
    return XL_OK;
  } catch (...) {
    StoreCurrentFailure();
    return XL_E_FAILED;
  }
}

int32_t TypedParseSession::Next(xl_table* table) {
  *table = xl_table{};
  // disposed_ is checked before faulted_, so a closed reader reports -3 even if it failed earlier.
  if (disposed_) {
    SetLastError("this typed reader has been closed.");
    return XL_E_HANDLE;
  }
  if (faulted_) {
    SetLastError(fault_message_);
    return XL_E_FAILED;
  }
  ClearLastError();
  try {
    std::string message;
    const int32_t status = batches_->Next(table, message);
    // Any status other than -5, including -1 at the end, passes straight through; a -5 from the
    // core puts the session into the failed state.
    return status == XL_E_FAILED ? Fault(std::move(message)) : status;
  } catch (...) {
    return Fault(CurrentFailureMessage());
  }
}

int32_t TypedParseSession::Fault(std::string message) {
  faulted_ = true;
  fault_message_ = std::move(message);
  // The batch reader is released at the first failure. Later Next calls never reach it, because
  // faulted_ is checked first.
  batches_->Dispose();
  SetLastError(fault_message_);
  return XL_E_FAILED;
}

void TypedParseSession::Dispose() noexcept {
  // Dispose can be called again; calls after the first do nothing.
  if (disposed_) return;
  disposed_ = true;
  batches_->Dispose();
}

}  // namespace tabrix::native
