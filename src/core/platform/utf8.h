// UTF-8 and UTF-16 transcoding with U+FFFD for malformed input, using the
// maximal-subpart rule so results match other conforming decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabrix::core::utf8 {

// Decodes one scalar value at text[i]; on malformed input returns U+FFFD and
// the length of the maximal subpart (at least 1). Requires i < text.size().
char32_t DecodeOne(std::string_view text, size_t i, size_t* length) noexcept;
bool IsValid(std::string_view text) noexcept;
// Returns text unchanged when valid, else with each malformed subpart replaced.
std::string Sanitize(std::string_view text);
// Writes the 1 to 4 UTF-8 bytes of a scalar value at p; returns the byte
// after them. Inline: the readers and writers call it once a character.
inline uint8_t* PutScalar(uint8_t* p, char32_t c) noexcept {
  if (c < 0x80) {
    *p++ = static_cast<uint8_t>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<uint8_t>(0xC0 | (c >> 6));
    *p++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<uint8_t>(0xE0 | (c >> 12));
    *p++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<uint8_t>(0xF0 | (c >> 18));
    *p++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
  return p;
}
void AppendScalar(std::string& out, char32_t scalar);
std::u16string ToUtf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string FromUtf16(std::u16string_view text);
// UTF-16 code units the text decodes to (a malformed subpart counts one).
size_t Utf16Length(std::string_view text) noexcept;

}  // namespace tabrix::core::utf8
