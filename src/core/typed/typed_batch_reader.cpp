/*
 * Open leaves the sheet's rows past the header and keeps each spec's resolved column; every Next
 * then converts up to max_rows further rows into a fresh builder set and budget and hands the
 * built table to the caller. The row enumerator is the only state carried between batches, so each
 * batch continues where the last stopped, until Dispose lets the rows go.
 */
#include "core/typed/typed_batch_reader.h"

#include <span>

#include "core/reader/cell_model/row.h"
#include "core/typed/string_budget.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {

std::unique_ptr<TypedBatchReader> TypedBatchReader::Open(reader::IExcelSheet& sheet, bool date1904,
                                                         std::vector<NativeColumnSpec> specs, int32_t header_row,
                                                         int64_t max_rows, int64_t string_bound,
                                                         std::string& message) {
  std::unique_ptr<TypedBatchReader> batches(new TypedBatchReader());
  batches->rows_ = sheet.OpenRows();
  // On a mismatch the reader, rows already opened, is dropped and null returned; its destructor
  // disposes the rows.
  if (!TypedApi::ResolveColumns(*batches->rows_, specs, header_row, batches->column_map_, message)) return nullptr;
  batches->date1904_ = date1904;
  batches->specs_ = std::move(specs);
  batches->max_rows_ = max_rows;
  batches->string_bound_ = string_bound;
  return batches;
}

int32_t TypedBatchReader::Next(xl_table* table, std::string& message) {
  *table = xl_table{};
  if (!rows_) return XL_END;
  // Each batch gets its own budget, so string_bound bounds one batch's strings, not the whole
  // sheet's.
  StringBudget budget(string_bound_);
  BuilderSetOwner builders{TypedColumns::CreateBuilders(std::span<const NativeColumnSpec>(specs_), &budget)};
  int64_t n = 0;
  // The limit is tested before advancing: a batch never reads a row it
  // will not deliver.
  while (max_rows_ == 0 || n < max_rows_) {
    if (!rows_->MoveNext()) break;
    int32_t failed = -1;
    // On a failed conversion *table stays zeroed and the rows already appended to this batch go
    // unreturned.
    if (!TypedColumns::AppendRow(builders.Set, rows_->CurrentRow(), column_map_, date1904_, failed)) {
      message = TypedApi::ConversionFailureMessage(specs_, failed);
      return XL_E_FAILED;
    }
    ++n;
  }
  // A max_rows of 0 reads to the end of the sheet; a batch with no rows reports the end rather
  // than an empty table.
  if (n == 0) return XL_END;
  BuilderSet* sets[] = {&builders.Set};
  *table = TypedColumns::BuildTable(sets, 1);
  return XL_OK;
}

void TypedBatchReader::Dispose() noexcept {
  if (rows_) {
    rows_->Dispose();
    rows_.reset();
  }
}

}  // namespace tabrix::core::typed
