/*
 * Compares the CSV scanner kernels with their reference forms. Each mask kernel must return the
 * scalar kernel's quote, delimiter, CR and LF bit masks, and the carry-less prefix XOR must return
 * what the shift-based one returns.
 */
#include "core/reader/csv/csv_scanner_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tabrix::core::reader::csv {
namespace {

// Every mask kernel this processor runs gives the scalar kernel's masks, on
// blocks at every alignment, dense with the four byte classes and with
// bytes that differ from them in one bit or by sign.
TEST(CsvScannerKernels, EveryMaskKernelMatchesTheScalarOne) {
  CsvMaskKernel scalar = CsvMaskKernelFor(VectorPath::Scalar);
  ASSERT_NE(scalar, nullptr);
  std::mt19937 rng(4242);
  struct Dialect {
    uint8_t delimiter, quote;
  };
  // 0x00 and 0xFF are the ends of the byte range, and 0x80 and 0x7F sit on either side of the sign
  // boundary, where signed and unsigned lane compares part.
  const Dialect dialects[] = {{',', '"'}, {';', '\''}, {'\t', '"'}, {0x00, 0xFF}, {0x80, 0x7F}};
  std::vector<uint8_t> data(64 + 64);
  for (auto [name, kernel] : CsvMaskKernels()) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 4000; ++round) {
      const Dialect d = dialects[static_cast<size_t>(round) % std::size(dialects)];
      // 0x8D, 0x8A and 0xA2 differ from CR, LF and a double quote only in the sign bit; 0x0B
      // differs from LF and 0x2D from a comma by one low bit.
      const uint8_t alphabet[] = {d.delimiter, d.quote, 0x0D, 0x0A, 'a', 0x8D, 0x8A, 0x0B, 0x2D, 0xA2};
      for (uint8_t& b : data) b = round % 7 == 0 ? static_cast<uint8_t>(rng()) : alphabet[rng() % std::size(alphabet)];
      // The 128-byte buffer lets a 64-byte block start at every offset from 0 to 63.
      const size_t offset = static_cast<size_t>(round) % 64;
      CsvBlockMasks want{}, got{};
      scalar(data.data() + offset, d.delimiter, d.quote, &want);
      kernel(data.data() + offset, d.delimiter, d.quote, &got);
      ASSERT_EQ(got.Quote, want.Quote) << round;
      ASSERT_EQ(got.Delimiter, want.Delimiter) << round;
      ASSERT_EQ(got.Cr, want.Cr) << round;
      ASSERT_EQ(got.Lf, want.Lf) << round;
    }
  }
}

TEST(CsvScannerKernels, CarryLessPrefixXorMatchesTheShifts) {
  CsvPrefixXorKernel clmul = CsvPrefixXorClmul();
  if (clmul == nullptr) GTEST_SKIP() << "no carry-less multiply";
  std::mt19937_64 rng(7);
  // No bits, all bits, the lowest, the highest, and both ends together.
  for (uint64_t bits : {uint64_t{0}, ~uint64_t{0}, uint64_t{1}, uint64_t{1} << 63, uint64_t{0x8000000000000001}}) {
    EXPECT_EQ(clmul(bits), CsvPrefixXorShifts(bits)) << bits;
  }
  for (int i = 0; i < 10000; ++i) {
    const uint64_t bits = rng();
    ASSERT_EQ(clmul(bits), CsvPrefixXorShifts(bits)) << bits;
  }
  // Each output bit is the XOR of all input bits at or below it: for 0b1001, bits 0 to 2 see only
  // bit 0 and come out 1, and bit 3 sees both and comes out 0, giving 0b0111.
  EXPECT_EQ(CsvPrefixXorShifts(0b1001), 0b0111u);
}

}  // namespace
}  // namespace tabrix::core::reader::csv
