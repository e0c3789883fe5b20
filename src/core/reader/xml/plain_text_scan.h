// Scans of a cell's or a shared string's text that the readers' fast paths
// run once a value: inline, sixteen bytes at a time, so a short text costs a
// block or two and no call. Text past 0x7F is only noted here; the caller
// checks its UTF-8 once, with the validator, and only then.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabrix::core::reader::xml::PlainTextScan {

// Index of the first '<', '&', '_' or CR in p[0, n), or n: the bytes after
// which text can need decoding. high is set when a byte before that index
// lies past 0x7F (and left as it was otherwise).
inline size_t FindStop(const uint8_t* p, size_t n, bool& high) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, lt), _mm_cmpeq_epi8(chunk, amp)),
                                     _mm_or_si128(_mm_cmpeq_epi8(chunk, underscore), _mm_cmpeq_epi8(chunk, cr)));
    const auto stops = static_cast<unsigned>(_mm_movemask_epi8(hit));
    const auto tops = static_cast<unsigned>(_mm_movemask_epi8(chunk));
    if (stops != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
      // Only the bytes before the stop belong to the text.
      if ((tops & ((1u << at) - 1)) != 0) high = true;
      return i + at;
    }
    if (tops != 0) high = true;
  }
#endif
  uint8_t bits = 0;
  for (; i < n; ++i) {
    const uint8_t b = p[i];
    if (b == '<' || b == '&' || b == '_' || b == '\r') break;
    bits |= b;
  }
  if ((bits & 0x80) != 0) high = true;
  return i;
}

// Index of the first '<' in p[0, n), or n. amp is set when an '&' comes
// before it (and left as it was otherwise): then the text holds a reference.
inline size_t FindLess(const uint8_t* p, size_t n, bool& amp) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i ampersand = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto lts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lt)));
    const auto amps = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, ampersand)));
    if (lts != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(lts));
      if ((amps & ((1u << at) - 1)) != 0) amp = true;
      return i + at;
    }
    if (amps != 0) amp = true;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '<') break;
    if (p[i] == '&') amp = true;
  }
  return i;
}

}  // namespace tabrix::core::reader::xml::PlainTextScan
