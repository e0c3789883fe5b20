/*
 * Scans spreadsheet XML parts as raw UTF-8 bytes. It finds start tags by name while passing
 * comments, processing instructions and CDATA sections whole, reads attribute values, and decodes
 * text (entities, character references, line ends, _xHHHH_ escapes) into caller buffers no longer
 * than the source. TagScanner and ExtractText are built on FindTag and TagEnd, and ExtractText and
 * DecodeString both run DecodeText and then DecodeEscapes. ScanProlog finds the root element,
 * which DetectPrefix and ElementPrefix read for its namespace prefix. PartEncoding settles a
 * part's encoding from its byte-order mark or XML declaration, and Utf8Part and Utf8Stream use
 * that result to turn a part into UTF-8.
 */
#include "core/reader/xml/xml_scan.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/transcoding_read_stream.h"
#include "core/platform/utf8.h"
#include "core/reader/byte_sources/buffered_stream_cursor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabrix::core::reader::xml {

namespace {

// Shared with std::string_view, so results here compare directly with its find results.
constexpr size_t npos = std::string_view::npos;

// Index of needle in hay at or after from, or npos; an empty needle matches at from. The checks
// before memmem keep hay.size() - from from wrapping below zero.
size_t Find(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (from > hay.size()) return npos;
  if (needle.empty()) return from;
  if (hay.size() - from < needle.size()) return npos;
  const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return p == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(p) - hay.data());
}

// memchr over hay[from, end); a from at or past the end gives npos instead of an out-of-range
// pointer.
size_t FindByte(std::string_view hay, char b, size_t from = 0) {
  if (from >= hay.size()) return npos;
  const void* p = std::memchr(hay.data() + from, b, hay.size() - from);
  return p == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(p) - hay.data());
}

// First byte of text equal to any of the n (3 or 4) given bytes.
template <int N>
size_t FindAny(std::string_view text, const char (&set)[N]) {
  size_t i = 0;
  const size_t n = text.size();
  const char* s = text.data();
#if defined(__SSE2__)
  __m128i v[N];
  for (int k = 0; k < N; ++k) v[k] = _mm_set1_epi8(set[k]);
  // Each 16-byte block is compared with every byte of the set and the hits are ORed together;
  // movemask gives one bit per byte, and the lowest set bit is the first hit. For example, a match
  // at byte 5 of the block gives mask bit 5, and the result is i + 5. The scalar loop below
  // finishes the tail of fewer than 16 bytes.
  for (; i + 16 <= n; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i hit = _mm_cmpeq_epi8(chunk, v[0]);
    for (int k = 1; k < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, v[k]));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    for (int k = 0; k < N; ++k) {
      if (s[i] == set[k]) return i;
    }
  }
  return npos;
}

// -1 marks a non-hex byte; every caller treats a negative value as a rejection.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns the number of bytes PutScalar wrote, so dst needs room for up to 4.
size_t WriteUtf8(char32_t cp, char* dst) {
  auto* start = reinterpret_cast<uint8_t*>(dst);
  return static_cast<size_t>(utf8::PutScalar(start, cp) - start);
}

// Copies text turning CR LF and a lone CR into LF; returns the bytes written.
size_t CopyLineEndsNormalised(std::string_view src, char* dst) {
  size_t written = 0;
  for (;;) {
    // Sections are mostly short: an inline search costs them no call.
    const size_t cr = XmlScan::NextByte(src.data(), 0, src.size(), '\r');
    // NextByte returns the end index, not npos, when no CR remains.
    if (cr == src.size()) {
      std::memcpy(dst + written, src.data(), src.size());
      return written + src.size();
    }
    std::memcpy(dst + written, src.data(), cr);
    written += cr;
    dst[written++] = '\n';
    // CR LF consumes two source bytes and a lone CR consumes one, each giving one LF; "a\r\nb" (4
    // bytes) becomes "a\nb" (3 bytes), so output never outgrows input.
    src.remove_prefix(cr + 1 < src.size() && src[cr + 1] == '\n' ? cr + 2 : cr + 1);
  }
}

// The decoders write at most src_len bytes, so a destination of that size always suffices; a
// shorter one is refused before anything is written.
void CheckDestination(size_t src_len, size_t dst_len) {
  if (dst_len < src_len) {
    throw ArgumentException("The destination is shorter than the source text.", "destination");
  }
}

}  // namespace

TagScanner TagScanner::Create(std::string_view input, std::string_view pattern) {
  TagScanner s;
  s.Rest = input;
  s.Pattern = pattern;
  // A pattern ending in a name terminator, such as "<v>", needs no boundary test; "<row" does, or
  // it would match "<rows". An empty pattern also needs none.
  s.NeedsBoundary = !pattern.empty() && !XmlScan::IsNameEnd(static_cast<uint8_t>(pattern.back()));
  return s;
}

bool TagScanner::MoveNext() {
  for (;;) {
    // Rest always begins outside markup: at the input's start, just past a
    // tag, or inside a tag whose name did not match.
    const size_t at = XmlScan::FindTag(Rest, 0, Pattern);
    if (at == npos) return false;
    // The search starts past the pattern, so the '<' is never taken as the end. A tag with no '>'
    // before the input ends stops the scan and yields no partial tag.
    const size_t close = XmlScan::TagEnd(Rest.data(), at + Pattern.size(), Rest.size());
    if (close == Rest.size()) return false;
    if (NeedsBoundary) {
      size_t after = at + Pattern.size();
      if (after >= Rest.size() || !XmlScan::IsNameEnd(static_cast<uint8_t>(Rest[after]))) {
        // Dropping only through the '<' lets the next FindTag resume just inside the rejected tag
        // and move on to its next '<'.
        Rest.remove_prefix(at + 1);
        continue;
      }
    }
    // Current spans '<' through '>' inclusive; Rest resumes right after it, so tags come out in
    // document order with none repeated.
    Current = Rest.substr(at, close - at + 1);
    Rest.remove_prefix(close + 1);
    return true;
  }
}

std::optional<std::string_view> XmlScan::AttributeValue(std::string_view tag, std::string_view token) {
  // XML lets any white space stand before an attribute and around its '=';
  // writers that separate attributes with tabs or line ends are as valid as
  // those that use spaces.
  if (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  // Both " Id=" and "Id" reduce to the bare name, which must then equal the attribute's whole
  // name, prefix included. The first attribute with that name wins, because visit returns true to
  // stop; an empty token finds nothing.
  if (!token.empty() && token.back() == '=') token.remove_suffix(1);
  std::optional<std::string_view> found;
  if (token.empty()) return found;
  ForEachAttribute(tag, NameEnd(tag), [&](std::string_view name, std::string_view value) {
    if (name != token) return false;
    found = value;
    return true;
  });
  return found;
}

std::string_view XmlScan::FindAttribute(std::string_view tag, std::string_view token) {
  // Absence and an empty value both give an empty view.
  return AttributeValue(tag, token).value_or(std::string_view());
}

// Plain bytes between the markers '&', '<' and CR are copied in bulk, and each marker is then
// handled on its own. Every substitution shrinks or keeps the length: "&amp;" becomes 1 byte, CR
// LF becomes 1, and an unknown reference is copied as written.
size_t XmlScan::DecodeText(std::string_view src, char* dst, size_t dst_len) {
  CheckDestination(src.size(), dst_len);
  static constexpr char kMarkup[3] = {'&', '<', '\r'};
  size_t written = 0;
  while (!src.empty()) {
    size_t at = FindAny(src, kMarkup);
    if (at == npos) {
      std::memcpy(dst + written, src.data(), src.size());
      return written + src.size();
    }
    std::memcpy(dst + written, src.data(), at);
    written += at;
    src.remove_prefix(at);
    if (src[0] == '\r') {
      dst[written++] = '\n';
      src.remove_prefix(src.size() > 1 && src[1] == '\n' ? 2 : 1);
    } else if (src[0] == '<') {
      const Opaque opaque = OpaqueAt(src.data(), 0, src.size());
      // A '<' that opens no comment, processing instruction or CDATA section is kept as a literal
      // byte.
      if (opaque.Close.empty()) {
        dst[written++] = '<';
        src.remove_prefix(1);
        continue;
      }
      // A section's content is text, its line ends normalised as anywhere;
      // comments and processing instructions are no text. One that never
      // ends runs to the end.
      const size_t end = Find(src, opaque.Close, opaque.Skip);
      const size_t stop = end == npos ? src.size() : end;
      if (opaque.Is == Opaque::kCdata) {
        written += CopyLineEndsNormalised(src.substr(opaque.Skip, stop - opaque.Skip), dst + written);
      }
      if (end == npos) return written;
      src.remove_prefix(end + opaque.Close.size());
    } else {
      size_t semi = FindByte(src, ';', 1);
      // An '&' with no ';' anywhere after it leaves the rest of src copied unchanged.
      if (semi == npos) {
        std::memcpy(dst + written, src.data(), src.size());
        return written + src.size();
      }
      std::string_view name = src.substr(1, semi - 1);
      std::string_view raw = src.substr(0, semi + 1);
      char single = 0;
      if (name == "amp") single = '&';
      else if (name == "lt") single = '<';
      else if (name == "gt") single = '>';
      else if (name == "quot") single = '"';
      else if (name == "apos") single = '\'';
      if (single != 0) {
        dst[written++] = single;
      } else if (name.size() >= 2 && name[0] == '#') {
        written += DecodeCharRef(name.substr(1), dst + written, raw);
      } else {
        std::memcpy(dst + written, raw.data(), raw.size());
        written += raw.size();
      }
      src.remove_prefix(semi + 1);
    }
  }
  return written;
}

size_t XmlScan::DecodeCharRef(std::string_view digits, char* dst, std::string_view raw) {
  // The 'x' or 'X' after "&#" selects hex. For example, "x41" gives 0x41, which is written as the
  // single byte 'A'.
  bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  std::string_view body = hex ? digits.substr(1) : digits;
  uint32_t value = 0;
  bool ok = !body.empty();
  for (char c : body) {
    int d = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    // Testing the bound before each multiply keeps the value from overflowing: at most 0x10FFFF *
    // 16 + 15.
    if (d < 0 || value > 0x10FFFF) {
      ok = false;
      break;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  // Values past 0x10FFFF, surrogates and empty or non-digit bodies are kept as the raw reference.
  // A valid one always encodes shorter than its reference: "&#x10000;" is 9 bytes and becomes 4.
  if (ok && value < 0x110000 && !(value >= 0xD800 && value <= 0xDFFF)) {
    return WriteUtf8(value, dst);
  }
  std::memcpy(dst, raw.data(), raw.size());
  return raw.size();
}

bool XmlScan::TryParseEscape(std::string_view src, char16_t* unit) {
  // Only the exact form "_x", four hex digits, "_" is accepted, read from the first 7 bytes. For
  // example, "_x0041_" gives 0x41; bytes after the 7th are ignored.
  if (src.size() < 7 || src[0] != '_' || src[1] != 'x' || src[6] != '_') return false;
  uint32_t value = 0;
  for (int i = 2; i < 6; ++i) {
    int d = HexValue(src[static_cast<size_t>(i)]);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  *unit = static_cast<char16_t>(value);
  return true;
}

size_t XmlScan::TryDecodeEscape(std::string_view src, char* dst, size_t* consumed) {
  *consumed = 0;
  char16_t unit;
  if (!TryParseEscape(src, &unit)) return 0;
  // A high surrogate counts only when a low-surrogate escape follows at once. "_xD83D__xDE00_"
  // consumes 14 bytes and writes U+1F600 as 4 bytes; an unpaired surrogate of either half is left
  // undecoded with consumed 0.
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    char16_t low;
    if (TryParseEscape(src.substr(7), &low) && low >= 0xDC00 && low <= 0xDFFF) {
      *consumed = 14;
      return WriteUtf8(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00), dst);
    }
    return 0;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
  *consumed = 7;
  return WriteUtf8(unit, dst);
}

// Decoding is in place. Each decode writes fewer bytes than it consumes (7 to at most 3, 14 to 4),
// so write never passes read. The stretches between escapes overlap their new place, hence
// memmove.
size_t XmlScan::DecodeEscapes(char* buffer, size_t length) {
  std::string_view all(buffer, length);
  size_t read = Find(all, "_x");
  if (read == npos) return length;
  size_t write = read;
  while (read < length) {
    // At an "_x": decode it or keep its underscore.
    char out[4];
    size_t consumed;
    size_t n = TryDecodeEscape(all.substr(read), out, &consumed);
    // A failed escape keeps just its '_' and the search restarts one byte on. In "_x_x0041_" the
    // first "_x" stays as written and the second becomes 'A', giving "_xA".
    if (consumed == 0) {
      buffer[write++] = buffer[read++];
    } else {
      std::memcpy(buffer + write, out, n);
      write += n;
      read += consumed;
    }
    size_t next = Find(all, "_x", read);
    size_t stop = next == npos ? length : next;
    std::memmove(buffer + write, buffer + read, stop - read);
    write += stop - read;
    read = stop;
  }
  return write;
}

// Searches from at + Skip so the closer cannot reuse the opener's bytes.
size_t XmlScan::OpaqueEnd(std::string_view text, size_t at, const Opaque& opaque) noexcept {
  const size_t end = Find(text, opaque.Close, at + opaque.Skip);
  return end == npos ? npos : end + opaque.Close.size();
}

// Jumps from '<' to '<'. A match is tested before opaque markup, and opaque markup is skipped
// whole, so a tag inside a comment or CDATA section is never found. An opaque section that never
// closes hides the rest of text and gives npos.
size_t XmlScan::FindTag(std::string_view text, size_t from, std::string_view tag) noexcept {
  const char* s = text.data();
  const size_t n = text.size();
  for (size_t pos = from;;) {
    const size_t lt = NextLt(s, pos, n);
    if (lt >= n) return npos;
    if (TagAt(s, lt, n, tag)) return lt;
    pos = lt + 1;
    const Opaque opaque = OpaqueAt(s, lt, n);
    if (!opaque.Close.empty()) {
      pos = OpaqueEnd(text, lt, opaque);
      if (pos == npos) return npos;
    }
  }
}

size_t XmlScan::ExtractText(std::string_view src, char* dst, size_t dst_len, std::string_view text_open,
                            std::string_view text_close, std::string_view phonetic_open,
                            std::string_view phonetic_close) {
  CheckDestination(src.size(), dst_len);
  const char* s = src.data();
  const size_t n = src.size();
  size_t written = 0;
  // One pass over the tags, in document order: the first of a text run, a
  // phonetic run and opaque markup decides what comes next.
  for (size_t pos = 0;;) {
    const size_t lt = NextLt(s, pos, n);
    if (lt >= n) return written;
    pos = lt + 1;
    if (TagAt(s, lt, n, text_open)) {
      // The search for '>' starts past the open pattern. An unended start tag ends the extraction
      // with what has been written so far.
      const size_t gt = TagEnd(s, lt + text_open.size(), n);
      if (gt == n) return written;
      pos = gt + 1;
      // A self-closing run such as "<t/>" adds nothing.
      if (s[gt - 1] == '/') continue;
      const size_t close = FindTag(src, gt + 1, text_close);
      if (close == npos) return written;
      // The room left, dst_len - written, is never less than this slice, because everything
      // written so far came from source bytes that lie before gt.
      const size_t count = DecodeText(src.substr(gt + 1, close - gt - 1), dst + written, dst_len - written);
      // Escapes are decoded only within this run's fresh output, after its entities, so text taken
      // from earlier runs is not scanned again.
      written += DecodeEscapes(dst + written, count);
      pos = close + text_close.size();
    } else if (TagAt(s, lt, n, phonetic_open)) {
      // Text runs inside a phonetic run are never taken.
      const size_t end = FindTag(src, lt + phonetic_open.size(), phonetic_close);
      if (end == npos) return written;
      pos = end + phonetic_close.size();
    } else if (const Opaque opaque = OpaqueAt(s, lt, n); !opaque.Close.empty()) {
      pos = OpaqueEnd(src, lt, opaque);
      if (pos == npos) return written;
    }
  }
}

size_t XmlScan::ExtractRunText(std::string_view src, char* dst, size_t dst_len) {
  // Tokens for unprefixed rich text runs and phonetic runs.
  return ExtractText(src, dst, dst_len, "<t", "</t>", "<rPh", "</rPh>");
}

namespace {

}  // namespace

// Passed follows each '<' reached, so bytes before it are known to be prolog. The root is reported
// only once a name terminator follows its '<' within text. With "<?xml ...?><wor" at the end of
// the window, Root stays npos and Passed points at "<wor", so the reader keeps it for the next
// scan.
XmlScan::PrologScan XmlScan::ScanProlog(std::string_view text) noexcept {
  PrologScan scan;
  const size_t n = text.size();
  for (size_t pos = 0;;) {
    const size_t lt = FindByte(text, '<', pos);
    if (lt == npos) {
      scan.Passed = n;
      return scan;
    }
    scan.Passed = lt;
    // A '<' as the last byte cannot be classified yet, so Passed stays at it.
    if (lt + 1 >= n) return scan;
    const char next = text[lt + 1];
    if (next == '/') {
      // A stray end tag before the root is stepped over one byte at a time.
      pos = lt + 1;
      continue;
    }
    if (next == '!' || next == '?') {
      const Opaque opaque = OpaqueAt(text.data(), lt, n);
      if (opaque.Close.empty()) {
        // Too few bytes yet to tell a comment from other "<!" markup, such as
        // a document type declaration, which is passed a byte at a time.
        if (n - lt < kOpaqueLookahead) return scan;
        pos = lt + 1;
        continue;
      }
      pos = OpaqueEnd(text, lt, opaque);
      // An unended opaque section leaves Passed at its '<', so it is scanned again once more bytes
      // arrive.
      if (pos == npos) return scan;
      continue;
    }
    for (size_t i = lt + 1; i < n; ++i) {
      // The first byte that ends a name proves the name complete; the root's '<' is then reported.
      if (IsNameEnd(static_cast<uint8_t>(text[i]))) {
        scan.Root = lt;
        return scan;
      }
    }
    return scan;
  }
}

size_t XmlScan::FindRootReading(byte_sources::BufferedStreamCursor& cursor, Stream* stream) {
  for (;;) {
    const std::span<const uint8_t> window = cursor.Unconsumed();
    const PrologScan prolog = ScanProlog({reinterpret_cast<const char*>(window.data()), window.size()});
    if (prolog.Root != npos) return prolog.Root;
    // Moving the cursor past the prolog first means Available counts only bytes still unresolved,
    // which is what the doubling below measures.
    cursor.Position += static_cast<int32_t>(prolog.Passed);
    const int32_t tried = cursor.Available();
    // A failed Fill means the part ended before the root's name did.
    if (!cursor.Fill(stream)) return npos;
    cursor.FillToward(stream, 2 * int64_t{tried});
  }
}

std::string_view XmlScan::DetectPrefix(std::string_view leading) {
  // Reads the root's name for a ':' before any name terminator. "<x:worksheet ..." gives "x:",
  // colon included; an unprefixed name gives empty.
  const size_t lt = ScanProlog(leading).Root;
  if (lt == npos) return {};
  for (size_t i = lt + 1; i < leading.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(leading[i]);
    if (IsNameEnd(b)) return {};
    if (b == ':') return leading.substr(lt + 1, i - lt);
  }
  return {};
}

namespace {

// The root element's start tag, or empty when it does not end in part.
std::string_view RootTag(std::string_view part) {
  const size_t lt = XmlScan::ScanProlog(part).Root;
  if (lt == npos) return {};
  // Searching from lt + 1 skips the '<'; a '>' inside a quoted value does not end the tag.
  const size_t gt = XmlScan::TagEnd(part.data(), lt + 1, part.size());
  if (gt == part.size()) return {};
  return part.substr(lt, gt - lt + 1);
}

bool IsOneOf(std::string_view value, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (value == name) return true;
  }
  return false;
}

// Calls visit(prefix, namespace name) for each namespace declaration of a
// start tag; the default namespace has an empty prefix. visit returns true
// to stop.
template <typename Visit>
void ForEachDeclaration(std::string_view tag, Visit visit) {
  constexpr std::string_view kDeclaration = "xmlns";
  // "xmlns" declares the default namespace, with an empty prefix, and "xmlns:x" declares prefix
  // "x". A name such as "xmlnsfoo" fails the "xmlns:" test and is ignored.
  XmlScan::ForEachAttribute(tag, XmlScan::NameEnd(tag), [&](std::string_view name, std::string_view value) {
    if (name == kDeclaration) return visit(std::string_view(), value);
    // A bare "xmlns:" binds nothing.
    if (name.size() <= kDeclaration.size() + 1 || name.substr(0, kDeclaration.size() + 1) != "xmlns:") return false;
    return visit(name.substr(kDeclaration.size() + 1), value);
  });
}

}  // namespace

std::string_view XmlScan::PrefixBoundIn(std::string_view tag, std::span<const std::string_view> namespaces) {
  std::string_view bound;
  ForEachDeclaration(tag, [&](std::string_view prefix, std::string_view name) {
    // Default-namespace declarations are skipped, and the first prefixed declaration of a listed
    // namespace wins.
    if (prefix.empty() || !IsOneOf(name, namespaces)) return false;
    bound = prefix;
    return true;
  });
  return bound;
}

std::string_view XmlScan::RootPrefixBoundTo(std::string_view part, std::span<const std::string_view> namespaces) {
  const std::string_view tag = RootTag(part);
  return tag.empty() ? std::string_view() : PrefixBoundIn(tag, namespaces);
}

std::string XmlScan::ElementPrefix(std::string_view leading, std::span<const std::string_view> namespaces) {
  const std::string_view own = DetectPrefix(leading);
  const std::string_view tag = RootTag(leading);
  if (tag.empty()) return std::string(own);
  // own_name drops the colon so it compares with the declared prefixes. When own is empty it
  // equals the default declaration's empty prefix, so that case counts as own_bound.
  const std::string_view own_name = own.empty() ? own : own.substr(0, own.size() - 1);
  bool own_bound = false;
  bool default_bound = false;
  std::string_view other;
  ForEachDeclaration(tag, [&](std::string_view prefix, std::string_view name) {
    if (!IsOneOf(name, namespaces)) return false;
    if (prefix == own_name) own_bound = true;
    else if (prefix.empty()) default_bound = true;
    else if (other.empty()) other = prefix;
    return false;
  });
  // Precedence: the root's own prefix bound to a listed namespace, then the default namespace,
  // then the first other prefix, then the own prefix unchanged. For example, "<x:worksheet
  // xmlns:x="other" xmlns="main-ns">" gives empty, so the elements are read unprefixed.
  if (own_bound) return std::string(own);
  if (default_bound) return {};
  if (!other.empty()) return Concat(other, ":", {});
  return std::string(own);
}

std::optional<TextEncoding> XmlScan::Utf16Encoding(std::span<const uint8_t> leading) noexcept {
  if (leading.size() < 2) return std::nullopt;
  const uint8_t a = leading[0];
  const uint8_t b = leading[1];
  // FF FE and FE FF are the UTF-16 byte-order marks for little- and big-endian.
  if (a == 0xFF && b == 0xFE) return TextEncoding::Utf16LE();
  if (a == 0xFE && b == 0xFF) return TextEncoding::Utf16BE();
  // No NUL may stand in XML text, so a '<' beside one is a 16-bit unit.
  if (a == '<' && b == 0) return TextEncoding::Utf16LE();
  if (a == 0 && b == '<') return TextEncoding::Utf16BE();
  return std::nullopt;
}

namespace {

// labels are lowercase, so lower must already be lowered.
bool IsLabel(std::string_view lower, std::initializer_list<std::string_view> labels) {
  return std::find(labels.begin(), labels.end(), lower) != labels.end();
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Where a declaration would open: past a UTF-8 byte-order mark.
size_t DeclarationStart(std::string_view text) noexcept {
  // 3 past a UTF-8 byte-order mark, else 0.
  return text.substr(0, kUtf8Mark.size()) == kUtf8Mark ? kUtf8Mark.size() : 0;
}

// The text opens with "<?xml" and white space at start (a processing
// instruction named xml-stylesheet, say, is no declaration).
bool OpensDeclaration(std::string_view text, size_t start) noexcept {
  constexpr std::string_view kOpen = "<?xml";
  // Needs a byte after "<?xml", so a part that ends right after "<?xml" opens no declaration yet.
  return text.size() > start + kOpen.size() && text.substr(start, kOpen.size()) == kOpen &&
         XmlScan::IsSpace(static_cast<uint8_t>(text[start + kOpen.size()]));
}

std::string_view AsText(std::span<const uint8_t> bytes) noexcept {
  // Capped at kMaxDeclarationBytes so no search looks past the bound.
  return {reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), XmlScan::kMaxDeclarationBytes)};
}

// The value of the declaration's encoding pseudo-attribute, or nothing when
// it names none.
std::optional<std::string_view> DeclaredEncodingName(std::string_view declaration) {
  return XmlScan::AttributeValue(declaration, "encoding");
}

}  // namespace

bool XmlScan::DeclarationOpen(std::span<const uint8_t> leading) noexcept {
  const std::string_view text = AsText(leading);
  const size_t start = DeclarationStart(text);
  // At the bound this turns false, so a streaming reader stops reading and DeclarationLength then
  // gives its error.
  return text.size() < kMaxDeclarationBytes && OpensDeclaration(text, start) &&
         text.find("?>", start) == std::string_view::npos;
}

size_t XmlScan::DeclarationLength(std::span<const uint8_t> leading) {
  const std::string_view text = AsText(leading);
  const size_t start = DeclarationStart(text);
  if (!OpensDeclaration(text, start)) return 0;
  const size_t end = text.find("?>", start);
  if (end == std::string_view::npos) {
    static_assert(kMaxDeclarationBytes == 65'536, "the message names the bound");
    throw InvalidDataException(
        "An XML part's declaration does not end with \"?>\" within the part's first 65,536 bytes.");
  }
  // Offsets count from the part's start, so the length includes any byte-order mark, plus 2 for
  // "?>".
  return end + 2;
}

std::optional<TextEncoding> XmlScan::PartEncoding(std::span<const uint8_t> leading) {
  // UTF-16 is tested first because a UTF-16 declaration does not match the 8-bit "<?xml" bytes.
  if (std::optional<TextEncoding> utf16 = Utf16Encoding(leading)) return utf16;
  const std::string_view text = AsText(leading);
  // Computed before the byte-order-mark test, so an unended declaration is an error even after a
  // UTF-8 mark.
  const size_t length = DeclarationLength(leading);
  // A UTF-8 mark settles the encoding whatever a declaration says.
  if (length == 0 || DeclarationStart(text) != 0) return std::nullopt;
  // Dropping "?>" leaves a start-tag-like span; its name "<?xml" ends at the white space, so the
  // pseudo-attributes are read like attributes.
  const std::optional<std::string_view> declared = DeclaredEncodingName(text.substr(0, length - 2));
  if (!declared) return std::nullopt;
  const std::string name = text::AsciiLower(*declared);
  // Declared UTF-8 or UTF-16 gives nothing, so the bytes are read as they stand.
  if (IsLabel(name, {"utf-8", "utf8", "utf-16", "utf16", "utf-16le", "utf-16be"})) return std::nullopt;
  if (IsLabel(name, {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso_8859-1:1987", "iso88591", "iso-ir-100",
                     "latin1", "latin-1", "l1", "ibm819", "cp819", "csisolatin1"})) {
    return TextEncoding::Latin1();
  }
  if (IsLabel(name, {"windows-1252", "windows1252", "cp1252", "cp-1252", "x-cp1252", "cswindows1252"})) {
    return TextEncoding::Windows1252();
  }
  if (IsLabel(name, {"us-ascii", "ascii", "us", "iso646-us", "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986",
                     "iso_646.irv:1991", "ibm367", "cp367", "csascii"})) {
    return TextEncoding::Ascii();
  }
  // At most 40 bytes of the name are shown, with "..." added, and the result is passed through
  // utf8::Sanitize before it goes into the message.
  constexpr size_t kShown = 40;
  const std::string shown = declared->size() > kShown ? std::string(declared->substr(0, kShown)) + "..."
                                                      : std::string(*declared);
  throw InvalidDataException("An XML part declares the encoding \"" + utf8::Sanitize(shown) +
                             "\", which is not read: parts are read in UTF-8, UTF-16, ISO-8859-1, windows-1252 or "
                             "US-ASCII.");
}

std::unique_ptr<Stream> XmlScan::Utf8Stream(std::unique_ptr<Stream> part, const TextEncoding& encoding,
                                            std::span<const uint8_t> leading) {
  // leading is handed over so the bytes already read are transcoded ahead of the rest of the
  // stream.
  return std::make_unique<TranscodingReadStream>(std::shared_ptr<Stream>(std::move(part)), false, encoding, leading);
}

Utf8Part::Utf8Part(std::span<const uint8_t> bytes) : bytes_(bytes) {
  // bytes_ starts as a view of the caller's bytes. When an encoding applies, it is pointed at
  // transcoded_, which this object owns.
  if (const std::optional<TextEncoding> encoding = XmlScan::PartEncoding(bytes)) {
    transcoded_ = Utf8Transcoder::DecodeAll(bytes, *encoding);
    bytes_ = transcoded_;
    // A UTF-16 part's declaration is read once it is UTF-8.
    XmlScan::DeclarationLength(bytes_);
  }
}

std::string XmlScan::Concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  // One reservation covers all three pieces, so appending never reallocates.
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

std::string XmlScan::DecodeString(std::string_view raw, bool decode_escapes) {
  if (raw.empty()) return {};
  // Values up to 256 bytes decode on the stack; larger ones use a pooled array. DecodeText needs a
  // destination at least as long as raw, and both buffers are.
  char stack[256];
  PooledArray<uint8_t> rented;
  char* scratch = stack;
  if (raw.size() > sizeof stack) {
    rented = PooledArray<uint8_t>(raw.size());
    scratch = reinterpret_cast<char*>(rented.data());
  }
  size_t n = DecodeText(raw, scratch, raw.size());
  // Escapes are decoded after entities, within the same buffer.
  if (decode_escapes) n = DecodeEscapes(scratch, n);
  return utf8::Sanitize(std::string_view(scratch, n));
}

std::string XmlScan::ResolvePartName(std::string_view target) {
  // "/xl/a.xml" becomes "xl/a.xml", "worksheets/s1.xml" becomes "xl/worksheets/s1.xml", and a
  // target already under "xl/" is kept as it is.
  if (!target.empty() && target[0] == '/') return std::string(target.substr(1));
  if (target.substr(0, 3) == "xl/") return std::string(target);
  return Concat("xl/", target, {});
}

namespace {

// Relationships are written without a prefix almost always; a part that has
// none so is read under the prefix it binds to their namespace.
std::string RelationshipPattern(std::string_view part) {
  constexpr std::string_view kPlain = "<Relationship";
  // The boundary test keeps "<Relationship" from matching the "<Relationships" root, so one match
  // proves that unprefixed entries exist.
  TagScanner plain = TagScanner::Create(part, kPlain);
  if (plain.MoveNext()) return std::string(kPlain);
  const std::string prefix = XmlScan::ElementPrefix(part, kPackageRelationshipsNamespace);
  // ElementPrefix includes the colon, so a bound prefix "r" gives "<r:Relationship".
  return XmlScan::Concat("<", prefix, "Relationship");
}

}  // namespace

std::unordered_map<std::string, std::string> XmlScan::ReadRelationships(std::string_view part) {
  std::unordered_map<std::string, std::string> map;
  const std::string pattern = RelationshipPattern(part);
  TagScanner scanner = TagScanner::Create(part, pattern);
  while (scanner.MoveNext()) {
    std::string id = DecodeString(FindAttribute(scanner.Current, " Id="), false);
    // An entry without an Id, or with an empty one, is skipped; a repeated Id overwrites the
    // earlier target.
    if (id.empty()) continue;
    map[std::move(id)] = DecodeString(FindAttribute(scanner.Current, " Target="), false);
  }
  return map;
}

std::vector<std::string> XmlScan::ReadRelationshipTargets(std::string_view part,
                                                          std::string_view type_suffix) {
  std::vector<std::string> targets;
  const std::string pattern = RelationshipPattern(part);
  TagScanner scanner = TagScanner::Create(part, pattern);
  while (scanner.MoveNext()) {
    std::string_view type = FindAttribute(scanner.Current, " Type=");
    // The type is matched by suffix only, so any type URI ending in type_suffix qualifies.
    if (type.size() < type_suffix.size() ||
        type.substr(type.size() - type_suffix.size()) != type_suffix) {
      continue;
    }
    targets.push_back(DecodeString(FindAttribute(scanner.Current, " Target="), false));
  }
  return targets;
}

// Every token is built from the same prefix. TagLookahead is the length of "</" + prefix +
// "worksheet" plus one: 12 with an empty prefix.
NsTokens::NsTokens(std::string_view p)
    : RowOpen(XmlScan::Concat("<", p, "row")),
      RowClose(XmlScan::Concat("</", p, "row")),
      SheetDataClose(XmlScan::Concat("</", p, "sheetData")),
      WorksheetClose(XmlScan::Concat("</", p, "worksheet")),
      CellOpen(XmlScan::Concat("<", p, "c")),
      ValueOpen(XmlScan::Concat("<", p, "v>")),
      ValueClose(XmlScan::Concat("</", p, "v>")),
      CellClose(XmlScan::Concat("</", p, "c>")),
      TextOpen(XmlScan::Concat("<", p, "t")),
      TextClose(XmlScan::Concat("</", p, "t>")),
      PhoneticOpen(XmlScan::Concat("<", p, "rPh")),
      PhoneticClose(XmlScan::Concat("</", p, "rPh>")),
      TagLookahead(static_cast<int32_t>(WorksheetClose.size()) + 1) {}

// Unprefixed is true exactly when the prefix is empty.
SharedStringTokens::SharedStringTokens(std::string_view p)
    : SstOpen(XmlScan::Concat("<", p, "sst")),
      ItemOpen(XmlScan::Concat("<", p, "si")),
      ItemClose(XmlScan::Concat("</", p, "si>")),
      TextOpen(XmlScan::Concat("<", p, "t")),
      TextClose(XmlScan::Concat("</", p, "t>")),
      PhoneticOpen(XmlScan::Concat("<", p, "rPh")),
      PhoneticClose(XmlScan::Concat("</", p, "rPh>")),
      Unprefixed(p.empty()) {}

}  // namespace tabrix::core::reader::xml
