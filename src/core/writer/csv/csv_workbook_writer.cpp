/*
 * The sheet and workbook writers both forward to one shared CsvWriter engine, and their ended_
 * flags refuse any call after End or Dispose. A workbook allows a single AddSheet call, and both
 * End methods call Complete on the engine, so a sheet End followed by a workbook End flushes the
 * output twice.
 */
#include "core/writer/csv/csv_workbook_writer.h"

#include <string>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/writer/writer_validation.h"

namespace tabrix::core::writer::csv {

std::shared_ptr<CsvRowWriter> CsvSheetWriter::StartCsvRow() {
  if (ended_) throw ObjectDisposedException("CsvSheetWriter");
  return engine_->StartRow();
}

void CsvSheetWriter::SetColumnStyle(int32_t column_index, int32_t style_id) {
  if (column_index < 0) throw ArgumentOutOfRangeException("columnIndex", text::Decimal(column_index));
  if (style_id < 0) throw ArgumentOutOfRangeException("styleId", text::Decimal(style_id));
}

void CsvSheetWriter::End() {
  if (ended_) throw ObjectDisposedException("CsvSheetWriter");
  ended_ = true;
  engine_->Complete();
}

// Destructors must not throw, so any failure while disposing is swallowed here.
CsvWorkbookWriter::~CsvWorkbookWriter() {
  try {
    Dispose();
  } catch (...) {
  }
}

std::shared_ptr<CsvSheetWriter> CsvWorkbookWriter::AddCsvSheet(std::string_view name) {
  if (ended_) throw ObjectDisposedException("CsvWorkbookWriter");
  // The name is checked before the one-sheet rule, so an invalid name is reported even on a second
  // call.
  WriterValidation::ValidateSheetName(name);
  if (sheet_added_) {
    throw InvalidOperationException("A CSV file holds a single sheet; only one AddSheet call is supported.");
  }
  sheet_added_ = true;
  return std::make_shared<CsvSheetWriter>(engine_);
}

void CsvWorkbookWriter::End() {
  if (ended_) throw ObjectDisposedException("CsvWorkbookWriter");
  ended_ = true;
  engine_->Complete();
}

void CsvWorkbookWriter::Dispose() {
  // Runs even after End; the engine's own Dispose does nothing on a second call.
  ended_ = true;
  engine_->Dispose();
}

}  // namespace tabrix::core::writer::csv
