#include "core/writer/zip/utf8_to_chars.h"

#include "core/platform/utf8.h"

namespace tabrix::core::writer::zip {

size_t DecodeUtf8ToUtf16(std::span<const uint8_t> bytes, std::span<char16_t> out) noexcept {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // ASCII runs dominate cell text.
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      out[n++] = static_cast<char16_t>(text[i++]);
      continue;
    }
    size_t length = 0;
    char32_t c = utf8::DecodeOne(text, i, &length);
    i += length;
    if (c < 0x10000) {
      out[n++] = static_cast<char16_t>(c);
    } else {
      // A four-byte sequence yields two units, so one unit per byte always suffices.
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return n;
}

}  // namespace tabrix::core::writer::zip
