#include "core/reader/xlsx/xlsx_row_enumerator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/cells/excel_date_serial.h"
#include "core/cells/number_text.h"
#include "core/platform/byte_search.h"
#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/cell_value.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/reader_support.h"
#include "core/reader/cell_model/cell_text_conversions.h"
#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/value_parsing/value_parsing.h"
#include "core/reader/xml/plain_text_scan.h"

namespace tabrix::core::reader::xlsx {

namespace XmlScan = xml::XmlScan;
using xml::NsTokens;

std::unique_ptr<IExcelRowEnumerator> CreateXlsxRowEnumerator(XlsxRowSource source) {
  return std::make_unique<XlsxRowEnumerator>(std::move(source));
}

namespace {

constexpr const char* kTypeName = "XlsxWorkbook::Enumerator";

// Cell type codes from the t attribute.
constexpr int32_t kTypeNumber = 0;
constexpr int32_t kTypeShared = 1;
constexpr int32_t kTypeInline = 2;
constexpr int32_t kTypeBool = 3;
constexpr int32_t kTypeError = 4;
constexpr int32_t kTypeFormulaString = 5;
constexpr int32_t kTypeDate = 6;

// Cells keep up to 15 significant digits as numbers, as the format itself does;
// longer digit runs stay text so nothing is silently rounded.
constexpr int32_t kMaxNumberDigits = 15;
// Bytes the first read asks for: enough for most declarations.
constexpr int32_t kLeadingBytes = 256;
// Bytes the namespace declarations of a prefixed root are read in.
constexpr int32_t kRootTagWindow = 65'536;
constexpr int32_t kMaxDateText = 40;
// 0100-01-01: the first instant a serial can hold.
constexpr int64_t kTicksYear100 = 31'241'376'000'000'000;

constexpr std::string_view kValueCellEnd = "</v></c>";
constexpr std::string_view kInlineStart = "<is><t>";
constexpr std::string_view kInlineEnd = "</t></is></c>";

inline bool IsDelimiter(uint8_t b) noexcept { return XmlScan::IsNameEnd(b); }
inline bool IsSpace(uint8_t b) noexcept { return XmlScan::IsSpace(b); }
inline bool IsDigit(uint8_t b) noexcept { return static_cast<uint8_t>(b - '0') < 10; }
inline bool IsUpper(uint8_t b) noexcept { return static_cast<uint8_t>(b - 'A') < 26; }

// Most searches in a sheet end within a few bytes; the vector search pays
// off only beyond them.
inline int32_t FindByte(const uint8_t* buf, int32_t from, int32_t end, uint8_t value) noexcept {
  const int32_t stop = end - from > 16 ? from + 16 : end;
  for (int32_t i = from; i < stop; ++i) {
    if (buf[i] == value) return i;
  }
  if (stop >= end) return -1;
  size_t at = ByteSearch::IndexOf(std::span<const uint8_t>(buf + stop, static_cast<size_t>(end - stop)), value);
  return at == kNotFound ? -1 : stop + static_cast<int32_t>(at);
}

inline int32_t FindToken(const uint8_t* buf, int32_t from, int32_t end, std::string_view token) noexcept {
  if (from >= end) return -1;
  size_t at = ByteSearch::IndexOf(std::span<const uint8_t>(buf + from, static_cast<size_t>(end - from)),
                                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(token.data()), token.size()));
  return at == kNotFound ? -1 : from + static_cast<int32_t>(at);
}

// Tokens mostly differ in their first two bytes: those are compared in
// place, and memcmp, whose length the element tokens know only at run time,
// is called for the rest of a likely match alone.
inline bool StartsWith(const uint8_t* buf, int32_t at, int32_t end, std::string_view token) noexcept {
  const size_t n = token.size();
  if (static_cast<size_t>(end - at) < n) return false;
  if (n < 2) return n == 0 || buf[at] == static_cast<uint8_t>(token[0]);
  if (buf[at] != static_cast<uint8_t>(token[0]) || buf[at + 1] != static_cast<uint8_t>(token[1])) return false;
  return n == 2 || std::memcmp(buf + at + 2, token.data() + 2, n - 2) == 0;
}

inline std::string_view AsText(const uint8_t* p, int32_t length) noexcept {
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(length)};
}

inline XmlScan::Opaque OpaqueAt(const uint8_t* buf, int32_t p, int32_t end) noexcept {
  return XmlScan::OpaqueAt(reinterpret_cast<const char*>(buf), static_cast<size_t>(p), static_cast<size_t>(end));
}

// The '>' ending a tag, looked for from a byte of it outside its values
// (XmlScan::TagEnd), or -1 when the tag does not end before end; *open_quote
// as there.
inline int32_t TagEnd(const uint8_t* buf, int32_t from, int32_t end, char* open_quote = nullptr) noexcept {
  const size_t gt = XmlScan::TagEnd(reinterpret_cast<const char*>(buf), static_cast<size_t>(from),
                                    static_cast<size_t>(end), open_quote);
  return gt < static_cast<size_t>(end) ? static_cast<int32_t>(gt) : -1;
}


// XML white space around a code (a boolean, an error) is no part of it.
inline void TrimSpace(const uint8_t* text, int32_t& first, int32_t& last) noexcept {
  // XML white space all lies at or below ' ': one test for either end.
  if (first == last || (text[first] > ' ' && text[last - 1] > ' ')) return;
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
}

// Decided by the value's length first: "str" and "inlineStr" are told apart
// by length alone.
inline int32_t TypeCode(const uint8_t* value, int32_t length) noexcept {
  switch (length) {
    case 1:
      switch (value[0]) {
        case 's': return kTypeShared;
        case 'b': return kTypeBool;
        case 'e': return kTypeError;
        case 'd': return kTypeDate;
        default: return kTypeNumber;
      }
    case 3: return kTypeFormulaString;
    case 9: return kTypeInline;
    default: return kTypeNumber;
  }
}

// A reference's letters as a column: A is 0, XFD 16383; four or more letters
// give 16384, which the column limit refuses; no letters give -1.
int32_t ColumnOfReference(const uint8_t* value, int32_t length) noexcept {
  int32_t column = 0;
  int32_t letters = 0;
  while (letters < length && IsUpper(value[letters])) {
    if (++letters > 3) return cells::LimitGuards::kMaxColumns;
    column = column * 26 + (value[letters - 1] - 'A' + 1);
  }
  return letters == 0 ? -1 : column - 1;
}

// A style index, or 0 when the text is no int32.
int32_t StyleOf(const uint8_t* value, int32_t length) noexcept {
  int32_t style = 0;
  auto [ptr, ec] = std::from_chars(reinterpret_cast<const char*>(value),
                                   reinterpret_cast<const char*>(value) + length, style);
  if (ec != std::errc() || ptr != reinterpret_cast<const char*>(value) + length) return 0;
  return style;
}

// Does a formula string need decoding: an entity, a line end to normalise or
// an _xHHHH_ escape.
bool NeedsDecoding(const uint8_t* p, int32_t length) noexcept {
  for (int32_t i = 0; i < length; ++i) {
    uint8_t b = p[i];
    if (b == '&' || b == '\r' || (b == '_' && i + 1 < length && p[i + 1] == 'x')) return true;
  }
  return false;
}

// Does a value hold a reference or markup (a CDATA section, a comment, a
// processing instruction), so that its text is what decoding gives, as any
// XML reader reads it.
bool HasMarkup(std::span<const uint8_t> value) noexcept {
  bool amp = false;
  return xml::PlainTextScan::FindLess(value.data(), value.size(), amp) < value.size() || amp;
}

}  // namespace

XlsxRowEnumerator::XlsxRowEnumerator(XlsxRowSource source)
    : PooledStreamRowEnumerator(std::move(source.EntryStream), source.BufferSize,
                                source.Workbook ? source.Workbook->Options().MaxCellBytes : 0,
                                std::move(source.Lease)),
      workbook_(std::move(source.Workbook)) {
  if (!workbook_) throw ArgumentNullException("source.Workbook");
  if (stream_ == nullptr) throw ArgumentNullException("source.EntryStream");
  workbook_->EnsureSharedStrings();
  shared_strings_ = workbook_->SharedStringBlob();
  shared_string_offsets_ = workbook_->SharedStringOffsets();
  date_styles_ = workbook_->DateStyles();
  date1904_ = workbook_->IsDate1904();
  if (workbook_->Options().InternStrings) intern_cache_ = std::make_unique<cell_model::Utf8StringCache>();
}

XlsxRowEnumerator::XlsxRowEnumerator(std::shared_ptr<const XlsxWorkbook> workbook, std::span<const uint8_t> chunk,
                                     const NsTokens* tokens)
    : PooledStreamRowEnumerator(chunk, workbook ? workbook->Options().MaxCellBytes : 0),
      workbook_(std::move(workbook)) {
  if (!workbook_) throw ArgumentNullException("workbook");
  workbook_->EnsureSharedStrings();
  shared_strings_ = workbook_->SharedStringBlob();
  shared_string_offsets_ = workbook_->SharedStringOffsets();
  date_styles_ = workbook_->DateStyles();
  date1904_ = workbook_->IsDate1904();
  if (workbook_->Options().InternStrings) intern_cache_ = std::make_unique<cell_model::Utf8StringCache>();
  // A chunk has no root element to read the prefix from.
  namespace_checked_ = true;
  if (tokens != nullptr) UseTokens(*tokens);
}

cell_model::Row XlsxRowEnumerator::CurrentRow() const {
  cell_model::Row row;
  // Disposal has returned the arrays and maybe closed the package.
  if (stream_ == nullptr) return row;
  if (!shared_string_cache_) shared_string_cache_ = workbook_->GetSharedStringCache();
  row.SharedStringCache = shared_string_cache_.get();
  row.InternCache = intern_cache_.get();
  row.Cells = accumulator_.UsedCells();
  row.RowText = accumulator_.UsedText();
  row.SharedStrings = shared_strings_;
  row.Source = cursor_.Buffer.first(static_cast<size_t>(cursor_.End));
  return row;
}

bool XlsxRowEnumerator::MoveNext() {
  if (stream_ == nullptr) throw ObjectDisposedException(kTypeName);
  // The previous row's window references die with the next refill.
  accumulator_.Reset();
  if (reached_sheet_end_ || reached_stream_end_) return false;
  if (!namespace_checked_) DetectNamespace();
  for (;;) {
    int32_t lt = FindByte(cursor_.Buffer.data(), cursor_.Position, cursor_.End, '<');
    if (lt < 0) {
      // Nothing here can start a tag.
      cursor_.Position = cursor_.End;
      if (!Fill()) {
        reached_stream_end_ = true;
        return false;
      }
      continue;
    }
    cursor_.Position = lt;
    Ensure(tokens_.TagLookahead);
    const uint8_t* buf = cursor_.Buffer.data();
    const int32_t p = cursor_.Position;
    const int32_t end = cursor_.End;
    if (end - p >= 2) {
      if (StartsWith(buf, p, end, tokens_.SheetDataClose) || StartsWith(buf, p, end, tokens_.WorksheetClose)) {
        reached_sheet_end_ = true;
        if (workbook_->Options().VerifyZipChecksums) ReadToEndOfPart();
        return false;
      }
      if (StartsWith(buf, p, end, tokens_.RowOpen)) {
        const int32_t after = p + static_cast<int32_t>(tokens_.RowOpen.size());
        if (after < end ? IsDelimiter(buf[after]) : cursor_.EndOfStream) {
          const bool row = ReadRow();
          // Cells may come out of column order, or a column twice; a row in
          // order passes untouched.
          accumulator_.OrderColumns();
          return row;
        }
      }
    }
    if (!SkipMarkupRefilling()) {
      reached_stream_end_ = true;
      stopped_inside_markup_ = true;
      return false;
    }
  }
}

const NsTokens* XlsxRowEnumerator::DetectNamespaceOnce() {
  if (!namespace_checked_) DetectNamespace();
  return prefixed_.get();
}

void XlsxRowEnumerator::DetectNamespace() {
  namespace_checked_ = true;
  ReadDeclaration();
  if (const std::optional<TextEncoding> encoding = XmlScan::PartEncoding(cursor_.Unconsumed())) {
    TranscodeSource(*encoding);
    part_encoding_ = encoding;
    ReadDeclaration();
  }
  // A declaration that has not ended by its bound is refused here.
  XmlScan::DeclarationLength(cursor_.Unconsumed());
  // Rows are read from the root on: no row can stand before it.
  const size_t root = XmlScan::FindRootReading(cursor_, stream_);
  if (root == std::string_view::npos) return;
  cursor_.Position += static_cast<int32_t>(root);
  std::string_view prefix = XmlScan::DetectPrefix(AsText(cursor_.Buffer.data() + cursor_.Position, cursor_.Available()));
  if (prefix.empty()) return;
  // A prefixed root may still hold its cells under another prefix or none (a
  // macro sheet's root is in Excel's own namespace): its declarations, read
  // whole within a bounded window, say which prefix SpreadsheetML has.
  cursor_.FillToward(stream_, kRootTagWindow);
  const int32_t root_length = std::min(cursor_.Available(), kRootTagWindow);
  const std::string elements =
      XmlScan::ElementPrefix(AsText(cursor_.Buffer.data() + cursor_.Position, root_length), xml::kSpreadsheetNamespaces);
  if (elements.empty()) return;
  UseTokens(NsTokens(elements));
}

void XlsxRowEnumerator::ReadDeclaration() {
  Ensure(kLeadingBytes);
  while (XmlScan::DeclarationOpen(cursor_.Unconsumed()) && Fill()) {
  }
}

void XlsxRowEnumerator::UseTokens(const NsTokens& tokens) {
  prefixed_ = std::make_unique<NsTokens>(tokens);
  tokens_.RowOpen = prefixed_->RowOpen;
  tokens_.RowClose = prefixed_->RowClose;
  tokens_.SheetDataClose = prefixed_->SheetDataClose;
  tokens_.WorksheetClose = prefixed_->WorksheetClose;
  tokens_.CellOpen = prefixed_->CellOpen;
  tokens_.ValueOpen = prefixed_->ValueOpen;
  tokens_.ValueClose = prefixed_->ValueClose;
  tokens_.CellClose = prefixed_->CellClose;
  tokens_.TextOpen = prefixed_->TextOpen;
  tokens_.TextClose = prefixed_->TextClose;
  tokens_.PhoneticOpen = prefixed_->PhoneticOpen;
  tokens_.PhoneticClose = prefixed_->PhoneticClose;
  tokens_.TagLookahead = prefixed_->TagLookahead;
}

bool XlsxRowEnumerator::SkipMarkupRefilling() {
  const XmlScan::Opaque opaque = OpaqueAt(cursor_.Buffer.data(), cursor_.Position, cursor_.End);
  const std::string_view terminator = opaque.Close;
  // from stays relative to the markup's start, which a refill may move.
  int32_t from = opaque.Close.empty() ? 1 : static_cast<int32_t>(opaque.Skip);
  char quote = 0;
  for (;;) {
    const int32_t p = cursor_.Position;
    if (terminator.empty()) {
      const int32_t gt = TagEnd(cursor_.Buffer.data(), p + from, cursor_.End, &quote);
      if (gt >= 0) {
        cursor_.Position = gt + 1;
        return true;
      }
      from = cursor_.End - p;
    } else {
      const int32_t at = FindToken(cursor_.Buffer.data(), p + from, cursor_.End, terminator);
      if (at >= 0) {
        cursor_.Position = at + static_cast<int32_t>(terminator.size());
        return true;
      }
      from = std::max(from, cursor_.End - p - static_cast<int32_t>(terminator.size()) + 1);
    }
    if (!Fill()) {
      cursor_.Position = cursor_.End;
      return false;
    }
  }
}

bool XlsxRowEnumerator::ReadRow() {
  int32_t from = static_cast<int32_t>(tokens_.RowOpen.size());
  int32_t gt;
  char quote = 0;
  for (;;) {
    gt = TagEnd(cursor_.Buffer.data(), cursor_.Position + from, cursor_.End, &quote);
    if (gt >= 0) break;
    from = cursor_.End - cursor_.Position;
    if (!Fill()) {
      // A row tag cut off by the end of the part is an empty last row.
      reached_stream_end_ = true;
      stopped_inside_markup_ = true;
      cursor_.Position = cursor_.End;
      return true;
    }
  }
  cursor_.Position = gt + 1;
  next_column_ = 0;
  if (cursor_.Buffer[static_cast<size_t>(gt - 1)] == '/') return true;
  for (;;) {
    const int32_t row_start = cursor_.Position;
    if (ParseRowBody(row_start)) return true;
    if (cursor_.EndOfStream) {
      // The complete cells before the cut stay; the rest is lost with the part.
      reached_stream_end_ = true;
      stopped_inside_markup_ = true;
      cursor_.Position = cursor_.End;
      return true;
    }
    // Parsing again after every refill would cost a long row its length
    // squared through short reads: wait until the window holds twice what
    // was tried, so the bytes parsed stay linear in the row's length.
    const int32_t tried = cursor_.End - row_start;
    rescanned_bytes_ += tried;
    cursor_.Position = row_start;
    accumulator_.Reset();
    next_column_ = 0;
    Fill();
    cursor_.FillToward(stream_, 2 * int64_t{tried});
  }
}

bool XlsxRowEnumerator::ParseRowBody(int32_t p) {
  const uint8_t* buf = cursor_.Buffer.data();
  const int32_t end = cursor_.End;
  const std::string_view cell_open = tokens_.CellOpen;
  const std::string_view row_close = tokens_.RowClose;
  for (;;) {
    const int32_t lt = FindByte(buf, p, end, '<');
    if (lt < 0) return false;
    if (StartsWith(buf, lt, end, cell_open)) {
      const int32_t after = lt + static_cast<int32_t>(cell_open.size());
      if (after == end) return false;
      if (IsDelimiter(buf[after])) {
        p = ParseCell(buf, lt, end);
        if (p < 0) return false;
        continue;
      }
    }
    if (StartsWith(buf, lt, end, row_close)) {
      const int32_t gt = FindByte(buf, lt + static_cast<int32_t>(row_close.size()), end, '>');
      if (gt < 0) return false;
      cursor_.Position = gt + 1;
      return true;
    }
    // Other markup, skipped without refilling.
    const XmlScan::Opaque opaque = OpaqueAt(buf, lt, end);
    if (opaque.Close.empty()) {
      const int32_t gt = TagEnd(buf, lt + 1, end);
      if (gt < 0) return false;
      p = gt + 1;
      continue;
    }
    const int32_t close = FindToken(buf, lt + static_cast<int32_t>(opaque.Skip), end, opaque.Close);
    if (close < 0) return false;
    p = close + static_cast<int32_t>(opaque.Close.size());
  }
}

int32_t XlsxRowEnumerator::ParseCell(const uint8_t* buf, int32_t p, int32_t end) {
  int32_t column = -1;
  int32_t style = 0;
  int32_t type = kTypeNumber;
  int32_t gt = -1;
  const int32_t attributes = p + static_cast<int32_t>(tokens_.CellOpen.size());
  // The layout every writer uses, ` r="A1" s="3" t="s"`, in one pass; any
  // other shape is read again by the general attribute reader.
  int32_t i = attributes;
  while (end - i > 5) {
    const uint8_t b = buf[i];
    if (b == '>') {
      gt = i;
      break;
    }
    if (b == '/') {
      if (buf[i + 1] == '>') gt = i + 1;
      break;
    }
    if (b != ' ' || buf[i + 2] != '=' || buf[i + 3] != '"') break;
    int32_t v = i + 4;
    const uint8_t name = buf[i + 1];
    if (name == 'r') {
      int32_t letters = 0;
      int32_t col = 0;
      while (v < end && letters < 4 && IsUpper(buf[v])) {
        col = col * 26 + (buf[v++] - 'A' + 1);
        ++letters;
      }
      if (letters == 0 || letters > 3) break;
      while (v < end && IsDigit(buf[v])) ++v;
      column = col - 1;
    } else if (name == 's') {
      int32_t digits = 0;
      int32_t value = 0;
      while (v < end && digits < 10 && IsDigit(buf[v])) {
        if (digits < 9) value = value * 10 + (buf[v] - '0');
        ++v;
        ++digits;
      }
      if (digits == 0 || digits > 9) break;
      style = value;
    } else if (name == 't') {
      // A value holding a '>' is left to the general reader, which reads it
      // whole.
      int32_t quote = v;
      while (quote < end && buf[quote] != '"' && buf[quote] != '>') ++quote;
      if (quote >= end || buf[quote] != '"') break;
      type = TypeCode(buf + v, quote - v);
      v = quote;
    } else {
      break;
    }
    if (v >= end || buf[v] != '"') break;
    i = v + 1;
  }
  if (gt < 0) {
    gt = TagEnd(buf, attributes, end);
    if (gt < 0) return -1;
    column = -1;
    style = 0;
    type = kTypeNumber;
    ReadAttributes(buf, attributes, gt, column, style, type);
  }
  if (column < 0) column = next_column_;
  next_column_ = column + 1;
  if (buf[gt - 1] == '/') return gt + 1;

  const int32_t q = gt + 1;
  if (StartsWith(buf, q, end, "<v>")) {
    const int32_t vs = q + 3;
    if (type == kTypeShared) {
      const int32_t next = TrySharedStringFast(buf, vs, end, column, style);
      if (next >= 0) return next;
    }
    // The search for the value's end notes a reference on its way.
    bool amp = false;
    const int32_t lt = vs + static_cast<int32_t>(xml::PlainTextScan::FindLess(buf + vs, static_cast<size_t>(end - vs), amp));
    if (lt < end && StartsWith(buf, lt, end, kValueCellEnd)) {
      if (type == kTypeShared) {
        AddSharedString(std::span<const uint8_t>(buf + vs, static_cast<size_t>(lt - vs)), column, style);
      } else {
        AddValueInWindow(buf, vs, lt, type, column, style, amp);
      }
      return lt + static_cast<int32_t>(kValueCellEnd.size());
    }
  } else if (type == kTypeInline && StartsWith(buf, q, end, kInlineStart)) {
    const int32_t next = TryInlineStringFast(buf, q + static_cast<int32_t>(kInlineStart.size()), end, column, style);
    if (next >= 0) return next;
  }
  const CellSpan span = ScanCell(buf, q, end);
  if (span.Close < 0) return -1;
  GeneralCell(buf, q, span, type, column, style);
  return span.Close + static_cast<int32_t>(tokens_.CellClose.size());
}

XlsxRowEnumerator::CellSpan XlsxRowEnumerator::ScanCell(const uint8_t* buf, int32_t q, int32_t end) const noexcept {
  const char* s = reinterpret_cast<const char*>(buf);
  const auto limit = static_cast<size_t>(end);
  const std::string_view value_tag = tokens_.ValueOpen.substr(0, tokens_.ValueOpen.size() - 1);
  CellSpan span;
  for (size_t i = static_cast<size_t>(q);;) {
    const size_t lt = XmlScan::NextLt(s, i, limit);
    // A '<' as the window's last byte begins no end tag.
    if (lt + 1 >= limit) return span;
    i = lt + 1;
    const auto at = static_cast<int32_t>(lt);
    const char next = s[lt + 1];
    if (next == '/') {
      if (XmlScan::TagAt(s, lt, limit, tokens_.CellClose)) {
        span.Close = at;
        return span;
      }
      if (span.ValueOpen >= 0 && span.ValueClose < 0 && XmlScan::TagAt(s, lt, limit, tokens_.ValueClose)) {
        span.ValueClose = at;
      }
    } else if (next == '!' || next == '?') {
      const XmlScan::Opaque opaque = XmlScan::OpaqueAt(s, lt, limit);
      if (!opaque.Close.empty()) {
        const int32_t close = FindToken(buf, at + static_cast<int32_t>(opaque.Skip), end, opaque.Close);
        // Markup that does not end in the window: the cell does not either.
        if (close < 0) return span;
        i = static_cast<size_t>(close) + opaque.Close.size();
      }
    } else if (span.ValueOpen < 0 && XmlScan::TagAt(s, lt, limit, tokens_.ValueOpen)) {
      span.ValueOpen = at;
    } else if (span.ValueTag < 0 && XmlScan::TagAt(s, lt, limit, value_tag) && lt + value_tag.size() < limit &&
               IsSpace(buf[lt + value_tag.size()])) {
      span.ValueTag = at;
    }
  }
}

void XlsxRowEnumerator::ReadAttributes(const uint8_t* buf, int32_t i, int32_t gt, int32_t& column, int32_t& style,
                                       int32_t& type) const noexcept {
  XmlScan::ForEachAttribute(AsText(buf, gt), static_cast<size_t>(i), [&](std::string_view name, std::string_view value) {
    const auto* v = reinterpret_cast<const uint8_t*>(value.data());
    const auto length = static_cast<int32_t>(value.size());
    if (name.size() != 1) return false;
    switch (name[0]) {
      case 'r': column = ColumnOfReference(v, length); break;
      case 's': style = StyleOf(v, length); break;
      case 't': type = TypeCode(v, length); break;
      default: break;
    }
    return false;
  });
}

int32_t XlsxRowEnumerator::TrySharedStringFast(const uint8_t* buf, int32_t vs, int32_t end, int32_t column,
                                               int32_t style) {
  int32_t index = 0;
  int32_t v = vs;
  // A tenth digit only shows the index is too long.
  while (v < end && v - vs < 10 && IsDigit(buf[v])) {
    if (v - vs < 9) index = index * 10 + (buf[v] - '0');
    ++v;
  }
  const int32_t digits = v - vs;
  if (digits == 0 || digits > 9 || !StartsWith(buf, v, end, kValueCellEnd)) return -1;
  const SharedStringSpan span = ReaderSupport::GetSpan(shared_string_offsets_, index);
  if (span.Index < 0) ReaderSupport::ThrowSharedStringIndex(AsText(buf + vs, digits), shared_string_offsets_);
  cell_model::CellDesc cell;
  cell.Column = column;
  cell.TextOffset = span.Start;
  cell.TextLength = span.Length;
  cell.Style = style;
  cell.SharedStringIndex = span.Index;
  cell.Kind = cell_model::kCellString;
  cell.TextSource = cell_model::kTextInSharedStrings;
  accumulator_.AppendCell(cell);
  return v + static_cast<int32_t>(kValueCellEnd.size());
}

int32_t XlsxRowEnumerator::TryInlineStringFast(const uint8_t* buf, int32_t ts, int32_t end, int32_t column,
                                               int32_t style) {
  bool high = false;
  int32_t te = ts + static_cast<int32_t>(xml::PlainTextScan::FindStop(buf + ts, static_cast<size_t>(end - ts), high));
  while (te < end && buf[te] == '_') {
    // An _xHHHH_ escape may follow.
    if (te + 1 < end && buf[te + 1] == 'x') return -1;
    ++te;
    te += static_cast<int32_t>(xml::PlainTextScan::FindStop(buf + te, static_cast<size_t>(end - te), high));
  }
  if (te >= end || buf[te] != '<' || !StartsWith(buf, te, end, kInlineEnd)) return -1;
  // Malformed UTF-8 takes the general path, which replaces it.
  if (high && !utf8::IsValid(AsText(buf + ts, te - ts))) return -1;
  cell_model::CellDesc cell;
  cell.Column = column;
  cell.TextOffset = ts;
  cell.TextLength = te - ts;
  cell.Style = style;
  cell.Kind = cell_model::kCellString;
  cell.TextSource = cell_model::kTextInSource;
  accumulator_.AppendCell(cell);
  return te + static_cast<int32_t>(kInlineEnd.size());
}

void XlsxRowEnumerator::GeneralCell(const uint8_t* buf, int32_t q, const CellSpan& span, int32_t type,
                                    int32_t column, int32_t style) {
  const int32_t close = span.Close;
  if (type == kTypeInline) {
    const std::string_view content = AsText(buf + q, close - q);
    const int32_t offset = accumulator_.TextLength;
    char* dst = reinterpret_cast<char*>(ReserveText(close - q));
    const size_t written =
        prefixed_ ? XmlScan::ExtractText(content, dst, content.size(), tokens_.TextOpen, tokens_.TextClose,
                                         tokens_.PhoneticOpen, tokens_.PhoneticClose)
                  : XmlScan::ExtractRunText(content, dst, content.size());
    accumulator_.TextLength += static_cast<int32_t>(written);
    cell_model::CellDesc cell;
    cell.Column = column;
    cell.TextOffset = offset;
    cell.TextLength = static_cast<int32_t>(written);
    cell.Style = style;
    cell.Kind = cell_model::kCellString;
    cell.TextSource = cell_model::kTextInRow;
    KeepUtf8(cell);
    accumulator_.AppendCell(cell);
    return;
  }
  // Only the cached value counts; formulas and anything else are ignored.
  int32_t vs = -1;
  int32_t ve = -1;
  if (span.ValueOpen >= 0) {
    vs = span.ValueOpen + static_cast<int32_t>(tokens_.ValueOpen.size());
    ve = span.ValueClose;
  } else if (span.ValueTag >= 0) {
    const int32_t after = span.ValueTag + static_cast<int32_t>(tokens_.ValueOpen.size()) - 1;
    const int32_t gt = TagEnd(buf, after, close);
    if (gt >= 0 && buf[gt - 1] != '/') {
      vs = gt + 1;
      const size_t at = XmlScan::FindTag(AsText(buf, close), static_cast<size_t>(vs), tokens_.ValueClose);
      if (at != std::string_view::npos) ve = static_cast<int32_t>(at);
    }
  }
  const std::span<const uint8_t> value =
      ve >= 0 ? std::span<const uint8_t>(buf + vs, static_cast<size_t>(ve - vs)) : std::span<const uint8_t>();
  if (type == kTypeShared) {
    AddSharedString(value, column, style);
  } else {
    AddValueCopied(value, type, column, style);
  }
}

void XlsxRowEnumerator::AddSharedString(std::span<const uint8_t> value, int32_t column, int32_t style) {
  // Decoded past the row text, which never counts it: only the index stays.
  if (HasMarkup(value)) {
    const int32_t length = PutValueText(value, true);
    value = std::span<const uint8_t>(accumulator_.Text.data() + accumulator_.TextLength, static_cast<size_t>(length));
  }
  // No index at all (<v/>, <v></v> or no value element): an empty string,
  // as the cell shows.
  if (value.empty()) {
    cell_model::CellDesc cell;
    cell.Column = column;
    cell.Style = style;
    cell.Kind = cell_model::kCellString;
    cell.TextOffset = accumulator_.TextLength;
    cell.TextSource = cell_model::kTextInRow;
    accumulator_.AppendCell(cell);
    return;
  }
  // The index in an unsigned integer's lexical forms: XML white space around
  // it, a + sign and leading zeros. Anything else that is no index would read
  // as some string it is not.
  size_t first = 0;
  size_t last = value.size();
  while (first < last && IsSpace(value[first])) ++first;
  while (last > first && IsSpace(value[last - 1])) --last;
  const size_t sign = first < last && value[first] == '+' ? 1 : 0;
  const std::span<const uint8_t> digits = value.subspan(first + sign, last - first - sign);
  const std::string_view raw = AsText(value.data(), static_cast<int32_t>(value.size()));
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit))
    ReaderSupport::ThrowMalformedSharedStringIndex(raw);
  int32_t index = -1;
  const char* begin = reinterpret_cast<const char*>(digits.data());
  const auto [ptr, ec] = std::from_chars(begin, begin + digits.size(), index);
  const std::string_view text = AsText(digits.data(), static_cast<int32_t>(digits.size()));
  // Digits too many for an int32 name a string past any table.
  if (ec != std::errc()) ReaderSupport::ThrowSharedStringIndex(text, shared_string_offsets_);
  const SharedStringSpan span = ReaderSupport::GetSpan(shared_string_offsets_, index);
  if (span.Index < 0) ReaderSupport::ThrowSharedStringIndex(text, shared_string_offsets_);
  cell_model::CellDesc cell;
  cell.Column = column;
  cell.Style = style;
  cell.Kind = cell_model::kCellString;
  cell.TextOffset = span.Start;
  cell.TextLength = span.Length;
  cell.SharedStringIndex = span.Index;
  cell.TextSource = cell_model::kTextInSharedStrings;
  accumulator_.AppendCell(cell);
}

void XlsxRowEnumerator::AddValueInWindow(const uint8_t* buf, int32_t vs, int32_t ve, int32_t type, int32_t column,
                                         int32_t style, bool amp) {
  // A number looks for references only when it does not parse as it stands.
  if (type != kTypeNumber) {
    if (type == kTypeDate || (type == kTypeFormulaString ? NeedsDecoding(buf + vs, ve - vs) : amp)) {
      AddValueCopied(std::span<const uint8_t>(buf + vs, static_cast<size_t>(ve - vs)), type, column, style);
      return;
    }
    if (type == kTypeBool || type == kTypeError) TrimSpace(buf, vs, ve);
  }
  cell_model::CellDesc cell;
  cell.Column = column;
  cell.TextOffset = vs;
  cell.TextLength = ve - vs;
  cell.Style = style;
  cell.Kind = KindOf(type, style);
  cell.TextSource = cell_model::kTextInSource;
  if (type == kTypeNumber && ve > vs) {
    cell.HasNumber = value_parsing::ValueParsing::TryParseNumberFast(AsText(buf + vs, ve - vs), cell.Number, kMaxNumberDigits);
    if (!cell.HasNumber) {
      // A reference is decoded, and the number read again, by the copying path.
      if (amp) {
        AddValueCopied(std::span<const uint8_t>(buf + vs, static_cast<size_t>(ve - vs)), type, column, style);
        return;
      }
      cell.Number = 0;
      if (AddedAsError(cell)) return;
    }
  }
  if (type != kTypeNumber) KeepUtf8(cell);
  accumulator_.AppendCell(cell);
}

void XlsxRowEnumerator::AddValueCopied(std::span<const uint8_t> value, int32_t type, int32_t column, int32_t style) {
  cell_model::CellDesc cell;
  cell.Column = column;
  cell.Style = style;
  cell.TextSource = cell_model::kTextInRow;
  cell.TextOffset = accumulator_.TextLength;
  if (type == kTypeFormulaString) {
    const int32_t length = static_cast<int32_t>(value.size());
    char* dst = reinterpret_cast<char*>(ReserveText(length));
    size_t written = XmlScan::DecodeText(AsText(value.data(), length), dst, value.size());
    written = XmlScan::DecodeEscapes(dst, written);
    accumulator_.TextLength += static_cast<int32_t>(written);
    cell.TextLength = static_cast<int32_t>(written);
    cell.Kind = cell_model::kCellString;
    KeepUtf8(cell);
    accumulator_.AppendCell(cell);
    return;
  }
  // A number looks for references only when it does not parse as it stands.
  int32_t length = PutValueText(value, type != kTypeNumber && HasMarkup(value));
  if (type == kTypeBool || type == kTypeError) {
    uint8_t* text = accumulator_.Text.data() + cell.TextOffset;
    int32_t first = 0;
    TrimSpace(text, first, length);
    if (first != 0) std::memmove(text, text + first, static_cast<size_t>(length - first));
    length -= first;
  }
  auto text = [&] {
    return std::span<const uint8_t>(accumulator_.Text.data() + cell.TextOffset, static_cast<size_t>(length));
  };
  if (type == kTypeDate) {
    double serial = 0;
    if (TryParseDateSerial(text(), date1904_, serial)) {
      int32_t written = 0;
      uint8_t* dst = ReserveText(cells::NumberText::kMaxLength);
      cells::NumberText::Format(serial, std::span<uint8_t>(dst, cells::NumberText::kMaxLength), written);
      accumulator_.TextLength += written;
      cell.TextLength = written;
      cell.Number = serial;
      cell.HasNumber = true;
      cell.Kind = cell_model::kCellDate;
      accumulator_.AppendCell(cell);
      return;
    }
    type = kTypeFormulaString;  // no date: the text as a string
  }
  accumulator_.TextLength += length;
  cell.TextLength = length;
  cell.Kind = KindOf(type, style);
  if (type == kTypeNumber && length > 0) {
    cell.HasNumber = value_parsing::ValueParsing::TryParseNumberFast(text(), cell.Number, kMaxNumberDigits);
    if (!cell.HasNumber && HasMarkup(value)) {
      accumulator_.TextLength = cell.TextOffset;
      length = PutValueText(value, true);
      accumulator_.TextLength += length;
      cell.TextLength = length;
      cell.HasNumber =
          length > 0 && value_parsing::ValueParsing::TryParseNumberFast(text(), cell.Number, kMaxNumberDigits);
    }
    if (!cell.HasNumber) {
      cell.Number = 0;
      // A value that decodes to nothing is left empty.
      if (length > 0 && AddedAsError(cell)) return;
    }
  }
  if (type != kTypeNumber) KeepUtf8(cell);
  accumulator_.AppendCell(cell);
}

int32_t XlsxRowEnumerator::PutValueText(std::span<const uint8_t> value, bool decode) {
  const int32_t length = static_cast<int32_t>(value.size());
  if (length == 0) return 0;
  uint8_t* dst = ReserveText(length);
  if (!decode) {
    std::memcpy(dst, value.data(), value.size());
    return length;
  }
  // Decoding never lengthens text.
  return static_cast<int32_t>(
      XmlScan::DecodeText(AsText(value.data(), length), reinterpret_cast<char*>(dst), value.size()));
}

void XlsxRowEnumerator::KeepUtf8(cell_model::CellDesc& cell) {
  const bool in_row = cell.TextSource == cell_model::kTextInRow;
  const uint8_t* region = in_row ? accumulator_.Text.data() : cursor_.Buffer.data();
  const std::string_view text = AsText(region + cell.TextOffset, cell.TextLength);
  if (utf8::IsAscii(text) || utf8::IsValid(text)) return;
  const std::string clean = utf8::Sanitize(text);
  // Text in the row is the row's last: its replacement takes its place.
  if (in_row) accumulator_.TextLength = cell.TextOffset;
  const int64_t needed = static_cast<int64_t>(accumulator_.TextLength) + static_cast<int64_t>(clean.size());
  if (static_cast<uint64_t>(needed) > accumulator_.Text.size()) accumulator_.GrowText(needed);
  std::memcpy(accumulator_.Text.data() + accumulator_.TextLength, clean.data(), clean.size());
  cell.TextOffset = accumulator_.TextLength;
  cell.TextLength = static_cast<int32_t>(clean.size());
  cell.TextSource = cell_model::kTextInRow;
  accumulator_.TextLength = static_cast<int32_t>(needed);
}

bool XlsxRowEnumerator::AddedAsError(cell_model::CellDesc& cell) {
  // The text is found again from the cell, so the fast path keeps nothing
  // alive across its parse for this rare call.
  const bool in_row = cell.TextSource == cell_model::kTextInRow;
  uint8_t* region = in_row ? accumulator_.Text.data() : cursor_.Buffer.data();
  // XML white space around the digits (a pretty-printed <v>) is no part of
  // the number, nor of its text.
  int32_t first = cell.TextOffset;
  int32_t last = cell.TextOffset + cell.TextLength;
  while (first < last && IsSpace(region[first])) ++first;
  while (last > first && IsSpace(region[last - 1])) --last;
  if (last - first != cell.TextLength) {
    cell.TextLength = last - first;
    if (in_row) {
      std::memmove(region + cell.TextOffset, region + first, static_cast<size_t>(cell.TextLength));
      accumulator_.TextLength = cell.TextOffset + cell.TextLength;
    } else {
      cell.TextOffset = first;
    }
    // Only white space: a value left empty.
    if (cell.TextLength == 0) return false;
    if (value_parsing::ValueParsing::TryParseNumberFast(AsText(region + cell.TextOffset, cell.TextLength),
                                                        cell.Number, kMaxNumberDigits)) {
      cell.HasNumber = true;
      return false;
    }
    cell.Number = 0;
  }
  double value = 0;
  uint8_t code = cell_model::kErrorNum;
  if (!value_parsing::ValueParsing::TryParseDecimal(AsText(region + cell.TextOffset, cell.TextLength), value)) {
    code = cell_model::kErrorValue;
  } else if (std::isfinite(value)) {
    return false;
  }
  // Text copied into the row for the cell is its text no longer.
  if (in_row) accumulator_.TextLength = cell.TextOffset;
  accumulator_.AddError(cell.Column, cell.Style, code);
  return true;
}

uint8_t XlsxRowEnumerator::KindOf(int32_t type, int32_t style) const noexcept {
  switch (type) {
    case kTypeNumber:
      return static_cast<uint32_t>(style) < date_styles_.size() && date_styles_[static_cast<size_t>(style)]
                 ? cell_model::kCellDate
                 : cell_model::kCellNumber;
    case kTypeBool: return cell_model::kCellBoolean;
    case kTypeError: return cell_model::kCellError;
    case kTypeDate: return cell_model::kCellDate;
    default: return cell_model::kCellString;
  }
}

uint8_t* XlsxRowEnumerator::ReserveText(int32_t length) {
  const int64_t needed = static_cast<int64_t>(accumulator_.TextLength) + length;
  if (static_cast<uint64_t>(needed) > accumulator_.Text.size()) accumulator_.GrowText(needed);
  return accumulator_.Text.data() + accumulator_.TextLength;
}

bool XlsxRowEnumerator::TryParseDateSerial(std::span<const uint8_t> text, bool date1904, double& serial) noexcept {
  serial = 0;
  if (text.empty() || text.size() > static_cast<size_t>(kMaxDateText)) return false;
  DateTime value;
  if (!value_parsing::IsoDateParser::TryParse(text, value)) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    std::span<const uint8_t> trimmed = text.subspan(first, last - first);
    // A round-trip UTC mark keeps the clock time: serials carry no zone.
    if (!trimmed.empty() && trimmed.back() == 'Z') trimmed = trimmed.first(trimmed.size() - 1);
    if (trimmed.empty()) return false;
    const cell_model::CellValue cell(cell_model::kCellString, trimmed, 0);
    if (!cell_model::CellTextConversions::TryGetDateTime(cell, value)) {
      // A time of day alone is its fraction of a day: the same serial in
      // either date system.
      TimeSpan time;
      if (!cell_model::CellTextConversions::TryGetTime(cell, time)) return false;
      serial = static_cast<double>(time.Ticks) / static_cast<double>(kTicksPerDay);
      return true;
    }
  }
  if (value.Ticks < kTicksYear100) return false;
  double oa = 0;
  try {
    oa = cells::ExcelDateSerial::ToOADate(value.Ticks);
  } catch (...) {
    return false;
  }
  // Consumers read a serial by adding the 1904 offset and then, below 60,
  // stepping over the phantom 29 February 1900; this undoes both, so a date
  // comes back as the same day in either system.
  double x = oa < cells::ExcelDateSerial::kFirstSerialAfterLeapBug ? oa - 1.0 : oa;
  serial = date1904 ? x - cells::ExcelDateSerial::kDate1904Offset : x;
  return true;
}

}  // namespace tabrix::core::reader::xlsx
