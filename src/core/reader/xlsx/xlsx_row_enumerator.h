// Streams the rows of one worksheet part by scanning its SpreadsheetML bytes
// directly. A row is always parsed from bytes that are all in the window:
// when it is not, the window slides or grows until it holds twice what was
// tried and the row is parsed again from its start, so a row can be at most
// MaxCellBytes long and costs time linear in its length. Text that needs no
// decoding stays where it lies (the window, the shared-string blob); only
// decoded text is copied into the row text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/pooled_stream_row_enumerator.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::xlsx {

class XlsxRowEnumerator final : public PooledStreamRowEnumerator {
 public:
  // Loads the workbook's shared strings if nobody has yet.
  explicit XlsxRowEnumerator(XlsxRowSource source);
  // Chunk mode: the rows of bytes cut from a worksheet part at row starts,
  // read with the part's tokens (none when its root has no prefix). The
  // bytes must outlive the enumerator.
  XlsxRowEnumerator(std::shared_ptr<const XlsxWorkbook> workbook, std::span<const uint8_t> chunk,
                    const xml::NsTokens* tokens);

  cell_model::Row CurrentRow() const override;
  bool MoveNext() override;

  // Reads the root element's prefix from the start of the part, unless that
  // was done; the prefixed tokens, or none when the root has no prefix.
  const xml::NsTokens* DetectNamespaceOnce();
  bool ReachedSheetEnd() const noexcept { return reached_sheet_end_; }
  // The input ended inside markup: a comment, processing instruction, CDATA
  // section or tag, or a row whose end tag never came. In a chunk this means
  // a cut fell inside it.
  bool StoppedInsideMarkup() const noexcept { return stopped_inside_markup_; }
  bool ReachedStreamEnd() const noexcept { return reached_stream_end_; }
  // Bytes of rows parsed again because they did not end in the window.
  int64_t RescannedBytes() const noexcept { return rescanned_bytes_; }
  // Set once the namespace is detected when the part is not in UTF-8 (UTF-16,
  // or an 8-bit encoding its declaration names): rows and positions are then
  // those of its UTF-8 transcoding.
  const std::optional<TextEncoding>& PartEncoding() const noexcept { return part_encoding_; }

  // A cell of type "d": its serial in the workbook's date system, or false
  // when the text is no date (or before the year 100).
  static bool TryParseDateSerial(std::span<const uint8_t> text, bool date1904, double& serial) noexcept;

 private:
  // Element tokens: unprefixed, or the worksheet's own prefix after "<".
  struct Tokens {
    std::string_view RowOpen = "<row";
    std::string_view RowClose = "</row";
    std::string_view SheetDataClose = "</sheetData";
    std::string_view WorksheetClose = "</worksheet";
    std::string_view CellOpen = "<c";
    std::string_view ValueOpen = "<v>";
    std::string_view ValueClose = "</v>";
    std::string_view CellClose = "</c>";
    std::string_view TextOpen = "<t";
    std::string_view TextClose = "</t>";
    std::string_view PhoneticOpen = "<rPh";
    std::string_view PhoneticClose = "</rPh>";
    // The whole "</worksheet>" before a tag is classified.
    int32_t TagLookahead = 12;
  };

  void DetectNamespace();
  // Reads on until the part's XML declaration has ended, or its bound.
  void ReadDeclaration();
  void UseTokens(const xml::NsTokens& tokens);
  // Skips the markup at the cursor (comment, processing instruction, CDATA
  // section or tag), refilling as needed; false at the end of the part.
  bool SkipMarkupRefilling();
  // The row whose start tag is at the cursor; always a row, maybe empty.
  bool ReadRow();
  // Cells from p to the row's end tag within the window; false when the
  // window ends first.
  bool ParseRowBody(int32_t p);
  // The offset after the cell at p, or -1 when it does not end in the window.
  int32_t ParseCell(const uint8_t* buf, int32_t p, int32_t end);
  void ReadAttributes(const uint8_t* buf, int32_t i, int32_t gt, int32_t& column, int32_t& style,
                      int32_t& type) const noexcept;
  int32_t TrySharedStringFast(const uint8_t* buf, int32_t vs, int32_t end, int32_t column, int32_t style);
  int32_t TryInlineStringFast(const uint8_t* buf, int32_t ts, int32_t end, int32_t column, int32_t style);
  // Where a cell's content ends (its end tag) and where its first value
  // element stands: -1 for each not found.
  struct CellSpan {
    int32_t Close = -1;
    int32_t ValueOpen = -1;
    // The first value element with attributes ("<v" and white space).
    int32_t ValueTag = -1;
    // The first value end tag after ValueOpen.
    int32_t ValueClose = -1;
  };
  // One pass over the '<' bytes of the content from q, passing comments,
  // processing instructions and CDATA sections whole: markup inside one
  // ends nothing.
  CellSpan ScanCell(const uint8_t* buf, int32_t q, int32_t end) const noexcept;
  void GeneralCell(const uint8_t* buf, int32_t q, const CellSpan& span, int32_t type, int32_t column, int32_t style);
  void AddSharedString(std::span<const uint8_t> value, int32_t column, int32_t style);
  // amp: the value holds an '&' (it holds no '<').
  void AddValueInWindow(const uint8_t* buf, int32_t vs, int32_t ve, int32_t type, int32_t column, int32_t style,
                        bool amp);
  void AddValueCopied(std::span<const uint8_t> value, int32_t type, int32_t column, int32_t style);
  // A number cell whose text the fast path declined (and which holds no
  // reference or markup): white space around it is dropped from the
  // cell and the rest tried again; a decimal with more digits, or a smaller
  // magnitude, than that path takes stays text (false, the cell to be added
  // as it now stands); anything else is no number and is added as the error
  // a spreadsheet shows.
  [[gnu::noinline]] bool AddedAsError(cell_model::CellDesc& cell);
  // Text read from a part as UTF-8 is handed out valid: a cell's text with
  // a malformed sequence is written again into the row text, each such
  // sequence as U+FFFD. Its text, when in the row, must be the row's last.
  void KeepUtf8(cell_model::CellDesc& cell);
  uint8_t KindOf(int32_t type, int32_t style) const noexcept;
  // Room for length more bytes of row text; returns where they go.
  uint8_t* ReserveText(int32_t length);
  // Writes a value's text (decoded, when asked, as XML text: references,
  // CDATA sections, comments, processing instructions and line ends) right
  // after the row text, which does not count it yet; returns its length.
  int32_t PutValueText(std::span<const uint8_t> value, bool decode);

  std::shared_ptr<const XlsxWorkbook> workbook_;
  std::span<const uint8_t> shared_strings_;
  std::span<const int32_t> shared_string_offsets_;
  std::span<const bool> date_styles_;
  std::unique_ptr<cell_model::Utf8StringCache> intern_cache_;
  // Fetched on the first CurrentRow: most enumerations never need it.
  mutable std::shared_ptr<cell_model::SharedStringSlots> shared_string_cache_;
  std::unique_ptr<xml::NsTokens> prefixed_;
  Tokens tokens_;
  std::optional<TextEncoding> part_encoding_;
  int64_t rescanned_bytes_ = 0;
  int32_t next_column_ = 0;
  bool date1904_ = false;
  bool reached_sheet_end_ = false;
  bool reached_stream_end_ = false;
  bool stopped_inside_markup_ = false;
  bool namespace_checked_ = false;
};

}  // namespace tabrix::core::reader::xlsx
