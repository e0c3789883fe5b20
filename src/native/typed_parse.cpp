// The typed exports: the whole-sheet parse and the batch reader.
#include <memory>
#include <string>
#include <vector>

#include "core/platform/text.h"
#include "core/platform/threads.h"
#include "core/typed/typed_api.h"
#include "core/typed/typed_columns.h"
#include "core/typed/typed_csv_parse.h"
#include "core/typed/typed_pipeline_parse.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/native_handle.h"
#include "native/typed_parse_session.h"

namespace tabrix::native {

using core::typed::BuilderSet;
using core::typed::kMaxColumnSpecs;
namespace TypedApi = core::typed::TypedApi;
namespace TypedColumns = core::typed::TypedColumns;
namespace TypedCsvParse = core::typed::TypedCsvParse;
namespace TypedPipelineParse = core::typed::TypedPipelineParse;

namespace {

// A core parse's status with its message as the last error; a failure it
// throws becomes -5 with the table freed.
template <typename ParseBody>
int32_t Reported(xl_table* table, ParseBody&& parse) {
  // The core parse fills message through its reference parameter. A non-empty message is stored as
  // the last error whatever status comes back, so a non-zero status carries its explanation.
  std::string message;
  try {
    const int32_t status = parse(message);
    if (!message.empty()) SetLastError(message);
    return status;
  } catch (...) {
    // The parse may have filled part of the table before throwing. Parse zeroed the table first,
    // so FreeTable releases only what was actually built.
    TypedApi::FreeTable(table);
    StoreCurrentFailure();
    return XL_E_FAILED;
  }
}

// The host's spec array checked and copied; false for -4 without a message.
bool CopySpecs(const xl_column_spec* specs, int32_t spec_count, std::vector<NativeColumnSpec>& copies) {
  // Null, 0 or more than kMaxColumnSpecs is rejected before ReadSpecs reads spec_count entries
  // from the host's array.
  if (specs == nullptr || spec_count < 1 || spec_count > kMaxColumnSpecs) return false;
  return TypedApi::ReadSpecs(specs, spec_count, copies);
}

// The whole sheet as one table: large XLSX and XLSB sheets on the sheet
// pipeline and large UTF-8 CSV input in partitions when the degree allows,
// everything else on the calling thread.
int32_t Parse(const std::shared_ptr<NativeHandle>& workbook, int32_t sheet, std::vector<NativeColumnSpec> specs,
              int32_t header_row, int32_t degree_of_parallelism, xl_table* table) {
  *table = xl_table{};
  // The table is already zeroed at this point, so this and every later early return hand back an
  // empty table.
  if (!workbook) return XL_E_HANDLE;
  if (degree_of_parallelism < 0) {
    SetLastError("degree_of_parallelism must be 0 (processor count) or positive; got " +
                 core::text::Decimal(degree_of_parallelism) + ".");
    return XL_E_ARGUMENT;
  }
  // 0 resolves to the processor count, for example 8 on an eight-core machine. Any positive value
  // is used exactly as given.
  const int32_t degree = degree_of_parallelism == 0 ? core::ProcessorCount() : degree_of_parallelism;
  if (workbook->Workbook) {
    const core::reader::IExcelWorkbook& book = *workbook->Workbook;
    // TryCreate returns null when the sheet does not qualify. The CSV check runs next, and the
    // sequential session below is the fallback for everything else.
    if (std::unique_ptr<core::parser::SheetPipelineSource> source = TypedPipelineParse::TryCreate(book, sheet, degree))
      return Reported(table, [&](std::string& message) {
        return TypedPipelineParse::Parse(book, sheet, *source, specs, header_row, degree, table, message);
      });
    if (TypedCsvParse::Handles(book, sheet, degree))
      return Reported(table, [&](std::string& message) {
        return TypedCsvParse::Parse(book, specs, header_row, degree, table, message);
      });
  }
  std::shared_ptr<TypedParseSession> session;
  // max_rows 0 is the unbounded setting, and this path makes only one Next call.
  int32_t status = TypedParseSession::Open(workbook, sheet, std::move(specs), header_row, 0, &session);
  if (status != XL_OK) return status;
  try {
    status = session->Next(table);
    // XL_END means the sheet had no data rows. Instead of passing -1 on to the host, a zero-row
    // table with one empty column per spec is built and returned as success.
    if (status == XL_END) {
      // No data rows: still one column per spec, each of length 0.
      BuilderSet empty = TypedColumns::CreateBuilders(std::span<const NativeColumnSpec>(session->Specs()));
      BuilderSet* sets[] = {&empty};
      *table = TypedColumns::BuildTable(sets, 1);
      status = XL_OK;
    }
  } catch (...) {
    TypedApi::FreeTable(table);
    StoreCurrentFailure();
    status = XL_E_FAILED;
  }
  // Runs on every path after Open succeeded, including the failure path, so the batch reader is
  // always released.
  session->Dispose();
  return status;
}

}  // namespace

}  // namespace tabrix::native

using namespace tabrix::native;

extern "C" {

XL_API int32_t xl_parse_typed(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                              int32_t header_row, int32_t degree_of_parallelism, xl_table* out_table) {
  ClearLastError();
  if (out_table == nullptr) return XL_E_ARGUMENT;
  *out_table = xl_table{};
  return Guarded([&] {
    std::vector<NativeColumnSpec> copies;
    if (!CopySpecs(specs, spec_count, copies)) return XL_E_ARGUMENT;
    xl_table table{};
    int32_t status = Parse(NativeHandle::Get<NativeHandle>(workbook), sheet, std::move(copies), header_row,
                           degree_of_parallelism, &table);
    *out_table = table;
    return status;
  });
}

XL_API int32_t xl_typed_reader_open(int64_t workbook, int32_t sheet, const xl_column_spec* specs,
                                    int32_t spec_count, int32_t header_row, int64_t max_rows,
                                    int64_t* out_reader) {
  ClearLastError();
  if (out_reader == nullptr) return XL_E_ARGUMENT;
  *out_reader = 0;
  return Guarded([&] {
    std::vector<NativeColumnSpec> copies;
    if (!CopySpecs(specs, spec_count, copies)) return XL_E_ARGUMENT;
    std::shared_ptr<TypedParseSession> reader;
    int32_t status = TypedParseSession::Open(NativeHandle::Get<NativeHandle>(workbook), sheet, std::move(copies),
                                             header_row, max_rows, &reader);
    if (status != XL_OK) return status;
    // If Register throws, the session is disposed so its batch reader does not stay open with no
    // handle to close it.
    try {
      *out_reader = NativeHandle::Register(reader);
    } catch (...) {
      reader->Dispose();
      throw;
    }
    return XL_OK;
  });
}

XL_API int32_t xl_typed_reader_next(int64_t reader, xl_table* out_table) {
  ClearLastError();
  if (out_table == nullptr) return XL_E_ARGUMENT;
  *out_table = xl_table{};
  return Guarded([&] {
    // A null result covers both ids that were never issued and ids that belong to another kind of
    // handle object.
    std::shared_ptr<TypedParseSession> session = NativeHandle::Get<TypedParseSession>(reader);
    if (!session) {
      SetLastError("the typed reader id is not a live reader.");
      return XL_E_HANDLE;
    }
    xl_table table{};
    int32_t status = session->Next(&table);
    *out_table = table;
    return status;
  });
}

XL_API void xl_free_table(xl_table* table) { TypedApi::FreeTable(table); }

// This export returns no status, so a failure is kept as the last error instead of leaving the C
// boundary. An unknown or already-closed id makes TryRemove return false, and nothing happens.
XL_API void xl_typed_reader_close(int64_t reader) {
  try {
    std::shared_ptr<TypedParseSession> session;
    if (NativeHandle::TryRemove<TypedParseSession>(reader, &session)) session->Dispose();
  } catch (...) {
    StoreCurrentFailure();
  }
}

}  // extern "C"
