/*
 * Checks that ColumnLetters::Write turns zero-based indexes into column letters, e.g. 727 = 702 +
 * 25 gives AAZ; that indexes below 0 or from 16,384 throw the Columns limit with actual index + 1
 * and leave the span untouched; and that a too-short span throws.
 */
#include "core/cells/column_letters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/platform/errors.h"

namespace tabrix::core::cells {
namespace {

TEST(ColumnLetters, FromIndexWithLimitAndRoomChecks) {
  struct Case {
    int32_t index;
    const char* letters;
  } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16'383, "XFD"}, {727, "AAZ"}};
  for (const auto& c : cases) {
    char out[3];
    int32_t n = ColumnLetters::Write(std::span<char>(out), c.index);
    EXPECT_EQ(std::string(out, n), c.letters) << c.index;
  }
  for (int32_t bad : {16'384, -1, std::numeric_limits<int32_t>::max()}) {
    char out[3] = {'?', '?', '?'};
    try {
      ColumnLetters::Write(std::span<char>(out), bad);
      FAIL() << bad;
    } catch (const ExcelLimitExceededException& e) {
      EXPECT_EQ(e.LimitName(), "Columns");
      EXPECT_EQ(e.Limit(), 16'384);
      EXPECT_EQ(e.Actual(), int64_t{bad} + 1);
    }
    EXPECT_EQ(std::string(out, 3), "???");
  }
  char two[2];
  // 702 is AAA, three letters, so a two-char span throws instead of writing.
  EXPECT_THROW(ColumnLetters::Write(std::span<char>(two), 702), IndexOutOfRangeException);
}

}  // namespace
}  // namespace tabrix::core::cells
