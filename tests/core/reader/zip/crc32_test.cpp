// CRC-32 against zlib's crc32_z, run on every kernel the processor has, on
// every length and alignment, and chained at random split points.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/platform/crc32.h"
#include "core/platform/crc32_kernels.h"

namespace tabrix::core::reader::zip {
namespace {

// zlib's crc32_z works on finished CRCs, so 0 starts a fresh checksum and a returned value can be
// passed straight back in to continue.
uint32_t Zlib(uint32_t crc, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc, p, n));
}

// Seeded so every run sees the same bytes; each byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Gives each instantiation a readable suffix, as in
// EveryKernel/Crc32Paths.GivesTheCheckValue/Pclmul.
std::string PathName(Crc32Path path) {
  switch (path) {
    case Crc32Path::Table: return "Table";
    case Crc32Path::Pclmul: return "Pclmul";
    case Crc32Path::Vpclmul: return "Vpclmul";
    case Crc32Path::Vpclmul512: return "Vpclmul512";
  }
  return "Unknown";
}

class Crc32Paths : public ::testing::TestWithParam<Crc32Path> {
 protected:
  void SetUp() override {
    // Crc32KernelFor yields nullptr for a kernel this processor cannot run, and the test is then
    // skipped rather than failed.
    kernel_ = Crc32KernelFor(GetParam());
    if (kernel_ == nullptr) GTEST_SKIP() << "kernel not supported here";
  }
  // The finished-CRC update built on this kernel alone.
  uint32_t Update(uint32_t crc, const uint8_t* p, size_t n) const { return ~kernel_(~crc, p, n); }
  // Null until SetUp; the kernel works on the inverted register, which Update wraps with ~ on both
  // sides.
  Crc32Kernel kernel_ = nullptr;
};

TEST_P(Crc32Paths, GivesTheCheckValue) {
  const std::string digits = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value of the ASCII digits "123456789"; an empty update
  // must hand back the incoming CRC, since ~~crc == crc.
  EXPECT_EQ(Update(0, reinterpret_cast<const uint8_t*>(digits.data()), 9), 0xCBF43926u);
  EXPECT_EQ(Update(0, nullptr, 0), 0u);
  EXPECT_EQ(Update(0xDEADBEEF, nullptr, 0), 0xDEADBEEFu);
}

TEST_P(Crc32Paths, EqualsZlibOnEveryLengthAndAlignment) {
  // 8,256 bytes, so the largest offset plus the longest length still ends inside the buffer: 63 +
  // 8,192 = 8,255.
  const auto data = RandomBytes(8192 + 64, 1);
  // Past several rounds of the widest kernel, so every fold stage and tail runs.
  for (size_t length = 0; length <= 2600; ++length) {
    // Every offset 0-63 for short lengths; past 300 only offsets 0, 13, 26, 39 and 52, to keep the
    // run time down.
    for (size_t align = 0; align < 64; align += (length < 300 ? 1 : 13)) {
      ASSERT_EQ(Update(0, data.data() + align, length), Zlib(0, data.data() + align, length))
          << length << " at +" << align;
    }
  }
  // Lengths around 4 KiB and 8 KiB with a nonzero starting CRC, at every offset.
  for (size_t length : {4095u, 4096u, 4097u, 8191u, 8192u}) {
    for (size_t align = 0; align < 64; ++align) {
      ASSERT_EQ(Update(0x12345678, data.data() + align, length),
                Zlib(0x12345678, data.data() + align, length));
    }
  }
}

TEST_P(Crc32Paths, ChainsAtRandomSplitPoints) {
  const auto data = RandomBytes(300'000, 2);
  const uint32_t whole = Zlib(0, data.data(), data.size());
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    uint32_t crc = 0;
    size_t at = 0;
    while (at < data.size()) {
      // Pieces from 0 bytes (a no-op update) to 70 KB, mostly small.
      size_t piece = rng() % 4 == 0 ? rng() % 70'000 : rng() % 200;
      // Clamped so that the last piece ends exactly at the end of the buffer and the loop stops.
      piece = std::min(piece, data.size() - at);
      // Feeding each finished CRC back in must give the same value as one pass over the whole
      // buffer.
      crc = Update(crc, data.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, Crc32Paths,
                         ::testing::Values(Crc32Path::Table, Crc32Path::Pclmul, Crc32Path::Vpclmul,
                                           Crc32Path::Vpclmul512),
                         [](const ::testing::TestParamInfo<Crc32Path>& info) {
                           return PathName(info.param);
                         });

TEST(Crc32, UpdateUsesTheBestKernelAndKeepsEmptyUpdatesAsTheyAre) {
  const std::string digits = "123456789";
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(digits.data()), 9);
  // Crc32::Update must pick a kernel by itself, return an empty update's CRC untouched, chain a 4
  // + 5 split of the digits to the check value, and agree with zlib on 1 MiB.
  EXPECT_EQ(Crc32::Update(0, bytes), 0xCBF43926u);
  EXPECT_EQ(Crc32::Update(0, {}), 0u);
  for (uint32_t c : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu}) EXPECT_EQ(Crc32::Update(c, {}), c);
  EXPECT_EQ(Crc32::Update(Crc32::Update(0, bytes.first(4)), bytes.subspan(4)), 0xCBF43926u);
  const auto big = RandomBytes(1 << 20, 4);
  EXPECT_EQ(Crc32::Update(0, big), Zlib(0, big.data(), big.size()));
}

}  // namespace
}  // namespace tabrix::core::reader::zip
