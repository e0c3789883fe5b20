/*
 * Collects sheet writers, then at End builds one layout per started sheet and writes the globals
 * with a placeholder offset for each sheet. It patches those offsets once each sheet's place in
 * the stream is known, and streams everything into the compound file. Sheet writers call back here
 * for the shared spill file, for the memory allowance of stopped sheets and for continuation
 * names. End and Dispose share EndCore; any failure there marks the writer faulted and releases
 * every buffer before rethrowing. Without a Dispose, the destructor only releases and abandons the
 * output.
 */
#include "core/writer/xls/xls_workbook_writer.h"

#include <cstring>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/xls/ole_compound_writer.h"
#include "core/writer/xls/xls_globals_writer.h"
#include "core/writer/xls/xls_sheet_layout.h"

namespace tabrix::core::writer::xls {

namespace {

// The longest prefix of text within max_units UTF-16 units, never ending
// inside a character (so never between the halves of a surrogate pair).
std::string_view CutToUnits(std::string_view text, int64_t max_units) {
  size_t i = 0;
  int64_t units = 0;
  while (i < text.size()) {
    size_t length;
    char32_t c = utf8::DecodeOne(text, i, &length);
    // A character above the Basic Multilingual Plane takes a surrogate pair, so two units; e.g.
    // "a" followed by an emoji with max_units 2 stops after "a", since 1 + 2 > 2.
    int64_t width = c >= 0x10000 ? 2 : 1;
    if (units + width > max_units) break;
    units += width;
    i += length;
  }
  return text.substr(0, i);
}

}  // namespace

XlsWorkbookWriter::XlsWorkbookWriter(std::shared_ptr<Stream> output, const XlsWriterOptions& options,
                                     bool leave_open)
    : output_(std::move(output)), date1904_(options.Date1904), leave_open_(leave_open) {
  if (!output_) throw ArgumentNullException("output");
}

XlsWorkbookWriter::~XlsWorkbookWriter() {
  if (disposed_) return;
  // Never completed by a Dispose: the output is abandoned, not finished.
  disposed_ = true;
  ReleaseAll();
  if (!leave_open_) FailureCleanup::Dispose(output_);
}

std::shared_ptr<ISheetWriter> XlsWorkbookWriter::AddSheet(std::string_view name) {
  WriterValidation::CheckAddSheet(name, ended_ || disposed_, kTypeName, active_ != nullptr,
                                  XlsSheetWriter::kTypeName, names_);
  // Not a continuation, so the base name is the name itself; continuations later derive their
  // names from it.
  active_ = std::make_shared<XlsSheetWriter>(*this, std::string(name), std::string(name), date1904_, false);
  return active_;
}

const std::shared_ptr<FileHandle>& XlsWorkbookWriter::SpillFile() {
  // Created lazily, so a workbook that never spills creates no file.
  if (!spill_) spill_ = FileHandle::CreateTemporary();
  return spill_;
}

bool XlsWorkbookWriter::TryHold(int64_t bytes) noexcept {
  // held_ only grows; e.g. with 3,000,000 held, 200,000 more would make 3,200,000 > 3,145,728 (3
  // MiB), so it is refused and held_ is left unchanged.
  if (held_ + bytes > XlsSheetWriter::kSpillThreshold) return false;
  held_ += bytes;
  return true;
}

void XlsWorkbookWriter::OnSheetStarted(std::shared_ptr<XlsSheetWriter> sheet) { sheets_.push_back(std::move(sheet)); }

std::string XlsWorkbookWriter::ContinuationName(const std::string& base_name) {
  // k starts one past the count of started sheets and steps until names_.Add accepts, so a name
  // already taken just moves on to the next number.
  for (int64_t k = static_cast<int64_t>(sheets_.size()) + 1;; ++k) {
    std::string suffix = " (" + text::Decimal(k) + ")";
    // The suffix is ASCII, so its byte count equals its UTF-16 units; the base is cut to whatever
    // remains of the name limit.
    const int64_t room = WriterValidation::kMaxSheetNameLength - static_cast<int64_t>(suffix.size());
    std::string name = std::string(CutToUnits(base_name, room)) + suffix;
    if (names_.Add(name)) return name;
  }
}

void XlsWorkbookWriter::End() {
  if (ended_ || disposed_) throw ObjectDisposedException(std::string(kTypeName));
  EndCore();
}

void XlsWorkbookWriter::EndCore() {
  // Set before any work, so a failed End cannot be retried and Dispose will not run EndCore again.
  ended_ = true;
  try {
    // A sheet still taking rows is ended first, so all its cells count towards the size check and
    // the layout.
    if (active_ && !active_->IsEnded()) active_->End();
    active_.reset();
    if (sheets_.empty()) throw InvalidOperationException(std::string(WriterValidation::kNoSheets));

    std::vector<std::string> names;
    std::vector<XlsSheetLayout> layouts;
    names.reserve(sheets_.size());
    layouts.reserve(sheets_.size());
    for (size_t i = 0; i < sheets_.size(); ++i) {
      names.push_back(sheets_[i]->Name());
      // Checked before the layout is built, because cells alone past the int32 limit can never fit
      // in the stream.
      if (sheets_[i]->CellBytes() > kMaxStreamBytes) {
        throw ExcelLimitExceededException("WorkbookStreamBytes", kMaxStreamBytes, sheets_[i]->CellBytes());
      }
      layouts.push_back(XlsSheetLayout::Build(*sheets_[i], i == 0));
    }

    ByteBuffer globals(shared_strings_.EstimateSize() + kGlobalsHeadroom);
    // positions holds, per sheet, where in globals its stream offset must go; those offsets are
    // unknown until the globals length is.
    std::vector<int32_t> positions = XlsGlobalsWriter::Write(globals, names, 0, date1904_, styles_, shared_strings_);

    int64_t offset = globals.Length();
    // Offsets run in sheet order from the end of the globals; e.g. 5,000 bytes of globals and a
    // 12,000-byte first sheet put the sheets at 5,000 and 17,000.
    for (size_t i = 0; i < layouts.size(); ++i) {
      // Checked per sheet, so the uint32 offset below and the int32 total handed to the compound
      // writer stay in range.
      if (offset + layouts[i].TotalLength() > kMaxStreamBytes) {
        throw ExcelLimitExceededException("WorkbookStreamBytes", kMaxStreamBytes, offset + layouts[i].TotalLength());
      }
      const uint32_t at = static_cast<uint32_t>(offset);
      std::memcpy(globals.Data() + positions[i], &at, 4);
      layouts[i].Rebase(offset);
      offset += layouts[i].TotalLength();
    }

    // The total length goes first because the compound file needs the stream size before its first
    // byte.
    OleCompoundWriter::Write(*output_, static_cast<int32_t>(offset), [&](Stream& stream) {
      stream.Write(globals.WrittenSpan());
      for (const XlsSheetLayout& layout : layouts) layout.WriteTo(stream);
    });
  } catch (...) {
    // Faulted makes Dispose discard the output instead of closing it.
    faulted_ = true;
    ReleaseAll();
    throw;
  }
  ReleaseAll();
}

void XlsWorkbookWriter::ReleaseAll() noexcept {
  for (const auto& sheet : sheets_) sheet->ReleaseBuffers();
  // The active sheet is released too, whether or not it is also in sheets_.
  if (active_) active_->ReleaseBuffers();
  active_.reset();
  spill_.reset();
  shared_strings_.Dispose();
}

void XlsWorkbookWriter::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  try {
    if (!ended_) {
      // No sheet was ever added: nothing is written, and the output is closed as on a normal end.
      if (sheets_.empty() && !active_) {
        ended_ = true;
      } else {
        EndCore();
      }
    }
  } catch (...) {
    faulted_ = true;
    // The output is discarded here because the rethrow skips the closing code below.
    if (!leave_open_) FailureCleanup::Dispose(output_);
    throw;
  }
  if (leave_open_) return;
  if (faulted_) {
    FailureCleanup::Dispose(output_);
  } else {
    output_->Close();
  }
}

}  // namespace tabrix::core::writer::xls
