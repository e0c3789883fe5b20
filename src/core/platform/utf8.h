// UTF-8 and UTF-16 transcoding with U+FFFD for malformed input, using the
// maximal-subpart rule so results match other conforming decoders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/platform/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabrix::core::utf8 {

// Decodes one scalar value at text[i]; on malformed input returns U+FFFD and
// the length of the maximal subpart (at least 1). Requires i < text.size().
char32_t DecodeOne(std::string_view text, size_t i, size_t* length) noexcept;

// Whether size bytes at data are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut off at the end.
using Validator = bool (*)(const char* data, size_t size) noexcept;
// One path's validator, or null when this processor cannot run it. The
// vector paths need SSSE3 (Sse2) or AVX2 and classify whole blocks at once.
Validator ValidatorFor(VectorPath path) noexcept;

namespace detail {
// The fastest validator this processor runs; starts as a resolver that
// installs it on first use, so it works from static initialisers too.
extern std::atomic<Validator> best_validator;
}  // namespace detail

// True when no byte of p[0, n) lies past 0x7F. Inline, with no call: most
// cell text is short ASCII, and this settles it in a few instructions.
inline bool IsAscii(const char* p, size_t n) noexcept {
#if defined(__SSE2__)
  if (n >= 16) {
    // The last sixteen bytes overlap what came before.
    __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (size_t i = 0; i + 16 < n; i += 16) bits = _mm_or_si128(bits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return _mm_movemask_epi8(bits) == 0;
  }
#endif
  uint64_t bits = 0;
  if (n >= 8) {
    uint64_t word;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, p + i, 8);
      bits |= word;
    }
    std::memcpy(&word, p + n - 8, 8);
    bits |= word;
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    bits = a | b;
  } else if (n != 0) {
    bits = static_cast<uint8_t>(p[0] | p[n / 2] | p[n - 1]);
  }
  return (bits & 0x8080808080808080ULL) == 0;
}
inline bool IsAscii(std::string_view text) noexcept { return IsAscii(text.data(), text.size()); }

// Called once a cell on the readers' hot paths: short ASCII text, the common
// case, is answered here without a call.
inline bool IsValid(std::string_view text) noexcept {
  if (text.size() <= 16 && IsAscii(text)) return true;
  return detail::best_validator.load(std::memory_order_relaxed)(text.data(), text.size());
}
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
