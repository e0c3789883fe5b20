#include "core/platform/text_encoding.h"

#include <string>

#include "core/platform/text.h"

namespace tabrix::core {

std::optional<TextEncoding> TextEncoding::FromName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string lower = text::AsciiLower(name);
  if (lower == "utf-8" || lower == "utf8") return Utf8();
  if (lower == "utf-16" || lower == "utf-16le" || lower == "utf16le") return Utf16LE();
  if (lower == "utf-16be" || lower == "utf16be") return Utf16BE();
  if (lower == "utf-32" || lower == "utf-32le" || lower == "utf32le") return Utf32LE();
  if (lower == "utf-32be" || lower == "utf32be") return Utf32BE();
  if (lower == "windows-1252" || lower == "cp1252" || lower == "latin1" || lower == "iso-8859-1" ||
      lower == "us-ascii" || lower == "ascii") {
    return Windows1252();
  }
  return TextEncoding(Kind::Other, std::string(name));
}

std::string_view TextEncoding::Preamble() const noexcept {
  switch (kind_) {
    case Kind::Utf8: return {"\xEF\xBB\xBF", 3};
    case Kind::Utf16LE: return {"\xFF\xFE", 2};
    case Kind::Utf16BE: return {"\xFE\xFF", 2};
    case Kind::Utf32LE: return {"\xFF\xFE\x00\x00", 4};
    case Kind::Utf32BE: return {"\x00\x00\xFE\xFF", 4};
    default: return {};
  }
}

char16_t Windows1252ToUnicode(uint8_t byte) noexcept {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
}

}  // namespace tabrix::core
