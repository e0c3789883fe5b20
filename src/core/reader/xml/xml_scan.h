// SpreadsheetML is scanned as raw UTF-8 without an XML parser: tags are found
// by name, attributes by token, and text is decoded into caller buffers that
// never need to be longer than the source (no decoding lengthens text).
// Namespaces are recognised by the prefix the root element uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/platform/stream.h"
#include "core/platform/text_encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabrix::core::reader::byte_sources {
class BufferedStreamCursor;
}

namespace tabrix::core::reader::xml {

// Finds start tags that begin with Pattern, one per MoveNext, outside
// comments, processing instructions and CDATA sections.
struct TagScanner {
  std::string_view Rest;
  std::string_view Pattern;
  // A match must be followed by a name terminator, so "<sheet" never stops
  // at "<sheets".
  bool NeedsBoundary = false;
  // From the tag's '<' through its first '>'.
  std::string_view Current;

  static TagScanner Create(std::string_view input, std::string_view pattern);
  bool MoveNext();
};

namespace XmlScan {

constexpr bool IsSpace(uint8_t b) { return b == 9 || b == 10 || b == 13 || b == ' '; }
constexpr bool IsNameEnd(uint8_t b) {
  return b == 9 || b == 10 || b == 13 || b == ' ' || b == '/' || b == '>';
}
// token is the attribute name, optionally written " name=", matched whole
// with its prefix. Any XML white space may precede the name and surround the
// '='. Returns the raw value between the quotes, or empty.
std::string_view FindAttribute(std::string_view tag, std::string_view token);
// The same, telling an absent attribute from an empty value.
std::optional<std::string_view> AttributeValue(std::string_view tag, std::string_view token);
// Entities, character references, CDATA and line ends; comments and
// processing instructions are left out. dst_len must be at least
// src.size(); returns the bytes written.
size_t DecodeText(std::string_view src, char* dst, size_t dst_len);
// digits: the reference between "&#" and ';'; raw: the whole reference.
size_t DecodeCharRef(std::string_view digits, char* dst, std::string_view raw);
// _xHHHH_ escapes, in place; returns the new length.
size_t DecodeEscapes(char* buffer, size_t length);
// Returns the bytes written; *consumed is 0, 7 or 14.
size_t TryDecodeEscape(std::string_view src, char* dst, size_t* consumed);
bool TryParseEscape(std::string_view src, char16_t* unit);
// A CDATA section's delimiters: markup inside a section is text.
inline constexpr std::string_view kCdataOpen = "<![CDATA[";
inline constexpr std::string_view kCdataClose = "]]>";
inline constexpr std::string_view kCommentOpen = "<!--";
inline constexpr std::string_view kCommentClose = "-->";
inline constexpr std::string_view kPiOpen = "<?";
inline constexpr std::string_view kPiClose = "?>";
// The longest opener of markup whose content is no markup: a '<' with fewer
// bytes than this after it may still open one.
inline constexpr size_t kOpaqueLookahead = kCdataOpen.size();
// Index of the first '<' in s[from, to), or to when there is none. The tag
// scanners stop at every '<' and tell a comment, a processing instruction or
// a CDATA section apart there, so text without one costs no more than the
// stop itself.
inline size_t NextByte(const char* s, size_t from, size_t to, char byte) noexcept {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; from + 16 <= to; from += 16) {
    const auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from)), wanted)));
    if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; from < to; ++from) {
    if (s[from] == byte) return from;
  }
  return to;
}
inline size_t NextLt(const char* s, size_t from, size_t to) noexcept { return NextByte(s, from, to, '<'); }
// Does tag (whose first byte is '<') stand at s[at], a '<', wholly before end.
inline bool TagAt(const char* s, size_t at, size_t end, std::string_view tag) noexcept {
  if (end - at < tag.size()) return false;
  for (size_t k = 1; k < tag.size(); ++k) {
    if (s[at + k] != tag[k]) return false;
  }
  return true;
}
// Index of the '>' that ends a tag, looked for from `from` (a byte of the tag
// outside its attribute values), or end when the tag does not end before end.
// A quoted value runs to its own closing quote, so a '>' inside one ends
// nothing, whichever quote encloses it. *open_quote, when given, carries a
// search across refills: on entry the quote whose value `from` lies in (0
// for none), after a miss the one still open at end, where the search then
// resumes, so no byte is looked at twice.
inline size_t TagEnd(const char* s, size_t from, size_t end, char* open_quote = nullptr) noexcept {
  // The quote whose value the scan is in, or 0 outside values.
  char quote = open_quote != nullptr ? *open_quote : 0;
  // Most tags of sheet data (<row>, <v>, <is>) end at once.
  if (quote == 0 && from < end && s[from] == '>') return from;
#if defined(__SSE2__)
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i dq = _mm_set1_epi8('"');
  const __m128i sq = _mm_set1_epi8('\'');
  for (; from + 16 <= end; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + from));
    const auto gts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, gt)));
    const auto dqs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, dq)));
    const auto sqs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, sq)));
    if (sqs == 0 && quote != '\'') {
      // Double quotes alone pair in order: a byte lies inside a value when
      // an odd number of them stand before it (the prefix XOR of their bits).
      unsigned inside = dqs;
      inside ^= inside << 1;
      inside ^= inside << 2;
      inside ^= inside << 4;
      inside ^= inside << 8;
      if (quote != 0) inside = ~inside;
      const unsigned ends = gts & ~inside & 0xFFFFu;
      if (ends != 0) return from + static_cast<size_t>(__builtin_ctz(ends));
      quote = (inside & 0x8000u) != 0 ? '"' : 0;
      continue;
    }
    // Both kinds of quote: follow them one by one.
    unsigned events = gts | dqs | sqs;
    while (events != 0) {
      const auto at = static_cast<unsigned>(__builtin_ctz(events));
      const unsigned bit = 1u << at;
      if (quote == 0) {
        if ((gts & bit) != 0) return from + at;
        quote = (dqs & bit) != 0 ? '"' : '\'';
      } else if (((quote == '"' ? dqs : sqs) & bit) != 0) {
        quote = 0;
      }
      events &= events - 1;
    }
  }
#endif
  for (; from < end; ++from) {
    const char b = s[from];
    if (quote != 0) {
      if (b == quote) quote = 0;
    } else if (b == '>') {
      return from;
    } else if (b == '"' || b == '\'') {
      quote = b;
    }
  }
  if (open_quote != nullptr) *open_quote = quote;
  return end;
}
// Walks the attributes of a start tag from `from`, a byte past the element's
// name, to the tag's end: a name, XML white space, '=', white space and a
// quoted value, which runs to its own closing quote. Text inside a value is
// never taken for an attribute; a quote where a name would begin opens a
// value all the same, as TagEnd sees it. visit(name, value) returns true to
// stop.
template <typename Visit>
void ForEachAttribute(std::string_view tag, size_t from, Visit visit) {
  const size_t n = tag.size();
  size_t i = from;
  while (i < n) {
    const char b = tag[i];
    if (b == '>') return;
    if (b == '"' || b == '\'') {
      const size_t close = tag.find(b, i + 1);
      if (close == std::string_view::npos) return;
      i = close + 1;
      continue;
    }
    if (b == '=' || b == '/' || b == 9 || b == 10 || b == 13 || b == ' ') {
      ++i;
      continue;
    }
    const size_t name = i;
    while (i < n && !IsNameEnd(static_cast<uint8_t>(tag[i])) && tag[i] != '=' && tag[i] != '"' && tag[i] != '\'') ++i;
    const std::string_view attribute = tag.substr(name, i - name);
    size_t q = i;
    while (q < n && IsSpace(static_cast<uint8_t>(tag[q]))) ++q;
    // A name without '=' has no value; what follows is read afresh.
    if (q >= n || tag[q] != '=') continue;
    ++q;
    while (q < n && IsSpace(static_cast<uint8_t>(tag[q]))) ++q;
    if (q >= n || (tag[q] != '"' && tag[q] != '\'')) {
      i = q;
      continue;
    }
    const size_t close = tag.find(tag[q], q + 1);
    if (close == std::string_view::npos) return;
    if (visit(attribute, tag.substr(q + 1, close - q - 1))) return;
    i = close + 1;
  }
}
// Index just past the element's name of a tag that begins at tag[0] ('<').
inline size_t NameEnd(std::string_view tag) noexcept {
  size_t i = 1;
  while (i < tag.size() && !IsNameEnd(static_cast<uint8_t>(tag[i])) && tag[i] != '"' && tag[i] != '\'') ++i;
  return i;
}
// Markup whose content is no markup: a comment, a processing instruction or
// a CDATA section. Nothing inside one opens or ends anything, another of
// them included, and it ends only at its own closer.
struct Opaque {
  enum Kind : uint8_t { kNone, kComment, kPi, kCdata };
  // Empty when the '<' opens none of them.
  std::string_view Close;
  // The opener's length: the closer is searched for from here.
  size_t Skip = 0;
  Kind Is = kNone;
};
// What opens at s[at], a '<', wholly before end.
inline Opaque OpaqueAt(const char* s, size_t at, size_t end) noexcept {
  const size_t left = end - at;
  if (left < 2) return {};
  if (s[at + 1] == '?') return {kPiClose, kPiOpen.size(), Opaque::kPi};
  if (s[at + 1] != '!' || left < kCommentOpen.size()) return {};
  if (s[at + 2] == '-') {
    return s[at + 3] == '-' ? Opaque{kCommentClose, kCommentOpen.size(), Opaque::kComment} : Opaque{};
  }
  if (left >= kCdataOpen.size() && std::memcmp(s + at, kCdataOpen.data(), kCdataOpen.size()) == 0) {
    return {kCdataClose, kCdataOpen.size(), Opaque::kCdata};
  }
  return {};
}
// Index just past the closer of what opens at text[at], or npos when it
// does not end in text.
size_t OpaqueEnd(std::string_view text, size_t at, const Opaque& opaque) noexcept;
// The first tag (tag begins with '<') at or after from outside comments,
// processing instructions and CDATA sections, or npos; also npos when text
// ends inside one.
size_t FindTag(std::string_view text, size_t from, std::string_view tag) noexcept;
// Joins the text runs of a rich string, leaving out phonetic runs. Comments,
// processing instructions and CDATA sections are passed whole wherever they
// stand: a section's content is text of the run it is in, the others are
// left out, and markup inside any of them opens or ends nothing.
size_t ExtractText(std::string_view src, char* dst, size_t dst_len, std::string_view text_open,
                   std::string_view text_close, std::string_view phonetic_open, std::string_view phonetic_close);
size_t ExtractRunText(std::string_view src, char* dst, size_t dst_len);
// Where a part's root element begins, past the XML declaration, comments,
// processing instructions and other "<!" markup, each passed whole.
struct PrologScan {
  // Index of the root's '<' once its name has ended in the bytes scanned,
  // else npos.
  size_t Root = std::string_view::npos;
  // Bytes known to stand before the root: a reader that has found no root
  // yet may drop them and read on.
  size_t Passed = 0;
};
PrologScan ScanProlog(std::string_view text) noexcept;
// Reads on until the root's name has ended in the cursor's window, passing
// what stands before it as it goes, so a prolog of any length costs the
// window nothing and every source gives one answer; a prolog not yet ended
// is scanned again only once the window holds twice what was tried, which
// keeps short reads linear. Returns the root's '<' relative to the cursor's
// position, or npos when the part ends first.
size_t FindRootReading(byte_sources::BufferedStreamCursor& cursor, Stream* stream);
// The root element's prefix including its colon, or empty.
std::string_view DetectPrefix(std::string_view leading);
// The prefix (without its colon) that the root element binds to the first
// of these namespace names it declares, or empty.
std::string_view RootPrefixBoundTo(std::string_view part, std::span<const std::string_view> namespaces);
// The same for the declarations of one start tag.
std::string_view PrefixBoundIn(std::string_view tag, std::span<const std::string_view> namespaces);
// The prefix, with its colon, that the elements of these namespaces carry
// in a part whose root element is in one of them: the root's own prefix
// unless the root binds that prefix elsewhere and these namespaces to the
// default namespace (no prefix) or to another prefix. Only the root's own
// declarations are read; when they settle nothing, the root's own prefix.
std::string ElementPrefix(std::string_view leading, std::span<const std::string_view> namespaces);
// The encoding of a part written in UTF-16: by its byte-order mark, or,
// without one, by a '<' as its first 16-bit unit. Nothing for any other part.
std::optional<TextEncoding> Utf16Encoding(std::span<const uint8_t> leading) noexcept;
// The longest XML declaration read: a part whose declaration has not ended
// within its first this many bytes is refused rather than read as UTF-8
// past an encoding the reader never saw.
inline constexpr size_t kMaxDeclarationBytes = 65'536;
// True while leading (a part's first bytes, a UTF-8 byte-order mark
// allowed) begins an XML declaration whose "?>" is not among them and they
// are fewer than kMaxDeclarationBytes: a streaming reader reads on.
bool DeclarationOpen(std::span<const uint8_t> leading) noexcept;
// Bytes from the part's start through the declaration's "?>" (a byte-order
// mark included), 0 when it opens with no declaration. One that does not
// end within min(leading, kMaxDeclarationBytes) bytes is an invalid-data
// error naming that bound: leading must be the whole part, or reach the
// bound, or hold the declaration's end.
size_t DeclarationLength(std::span<const uint8_t> leading);
// The encoding a part is decoded from to be read as UTF-8: UTF-16 as above,
// else ISO-8859-1, windows-1252 or US-ASCII when its XML declaration names
// one (under any of their usual labels, case ignored, wherever the encoding
// stands in it); nothing for UTF-8, for a part with a UTF-8 byte-order
// mark, without a declaration or with one naming no encoding or UTF-16 in
// 8-bit bytes. Any other declared encoding is an invalid-data error naming
// it: its bytes would pass for UTF-8. leading as for DeclarationLength,
// whose error an unended declaration gives.
std::optional<TextEncoding> PartEncoding(std::span<const uint8_t> leading);
// The rest of a part as UTF-8; leading holds the bytes already read from its
// start, which come first.
std::unique_ptr<Stream> Utf8Stream(std::unique_ptr<Stream> part, const TextEncoding& encoding,
                                   std::span<const uint8_t> leading = {});
std::string Concat(std::string_view a, std::string_view b, std::string_view c);
std::string DecodeString(std::string_view raw, bool decode_escapes);
std::string ResolvePartName(std::string_view target);
std::unordered_map<std::string, std::string> ReadRelationships(std::string_view part);
std::vector<std::string> ReadRelationshipTargets(std::string_view part, std::string_view type_suffix);

}  // namespace XmlScan

// The package-relationships namespace, and SpreadsheetML's in transitional
// and in strict documents.
inline constexpr std::string_view kPackageRelationshipsNamespace[] = {
    "http://schemas.openxmlformats.org/package/2006/relationships"};
inline constexpr std::string_view kSpreadsheetNamespaces[] = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main", "http://purl.oclc.org/ooxml/spreadsheetml/main"};

// A part read whole, as UTF-8: the bytes themselves, or their transcoding
// when the part is written in another encoding (PartEncoding). The bytes
// must outlive it.
class Utf8Part {
 public:
  explicit Utf8Part(std::span<const uint8_t> bytes);
  Utf8Part(const Utf8Part&) = delete;
  Utf8Part& operator=(const Utf8Part&) = delete;

  std::span<const uint8_t> Bytes() const noexcept { return bytes_; }
  std::string_view Text() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::vector<uint8_t> transcoded_;
  std::span<const uint8_t> bytes_;
};

// Tokens of a worksheet whose root element uses prefix P (with its colon).
struct NsTokens {
  explicit NsTokens(std::string_view prefix);
  std::string RowOpen, RowClose, SheetDataClose, WorksheetClose, CellOpen, ValueOpen, ValueClose,
      CellClose, TextOpen, TextClose, PhoneticOpen, PhoneticClose;
  // Bytes to keep buffered at a '<' before classifying a tag: the whole
  // closing worksheet tag.
  int32_t TagLookahead;
};

// Tokens of a shared-strings part whose root uses prefix P (may be empty).
struct SharedStringTokens {
  explicit SharedStringTokens(std::string_view prefix);
  std::string SstOpen, ItemOpen, ItemClose, TextOpen, TextClose, PhoneticOpen, PhoneticClose;
  bool Unprefixed;
};

}  // namespace tabrix::core::reader::xml
