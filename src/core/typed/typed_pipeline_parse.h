// The typed parse of a large XLSX or XLSB sheet on the sheet pipeline: each
// chunk fills a builder set of its own, the fold claims room for the sets in
// sheet order in the first one, which becomes the table, and the workers
// copy them into that room between chunks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/parser/sheet_pipeline_source.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/typed/typed_api.h"
#include "tabrix.h"

namespace tabrix::core::typed {

namespace TypedPipelineParse {
// The pipeline source for the sheet when degree (already resolved) is 2 or
// more and the sheet is an XLSX or XLSB sheet with a large enough part.
std::unique_ptr<parser::SheetPipelineSource> TryCreate(const reader::IExcelWorkbook& workbook,
                                                       int32_t sheet, int32_t degree);
// Statuses as for the sequential parse, with message set for -4 and for a
// value that does not convert; *table is zeroed unless 0. Read failures
// throw.
int32_t Parse(const reader::IExcelWorkbook& workbook, int32_t sheet, parser::SheetPipelineSource& source,
              const std::vector<NativeColumnSpec>& specs, int32_t header_row, int32_t degree,
              xl_table* table, std::string& message);
}  // namespace TypedPipelineParse

}  // namespace tabrix::core::typed
