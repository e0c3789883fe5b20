#include "core/platform/crc32_kernels.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TABRIX_X86 1
#endif


namespace tabrix::core {

namespace {

constexpr uint32_t kReflectedPoly = 0xEDB88320u;

// kTables[0] is the byte table; kTables[k][b] advances kTables[k-1][b] by one
// more zero byte, so eight lookups consume a 64-bit word at once.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? kReflectedPoly : 0);
    t[0][b] = r;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr auto kTables = MakeTables();

#if TABRIX_X86

// Folding constants for the reflected polynomial: bit-reflected x^n mod P
// shifted left by one. A fold across d bits multiplies the low half of a lane
// by x^(d+32) and the high half by x^(d-32).
constexpr uint64_t FoldConstant(int n) {
  uint64_t r = 1;  // x^n mod P, unreflected, built one power at a time
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= 0x104C11DB7u;
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) reflected |= ((r >> i) & 1) << (31 - i);
  return reflected << 1;
}

constexpr uint64_t kFold4096Lo = FoldConstant(4128);
constexpr uint64_t kFold4096Hi = FoldConstant(4064);
constexpr uint64_t kFold2048Lo = FoldConstant(2080);
constexpr uint64_t kFold2048Hi = FoldConstant(2016);
constexpr uint64_t kFold512Lo = FoldConstant(544);
constexpr uint64_t kFold512Hi = FoldConstant(480);
constexpr uint64_t kFold384Lo = FoldConstant(416);
constexpr uint64_t kFold384Hi = FoldConstant(352);
constexpr uint64_t kFold256Lo = FoldConstant(288);
constexpr uint64_t kFold256Hi = FoldConstant(224);
constexpr uint64_t kFold128Lo = FoldConstant(160);
constexpr uint64_t kFold128Hi = FoldConstant(96);
constexpr uint64_t kFold64 = FoldConstant(64);
static_assert(kFold128Lo == 0x1751997D0 && kFold2048Hi == 0x1322D1430);
constexpr uint64_t kBarrettMu = 0x1F7011641;  // floor(x^64 / P), reflected
constexpr uint64_t kBarrettP = 0x1DB710641;   // P, reflected

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Constants(uint64_t hi, uint64_t lo) {
  return _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
}

// Folds the rest 16 bytes at a time into x0 (which holds the CRC state of
// everything before p), reduces it to the 32-bit register by Barrett
// reduction, and hands the last 0 to 15 bytes to the table kernel.
__attribute__((target("pclmul,sse2"))) uint32_t FinishFold(__m128i x0, const uint8_t* p,
                                                            size_t n) noexcept {
  const __m128i k128 = Constants(kFold128Hi, kFold128Lo);
  while (n >= 16) {
    x0 = _mm_xor_si128(Fold(x0, k128), Load(p));
    p += 16;
    n -= 16;
  }
  // 128 -> 64 bits (appending 32 zero bits): low half times x^96.
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(k128, x0, 0x01));
  // 64 -> 32 bits.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), Constants(0, kFold64), 0x00));
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett = Constants(kBarrettMu, kBarrettP);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x0 = _mm_xor_si128(x0, t);
  const uint32_t reg = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x0, 4)));
  return Crc32Slice8(reg, p, n);
}

// Four accumulators fold 64 bytes per round, so four carry-less multiply
// chains run in parallel; then they are merged into one.
__attribute__((target("pclmul,sse2"))) uint32_t Crc32PclmulKernel(uint32_t reg,
                                                                   const uint8_t* p,
                                                                   size_t n) noexcept {
  if (n < 64) return Crc32Slice8(reg, p, n);
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = Load(p + 16);
  __m128i x2 = Load(p + 32);
  __m128i x3 = Load(p + 48);
  p += 64;
  n -= 64;
  const __m128i k512 = Constants(kFold512Hi, kFold512Lo);
  while (n >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), Load(p));
    x1 = _mm_xor_si128(Fold(x1, k512), Load(p + 16));
    x2 = _mm_xor_si128(Fold(x2, k512), Load(p + 32));
    x3 = _mm_xor_si128(Fold(x3, k512), Load(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i k128 = Constants(kFold128Hi, kFold128Lo);
  x0 = _mm_xor_si128(Fold(x0, k128), x1);
  x0 = _mm_xor_si128(Fold(x0, k128), x2);
  x0 = _mm_xor_si128(Fold(x0, k128), x3);
  return FinishFold(x0, p, n);
}

// The same folding on 256-bit registers (VPCLMULQDQ): eight accumulators of
// two lanes each consume 256 bytes per round.
#define TABRIX_VPCLMUL_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul")))

TABRIX_VPCLMUL_TARGET inline __m256i Fold(__m256i acc, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                          _mm256_clmulepi64_epi128(acc, k, 0x11));
}

TABRIX_VPCLMUL_TARGET inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TABRIX_VPCLMUL_TARGET inline __m256i Constants256(uint64_t hi, uint64_t lo) {
  return _mm256_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo),
                           static_cast<int64_t>(hi), static_cast<int64_t>(lo));
}

TABRIX_VPCLMUL_TARGET uint32_t Crc32VpclmulKernel(uint32_t reg, const uint8_t* p,
                                                  size_t n) noexcept {
  if (n < 512) return Crc32PclmulKernel(reg, p, n);
  __m256i y[8];
  for (int i = 0; i < 8; ++i) y[i] = Load256(p + 32 * i);
  y[0] = _mm256_xor_si256(y[0], _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0));
  p += 256;
  n -= 256;
  const __m256i k2048 = Constants256(kFold2048Hi, kFold2048Lo);
  while (n >= 256) {
    for (int i = 0; i < 8; ++i) y[i] = _mm256_xor_si256(Fold(y[i], k2048), Load256(p + 32 * i));
    p += 256;
    n -= 256;
  }
  // Each fold by 256 bits moves a register's two lanes onto the next one's.
  const __m256i k256 = Constants256(kFold256Hi, kFold256Lo);
  for (int i = 1; i < 8; ++i) y[i] = _mm256_xor_si256(Fold(y[i - 1], k256), y[i]);
  const __m128i x0 = _mm_xor_si128(
      Fold(_mm256_castsi256_si128(y[7]), Constants(kFold128Hi, kFold128Lo)),
      _mm256_extracti128_si256(y[7], 1));
  return FinishFold(x0, p, n);
}

#undef TABRIX_VPCLMUL_TARGET

// Where the registers are 512 bits wide: eight registers of four lanes each
// consume 512 bytes per round, folded with one three-way XOR per register.
// Short inputs go to the 256-bit kernel.
#define TABRIX_VPCLMUL512_TARGET __attribute__((target("avx512f,avx2,vpclmulqdq,pclmul")))

TABRIX_VPCLMUL512_TARGET inline __m512i Constants512(uint64_t hi, uint64_t lo) {
  return _mm512_set_epi64(static_cast<int64_t>(hi), static_cast<int64_t>(lo), static_cast<int64_t>(hi),
                          static_cast<int64_t>(lo), static_cast<int64_t>(hi), static_cast<int64_t>(lo),
                          static_cast<int64_t>(hi), static_cast<int64_t>(lo));
}

// acc folded forward by the constant's distance, XORed with next.
TABRIX_VPCLMUL512_TARGET inline __m512i FoldInto(__m512i acc, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), next, 0x96);
}

TABRIX_VPCLMUL512_TARGET inline __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

TABRIX_VPCLMUL512_TARGET uint32_t Crc32Vpclmul512Kernel(uint32_t reg, const uint8_t* p, size_t n) noexcept {
  constexpr int kAccumulators = 8;
  constexpr size_t kRound = 64 * kAccumulators;
  if (n < 2 * kRound) return Crc32VpclmulKernel(reg, p, n);
  // Loads that straddle cache lines cost bandwidth when the data streams
  // from memory, so the folding starts on a line boundary.
  const size_t head = (0 - reinterpret_cast<uintptr_t>(p)) & 63;
  reg = Crc32Slice8(reg, p, head);
  p += head;
  n -= head;
  __m512i z[kAccumulators];
  for (int i = 0; i < kAccumulators; ++i) z[i] = Load512(p + 64 * i);
  z[0] = _mm512_xor_si512(z[0], _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  p += kRound;
  n -= kRound;
  const __m512i k_round = Constants512(kFold4096Hi, kFold4096Lo);
  while (n >= kRound) {
    for (int i = 0; i < kAccumulators; ++i) z[i] = FoldInto(z[i], k_round, Load512(p + 64 * i));
    p += kRound;
    n -= kRound;
  }
  const __m512i k512 = Constants512(kFold512Hi, kFold512Lo);
  for (int i = 1; i < kAccumulators; ++i) z[i] = FoldInto(z[i - 1], k512, z[i]);
  __m512i acc = z[kAccumulators - 1];
  while (n >= 64) {
    acc = FoldInto(acc, k512, Load512(p));
    p += 64;
    n -= 64;
  }
  // Four lanes to one: each lane folded across the lanes after it.
  const __m512i k_lanes = _mm512_set_epi64(0, 0, static_cast<int64_t>(kFold128Hi), static_cast<int64_t>(kFold128Lo),
                                           static_cast<int64_t>(kFold256Hi), static_cast<int64_t>(kFold256Lo),
                                           static_cast<int64_t>(kFold384Hi), static_cast<int64_t>(kFold384Lo));
  const __m512i folded = _mm512_mask_blend_epi64(
      0xC0, _mm512_xor_si512(_mm512_clmulepi64_epi128(acc, k_lanes, 0x00), _mm512_clmulepi64_epi128(acc, k_lanes, 0x11)),
      acc);
  const __m256i halves = _mm256_xor_si256(_mm512_castsi512_si256(folded), _mm512_extracti64x4_epi64(folded, 1));
  const __m128i x0 = _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
  return FinishFold(x0, p, n);
}

#undef TABRIX_VPCLMUL512_TARGET

#endif  // TABRIX_X86

}  // namespace

uint32_t Crc32Slice8(uint32_t reg, const uint8_t* p, size_t n) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    while (n >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      w ^= reg;
      reg = kTables[7][w & 0xFF] ^ kTables[6][(w >> 8) & 0xFF] ^ kTables[5][(w >> 16) & 0xFF] ^
            kTables[4][(w >> 24) & 0xFF] ^ kTables[3][(w >> 32) & 0xFF] ^
            kTables[2][(w >> 40) & 0xFF] ^ kTables[1][(w >> 48) & 0xFF] ^ kTables[0][w >> 56];
      p += 8;
      n -= 8;
    }
  }
  while (n-- != 0) reg = kTables[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return reg;
}

Crc32Kernel Crc32KernelFor(Crc32Path path) noexcept {
  switch (path) {
    case Crc32Path::Table: return Crc32Slice8;
    case Crc32Path::Pclmul:
#if TABRIX_X86
      if (CpuFeatures::Get().pclmul) return Crc32PclmulKernel;
#endif
      return nullptr;
    case Crc32Path::Vpclmul:
#if TABRIX_X86
      if (CpuFeatures::Get().vpclmulqdq && CpuFeatures::Get().avx2) return Crc32VpclmulKernel;
#endif
      return nullptr;
    case Crc32Path::Vpclmul512:
#if TABRIX_X86
      if (CpuFeatures::Get().vpclmulqdq && CpuFeatures::Get().avx512f) return Crc32Vpclmul512Kernel;
#endif
      return nullptr;
  }
  return nullptr;
}

Crc32Kernel BestCrc32Kernel() noexcept {
  static const Crc32Kernel best = [] {
    for (Crc32Path path : {Crc32Path::Vpclmul512, Crc32Path::Vpclmul, Crc32Path::Pclmul}) {
      if (Crc32Kernel k = Crc32KernelFor(path)) return k;
    }
    return Crc32Slice8;
  }();
  return best;
}

}  // namespace tabrix::core
