#include "core/typed/typed_csv_parse.h"

#include <memory>
#include <span>
#include <string>

#include "core/parser/parallel_csv_processor.h"
#include "core/reader/csv/csv_reader.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {

using parser::ParallelCsvProcessor;
using reader::csv::CsvDataRange;
using reader::csv::CsvReader;

namespace {

const CsvReader* AsCsv(const reader::IExcelWorkbook& workbook) {
  return dynamic_cast<const CsvReader*>(&workbook);
}

}  // namespace

bool TypedCsvParse::CanPartition(const reader::IExcelWorkbook& workbook, int32_t sheet, int32_t degree) {
  const CsvReader* csv = AsCsv(workbook);
  CsvDataRange range;
  return sheet == 0 && csv != nullptr && degree >= 2 && csv->TryGetSourceMemory(&range) &&
         ParallelCsvProcessor::CanPartition(degree, range.Length, csv->Options());
}

int32_t TypedCsvParse::Parse(const reader::IExcelWorkbook& workbook, const std::vector<NativeColumnSpec>& specs,
                             int32_t header_row, int32_t degree, xl_table* table, std::string& message) {
  *table = xl_table{};
  if (!TypedApi::ValidateSpecs(specs, header_row, message)) return XL_E_ARGUMENT;
  try {
    const CsvReader& csv = *AsCsv(workbook);
    CsvDataRange range;
    csv.TryGetSourceMemory(&range);
    std::vector<int32_t> column_map;
    {
      // A private reader over the same bytes serves the header only.
      std::shared_ptr<CsvReader> reader = ParallelCsvProcessor::OpenReader(range, csv.Options());
      std::unique_ptr<CsvReader::Enumerator> rows = reader->OpenRows();
      const bool resolved = TypedApi::ResolveColumns(*rows, specs, header_row, column_map, message);
      rows->Dispose();
      reader->Dispose();
      if (!resolved) return XL_E_ARGUMENT;
    }
    // Every partition is owned by the run or by the result, and freed with it.
    const std::unique_ptr<PartitionTable> result = ParallelCsvProcessor::Partitioned(
        range, PartitionTable::Aggregation(std::span<const NativeColumnSpec>(specs), column_map, false), csv.Options(),
        header_row, degree, 0);
    if (result->FailedColumn >= 0) {
      message = TypedApi::ConversionFailureMessage(specs, result->FailedColumn);
      return XL_E_FAILED;
    }
    const std::vector<BuilderSet*> sets = result->SetPointers();
    *table = TypedColumns::BuildTable(sets, degree);
    return XL_OK;
  } catch (...) {
    TypedApi::FreeTable(table);
    throw;
  }
}

}  // namespace tabrix::core::typed
