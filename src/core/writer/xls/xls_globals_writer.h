// The workbook globals substream of an XLS file: workbook settings, fonts,
// formats, XFs, one BOUNDSHEET per sheet and the shared strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/writer/byte_buffer.h"
#include "core/writer/style_table.h"

namespace tabrix::core::writer::xls {

class XlsSharedStrings;

namespace XlsGlobalsWriter {

inline constexpr int32_t kStyleXfCount = 16;
inline constexpr int32_t kDateFormatId = 14;

// Returns, per sheet, the buffer position of its BOUNDSHEET stream offset.
std::vector<int32_t> Write(ByteBuffer& buffer, const std::vector<std::string>& sheet_names, int32_t selected_sheet,
                           bool date1904, const StyleTable& styles, const XlsSharedStrings& shared_strings);

}  // namespace XlsGlobalsWriter

}  // namespace tabrix::core::writer::xls
