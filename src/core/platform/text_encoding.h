// Names a text encoding. UTF-8/16/32 and windows-1252 are decoded by our own
// tables; any other name is handed to iconv by whoever decodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabrix::core {

class TextEncoding {
 public:
  enum class Kind { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, Windows1252, Latin1, Ascii, Other };

  static TextEncoding Utf8() { return TextEncoding(Kind::Utf8, "utf-8"); }
  static TextEncoding Utf16LE() { return TextEncoding(Kind::Utf16LE, "utf-16le"); }
  static TextEncoding Utf16BE() { return TextEncoding(Kind::Utf16BE, "utf-16be"); }
  static TextEncoding Utf32LE() { return TextEncoding(Kind::Utf32LE, "utf-32le"); }
  static TextEncoding Utf32BE() { return TextEncoding(Kind::Utf32BE, "utf-32be"); }
  static TextEncoding Windows1252() { return TextEncoding(Kind::Windows1252, "windows-1252"); }
  // ISO-8859-1 and US-ASCII as an XML declaration means them: every byte its
  // own code point, and bytes past 0x7F no ASCII (U+FFFD). FromName keeps
  // the labels CSV options have always meant windows-1252 by.
  static TextEncoding Latin1() { return TextEncoding(Kind::Latin1, "iso-8859-1"); }
  static TextEncoding Ascii() { return TextEncoding(Kind::Ascii, "us-ascii"); }
  // Known labels map to their kind (case-insensitive); anything else is kept
  // as an iconv name. An empty name gives nothing.
  static std::optional<TextEncoding> FromName(std::string_view name);

  Kind GetKind() const noexcept { return kind_; }
  const std::string& Name() const noexcept { return name_; }
  bool IsUtf8() const noexcept { return kind_ == Kind::Utf8; }
  // Bytes of the byte-order mark this encoding writes (empty for none).
  std::string_view Preamble() const noexcept;
  std::string ToString() const { return name_; }

  friend bool operator==(const TextEncoding& a, const TextEncoding& b) {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Other || a.name_ == b.name_);
  }

 private:
  TextEncoding(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Kind kind_;
  std::string name_;
};

// The character a windows-1252 byte stands for, as WHATWG maps it; the five
// bytes it leaves unassigned map to the C1 control of the same value.
inline constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
inline char16_t Windows1252ToUnicode(uint8_t byte) noexcept {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

}  // namespace tabrix::core
