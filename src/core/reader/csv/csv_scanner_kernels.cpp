/*
 * Turns one 64-byte block into four byte-class masks (quote, delimiter, CR, LF), and computes the
 * prefix XOR that marks quoted spans. Each has a scalar form and vector forms, and the forms this
 * processor can run are picked at run time. Every mask kernel reads exactly 64 bytes from block
 * and sets bit i when byte i matches. The selection functions return null for a form the processor
 * cannot run. BestCsvMaskKernel and BestCsvPrefixXor cache their choice in a function-local static
 * on the first call.
 */
#include "core/reader/csv/csv_scanner_kernels.h"

#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards every intrinsic form; on other targets only the scalar kernels exist.
#define TABRIX_CSV_X86 1
#endif

namespace tabrix::core::reader::csv {

namespace {

// This is the reference form. A byte sets two masks only when the delimiter or quote equals CR, LF
// or each other.
void ScalarMasks(const uint8_t* block, uint8_t delimiter, uint8_t quote, CsvBlockMasks* masks) noexcept {
  uint64_t q = 0, d = 0, cr = 0, lf = 0;
  for (int i = 0; i < 64; ++i) {
    uint8_t b = block[i];
    uint64_t bit = uint64_t{1} << i;
    if (b == quote) q |= bit;
    if (b == delimiter) d |= bit;
    if (b == 0x0D) cr |= bit;
    if (b == 0x0A) lf |= bit;
  }
  *masks = {q, d, cr, lf};
}

#ifdef TABRIX_CSV_X86

// Each 16-byte chunk k yields 16 movemask bits, which are shifted into bits 16k to 16k+15 of the
// mask.
__attribute__((target("sse2"))) inline uint64_t Sse2Mask(const uint8_t* block, __m128i needle) noexcept {
  uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, needle))))
         << (16 * k);
  }
  return m;
}

// Makes four passes over the block, one per byte class, loading it again each time. The target
// attribute lets it build without a global SSE2 flag.
__attribute__((target("sse2"))) void Sse2Masks(const uint8_t* block, uint8_t delimiter, uint8_t quote,
                                               CsvBlockMasks* masks) noexcept {
  masks->Quote = Sse2Mask(block, _mm_set1_epi8(static_cast<char>(quote)));
  masks->Delimiter = Sse2Mask(block, _mm_set1_epi8(static_cast<char>(delimiter)));
  masks->Cr = Sse2Mask(block, _mm_set1_epi8(0x0D));
  masks->Lf = Sse2Mask(block, _mm_set1_epi8(0x0A));
}

// Casting to uint32 before widening keeps a set bit 31 of the int movemask from sign-extending
// into the hi half.
__attribute__((target("avx2"))) inline uint64_t Avx2Mask(__m256i lo, __m256i hi, __m256i needle) noexcept {
  auto a = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, needle)));
  auto b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, needle)));
  return static_cast<uint64_t>(a) | (static_cast<uint64_t>(b) << 32);
}

// Loads the block once as two 32-byte halves and reuses them for all four compares.
__attribute__((target("avx2"))) void Avx2Masks(const uint8_t* block, uint8_t delimiter, uint8_t quote,
                                               CsvBlockMasks* masks) noexcept {
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  masks->Quote = Avx2Mask(lo, hi, _mm256_set1_epi8(static_cast<char>(quote)));
  masks->Delimiter = Avx2Mask(lo, hi, _mm256_set1_epi8(static_cast<char>(delimiter)));
  masks->Cr = Avx2Mask(lo, hi, _mm256_set1_epi8(0x0D));
  masks->Lf = Avx2Mask(lo, hi, _mm256_set1_epi8(0x0A));
}

// One load and four compares straight into 64-bit masks.
__attribute__((target("avx512f,avx512bw"))) void Avx512Masks(const uint8_t* block, uint8_t delimiter, uint8_t quote,
                                                             CsvBlockMasks* masks) noexcept {
  __m512i v = _mm512_loadu_si512(block);
  masks->Quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(quote)));
  masks->Delimiter = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(delimiter)));
  masks->Cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0D));
  masks->Lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x0A));
}

// Carry-less multiply by all ones makes bit i of the low 64 bits the XOR of bits 0..i. Example:
// quotes at bits 2 and 6 give bits 2 to 5 set, covering the opening quote up to the byte before
// the closing one.
__attribute__((target("pclmul,sse2"))) uint64_t ClmulPrefixXor(uint64_t bits) noexcept {
  __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)),
                                         _mm_set1_epi8(static_cast<char>(0xFF)), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

#endif

}  // namespace

// AVX-512 is not a VectorPath here. Off x86, Avx2 and Sse2 fall to the default and return null.
CsvMaskKernel CsvMaskKernelFor(VectorPath path) noexcept {
  if (!IsSupported(path)) return nullptr;
  switch (path) {
#ifdef TABRIX_CSV_X86
    case VectorPath::Avx2: return Avx2Masks;
    case VectorPath::Sse2: return Sse2Masks;
#endif
    case VectorPath::Scalar: return ScalarMasks;
    default: return nullptr;
  }
}

// Byte compares into mask registers need AVX-512BW as well as AVX-512F.
CsvMaskKernel CsvMaskKernelAvx512() noexcept {
#ifdef TABRIX_CSV_X86
  const CpuFeatures& cpu = CpuFeatures::Get();
  if (cpu.avx512f && cpu.avx512bw) return Avx512Masks;
#endif
  return nullptr;
}

// Lists scalar first, then SSE2, AVX2 and AVX-512, skipping any form that is null.
std::vector<std::pair<const char*, CsvMaskKernel>> CsvMaskKernels() {
  std::vector<std::pair<const char*, CsvMaskKernel>> kernels;
  for (VectorPath path : {VectorPath::Scalar, VectorPath::Sse2, VectorPath::Avx2}) {
    if (CsvMaskKernel k = CsvMaskKernelFor(path)) kernels.emplace_back(ToString(path), k);
  }
  if (CsvMaskKernel k = CsvMaskKernelAvx512()) kernels.emplace_back("AVX-512", k);
  return kernels;
}

// Tries AVX-512, then AVX2, then SSE2, and falls back to the scalar kernel, so it never returns
// null.
CsvMaskKernel BestCsvMaskKernel() noexcept {
  static const CsvMaskKernel best = [] {
    if (CsvMaskKernel k = CsvMaskKernelAvx512()) return k;
    for (VectorPath path : {VectorPath::Avx2, VectorPath::Sse2}) {
      if (CsvMaskKernel k = CsvMaskKernelFor(path)) return k;
    }
    return ScalarMasks;
  }();
  return best;
}

// Each shift doubles the span already folded in (1, 2, 4 ... 32), so after six steps bit i holds
// the parity of bits 0..i.
uint64_t CsvPrefixXorShifts(uint64_t x) noexcept {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

CsvPrefixXorKernel CsvPrefixXorClmul() noexcept {
#ifdef TABRIX_CSV_X86
  if (CpuFeatures::Get().pclmul) return ClmulPrefixXor;
#endif
  return nullptr;
}

// Falls back to the shift form when PCLMULQDQ is absent.
CsvPrefixXorKernel BestCsvPrefixXor() noexcept {
  static const CsvPrefixXorKernel best = [] {
    CsvPrefixXorKernel k = CsvPrefixXorClmul();
    return k != nullptr ? k : CsvPrefixXorShifts;
  }();
  return best;
}

}  // namespace tabrix::core::reader::csv
