// RK numbers as the XLS and XLSB writers encode them and both readers decode
// them: the first form that fits, and exact round trips.
#include "core/formats/rk_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace tabrix::core::formats::rk {
namespace {

TEST(RkNumber, EncodingTakesTheFirstStepThatFits) {
  struct Case {
    double value;
    bool ok;
    uint32_t rk;
  };
  const Case cases[] = {
      {1.0, true, 0x3FF00000},        {123456.0, true, 0x40FE2400},    {-0.0, true, 0x80000000},
      {1000001.0, true, 0x003D0906},  {-536870911.0, true, 0x80000006}, {0.01, true, 0x00000007},
      {0.1, true, 0x0000002B},        {1234567.89, true, 0x1D6F3457},   {5368709.12, true, 0x41C00001},
      {536870913.0, false, 0},        {1e10, false, 0},                 {0.001, false, 0},
      {0.1 * 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint32_t rk = 12345;
    EXPECT_EQ(TryEncode(c.value, rk), c.ok);
    EXPECT_EQ(rk, c.rk);
    if (c.ok) {
      // The decoder both readers use gives back the very bits.
      EXPECT_EQ(std::bit_cast<uint64_t>(Decode(rk)), std::bit_cast<uint64_t>(c.value));
    }
  }
  EXPECT_EQ(Decode(0x00000002), 0.0);
  EXPECT_EQ(Decode(0xFFFFFFFE), -1.0);
  EXPECT_EQ(Decode(0x00000007), 0.01);
}

TEST(RkNumber, RoundTripsOrRefusesOverManyValues) {
  // Whatever is accepted must decode to the identical double.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double candidates[] = {static_cast<double>(static_cast<int32_t>(x)) / 100.0, static_cast<double>(x % 1'000'000),
                           std::bit_cast<double>(x & 0xFFFFFFFC00000000ull), (x % 100'000) * 0.01};
    for (double v : candidates) {
      if (!std::isfinite(v)) continue;
      uint32_t rk;
      if (TryEncode(v, rk)) {
        ASSERT_EQ(std::bit_cast<uint64_t>(Decode(rk)), std::bit_cast<uint64_t>(v)) << v;
      }
    }
  }
}

}  // namespace
}  // namespace tabrix::core::formats::rk
