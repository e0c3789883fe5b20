/*
 * Builds the per-format pipeline source for an XLSX or XLSB sheet and starts the pipeline on it.
 * For picks the format by dynamic cast, and TryCreateParallel also turns down one-thread runs and
 * small parts. Start opens the workbook's row enumerator, skips the header rows, notes the byte
 * position it reached and disposes it. It then reopens the raw part (transcoded to UTF-8 when
 * needed), advances it to that position with OpenAt and pairs it with the format's cutter. Start
 * also records the state the chunk enumerators rely on (XLSX namespace tokens, the XLSB pending
 * row header), so it must run before OpenChunk.
 */
#include "core/parser/sheet_pipeline_source.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/reader/package/package_workbook.h"
#include "core/reader/xlsb/xlsb_row_enumerator.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/reader/xlsx/xlsx_row_enumerator.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::parser {

namespace {

using reader::IExcelRowEnumerator;
using reader::xlsb::XlsbSheet;
using reader::xlsb::XlsbWorkbook;
using reader::xml::NsTokens;
using reader::xlsx::XlsxRowEnumerator;
using reader::xlsx::XlsxSheet;
using reader::xlsx::XlsxWorkbook;

// OpenAt skips in reads of at most this many bytes; a position of 150,000 takes reads of 65,536,
// 65,536 and 18,928 bytes when each read fills its request.
constexpr size_t kSkipBlock = 65'536;

// The raw part positioned after the header rows; the stream is disposed if
// skipping fails.
std::unique_ptr<Stream> OpenAt(std::unique_ptr<Stream> stream, int64_t position) {
  try {
    PooledArray<uint8_t> scratch(kSkipBlock);
    for (int64_t left = position; left > 0;) {
      // The minimum is taken in int64_t, so a large position is capped at the block size before it
      // is narrowed to size_t.
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kSkipBlock)));
      const size_t got = stream->Read(std::span<uint8_t>(scratch.data(), want));
      // A read of zero bytes ends the skip early, so a part shorter than position comes back at
      // its end and no error is raised.
      if (got == 0) break;
      left -= static_cast<int64_t>(got);
    }
  } catch (...) {
    // The stream is disposed before the exception goes on, so the caller never receives a
    // half-skipped stream.
    stream->Dispose();
    throw;
  }
  return stream;
}

// What both package families share: the options, lease and part of one sheet.
class PackagePipelineSource : public SheetPipelineSource {
 public:
  int32_t MaxCellBytes() const override { return package_->Options().MaxCellBytes; }
  reader::ReaderLease AcquireLease() const override { return reader::ReaderLease(package_->Lifetime(), type_name_); }
  // TryCreateParallel compares this value with kMinParallelBytes.
  int64_t PartSize() const override { return package_->GetSheetEntry(index_); }

 protected:
  PackagePipelineSource(std::shared_ptr<const reader::package::PackageWorkbook> package, int32_t index,
                        std::string_view type_name)
      : package_(std::move(package)), index_(index), type_name_(type_name) {}

  // False when the sheet ends within the header rows.
  static bool SkipRows(IExcelRowEnumerator& rows, int32_t count) {
    // A count of zero or less skips nothing and returns true.
    for (int32_t i = 0; i < count; ++i) {
      if (!rows.MoveNext()) return false;
    }
    return true;
  }
  // encoding: the part's own when it is not UTF-8; position counts bytes of
  // its UTF-8 transcoding then, as the enumerator that found it read them.
  PipelineStart StartAt(int64_t position, int32_t inflate_threads, std::unique_ptr<RowCutter> cutter,
                        const std::optional<TextEncoding>& encoding = std::nullopt) const {
    PipelineStart start;
    std::unique_ptr<Stream> part = package_->OpenSheetStream(index_, inflate_threads);
    // Transcoding happens before OpenAt, so the skip counts UTF-8 bytes, in the same units as the
    // position the enumerator reported.
    if (encoding) part = reader::xml::XmlScan::Utf8Stream(std::move(part), *encoding);
    start.Stream = OpenAt(std::move(part), position);
    start.Cutter = std::move(cutter);
    start.ReadToEnd = package_->Options().VerifyZipChecksums;
    return start;
  }
  std::unique_ptr<IExcelRowEnumerator> OpenTail() const override { return package_->OpenRowsForPipeline(index_); }

  std::shared_ptr<const reader::package::PackageWorkbook> package_;
  int32_t index_;

 private:
  std::string_view type_name_;
};

class XlsxPipelineSource final : public PackagePipelineSource {
 public:
  XlsxPipelineSource(std::shared_ptr<const XlsxWorkbook> workbook, int32_t index)
      : PackagePipelineSource(workbook, index, "XlsxWorkbook"), workbook_(std::move(workbook)) {}

  std::optional<PipelineStart> Start(int32_t header_rows, int32_t inflate_threads) override {
    std::unique_ptr<IExcelRowEnumerator> rows = workbook_->OpenRowsForPipeline(index_);
    // The cast relies on an XLSX workbook's OpenRowsForPipeline returning an XlsxRowEnumerator.
    auto& xlsx = static_cast<XlsxRowEnumerator&>(*rows);
    // The tokens are copied into storage the source owns, so chunk enumerators can keep pointing
    // at them after this enumerator is disposed.
    if (const NsTokens* tokens = xlsx.DetectNamespaceOnce()) tokens_ = std::make_shared<const NsTokens>(*tokens);
    const std::optional<TextEncoding> encoding = xlsx.PartEncoding();
    if (!SkipRows(*rows, header_rows)) return std::nullopt;
    // The position is read only after the header rows are consumed, so the first chunk starts at
    // the first data row.
    const int64_t position = xlsx.AbsolutePosition();
    rows->Dispose();
    // When no namespace tokens were detected, the cutter falls back to the unprefixed "<row" and
    // "</sheetData" markers.
    return StartAt(position, inflate_threads,
                   tokens_ ? std::make_unique<XlsxRowCutter>(tokens_->RowOpen, tokens_->SheetDataClose)
                           : std::make_unique<XlsxRowCutter>("<row", "</sheetData"),
                   encoding);
  }

 protected:
  std::unique_ptr<IExcelRowEnumerator> OpenChunk(std::span<const uint8_t> bytes, bool,
                                                 const std::atomic<bool>*) const override {
    // tokens_ is null when Start found no namespace tokens.
    return std::make_unique<XlsxRowEnumerator>(workbook_, bytes, tokens_.get());
  }
  void ChunkEnd(const IExcelRowEnumerator& rows, bool& complete, bool& reached_end) const override {
    const auto& xlsx = static_cast<const XlsxRowEnumerator&>(rows);
    complete = !xlsx.StoppedInsideMarkup();
    reached_end = xlsx.ReachedSheetEnd();
  }

 private:
  std::shared_ptr<const XlsxWorkbook> workbook_;
  // Written by Start before any chunk exists, only read afterwards.
  std::shared_ptr<const NsTokens> tokens_;
};

class XlsbPipelineSource final : public PackagePipelineSource {
 public:
  XlsbPipelineSource(std::shared_ptr<const XlsbWorkbook> workbook, int32_t index)
      : PackagePipelineSource(workbook, index, "XlsbWorkbook"), workbook_(std::move(workbook)) {}

  std::optional<PipelineStart> Start(int32_t header_rows, int32_t inflate_threads) override {
    std::unique_ptr<IExcelRowEnumerator> rows = workbook_->OpenRowsForPipeline(index_);
    // The cast relies on an XLSB workbook's OpenRowsForPipeline returning its own Enumerator type.
    auto& xlsb = static_cast<XlsbWorkbook::Enumerator&>(*rows);
    if (!SkipRows(*rows, header_rows)) return std::nullopt;
    if (xlsb.Ended()) {
      // The sheet data ended with the header rows; one more step reads the
      // rest of the part, as a sequential read does.
      rows->MoveNext();
      return std::nullopt;
    }
    // After a row the enumerator has read the next row's header record, so
    // the first chunk may begin with that row's cells.
    pending_row_ = xlsb.RowHeaderPending();
    const int64_t position = xlsb.AbsolutePosition();
    rows->Dispose();
    return StartAt(position, inflate_threads, std::make_unique<XlsbRowCutter>());
  }

 protected:
  std::unique_ptr<IExcelRowEnumerator> OpenChunk(std::span<const uint8_t> bytes, bool first,
                                                 const std::atomic<bool>* cancel) const override {
    // Only the first chunk can begin inside a row whose header record was already consumed; every
    // later chunk is built with false.
    auto rows = std::make_unique<XlsbWorkbook::Enumerator>(workbook_, bytes, first && pending_row_);
    // Each chunk enumerator receives the run's cancellation flag.
    rows->SetCancellation(cancel);
    return rows;
  }
  // Chunks end on record boundaries: nothing is ever left unfinished.
  void ChunkEnd(const IExcelRowEnumerator&, bool& complete, bool& reached_end) const override {
    complete = true;
    reached_end = false;
  }
  std::unique_ptr<IExcelRowEnumerator> OpenTail() const override {
    // This call throws every time it is made for this format.
    throw InvalidOperationException("An XLSB chunk always ends on a record boundary.");
  }

 private:
  std::shared_ptr<const XlsbWorkbook> workbook_;
  bool pending_row_ = false;
};

template <typename Sheet>
const Sheet* SheetOf(const reader::IExcelSheet& sheet) {
  // For any other sheet type the cast yields null, and For then tries the next format; a matching
  // sheet that has no workbook throws instead.
  const auto* typed = dynamic_cast<const Sheet*>(&sheet);
  if (typed != nullptr && !typed->Workbook())
    throw InvalidOperationException("This sheet was not obtained from a workbook.");
  return typed;
}

}  // namespace

std::unique_ptr<SheetPipelineSource> SheetPipelineSource::For(const reader::IExcelSheet& sheet) {
  // XLSX is tried first, then XLSB; any other sheet type gets null.
  if (const XlsxSheet* xlsx = SheetOf<XlsxSheet>(sheet))
    return std::make_unique<XlsxPipelineSource>(xlsx->Workbook(), xlsx->Index());
  if (const XlsbSheet* xlsb = SheetOf<XlsbSheet>(sheet))
    return std::make_unique<XlsbPipelineSource>(xlsb->Workbook(), xlsb->Index());
  return nullptr;
}

std::unique_ptr<SheetPipelineSource> SheetPipelineSource::TryCreateParallel(const reader::IExcelSheet& sheet,
                                                                            int32_t degree) {
  // A degree of 0 or 1 means no parallel run, so no source is built.
  if (degree <= 1) return nullptr;
  std::unique_ptr<SheetPipelineSource> source = For(sheet);
  // A part of 200,000 bytes is below the 262,144-byte floor and also yields null.
  if (!source || source->PartSize() < kMinParallelBytes) return nullptr;
  return source;
}

}  // namespace tabrix::core::parser
