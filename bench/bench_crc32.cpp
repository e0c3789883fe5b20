// CRC-32 throughput on 64 KiB and 256 KiB buffers (in cache) and on 256 MiB
// (from memory): the dispatching Crc32::Update, each of its kernels, zlib's
// crc32_z and, when installed, libdeflate_crc32 and ISA-L's crc32_gzip_refl,
// side by side in one run (bytes per second).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/platform/crc32.h"
#include "core/platform/crc32_kernels.h"

#if TABRIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if TABRIX_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

using tabrix::core::Crc32Kernel;
using tabrix::core::Crc32KernelFor;
using tabrix::core::Crc32Path;

// 256 MiB, far larger than any cache level.
constexpr int64_t kFromMemory = int64_t{256} << 20;

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  // A fixed seed gives the same bytes on every run, so every implementation hashes identical data.
  std::mt19937_64 rng(1);
  // Fills eight bytes at a time; any tail shorter than eight stays zero, which none of these sizes
  // leave.
  for (size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t x = rng();
    std::memcpy(v.data() + i, &x, 8);
  }
  return v;
}

// The in-cache sizes share one small buffer; 256 MiB is far larger than any
// cache level, so every pass streams it from memory.
const uint8_t* Data(size_t size) {
  static const std::vector<uint8_t> small = RandomBytes(256 * 1024);
  // 64 KiB and 256 KiB both read from the 256 KiB buffer; the large buffer is built only when a
  // larger size is first asked for.
  if (size <= small.size()) return small.data();
  static const std::vector<uint8_t> large = RandomBytes(static_cast<size_t>(kFromMemory));
  return large.data();
}

template <typename F>
void Run(benchmark::State& state, F crc) {
  const size_t size = static_cast<size_t>(state.range(0));
  const uint8_t* p = Data(size);
  // c carries over between iterations, so each call takes the previous result as its input.
  uint32_t c = 0;
  for (auto _ : state) {
    c = crc(c, p, size);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Crc32_Tabrix(benchmark::State& state) {
  Run(state, [](uint32_t c, const uint8_t* p, size_t n) {
    return tabrix::core::Crc32::Update(c, {p, n});
  });
}

void RunKernel(benchmark::State& state, Crc32Path path) {
  Crc32Kernel k = Crc32KernelFor(path);
  // Returns from the benchmark without timing anything when the processor lacks the kernel.
  if (k == nullptr) {
    state.SkipWithError("kernel not supported on this processor");
    return;
  }
  // Kernels take and return the CRC register without pre- and post-inversion; the wrapper adds
  // both so results chain the way Update's and zlib's do.
  Run(state, [k](uint32_t c, const uint8_t* p, size_t n) { return ~k(~c, p, n); });
}
void BM_Crc32_TabrixVpclmul512(benchmark::State& state) { RunKernel(state, Crc32Path::Vpclmul512); }
void BM_Crc32_TabrixVpclmul(benchmark::State& state) { RunKernel(state, Crc32Path::Vpclmul); }
void BM_Crc32_TabrixPclmul(benchmark::State& state) { RunKernel(state, Crc32Path::Pclmul); }
void BM_Crc32_TabrixSlice8(benchmark::State& state) { RunKernel(state, Crc32Path::Table); }

void BM_Crc32_Zlib(benchmark::State& state) {
  Run(state, [](uint32_t c, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32_z(c, p, n));
  });
}

#if TABRIX_HAVE_LIBDEFLATE
void BM_Crc32_Libdeflate(benchmark::State& state) {
  Run(state, [](uint32_t c, const uint8_t* p, size_t n) { return libdeflate_crc32(c, p, n); });
}
BENCHMARK(BM_Crc32_Libdeflate)->Arg(64 * 1024)->Arg(256 * 1024)->Arg(kFromMemory);
#endif
#if TABRIX_HAVE_ISAL
void BM_Crc32_Isal(benchmark::State& state) {
  Run(state, [](uint32_t c, const uint8_t* p, size_t n) { return crc32_gzip_refl(c, p, n); });
}
BENCHMARK(BM_Crc32_Isal)->Arg(64 * 1024)->Arg(256 * 1024)->Arg(kFromMemory);
#endif
// Zlib, Pclmul and Slice8 have no 256 MiB case; the 256 MiB buffer is built only when another
// benchmark asks for it.
BENCHMARK(BM_Crc32_Zlib)->Arg(64 * 1024)->Arg(256 * 1024);
BENCHMARK(BM_Crc32_Tabrix)->Arg(64 * 1024)->Arg(256 * 1024)->Arg(kFromMemory);
BENCHMARK(BM_Crc32_TabrixVpclmul512)->Arg(64 * 1024)->Arg(256 * 1024)->Arg(kFromMemory);
BENCHMARK(BM_Crc32_TabrixVpclmul)->Arg(64 * 1024)->Arg(256 * 1024)->Arg(kFromMemory);
BENCHMARK(BM_Crc32_TabrixPclmul)->Arg(64 * 1024)->Arg(256 * 1024);
BENCHMARK(BM_Crc32_TabrixSlice8)->Arg(64 * 1024)->Arg(256 * 1024);

}  // namespace

BENCHMARK_MAIN();
