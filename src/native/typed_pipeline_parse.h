// The typed parse of a large XLSX or XLSB sheet on the sheet pipeline: each
// chunk fills a partition of its own, and the partitions are merged in sheet
// order into one table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/parser/sheet_pipeline_source.h"
#include "native/native_handle.h"
#include "native/typed_api.h"
#include "tabrix.h"

namespace tabrix::native {

struct TypedPipelineParse {
  // The pipeline source for the sheet when degree (already resolved) is 2 or
  // more and the sheet is an XLSX or XLSB sheet with a large enough part.
  static std::unique_ptr<core::parser::SheetPipelineSource> TryCreate(const NativeHandle& workbook, int32_t sheet,
                                                                       int32_t degree);
  // Statuses as for the sequential parse; *table is zeroed unless 0.
  static int32_t Parse(const NativeHandle& workbook, int32_t sheet, core::parser::SheetPipelineSource& source,
                       const std::vector<NativeColumnSpec>& specs, int32_t header_row, int32_t degree,
                       xl_table* table);
};

}  // namespace tabrix::native
