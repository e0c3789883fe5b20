/*
 * Builds the fixed message texts for the exception classes. Each helper joins a lead-in, the given
 * name and a closing period. ExcelLimitExceededException either derives its what() text from its
 * three values or takes the caller's wording while keeping those values.
 */
#include "core/platform/errors.h"

namespace tabrix::core {

namespace messages {
std::string ObjectDisposed(std::string_view object_name) {
  std::string text = "Cannot access a disposed object: ";
  text += object_name;
  text += '.';
  return text;
}

std::string ValueCannotBeNull(std::string_view param_name) {
  std::string text = "Value cannot be null: ";
  text += param_name;
  text += '.';
  return text;
}

std::string ArgumentOutOfRange(std::string_view param_name) {
  std::string text = "Specified argument was out of the range of valid values: ";
  text += param_name;
  text += '.';
  return text;
}
}  // namespace messages

namespace {
// Example: name "Rows", limit 10, actual 12 gives "Rows limit exceeded: 12 exceeds 10."
std::string LimitMessage(const std::string& name, int64_t limit, int64_t actual) {
  std::string text = name;
  text += " limit exceeded: ";
  text += std::to_string(actual);
  text += " exceeds ";
  text += std::to_string(limit);
  text += '.';
  return text;
}
}  // namespace

// The base is initialised first, so the message is built from limit_name before it is moved into
// the member.
ExcelLimitExceededException::ExcelLimitExceededException(std::string limit_name, int64_t limit,
                                                         int64_t actual)
    : Exception(LimitMessage(limit_name, limit, actual)),
      limit_name_(std::move(limit_name)),
      limit_(limit),
      actual_(actual) {}

ExcelLimitExceededException::ExcelLimitExceededException(std::string limit_name, int64_t limit, int64_t actual,
                                                         std::string message)
    : Exception(std::move(message)), limit_name_(std::move(limit_name)), limit_(limit), actual_(actual) {}

}  // namespace tabrix::core
