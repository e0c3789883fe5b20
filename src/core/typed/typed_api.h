// The typed-column steps every typed export shares: copying the host's
// column specs, checking them, matching them to header cells, the failure
// text of a value that does not convert, and the C-heap blocks of a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reader/excel_reader_interfaces.h"
#include "tabrix.h"

namespace tabrix::core::typed {

// The engine's copy of one xl_column_spec, taken before any work starts so
// the host's record is never read again.
struct NativeColumnSpec {
  std::vector<std::string> Names;  // empty for an index-based spec
  int32_t Index = 0;
  int32_t Type = 0;
  bool Nullable = false;
  // An index-based entry of an inferred schema: the header text it carries,
  // which a typed write puts in its header row.
  std::optional<std::string> HeaderText;
};

inline constexpr int32_t kMaxColumnSpecs = 16'384;
inline constexpr int32_t kMaxSpecNames = 32;
inline constexpr int32_t kMaxSpecNameBytes = 131'068;

namespace TypedApi {
// False (result empty) for a record with a bad name_count, NULL arrays or
// a bad name length; a NULL name pointer throws ArgumentNullException.
// Checks nothing else: count is the caller's.
bool ReadSpecs(const xl_column_spec* specs, int32_t count, std::vector<NativeColumnSpec>& result);
// The first failing check's message, or true.
bool ValidateSpecs(const std::vector<NativeColumnSpec>& specs, int32_t header_row, std::string& message);
// Fills column_map (resized to the spec count) with each spec's sheet
// column. With a header row, rows is left on it; with none it is untouched.
bool ResolveColumns(core::reader::IExcelRowEnumerator& rows, const std::vector<NativeColumnSpec>& specs,
                    int32_t header_row, std::vector<int32_t>& column_map, std::string& message);
std::string ConversionFailureMessage(const std::vector<NativeColumnSpec>& specs, int32_t i);
// max(size, 1) bytes of C heap; std::bad_alloc when there are none.
void* NativeAlloc(int64_t size);
void NativeFree(void* block) noexcept;
// Frees every block of table and zeroes it; NULL is ignored.
void FreeTable(xl_table* table) noexcept;
// CSV fields reach string columns as the file's bytes, which need not be
// UTF-8. Replaces each malformed sequence of a string column's values with
// U+FFFD, in new blocks (the old ones freed); a valid column is untouched.
void ReplaceMalformedUtf8(xl_column& column);
}  // namespace TypedApi

}  // namespace tabrix::core::typed
