/*
 * Decodes UTF-8 one scalar at a time with DecodeOne, and Sanitize, ToUtf16 and Utf16Length all
 * step through it, so a malformed subpart becomes one U+FFFD in every one of them. FromUtf16 pairs
 * surrogates itself and encodes through AppendScalar.
 */
#include "core/platform/utf8.h"

namespace tabrix::core::utf8 {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

inline bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }
}  // namespace

char32_t DecodeOne(std::string_view text, size_t i, size_t* length) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  uint8_t b0 = s[i];
  if (b0 < 0x80) {
    *length = 1;
    return b0;
  }
  size_t need;
  char32_t cp;
  // Only the second byte gets a narrowed range: after E0, ED, F0 and F4 it excludes overlong
  // forms, surrogates and values past U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *length = 1;
    // C0, C1, F5..FF and a stray continuation byte are each one replacement of length 1.
    return kReplacement;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= n) break;
    uint8_t b = s[i + k];
    if (k == 1 ? (b < lo || b > hi) : !IsCont(b)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The subpart is the lead byte plus the valid bytes after it: E2 82 41 gives length 2, so 41
  // decodes next as 'A'.
  if (k <= need) {
    *length = k;
    return kReplacement;
  }
  *length = need + 1;
  return cp;
}

void AppendScalar(std::string& out, char32_t cp) {
  uint8_t bytes[4];
  const uint8_t* end = PutScalar(bytes, cp);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
}

std::string Sanitize(std::string_view text) {
  if (IsValid(text)) return std::string(text);
  std::string out;
  // Slack for growth, since a replacement writes three bytes and may consume only one.
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    char32_t cp = DecodeOne(text, i, &len);
    AppendScalar(out, cp);
    i += len;
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t len;
    char32_t cp = DecodeOne(text, i, &len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

std::string FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    AppendScalar(out, u);
  }
  return out;
}

size_t Utf16Length(std::string_view text) noexcept {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    // ASCII counts one unit without calling DecodeOne.
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    size_t len;
    char32_t cp = DecodeOne(text, i, &len);
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace tabrix::core::utf8
