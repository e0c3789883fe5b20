/*
 * Detects processor features once on x86 through CPUID and the XCR0 register, and maps them onto
 * the three vector paths. On other targets every flag stays false, so only the scalar path is
 * supported. Get caches the result in a function-local static, which IsSupported and
 * BestVectorPath both read.
 */
#include "core/platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tabrix::core {

namespace {

#if defined(__x86_64__) || defined(__i386__)
uint64_t ReadXcr0() noexcept {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

CpuFeatures Detect() noexcept {
  CpuFeatures f;
  unsigned eax, ebx, ecx, edx;
  // A processor without CPUID leaf 1 leaves every flag false.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.sse2 = (edx >> 26) & 1;
  f.ssse3 = (ecx >> 9) & 1;
  f.sse41 = (ecx >> 19) & 1;
  f.pclmul = (ecx >> 1) & 1;
  const bool osxsave = (ecx >> 27) & 1;
  const bool avx = (ecx >> 28) & 1;
  // XCR0 is read only when the OS has enabled XGETBV; otherwise it counts as zero, so no AVX2 or
  // AVX-512 flag can be set.
  uint64_t xcr0 = osxsave ? ReadXcr0() : 0;
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;     // SSE and AVX state
  const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;   // plus opmask and the upper ZMM halves
  // Leaf 7 holds the AVX2 and AVX-512 bits; without it those flags stay false.
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = avx && ymm_saved && ((ebx >> 5) & 1);
    f.avx512f = zmm_saved && ((ebx >> 16) & 1);
    f.avx512bw = f.avx512f && ((ebx >> 30) & 1);
    f.avx512vl = f.avx512f && ((ebx >> 31) & 1);
    f.vpclmulqdq = avx && ymm_saved && ((ecx >> 10) & 1) && f.pclmul;
  }
  return f;
}
#else
CpuFeatures Detect() noexcept { return {}; }
#endif

}  // namespace

const CpuFeatures& CpuFeatures::Get() noexcept {
  static const CpuFeatures features = Detect();
  return features;
}

bool IsSupported(VectorPath path) noexcept {
  const CpuFeatures& f = CpuFeatures::Get();
  switch (path) {
    case VectorPath::Scalar: return true;
    case VectorPath::Sse2: return f.sse2;
    case VectorPath::Avx2: return f.avx2;
  }
  // Reached only for a value outside the enumerators, such as a cast integer.
  return false;
}

VectorPath BestVectorPath() noexcept {
  // Paths are tried from fastest to slowest; Scalar always succeeds.
  if (IsSupported(VectorPath::Avx2)) return VectorPath::Avx2;
  if (IsSupported(VectorPath::Sse2)) return VectorPath::Sse2;
  return VectorPath::Scalar;
}

const char* ToString(VectorPath path) noexcept {
  switch (path) {
    case VectorPath::Scalar: return "Scalar";
    case VectorPath::Sse2: return "Sse2";
    case VectorPath::Avx2: return "Avx2";
  }
  return "?";
}

}  // namespace tabrix::core
