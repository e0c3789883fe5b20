#include "core/writer/xlsx/xlsx_sheet_writer.h"

#include "core/cells/limit_guards.h"
#include "core/cells/number_text.h"
#include "core/platform/errors.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/sheet_guard.h"
#include "core/writer/write_offload_stream.h"
#include "core/writer/xlsx/cell_xml.h"
#include "core/writer/xlsx/xlsx_package_parts.h"
#include "core/writer/xlsx/xlsx_workbook_writer.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer::xlsx {

namespace {

constexpr std::string_view kWorksheetStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view kWorksheetEnd = "</sheetData></worksheet>";

void PutDecimal(ByteBuffer& buffer, int64_t value) {
  buffer.Advance(cells::NumberText::WriteInt64(value, buffer.Reserve(cells::NumberText::kMaxLength)));
}

}  // namespace

XlsxSheetWriter::XlsxSheetWriter(XlsxWorkbookWriter& workbook, zip::ZipPackageWriter& package,
                                 std::string name, int32_t sheet_number, zip::CompressionLevel level,
                                 bool write_behind)
    : workbook_(workbook),
      package_(package),
      shared_strings_(workbook.SharedStrings()),
      name_(std::move(name)),
      sheet_number_(sheet_number),
      level_(level),
      write_behind_(write_behind),
      date1904_(workbook.Options().Date1904) {}

XlsxSheetWriter::~XlsxSheetWriter() {
  // A sheet dropped mid-way must not leave its entry writing into the package.
  if (output_) FailureCleanup::Dispose(output_);
}

void XlsxSheetWriter::SetColumnStyle(int32_t column_index, int32_t style_id) {
  SheetGuard::SetColumnStyle(column_styles_, state_, kTypeName, column_index, CellXml::kMaxColumns, style_id,
                             workbook_.Styles().Count());
}

std::shared_ptr<IRowWriter> XlsxSheetWriter::StartRow() {
  if (state_ == SheetState::Ended) throw ObjectDisposedException(std::string(kTypeName));
  StartCore();
  BeginRow();
  if (!row_writer_) row_writer_ = std::make_shared<XlsxRowWriter>(*this, row_buffer_, date1904_);
  row_writer_->Reset();
  return row_writer_;
}

void XlsxSheetWriter::StartCore() {
  if (state_ != SheetState::NoRowStarted) return;
  try {
    std::unique_ptr<zip::ZipEntryStream> entry =
        package_.OpenEntry(XlsxPackageParts::WorksheetName(sheet_number_), level_);
    if (write_behind_) {
      output_ = std::make_unique<WriteOffloadStream>(std::move(entry));
    } else {
      output_ = std::move(entry);
    }
    row_buffer_.SetLength(0);
    row_buffer_.WriteBytes(kWorksheetStart);
    bool any_styles = false;
    for (size_t column = 0; column < column_styles_.size(); ++column) {
      if (column_styles_[column] < 0) continue;
      if (!any_styles) row_buffer_.WriteBytes("<cols>");
      any_styles = true;
      row_buffer_.WriteBytes("<col min=\"");
      PutDecimal(row_buffer_, static_cast<int64_t>(column) + 1);
      row_buffer_.WriteBytes("\" max=\"");
      PutDecimal(row_buffer_, static_cast<int64_t>(column) + 1);
      row_buffer_.WriteBytes("\" style=\"");
      PutDecimal(row_buffer_, column_styles_[column]);
      row_buffer_.WriteBytes("\"/>");
    }
    if (any_styles) row_buffer_.WriteBytes("</cols>");
    row_buffer_.WriteBytes("<sheetData>");
    WriteToOutput(row_buffer_.WrittenSpan());
    row_buffer_.SetLength(0);
    state_ = SheetState::RowsStarted;
    workbook_.OnSheetStarted(name_, sheet_number_);
  } catch (...) {
    Fault();
    throw;
  }
}

void XlsxSheetWriter::BeginRow() {
  if (row_open_) {
    WriterValidation::CheckStartRow(state_, row_open_, kTypeName, XlsxRowWriter::kTypeName);
  }
  if (row_count_ >= cells::LimitGuards::kMaxRows) cells::LimitGuards::ThrowRows(int64_t{row_count_} + 1);
  ++row_count_;
  row_open_ = true;
  row_buffer_.WriteBytes("<row>");
}

void XlsxSheetWriter::EndRow() {
  row_buffer_.WriteBytes("</row>");
  row_open_ = false;
}

void XlsxSheetWriter::WriteToOutput(std::span<const uint8_t> bytes) { output_->Write(bytes); }

void XlsxSheetWriter::FlushRowBuffer() {
  try {
    if (write_behind_) {
      int32_t length = 0;
      std::span<uint8_t> array = row_buffer_.Detach(length);
      static_cast<WriteOffloadStream&>(*output_).EnqueueOwned(array, length);
    } else {
      WriteToOutput(row_buffer_.WrittenSpan());
      row_buffer_.SetLength(0);
    }
  } catch (...) {
    Fault();
    throw;
  }
}

void XlsxSheetWriter::End() {
  WriterValidation::CheckEndSheet(state_, row_open_, kTypeName, XlsxRowWriter::kTypeName);
  std::shared_ptr<XlsxSheetWriter> keep = weak_from_this().lock();
  StartCore();
  try {
    row_buffer_.WriteBytes(kWorksheetEnd);
    WriteToOutput(row_buffer_.WrittenSpan());
    row_buffer_.SetLength(0);
    output_->Flush();
    output_->Close();
    state_ = SheetState::Ended;
    output_.reset();
    row_buffer_.Dispose();
    if (row_writer_) row_writer_->MarkEnded();
    workbook_.OnSheetEnded();
  } catch (...) {
    Fault();
    throw;
  }
}

void XlsxSheetWriter::Dispose() {
  if (state_ != SheetState::Ended) End();
}

void XlsxSheetWriter::Fault() noexcept {
  if (state_ == SheetState::Ended) return;
  std::shared_ptr<XlsxSheetWriter> keep = weak_from_this().lock();
  FailureCleanup::Dispose(output_);
  state_ = SheetState::Ended;
  row_open_ = false;
  output_.reset();
  row_buffer_.Dispose();
  if (row_writer_) row_writer_->MarkEnded();
  workbook_.OnSheetFaulted();
}

}  // namespace tabrix::core::writer::xlsx
