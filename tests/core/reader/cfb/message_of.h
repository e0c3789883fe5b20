// The text of the exception an action throws, checked to be of type E; a
// different exception or none reads as a text no test expects.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tabrix::test_support {

template <typename E>
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong exception: ") + e.what();
  }
  return "no exception";
}

}  // namespace tabrix::test_support
