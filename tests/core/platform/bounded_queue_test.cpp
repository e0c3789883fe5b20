#include <gtest/gtest.h>

#include <memory>

#include "core/platform/threads.h"

namespace {

using tabrix::core::BoundedQueue;

// A refused item stays with the caller, so a producer can do something else
// and offer the same item again.
TEST(BoundedQueue, TryAddRefusesWhenFullOrClosedAndKeepsTheItem) {
  BoundedQueue<std::unique_ptr<int>> queue(1);
  bool closed = true;
  auto first = std::make_unique<int>(1);
  EXPECT_TRUE(queue.TryAdd(first, closed));
  EXPECT_FALSE(closed);
  EXPECT_EQ(first, nullptr);

  auto second = std::make_unique<int>(2);
  EXPECT_FALSE(queue.TryAdd(second, closed));
  EXPECT_FALSE(closed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(**queue.TryTake(), 1);
  EXPECT_TRUE(queue.TryAdd(second, closed));
  EXPECT_EQ(**queue.Take(), 2);

  queue.Close();
  auto third = std::make_unique<int>(3);
  EXPECT_FALSE(queue.TryAdd(third, closed));
  EXPECT_TRUE(closed);
  EXPECT_NE(third, nullptr);
  EXPECT_FALSE(queue.Take().has_value());
}

}  // namespace
