// Buffer growth and configured limits against the names and values they report.
#include <gtest/gtest.h>

#include "core/cells/limit_guards.h"
#include "support/expect_limit.h"

namespace tabrix::core::cells {
namespace {

using test::ExpectLimit;

// Arguments read as limit, limit name, current length, needed length, element size: the length
// doubles, or jumps to the needed length when doubling falls short (16 doubles to 32, so 100
// wins), and throws once bytes pass the limit or length passes ArrayMaxLength.
TEST(LimitGuards, CheckArrayLengthDoublesAndGuardsBothLimits) {
  EXPECT_EQ(LimitGuards::CheckArrayLength(0, "MaxCellBytes", 4096, 4097, 1), 8192);
  EXPECT_EQ(LimitGuards::CheckArrayLength(0, "MaxCellBytes", 16, 100, 1), 100);
  EXPECT_EQ(LimitGuards::CheckArrayLength(1000, "MaxCellBytes", 250, 251, 1), 500);
  // Doubling 600 gives 1200 bytes, over the limit of 1000, so it throws although 601 would fit.
  ExpectLimit([] { LimitGuards::CheckArrayLength(1000, "MaxCellBytes", 600, 601, 1); },
              "MaxCellBytes", 1000, 1200);
  // Element size scales the bytes compared with the limit, not the length.
  ExpectLimit([] { LimitGuards::CheckArrayLength(1024, "MaxCellBytes", 32, 33, 32); },
              "MaxCellBytes", 1024, 2048);
  // A limit of -1, like 0, imposes nothing here.
  EXPECT_EQ(LimitGuards::CheckArrayLength(-1, "MaxCellBytes", 1'000'000'000, 1, 1), 2'000'000'000);
  ExpectLimit([] { LimitGuards::CheckArrayLength(0, "MaxCellBytes", 1'500'000'000, 1, 1); },
              "ArrayMaxLength", 2'147'483'591, 3'000'000'000);
  // Doubling gives 2,000,000,000, below the need, so the need itself is returned and is the
  // largest length accepted.
  EXPECT_EQ(LimitGuards::CheckArrayLength(0, "X", 1'000'000'000, 2'147'483'591, 1), 2'147'483'591);
  ExpectLimit([] { LimitGuards::CheckArrayLength(0, "X", 0, 2'147'483'592, 1); }, "ArrayMaxLength",
              2'147'483'591, 2'147'483'592);
}

TEST(LimitGuards, ConfiguredLimitsApplyOnlyAboveZero) {
  LimitGuards::CheckLimit(10, 10, "Rows");
  // A limit of 0 is off, so any count passes.
  LimitGuards::CheckLimit(1'000'000, 0, "Rows");
  ExpectLimit([] { LimitGuards::CheckLimit(11, 10, "Rows"); }, "Rows", 10, 11);
}

}  // namespace
}  // namespace tabrix::core::cells
