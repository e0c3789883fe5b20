// xl_infer_schema and xl_free_schema: the inferred schema handed to the host
// as column specs on the C heap.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/reader/schema/schema_inference.h"
#include "core/typed/inferred_columns.h"
#include "native/export_guard.h"
#include "native/last_error.h"
#include "native/native_handle.h"
#include "native/reading_api.h"
#include "tabrix.h"

namespace tabrix::native {

namespace {

using core::reader::schema::ExcelColumnSchema;

// Only the text-parse flag is known; InferSchema rejects a call with any other bit set as an
// argument error.
constexpr int32_t kKnownFlags = XL_INFER_PARSE_TEXT;

// Each low nibble is inserted at the front, so digits come out most significant first: 0x1A0 takes
// three passes and gives "1A0". The do-while makes zero produce "0" rather than an empty string.
std::string UpperHex(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

template <typename T>
T* Allocate(size_t count) {
  // calloc zeroes the block, so pointers that are never set stay null for FreeSchema. A count of 0
  // still gets one element, so an empty name becomes a valid empty NUL-terminated string.
  void* block = std::calloc(count == 0 ? 1 : count, sizeof(T));
  // Throwing here, rather than returning null, sends every allocation failure through the
  // catch-and-free paths in Export.
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<T*>(block);
}

// Frees only non-null blocks and then zeroes the schema, so freeing a zeroed schema, or freeing
// the same schema twice, does nothing.
void FreeSchema(xl_schema* schema) noexcept {
  if (schema == nullptr) return;
  if (schema->columns != nullptr) {
    for (int32_t i = 0; i < schema->count; ++i) {
      xl_column_spec& entry = schema->columns[i];
      // Index-based entries carry their header text too (name_count 0).
      if (entry.names == nullptr) continue;
      // Entries with name_count 0 were registered with InferredSpecs when they were built, so they
      // are forgotten before their blocks are released.
      if (entry.name_count == 0) core::typed::InferredSpecs::Forget(entry.names);
      // names[0] is the one text block Export allocated for this entry; name_lens holds its single
      // length.
      std::free(const_cast<char*>(entry.names[0]));
      std::free(static_cast<void*>(entry.names));
      std::free(const_cast<int32_t*>(entry.name_lens));
    }
    std::free(schema->columns);
  }
  std::memset(schema, 0, sizeof(*schema));
}

// Fills schema; on a failure everything built so far is freed again. A
// column whose header text would not find it alone is index-based and
// carries the text (empty for a blank header cell) with name_count 0.
void Export(const std::vector<ExcelColumnSchema>& columns, bool header, xl_schema* schema) {
  // An empty result leaves *schema untouched; InferSchema has already zeroed it, so the host sees
  // count 0 and null columns.
  if (columns.empty()) return;
  // by_name[i] is false when column i's header text would not find that column on its own; such
  // entries get name_count 0 and a registration.
  const std::vector<bool> by_name = core::typed::InferredSpecs::FindableByName(columns);
  // Built in a local copy, so the caller's schema is written only after every column has
  // succeeded.
  xl_schema built{};
  try {
    // Columns are bounded by the readers' 16,384, so the count fits int32.
    built.columns = Allocate<xl_column_spec>(columns.size());
    built.count = static_cast<int32_t>(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      const ExcelColumnSchema& column = columns[i];
      xl_column_spec& entry = built.columns[i];
      entry.index = column.Index;
      entry.type = static_cast<int32_t>(column.Type);
      entry.nullable = column.IsNullable ? 1 : 0;
      // Without a header row, a column with no name gets no names block at all; with a header row,
      // a blank cell still gets an empty text block.
      if (!column.Name && !header) continue;
      const std::string name = column.Name.value_or(std::string());
      if (name.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
      char* bytes = Allocate<char>(name.size());
      if (!name.empty()) std::memcpy(bytes, name.data(), name.size());
      const char** names = nullptr;
      int32_t* lens = nullptr;
      // bytes, names and lens are not yet reachable from entry, so FreeSchema would miss them;
      // this inner catch frees them before rethrowing.
      try {
        names = Allocate<const char*>(1);
        lens = Allocate<int32_t>(1);
        if (!by_name[i]) core::typed::InferredSpecs::Register(names, lens);
      } catch (...) {
        std::free(bytes);
        std::free(static_cast<void*>(names));
        std::free(lens);
        throw;
      }
      names[0] = bytes;
      lens[0] = static_cast<int32_t>(name.size());
      entry.names = names;
      entry.name_lens = lens;
      entry.name_count = by_name[i] ? 1 : 0;
    }
  } catch (...) {
    // Entries the loop never reached are still zero from calloc, so FreeSchema skips them and
    // frees only what was built.
    FreeSchema(&built);
    throw;
  }
  *schema = built;
}

int32_t InferSchema(int64_t workbook, int32_t sheet, int32_t header_row, int32_t sample_size, int32_t flags,
                    xl_schema* out_schema) {
  ClearLastError();
  if (out_schema == nullptr) return XL_E_ARGUMENT;
  std::shared_ptr<NativeHandle> handle = NativeHandle::Get<NativeHandle>(workbook);
  // Zeroed before any check that can fail, so every error return leaves the host an empty schema.
  std::memset(out_schema, 0, sizeof(*out_schema));
  if (!handle) return XL_E_HANDLE;
  if ((flags & ~kKnownFlags) != 0) {
    SetLastError("flags has unknown bits: 0x" + UpperHex(static_cast<uint32_t>(flags)) + ".");
    return XL_E_ARGUMENT;
  }
  if (header_row < 0) {
    SetLastError("header_row must be 0 (no header) or a positive row number; got " + core::text::Decimal(header_row) +
                 ".");
    return XL_E_ARGUMENT;
  }
  if (sample_size < 1) {
    SetLastError("sample_size must be positive; got " + core::text::Decimal(sample_size) + ".");
    return XL_E_ARGUMENT;
  }
  ClearLastError();
  std::shared_ptr<core::reader::IExcelSheet> found;
  // GetSheet sets the last error itself and returns -3, -4 or -5 by its own rules.
  int32_t status = ReadingApi::GetSheet(handle, sheet, &found);
  if (status != XL_OK) return status;
  std::unique_ptr<core::reader::IExcelRowEnumerator> rows;
  try {
    rows = found->OpenRows();
    std::vector<ExcelColumnSchema> columns =
        core::reader::schema::SchemaInference::Infer(*rows, header_row, sample_size, (flags & XL_INFER_PARSE_TEXT) != 0,
                                                     handle->Workbook->IsDate1904());
    rows->Dispose();
    Export(columns, header_row > 0, out_schema);
    return XL_OK;
  } catch (const core::ArgumentException& e) {
    if (rows) rows->Dispose();
    std::memset(out_schema, 0, sizeof(*out_schema));
    SetLastError(e.what());
    return XL_E_ARGUMENT;
  } catch (...) {
    if (rows) rows->Dispose();
    std::memset(out_schema, 0, sizeof(*out_schema));
    StoreCurrentFailure();
    return XL_E_FAILED;
  }
}

}  // namespace

}  // namespace tabrix::native

extern "C" {

XL_API int32_t xl_infer_schema(int64_t workbook, int32_t sheet, int32_t header_row, int32_t sample_size,
                               int32_t flags, xl_schema* out_schema) {
  return tabrix::native::Guarded(
      [&] { return tabrix::native::InferSchema(workbook, sheet, header_row, sample_size, flags, out_schema); });
}

// Freeing a schema that was never filled, or was left zeroed by an error, does nothing.
XL_API void xl_free_schema(xl_schema* schema) { tabrix::native::FreeSchema(schema); }

}  // extern "C"
