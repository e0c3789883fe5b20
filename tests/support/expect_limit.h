// Checks that a call fails with ExcelLimitExceededException carrying the
// limit's name, limit and actual value, and the message built from them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/platform/errors.h"

namespace tabrix::test {

template <typename F>
void ExpectLimit(F f, const std::string& name, int64_t limit, int64_t actual) {
  try {
    f();
    ADD_FAILURE() << "no exception for " << name;
  } catch (const core::ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), name);
    EXPECT_EQ(e.Limit(), limit);
    EXPECT_EQ(e.Actual(), actual);
    EXPECT_EQ(std::string(e.what()), name + " limit exceeded: " + std::to_string(actual) +
                                         " exceeds " + std::to_string(limit) + ".");
  }
}

}  // namespace tabrix::test
