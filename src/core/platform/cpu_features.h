// What the processor offers beyond the x86-64 baseline, detected once. Vector
// kernels are compiled with per-function target attributes and chosen at run
// time from these flags, so the library still runs on a plain SSE2 machine.
#pragma once

#include <cstdint>

namespace tabrix::core {

struct CpuFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmul = false;
  // AVX2 and the AVX-512 flags count only when the OS saves the wider registers.
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool vpclmulqdq = false;

  // The running processor's features (detected on first use, thread-safe).
  static const CpuFeatures& Get() noexcept;
};

// The implementations a vector helper may run, from slowest to fastest. Each
// helper exposes its paths one by one so tests can run a case table on all.
enum class VectorPath : uint8_t { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// Whether this processor can run the path.
bool IsSupported(VectorPath path) noexcept;
// The fastest path this processor can run.
VectorPath BestVectorPath() noexcept;
const char* ToString(VectorPath path) noexcept;

}  // namespace tabrix::core
