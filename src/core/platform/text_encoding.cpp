/*
 * Maps encoding labels to TextEncoding values and gives the byte-order mark that each Unicode kind
 * writes.
 */
#include "core/platform/text_encoding.h"

#include <string>

#include "core/platform/text.h"

namespace tabrix::core {

std::optional<TextEncoding> TextEncoding::FromName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Labels match after ASCII lowercasing, so "UTF-8" and "Utf8" both match, and a bare "utf-16" or
  // "utf-32" means little-endian.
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
  // An unknown label keeps the caller's spelling for iconv, and operator== compares that spelling
  // exactly.
  return TextEncoding(Kind::Other, std::string(name));
}

std::string_view TextEncoding::Preamble() const noexcept {
  switch (kind_) {
    // Lengths are given explicitly because the UTF-32 marks contain NUL bytes, where a C-string
    // length would stop.
    case Kind::Utf8: return {"\xEF\xBB\xBF", 3};
    case Kind::Utf16LE: return {"\xFF\xFE", 2};
    case Kind::Utf16BE: return {"\xFE\xFF", 2};
    case Kind::Utf32LE: return {"\xFF\xFE\x00\x00", 4};
    case Kind::Utf32BE: return {"\x00\x00\xFE\xFF", 4};
    default: return {};
  }
}

}  // namespace tabrix::core
