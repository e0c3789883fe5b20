/*
 * Runs the sheet lifecycle shared by both package formats. Rows are counted and bracketed by the
 * format's WriteRowStart and WriteRowEnd, and the sheet head is written at the first row or at
 * End. Bytes reach the worksheet's ZIP entry either directly or through a write-behind stream. End
 * finishes the entry and reports the sheet to the workbook; a failure there or in SendBuffer
 * faults the sheet instead, dropping the output and marking the workbook failed. One row writer is
 * reused for every row and marked ended when the sheet ends or faults.
 */
#include "core/writer/package/package_sheet_writer.h"

#include "core/platform/errors.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/package/package_workbook_writer.h"
#include "core/writer/sheet_guard.h"
#include "core/writer/write_offload_stream.h"
#include "core/writer/zip/zip_entry_stream.h"

namespace tabrix::core::writer::package {

namespace LimitGuards = cells::LimitGuards;

PackageSheetWriter::PackageSheetWriter(PackageWorkbookWriter& workbook, std::string name, int32_t sheet_number,
                                       std::string part_name, std::string_view type_name,
                                       std::string_view row_type_name)
    : workbook_(workbook),
      shared_strings_(workbook.SharedStrings()),
      name_(std::move(name)),
      part_name_(std::move(part_name)),
      type_name_(type_name),
      row_type_name_(row_type_name),
      sheet_number_(sheet_number),
      write_behind_(workbook.Settings().PrefetchWrite),
      date1904_(workbook.Settings().Date1904) {}

PackageSheetWriter::~PackageSheetWriter() {
  // A sheet dropped mid-way must not leave its entry writing into the package.
  if (output_) FailureCleanup::Dispose(output_);
}

void PackageSheetWriter::SetColumnStyle(int32_t column_index, int32_t style_id) {
  SheetGuard::SetColumnStyle(column_styles_, state_, type_name_, column_index, LimitGuards::kMaxColumns, style_id,
                             workbook_.Styles().Count());
}

std::shared_ptr<IRowWriter> PackageSheetWriter::StartRow() {
  WriterValidation::CheckStartRow(state_, row_open_, type_name_, row_type_name_);
  StartSheet();
  // The limit is checked before counting, so a row past kMaxRows is refused and reported by its
  // 1-based number, computed in 64 bits.
  if (row_count_ >= LimitGuards::kMaxRows) LimitGuards::ThrowRows(int64_t{row_count_} + 1);
  ++row_count_;
  WriteRowStart();
  row_open_ = true;
  // Created once and reset for each row, so every StartRow returns the same object.
  if (!row_writer_) row_writer_ = CreateRowWriter();
  row_writer_->Reset();
  return row_writer_;
}

void PackageSheetWriter::StartSheet() {
  if (state_ != SheetState::NoRowStarted) return;
  WriteSheetStart();
  state_ = SheetState::RowsStarted;
}

void PackageSheetWriter::EndRow() {
  row_open_ = false;
  WriteRowEnd();
}

void PackageSheetWriter::OpenOutput() {
  std::unique_ptr<zip::ZipEntryStream> entry = workbook_.OpenEntry(part_name_);
  // With write-behind, the offload stream owns the entry and output_ holds the offload stream.
  if (write_behind_) {
    output_ = std::make_unique<WriteOffloadStream>(std::move(entry));
  } else {
    output_ = std::move(entry);
  }
}

void PackageSheetWriter::SendBuffer(ByteBuffer& buffer) {
  try {
    if (write_behind_) {
      int32_t length = 0;
      std::span<uint8_t> array = buffer.Detach(length);
      static_cast<WriteOffloadStream&>(*output_).EnqueueOwned(array, length);
    } else {
      WriteToOutput(buffer.WrittenSpan());
      buffer.SetLength(0);
    }
  } catch (...) {
    // Faulting before the rethrow leaves the workbook unable to finish the package.
    Fault();
    throw;
  }
}

void PackageSheetWriter::End() {
  WriterValidation::CheckEndSheet(state_, row_open_, type_name_, row_type_name_);
  // Holds a reference so the sheet stays alive while OnSheetEnded clears the workbook's active_
  // pointer, which may be its last owner.
  std::shared_ptr<PackageSheetWriter> keep = weak_from_this().lock();
  try {
    // Writes the head here when no row was ever started.
    StartSheet();
    WriteSheetEnd();
    output_->Flush();
    output_->Close();
    state_ = SheetState::Ended;
    output_.reset();
    ReleaseBuffers();
    if (row_writer_) row_writer_->MarkEnded();
    workbook_.OnSheetEnded(*this);
  } catch (...) {
    Fault();
    throw;
  }
}

void PackageSheetWriter::Dispose() {
  if (state_ != SheetState::Ended) End();
}

void PackageSheetWriter::Fault() noexcept {
  if (state_ == SheetState::Ended) return;
  // Kept alive for the same reason as in End, since OnSheetFaulted also resets active_.
  std::shared_ptr<PackageSheetWriter> keep = weak_from_this().lock();
  FailureCleanup::Dispose(output_);
  state_ = SheetState::Ended;
  row_open_ = false;
  output_.reset();
  ReleaseBuffers();
  if (row_writer_) row_writer_->MarkEnded();
  workbook_.OnSheetFaulted();
}

void PackageRowWriter::Dispose() {
  // The sheet's EndRow runs at most once per row.
  if (ended_) return;
  ended_ = true;
  sheet_.EndRow();
}

}  // namespace tabrix::core::writer::package
