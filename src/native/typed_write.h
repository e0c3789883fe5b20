// Writing a whole typed table as a one-sheet workbook: the checks of the
// table against its specs, and the sheet written through the format's
// writers with one number format per temporal column type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/typed/typed_api.h"
#include "native/native_writer_handle.h"
#include "tabrix.h"

namespace tabrix::native {

using core::typed::NativeColumnSpec;

namespace TypedWrite {
// The first failing check's message, or true. Reads every string offset,
// so a table that passes can be written without further checks.
bool CheckTable(const std::vector<NativeColumnSpec>& specs, const xl_table& table, std::string& message);

// Adds the sheet, sets the column styles, writes the optional header row
// and every row, then ends the workbook; the caller disposes the handle.
void WriteSheet(NativeWriterHandle& handle, std::string_view sheet_name,
                const std::vector<NativeColumnSpec>& specs, const xl_table& table);
}  // namespace TypedWrite

}  // namespace tabrix::native
