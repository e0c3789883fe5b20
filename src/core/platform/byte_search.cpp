/*
 * Provides four byte searches in scalar, SSE2 and AVX2 forms: a single byte, any byte of a set, a
 * byte sequence, and a lead byte followed by one of two bytes. Each search returns the offset of
 * its first match or kNotFound. The vector forms scan whole blocks and pass the leftover tail to
 * the next narrower form (AVX2 to SSE2 to scalar), then add the block offset back. Kernels gives
 * out the table for a path only when IsSupported accepts that path. Best picks BestVectorPath once
 * and caches the resulting table.
 */
#include "core/platform/byte_search.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The SSE2 and AVX2 kernels are compiled only for x86 targets; all other targets have the scalar
// table alone.
#define TABRIX_X86 1
#endif

namespace tabrix::core {

namespace {

// ---- Scalar -------------------------------------------------------------

size_t ScalarIndexOf(const uint8_t* data, size_t size, uint8_t value) noexcept {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == value) return i;
  }
  return kNotFound;
}

// A 256-bit membership set kept in four 64-bit words: byte b is bit b & 63 of word b >> 6, so byte
// 65 is bit 1 of word 1.
struct ByteTable {
  uint64_t bits[4] = {};
  ByteTable(const uint8_t* set, size_t set_size) noexcept {
    for (size_t i = 0; i < set_size; ++i) bits[set[i] >> 6] |= uint64_t{1} << (set[i] & 63);
  }
  bool Has(uint8_t b) const noexcept { return (bits[b >> 6] >> (b & 63)) & 1; }
};

size_t ScalarIndexOfAny(const uint8_t* data, size_t size, const uint8_t* set,
                        size_t set_size) noexcept {
  // An empty set matches nothing.
  if (set_size == 0) return kNotFound;
  ByteTable table(set, set_size);
  for (size_t i = 0; i < size; ++i) {
    if (table.Has(data[i])) return i;
  }
  return kNotFound;
}

// Candidates whose first and last bytes match are confirmed with memcmp.
size_t ScalarIndexOfSequence(const uint8_t* data, size_t size, const uint8_t* seq,
                             size_t n) noexcept {
  // An empty sequence matches at offset 0, even in empty data.
  if (n == 0) return 0;
  if (n > size) return kNotFound;
  // With size 10 and n 3 the last candidate start is 7, where the sequence ends on index 9.
  const size_t last_start = size - n;
  for (size_t i = 0; i <= last_start; ++i) {
    // Comparing the first and last bytes rejects most candidates cheaply; memcmp then checks bytes
    // 1 to n-1.
    if (data[i] == seq[0] && data[i + n - 1] == seq[n - 1] &&
        std::memcmp(data + i + 1, seq + 1, n - 1) == 0) {
      return i;
    }
  }
  return kNotFound;
}

size_t ScalarIndexOfPair(const uint8_t* data, size_t size, uint8_t lead, uint8_t a, uint8_t b) noexcept {
  // The bound i + 1 < size keeps the follower in range, so data of 0 or 1 bytes finds nothing.
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == lead && (data[i + 1] == a || data[i + 1] == b)) return i;
  }
  return kNotFound;
}

// The order of the functions must follow the field order of ByteSearchKernels.
constexpr ByteSearchKernels kScalar = {ScalarIndexOf, ScalarIndexOfAny, ScalarIndexOfSequence,
                                       ScalarIndexOfPair};

#if TABRIX_X86

// ---- SSE2 ---------------------------------------------------------------

size_t Sse2IndexOf(const uint8_t* data, size_t size, uint8_t value) noexcept {
  const __m128i needle = _mm_set1_epi8(static_cast<char>(value));
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // movemask sets one bit per matching lane; with matches in lanes 3 and 9 the mask is 0x208,
    // and ctz gives 3, the first match.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  // Fewer than 16 bytes remain here; the scalar offset is relative to i, so i is added back.
  size_t rest = ScalarIndexOf(data + i, size - i, value);
  return rest == kNotFound ? kNotFound : i + rest;
}

size_t Sse2IndexOfAny(const uint8_t* data, size_t size, const uint8_t* set,
                      size_t set_size) noexcept {
  if (set_size == 0) return kNotFound;
  // The needles array holds at most kMaxVectorSet vectors, so a larger set falls back to the
  // scalar bitmap.
  if (set_size > ByteSearch::kMaxVectorSet) return ScalarIndexOfAny(data, size, set, set_size);
  __m128i needles[ByteSearch::kMaxVectorSet];
  for (size_t k = 0; k < set_size; ++k) needles[k] = _mm_set1_epi8(static_cast<char>(set[k]));
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i hit = _mm_cmpeq_epi8(block, needles[0]);
    // Each block is compared against every needle, and the results are ORed, so a lane is set if
    // it equals any byte of the set.
    for (size_t k = 1; k < set_size; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, needles[k]));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  size_t rest = ScalarIndexOfAny(data + i, size - i, set, set_size);
  return rest == kNotFound ? kNotFound : i + rest;
}

size_t Sse2IndexOfSequence(const uint8_t* data, size_t size, const uint8_t* seq,
                           size_t n) noexcept {
  // A one-byte sequence becomes a plain single-byte search.
  if (n <= 1) return n == 0 ? 0 : Sse2IndexOf(data, size, seq[0]);
  if (n > size) return kNotFound;
  const __m128i first = _mm_set1_epi8(static_cast<char>(seq[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(seq[n - 1]));
  const size_t starts = size - n + 1;  // candidate start positions
  size_t i = 0;
  // The bound i + 16 <= starts keeps the second load, at i + n - 1, ending at most on the last
  // byte: with size 20 and n 4 there are 17 starts, and the load at i 0 covers bytes 3 to 18.
  for (; i + 16 <= starts; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      // The first and last bytes already matched, so only the n - 2 middle bytes are compared.
      if (std::memcmp(data + at + 1, seq + 1, n - 2) == 0) return at;
      // Clearing the lowest set bit moves on to the next candidate in the same block.
      mask &= mask - 1;
    }
  }
  // The scalar search covers the starts the blocks did not reach and sees the whole remaining
  // data, so a match may run to the end.
  size_t rest = ScalarIndexOfSequence(data + i, size - i, seq, n);
  return rest == kNotFound ? kNotFound : i + rest;
}

size_t Sse2IndexOfPair(const uint8_t* data, size_t size, uint8_t lead, uint8_t a, uint8_t b) noexcept {
  const __m128i first = _mm_set1_epi8(static_cast<char>(lead));
  const __m128i second_a = _mm_set1_epi8(static_cast<char>(a));
  const __m128i second_b = _mm_set1_epi8(static_cast<char>(b));
  size_t i = 0;
  // The second load reads 16 bytes from i + 1, so each block needs 17 bytes in range.
  for (; i + 17 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    // A lane matches when its byte equals lead and the next byte equals a or b.
    const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(x, first),
                                      _mm_or_si128(_mm_cmpeq_epi8(y, second_a), _mm_cmpeq_epi8(y, second_b)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  const size_t rest = ScalarIndexOfPair(data + i, size - i, lead, a, b);
  return rest == kNotFound ? kNotFound : i + rest;
}

constexpr ByteSearchKernels kSse2 = {Sse2IndexOf, Sse2IndexOfAny, Sse2IndexOfSequence, Sse2IndexOfPair};

// ---- AVX2 ---------------------------------------------------------------

__attribute__((target("avx2"))) size_t Avx2IndexOf(const uint8_t* data, size_t size,
                                                   uint8_t value) noexcept {
  const __m256i needle = _mm256_set1_epi8(static_cast<char>(value));
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    // The logic matches the SSE2 form with 32 lanes; the tail goes to SSE2, which passes its own
    // remainder to scalar.
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, needle)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  size_t rest = Sse2IndexOf(data + i, size - i, value);
  return rest == kNotFound ? kNotFound : i + rest;
}

__attribute__((target("avx2"))) size_t Avx2IndexOfAny(const uint8_t* data, size_t size,
                                                      const uint8_t* set,
                                                      size_t set_size) noexcept {
  if (set_size == 0) return kNotFound;
  // As in the SSE2 form, a set larger than the needle array uses the scalar bitmap.
  if (set_size > ByteSearch::kMaxVectorSet) return ScalarIndexOfAny(data, size, set, set_size);
  __m256i needles[ByteSearch::kMaxVectorSet];
  for (size_t k = 0; k < set_size; ++k) needles[k] = _mm256_set1_epi8(static_cast<char>(set[k]));
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    __m256i hit = _mm256_cmpeq_epi8(block, needles[0]);
    for (size_t k = 1; k < set_size; ++k) {
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(block, needles[k]));
    }
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  size_t rest = Sse2IndexOfAny(data + i, size - i, set, set_size);
  return rest == kNotFound ? kNotFound : i + rest;
}

__attribute__((target("avx2"))) size_t Avx2IndexOfSequence(const uint8_t* data, size_t size,
                                                           const uint8_t* seq,
                                                           size_t n) noexcept {
  if (n <= 1) return n == 0 ? 0 : Avx2IndexOf(data, size, seq[0]);
  if (n > size) return kNotFound;
  const __m256i first = _mm256_set1_epi8(static_cast<char>(seq[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(seq[n - 1]));
  const size_t starts = size - n + 1;
  size_t i = 0;
  // The same bound as in the SSE2 form keeps the load at i + n - 1 inside the data.
  for (; i + 32 <= starts; i += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + n - 1));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask != 0) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + at + 1, seq + 1, n - 2) == 0) return at;
      mask &= mask - 1;
    }
  }
  size_t rest = Sse2IndexOfSequence(data + i, size - i, seq, n);
  return rest == kNotFound ? kNotFound : i + rest;
}

__attribute__((target("avx2"))) size_t Avx2IndexOfPair(const uint8_t* data, size_t size, uint8_t lead,
                                                       uint8_t a, uint8_t b) noexcept {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(lead));
  const __m256i second_a = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i second_b = _mm256_set1_epi8(static_cast<char>(b));
  size_t i = 0;
  // Followers are rare in most text while the lead may be common: a block of
  // 128 without one is passed on a single test, and only a block with one
  // pays for the pairs.
  for (; i + 129 <= size; i += 128) {
    const __m256i* block = reinterpret_cast<const __m256i*>(data + i);
    const __m256i* next = reinterpret_cast<const __m256i*>(data + i + 1);
    const __m256i y0 = _mm256_loadu_si256(next);
    const __m256i y1 = _mm256_loadu_si256(next + 1);
    const __m256i y2 = _mm256_loadu_si256(next + 2);
    const __m256i y3 = _mm256_loadu_si256(next + 3);
    const __m256i f0 = _mm256_or_si256(_mm256_cmpeq_epi8(y0, second_a), _mm256_cmpeq_epi8(y0, second_b));
    const __m256i f1 = _mm256_or_si256(_mm256_cmpeq_epi8(y1, second_a), _mm256_cmpeq_epi8(y1, second_b));
    const __m256i f2 = _mm256_or_si256(_mm256_cmpeq_epi8(y2, second_a), _mm256_cmpeq_epi8(y2, second_b));
    const __m256i f3 = _mm256_or_si256(_mm256_cmpeq_epi8(y3, second_a), _mm256_cmpeq_epi8(y3, second_b));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(f0, f1), _mm256_or_si256(f2, f3));
    // testz returns nonzero when any is all zero, so a block with no follower is skipped.
    if (_mm256_testz_si256(any, any)) continue;
    const auto m0 = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(block), first), f0)));
    const auto m1 = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(block + 1), first), f1)));
    // m0 covers bytes 0 to 31 and m1 bytes 32 to 63; a match at byte 40 is bit 8 of m1 and bit 40
    // of low, so ctzll returns 40.
    const uint64_t low = (uint64_t{m1} << 32) | m0;
    // The lower 64 bytes are tested before the upper ones are even compared, so the earliest match
    // in the block is returned.
    if (low != 0) return i + static_cast<size_t>(__builtin_ctzll(low));
    const auto m2 = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(block + 2), first), f2)));
    const auto m3 = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(block + 3), first), f3)));
    const uint64_t high = (uint64_t{m3} << 32) | m2;
    if (high != 0) return i + 64 + static_cast<size_t>(__builtin_ctzll(high));
  }
  // Fewer than 129 bytes remain; the SSE2 form finishes them.
  const size_t rest = Sse2IndexOfPair(data + i, size - i, lead, a, b);
  return rest == kNotFound ? kNotFound : i + rest;
}

constexpr ByteSearchKernels kAvx2 = {Avx2IndexOf, Avx2IndexOfAny, Avx2IndexOfSequence, Avx2IndexOfPair};

#endif  // TABRIX_X86

}  // namespace

const ByteSearchKernels* ByteSearch::Kernels(VectorPath path) noexcept {
  // An unsupported path gets null, not a table.
  if (!IsSupported(path)) return nullptr;
  switch (path) {
    case VectorPath::Scalar: return &kScalar;
#if TABRIX_X86
    case VectorPath::Sse2: return &kSse2;
    case VectorPath::Avx2: return &kAvx2;
#else
    // On targets other than x86, any path other than Scalar gets null.
    default: return nullptr;
#endif
  }
  return nullptr;
}

const ByteSearchKernels& ByteSearch::Best() noexcept {
  // The static is set once, on the first call, in a thread-safe way, and later calls reuse the
  // cached table.
  static const ByteSearchKernels* const best = Kernels(BestVectorPath());
  return *best;
}

}  // namespace tabrix::core
