// The workbook and sheet faces of the CSV writer. A CSV file has one sheet
// and no styles; the sheet's name is checked like any other but never written.
#pragma once

#include <memory>

#include "core/writer/csv/csv_writer.h"
#include "core/writer/writer_interfaces.h"

namespace tabrix::core::writer::csv {

class CsvSheetWriter final : public ISheetWriter {
 public:
  explicit CsvSheetWriter(std::shared_ptr<CsvWriter> engine) : engine_(std::move(engine)) {}

  std::shared_ptr<IRowWriter> StartRow() override { return StartCsvRow(); }
  std::shared_ptr<CsvRowWriter> StartCsvRow();
  // Checks its arguments only: a CSV column has no style.
  void SetColumnStyle(int32_t column_index, int32_t style_id) override;
  void End() override;
  // Does not flush; the engine's own dispose does.
  void Dispose() override { ended_ = true; }

 private:
  std::shared_ptr<CsvWriter> engine_;
  bool ended_ = false;
};

class CsvWorkbookWriter final : public IWorkbookWriter {
 public:
  explicit CsvWorkbookWriter(std::shared_ptr<CsvWriter> engine) : engine_(std::move(engine)) {}
  ~CsvWorkbookWriter() override;

  std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) override { return AddCsvSheet(name); }
  std::shared_ptr<CsvSheetWriter> AddCsvSheet(std::string_view name);
  void End() override;
  int32_t AddStyle(const CellStyle&) override { return 0; }
  void Dispose() override;


 private:
  std::shared_ptr<CsvWriter> engine_;
  bool ended_ = false;
  bool sheet_added_ = false;
};

}  // namespace tabrix::core::writer::csv
