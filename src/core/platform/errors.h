// One exception hierarchy for the whole engine. Exceptions never cross the C
// boundary: every export catches them and turns them into a status code plus
// the thread's last error, so what() is always the exact sentence a host sees.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tabrix::core {

// Generic wordings, defined once, for failures that name no call or file of
// their own: a disposed object, a null or out-of-range argument, an index
// out of bounds, a short stream, an overflow, a cancellation.
namespace messages {
std::string ObjectDisposed(std::string_view object_name);
std::string ValueCannotBeNull(std::string_view param_name);
std::string ArgumentOutOfRange(std::string_view param_name);
inline constexpr std::string_view kIndexOutOfRange = "Index was outside the bounds of the array.";
inline constexpr std::string_view kEndOfStream = "Unable to read beyond the end of the stream.";
inline constexpr std::string_view kOverflow = "Arithmetic operation resulted in an overflow.";
inline constexpr std::string_view kCanceled = "The operation was canceled.";
}  // namespace messages

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

class ArgumentException : public Exception {
 public:
  ArgumentException(std::string message, std::string param_name = {})
      : Exception(std::move(message)), param_name_(std::move(param_name)) {}
  const std::string& ParamName() const noexcept { return param_name_; }

 private:
  std::string param_name_;
};

class ArgumentNullException : public ArgumentException {
 public:
  explicit ArgumentNullException(std::string param_name)
      : ArgumentException(messages::ValueCannotBeNull(param_name), param_name) {}
  ArgumentNullException(std::string param_name, std::string message)
      : ArgumentException(std::move(message), std::move(param_name)) {}
};

class ArgumentOutOfRangeException : public ArgumentException {
 public:
  // The actual value is kept apart from the text, printed as the caller chose.
  explicit ArgumentOutOfRangeException(std::string param_name, std::string actual_value = {})
      : ArgumentException(messages::ArgumentOutOfRange(param_name), param_name),
        actual_value_(std::move(actual_value)) {}
  ArgumentOutOfRangeException(std::string param_name, std::string actual_value, std::string message)
      : ArgumentException(std::move(message), std::move(param_name)),
        actual_value_(std::move(actual_value)) {}
  const std::string& ActualValue() const noexcept { return actual_value_; }

 private:
  std::string actual_value_;
};

class InvalidOperationException : public Exception {
 public:
  using Exception::Exception;
};

class ObjectDisposedException : public InvalidOperationException {
 public:
  explicit ObjectDisposedException(std::string object_name)
      : InvalidOperationException(messages::ObjectDisposed(object_name)),
        object_name_(std::move(object_name)) {}
  ObjectDisposedException(std::string object_name, std::string message)
      : InvalidOperationException(std::move(message)), object_name_(std::move(object_name)) {}
  const std::string& ObjectName() const noexcept { return object_name_; }

 private:
  std::string object_name_;
};

class InvalidDataException : public Exception {
 public:
  using Exception::Exception;
};

class NotSupportedException : public Exception {
 public:
  using Exception::Exception;
};

class IOException : public Exception {
 public:
  using Exception::Exception;
};

class EndOfStreamException : public IOException {
 public:
  EndOfStreamException() : IOException(std::string(messages::kEndOfStream)) {}
  explicit EndOfStreamException(std::string message) : IOException(std::move(message)) {}
};

class OperationCanceledException : public Exception {
 public:
  OperationCanceledException() : Exception(std::string(messages::kCanceled)) {}
  explicit OperationCanceledException(std::string message) : Exception(std::move(message)) {}
};

class OverflowException : public Exception {
 public:
  OverflowException() : Exception(std::string(messages::kOverflow)) {}
  explicit OverflowException(std::string message) : Exception(std::move(message)) {}
};

class IndexOutOfRangeException : public Exception {
 public:
  IndexOutOfRangeException() : Exception(std::string(messages::kIndexOutOfRange)) {}
};

// A configured or structural limit was passed. The message is derived from the
// three members so every component words it the same way.
class ExcelLimitExceededException : public Exception {
 public:
  ExcelLimitExceededException(std::string limit_name, int64_t limit, int64_t actual);
  // The same limit in a reader's own words, where the derived message would
  // name a buffer the caller never sees.
  ExcelLimitExceededException(std::string limit_name, int64_t limit, int64_t actual, std::string message);
  const std::string& LimitName() const noexcept { return limit_name_; }
  int64_t Limit() const noexcept { return limit_; }
  int64_t Actual() const noexcept { return actual_; }

 private:
  std::string limit_name_;
  int64_t limit_;
  int64_t actual_;
};

// An I/O error so that callers handling I/O failures also catch it.
class ExcelEncryptionException : public IOException {
 public:
  static constexpr int32_t kPasswordRequired = 0;
  static constexpr int32_t kWrongPassword = 1;
  static constexpr int32_t kUnsupported = 2;
  static constexpr int32_t kIntegrityFailed = 3;

  ExcelEncryptionException(int32_t kind, std::string message)
      : IOException(std::move(message)), kind_(kind) {}
  int32_t Kind() const noexcept { return kind_; }

 private:
  int32_t kind_;
};

// Structural ceiling of any single buffer or array a reader allocates.
inline constexpr int64_t kArrayMaxLength = 2'147'483'591;

}  // namespace tabrix::core
