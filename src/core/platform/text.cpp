/*
 * Provides ASCII and simple Unicode case handling plus decimal formatting. EqualsIgnoreCase and
 * FoldCase decode UTF-8 one scalar at a time and map each through SimpleUpper, so both agree on
 * which letters match.
 */
#include "core/platform/text.h"

#include <charconv>

#include "core/platform/utf8.h"

namespace tabrix::core::text {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

namespace {
// Simple uppercase mapping for the scripts sheet names are commonly written
// in: Latin-1, Latin Extended-A, Greek and Cyrillic. Everything else compares
// as itself.
char32_t SimpleUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // In these two ranges the lowercase letter has the even code, as U+013A maps to U+0139;
    // elsewhere in the block it has the odd one, and U+0138 and U+0149 have no uppercase.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    return (c % 2 == 1 && c != 0x138 && c != 0x149) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}
}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la, lb;
    char32_t ca = utf8::DecodeOne(a, i, &la);
    char32_t cb = utf8::DecodeOne(b, j, &lb);
    // Byte lengths may differ: U+0131 takes two bytes and 'I' one, yet both map to 'I', so the two
    // indexes advance separately.
    if (ca != cb && SimpleUpper(ca) != SimpleUpper(cb)) return false;
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

std::string FoldCase(std::string_view s) {
  std::string out;
  // Only a hint: the mapped text can be shorter, as when U+0131 becomes 'I'.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t c = utf8::DecodeOne(s, i, &len);
    utf8::AppendScalar(out, SimpleUpper(c));
    i += len;
  }
  return out;
}

std::string Decimal(int64_t value) {
  // 24 bytes hold the digits and sign of any 64-bit value.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string Decimal(uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace tabrix::core::text
