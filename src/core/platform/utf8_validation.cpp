// UTF-8 validation over blocks. ASCII blocks are skipped whole; the others
// are classified with the lookup-table method: every byte is judged with the
// one, two and three bytes before it, carried over from the previous block.
//
// Three table lookups (high and low nibble of the previous byte, high nibble
// of the current one) ANDed together flag every error a pair of bytes shows.
// Whether a byte must be the third or fourth of a sequence is seen from the
// bytes two and three places back; such a byte must be a continuation after a
// continuation, which is the one pair flag (kTwoConts) it cancels.
#include <bit>
#include <cstring>

#include "core/platform/utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TABRIX_X86 1
#endif

namespace tabrix::core::utf8 {

namespace {

inline uint64_t Load64(const uint8_t* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline bool IsCont(uint8_t b) noexcept { return static_cast<int8_t>(b) < -0x40; }

// A word of ASCII at a time, then one branchy step per sequence; no calls.
bool ScalarIsValid(const char* data, size_t n) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(data);
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (;;) {
    if (i < n && s[i] < 0x80) {
      // A run of ASCII: jump to its first byte with the top bit set.
      for (;;) {
        if (i + 8 <= n) {
          const uint64_t high = Load64(s + i) & kHigh;
          if (high == 0) {
            i += 8;
            continue;
          }
          i += static_cast<size_t>(std::countr_zero(high)) >> 3;
          break;
        }
        while (i < n && s[i] < 0x80) ++i;
        break;
      }
    }
    if (i >= n) return true;
    const uint8_t b0 = s[i];
    if (b0 < 0xE0) {
      if (b0 < 0xC2 || i + 1 >= n || !IsCont(s[i + 1])) return false;
      i += 2;
    } else if (b0 < 0xF0) {
      if (i + 2 >= n) return false;
      const uint8_t b1 = s[i + 1];
      // E0 needs A0..BF after it (shorter forms exist), ED 80..9F (no surrogates).
      if (!IsCont(b1) || !IsCont(s[i + 2]) || (b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) {
        return false;
      }
      i += 3;
    } else {
      if (b0 > 0xF4 || i + 3 >= n) return false;
      const uint8_t b1 = s[i + 1];
      // F0 needs 90..BF after it, F4 80..8F (nothing above U+10FFFF).
      if (!IsCont(b1) || !IsCont(s[i + 2]) || !IsCont(s[i + 3]) || (b0 == 0xF0 && b1 < 0x90) ||
          (b0 == 0xF4 && b1 > 0x8F)) {
        return false;
      }
      i += 4;
    }
  }
}

#if TABRIX_X86

// Error flags of a pair (previous byte, current byte).
constexpr uint8_t kTooShort = 1 << 0;      // lead byte, then ASCII or another lead
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0 or C1, then a continuation
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F (shares the bit: same second bytes)
constexpr uint8_t kTwoConts = 1 << 7;      // continuation, then a continuation
// Flags that depend on the previous byte's high nibble alone.
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

// Indexed by the previous byte's high nibble.
alignas(32) constexpr uint8_t kPrevHigh[32] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
    // The same again for the upper lane of a 256-bit lookup.
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};

// Indexed by the previous byte's low nibble.
constexpr uint8_t kLowRest = kCarry | kTooLarge | kTooLarge1000;
alignas(32) constexpr uint8_t kPrevLow[32] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // C0 E0 F0
    kCarry | kOverlong2,                            // C1
    kCarry, kCarry,
    kCarry | kTooLarge,  // F4
    kLowRest, kLowRest, kLowRest, kLowRest, kLowRest, kLowRest, kLowRest, kLowRest,
    kLowRest | kSurrogate,  // ED
    kLowRest, kLowRest,
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry, kCarry,
    kCarry | kTooLarge,
    kLowRest, kLowRest, kLowRest, kLowRest, kLowRest, kLowRest, kLowRest, kLowRest,
    kLowRest | kSurrogate,
    kLowRest, kLowRest};

// Indexed by the current byte's high nibble.
constexpr uint8_t kCont8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr uint8_t kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr uint8_t kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
alignas(32) constexpr uint8_t kCurHigh[32] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont8, kCont9, kContAB, kContAB,
    kTooShort, kTooShort, kTooShort, kTooShort,
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont8, kCont9, kContAB, kContAB,
    kTooShort, kTooShort, kTooShort, kTooShort};

// Subtracted (saturating) from a block's last bytes: what is left is a lead
// byte whose sequence does not fit before the block's end.
alignas(32) constexpr uint8_t kBlockEnd[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF};

// Shuffle control that moves the last k of 16 bytes to the front and zeroes
// the rest: read 16 bytes from kTailShift + 16 - k.
alignas(16) constexpr uint8_t kTailShift[32] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

#define TABRIX_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define TABRIX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// ---- 16-byte blocks (SSSE3) ----------------------------------------------

TABRIX_SSSE3 __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

TABRIX_SSSE3 __m128i BlockErrors(__m128i in, __m128i prev) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(in, prev, 15);
  const __m128i prev2 = _mm_alignr_epi8(in, prev, 14);
  const __m128i prev3 = _mm_alignr_epi8(in, prev, 13);
  const __m128i prev_high = _mm_shuffle_epi8(Load16(kPrevHigh), _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble));
  const __m128i prev_low = _mm_shuffle_epi8(Load16(kPrevLow), _mm_and_si128(prev1, nibble));
  const __m128i cur_high = _mm_shuffle_epi8(Load16(kCurHigh), _mm_and_si128(_mm_srli_epi16(in, 4), nibble));
  const __m128i pair = _mm_and_si128(_mm_and_si128(prev_high, prev_low), cur_high);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 1)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 1)));
  // Both differences stay below 0x80, so a signed compare finds the nonzero ones.
  const __m128i must_follow = _mm_and_si128(_mm_cmpgt_epi8(_mm_or_si128(third, fourth), _mm_setzero_si128()),
                                            _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(pair, must_follow);
}

// Validates data[i, n) given the block before i (prev) and whether that block
// ended inside a sequence (incomplete); returns the accumulated error bits.
// Needs n >= 16: the last bytes are reread from the 16 that end the text.
TABRIX_SSSE3 __m128i Ssse3Blocks(const uint8_t* data, size_t i, size_t n, __m128i prev, __m128i incomplete) {
  __m128i error = _mm_setzero_si128();
  const __m128i block_end = Load16(kBlockEnd + 16);
  for (; i + 16 <= n; i += 16) {
    const __m128i in = Load16(data + i);
    if (_mm_movemask_epi8(in) == 0) {
      error = _mm_or_si128(error, incomplete);
      incomplete = _mm_setzero_si128();
    } else {
      error = _mm_or_si128(error, BlockErrors(in, prev));
      incomplete = _mm_subs_epu8(in, block_end);
    }
    prev = in;
  }
  const size_t tail = n - i;
  if (tail == 0) return _mm_or_si128(error, incomplete);
  // The zeros after the tail end any sequence cut off there.
  const __m128i in = _mm_shuffle_epi8(Load16(data + n - 16), Load16(kTailShift + 16 - tail));
  return _mm_or_si128(error, BlockErrors(in, prev));
}

TABRIX_SSSE3 bool IsZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Text of 1 to 15 bytes as a block with zeros after it, gathered with loads
// that stay inside the text.
TABRIX_SSSE3 __m128i ShortBlock(const uint8_t* p, size_t n) {
  uint64_t lo, hi = 0;
  if (n >= 8) {
    lo = Load64(p);
    // The last eight bytes shifted so those past the first eight land at the
    // bottom; a shift of 64 (n == 8) is done in two steps.
    const unsigned shift = static_cast<unsigned>(16 - n) * 8;
    hi = (Load64(p + n - 8) >> (shift - 1)) >> 1;
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = a | (static_cast<uint64_t>(b >> ((8 - n) * 8 - 1) >> 1) << 32);
  } else {
    lo = p[0] | (static_cast<uint64_t>(p[n / 2]) << (n / 2 * 8)) | (static_cast<uint64_t>(p[n - 1]) << ((n - 1) * 8));
  }
  return _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
}

TABRIX_SSSE3 bool Ssse3Check(const uint8_t* data, size_t n) {
  if (n < 16) return n == 0 || IsZero(BlockErrors(ShortBlock(data, n), _mm_setzero_si128()));
  return IsZero(Ssse3Blocks(data, 0, n, _mm_setzero_si128(), _mm_setzero_si128()));
}

__attribute__((target("ssse3"))) bool Ssse3IsValid(const char* data, size_t n) noexcept {
  return Ssse3Check(reinterpret_cast<const uint8_t*>(data), n);
}

// ---- 32-byte blocks (AVX2) -----------------------------------------------

TABRIX_AVX2 __m256i Load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

TABRIX_AVX2 __m256i BlockErrors(__m256i in, __m256i prev) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  // The previous block's upper half and this block's lower half, so the byte
  // shifts below cross the middle of the register.
  const __m256i before = _mm256_permute2x128_si256(prev, in, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(in, before, 15);
  const __m256i prev2 = _mm256_alignr_epi8(in, before, 14);
  const __m256i prev3 = _mm256_alignr_epi8(in, before, 13);
  const __m256i prev_high =
      _mm256_shuffle_epi8(Load32(kPrevHigh), _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  const __m256i prev_low = _mm256_shuffle_epi8(Load32(kPrevLow), _mm256_and_si256(prev1, nibble));
  const __m256i cur_high =
      _mm256_shuffle_epi8(Load32(kCurHigh), _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
  const __m256i pair = _mm256_and_si256(_mm256_and_si256(prev_high, prev_low), cur_high);
  const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 1)));
  const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 1)));
  const __m256i must_follow =
      _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_or_si256(third, fourth), _mm256_setzero_si256()),
                       _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(pair, must_follow);
}

__attribute__((target("avx2"))) bool Avx2IsValid(const char* text, size_t n) noexcept {
  const auto* data = reinterpret_cast<const uint8_t*>(text);
  if (n < 32) return Ssse3Check(data, n);
  const __m256i block_end = Load32(kBlockEnd);
  __m256i error = _mm256_setzero_si256();
  __m256i incomplete = _mm256_setzero_si256();
  __m256i prev = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i in = Load32(data + i);
    if (_mm256_movemask_epi8(in) == 0) {
      error = _mm256_or_si256(error, incomplete);
      incomplete = _mm256_setzero_si256();
    } else {
      error = _mm256_or_si256(error, BlockErrors(in, prev));
      incomplete = _mm256_subs_epu8(in, block_end);
    }
    prev = in;
  }
  // Fewer than 32 bytes remain: finish with 16-byte blocks, carrying the upper
  // half, which holds the bytes just before i.
  const __m128i rest = Ssse3Blocks(data, i, n, _mm256_extracti128_si256(prev, 1),
                                   _mm256_extracti128_si256(incomplete, 1));
  const __m128i all = _mm_or_si128(
      rest, _mm_or_si128(_mm256_castsi256_si128(error), _mm256_extracti128_si256(error, 1)));
  return _mm_testz_si128(all, all) != 0;
}

#endif  // TABRIX_X86

bool Resolve(const char* data, size_t size) noexcept;

}  // namespace

Validator ValidatorFor(VectorPath path) noexcept {
  switch (path) {
    case VectorPath::Scalar: return ScalarIsValid;
#if TABRIX_X86
    case VectorPath::Sse2: return CpuFeatures::Get().ssse3 ? Ssse3IsValid : nullptr;
    case VectorPath::Avx2: return CpuFeatures::Get().avx2 ? Avx2IsValid : nullptr;
#else
    default: return nullptr;
#endif
  }
  return nullptr;
}

namespace detail {
std::atomic<Validator> best_validator{Resolve};
}  // namespace detail

namespace {
bool Resolve(const char* data, size_t size) noexcept {
  Validator best = ValidatorFor(VectorPath::Avx2);
  if (best == nullptr) best = ValidatorFor(VectorPath::Sse2);
  if (best == nullptr) best = ScalarIsValid;
  detail::best_validator.store(best, std::memory_order_relaxed);
  return best(data, size);
}
}  // namespace

}  // namespace tabrix::core::utf8
