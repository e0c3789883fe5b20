// Writes an XLS (BIFF8) workbook. Sheets are collected one at a time, each
// holding its encoded cell records in memory; at the end the globals are
// built, every substream's stream offsets are fixed, and the whole Workbook
// stream goes out in one forward pass inside a compound file, which needs the
// stream's size before its first byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file_stream.h"
#include "core/platform/stream.h"
#include "core/writer/style_table.h"
#include "core/writer/writer_interfaces.h"
#include "core/writer/writer_validation.h"
#include "core/writer/xls/xls_shared_strings.h"
#include "core/writer/xls/xls_sheet_writer.h"
#include "core/writer/xls/xls_writer_options.h"

namespace tabrix::core::writer::xls {

class XlsWorkbookWriter final : public IWorkbookWriter {
 public:
  static constexpr std::string_view kTypeName = "XlsWorkbookWriter";
  static constexpr int32_t kGlobalsHeadroom = 4096;
  // The compound-file writer takes the Workbook stream's length as int32.
  static constexpr int64_t kMaxStreamBytes = INT32_MAX;

  // Dispose closes the output unless leave_open is set.
  XlsWorkbookWriter(std::shared_ptr<Stream> output, const XlsWriterOptions& options, bool leave_open);
  ~XlsWorkbookWriter() override;
  XlsWorkbookWriter(const XlsWorkbookWriter&) = delete;
  XlsWorkbookWriter& operator=(const XlsWorkbookWriter&) = delete;

  std::shared_ptr<ISheetWriter> AddSheet(std::string_view name) override;
  int32_t AddStyle(const CellStyle& style) override { return styles_.GetOrAdd(style); }
  void End() override;
  void Dispose() override;

  bool IsFaulted() const noexcept { return faulted_; }

  // Used by the sheet writers.
  const StyleTable& Styles() const noexcept { return styles_; }
  XlsSharedStrings& SharedStrings() noexcept { return shared_strings_; }
  void OnSheetStarted(std::shared_ptr<XlsSheetWriter> sheet);
  void OnSheetEnded() noexcept { active_.reset(); }
  // One temporary file, opened on first use, takes every sheet's spilled cell
  // bytes. Only one sheet takes rows at a time and a sheet spills nothing once
  // it has stopped, so each sheet's bytes form one range ending at SpillEnd.
  const std::shared_ptr<FileHandle>& SpillFile();
  int64_t SpillEnd() const noexcept { return spill_end_; }
  void OnSpilled(int64_t end) noexcept { spill_end_ = end; }
  // Whether a stopped sheet may keep bytes in memory: yes while all such
  // bytes stay within the spill threshold, so memory stays flat however many
  // sheets the workbook has.
  bool TryHold(int64_t bytes) noexcept;
  // "Base (k)" for the next continuation of a base sheet, registered so no
  // later sheet can take it; k steps past names already in use.
  std::string ContinuationName(const std::string& base_name);

 private:
  void EndCore();
  void ReleaseAll() noexcept;

  std::shared_ptr<Stream> output_;
  StyleTable styles_;
  XlsSharedStrings shared_strings_;
  std::vector<std::shared_ptr<XlsSheetWriter>> sheets_;
  std::shared_ptr<XlsSheetWriter> active_;
  std::shared_ptr<FileHandle> spill_;
  int64_t spill_end_ = 0;
  int64_t held_ = 0;
  SheetNameSet names_;
  bool date1904_;
  bool leave_open_;
  bool ended_ = false;
  bool faulted_ = false;
  bool disposed_ = false;
};

}  // namespace tabrix::core::writer::xls
