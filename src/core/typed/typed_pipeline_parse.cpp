#include "core/typed/typed_pipeline_parse.h"

#include <span>
#include <string>

#include "core/parser/sheet_pipeline_runner.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {

using parser::SheetPipelineRunner;
using parser::SheetPipelineSource;

std::unique_ptr<SheetPipelineSource> TypedPipelineParse::TryCreate(const reader::IExcelWorkbook& workbook,
                                                                   int32_t sheet, int32_t degree) {
  if (degree < 2 || sheet < 0 || sheet >= workbook.SheetCount()) return nullptr;
  return SheetPipelineSource::TryCreateParallel(*workbook.GetSheet(sheet), degree);
}

int32_t TypedPipelineParse::Parse(const reader::IExcelWorkbook& workbook, int32_t sheet, SheetPipelineSource& source,
                                  const std::vector<NativeColumnSpec>& specs, int32_t header_row, int32_t degree,
                                  xl_table* table, std::string& message) {
  *table = xl_table{};
  if (!TypedApi::ValidateSpecs(specs, header_row, message)) return XL_E_ARGUMENT;
  std::vector<int32_t> column_map;
  {
    // Serves the header only: the pipeline reads the sheet on its own.
    std::unique_ptr<reader::IExcelRowEnumerator> rows = workbook.GetSheet(sheet)->OpenRows();
    const bool resolved = TypedApi::ResolveColumns(*rows, specs, header_row, column_map, message);
    rows->Dispose();
    if (!resolved) return XL_E_ARGUMENT;
  }
  const auto aggregation =
      PartitionTable::Aggregation(std::span<const NativeColumnSpec>(specs), column_map, workbook.IsDate1904());
  // Each partition has one owner at a time; the result owns every one that
  // reached it, and the rest died with the run.
  const std::unique_ptr<PartitionTable> result = SheetPipelineRunner::Aggregate(
      source, aggregation, header_row, degree, SheetPipelineRunner::kDefaultChunkSize);
  if (result->FailedColumn >= 0) {
    message = TypedApi::ConversionFailureMessage(specs, result->FailedColumn);
    return XL_E_FAILED;
  }
  const std::vector<BuilderSet*> sets = result->SetPointers();
  *table = TypedColumns::BuildTable(sets, degree);
  return XL_OK;
}

}  // namespace tabrix::core::typed
