// Holds a password for an encrypted package. Only the decryption reads the
// code units; every printed form hides them and the copy is wiped on release.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tabrix::core::reader {

class ExcelPassword {
 public:
  // Copies the UTF-8 text as UTF-16 code units (malformed bytes become U+FFFD).
  explicit ExcelPassword(std::string_view utf8_text);
  // A null text is an argument error naming "password".
  static ExcelPassword FromNullable(const char* utf8_text, size_t length);
  ExcelPassword(const ExcelPassword&) = delete;
  ExcelPassword& operator=(const ExcelPassword&) = delete;
  ExcelPassword(ExcelPassword&& other) noexcept;
  ExcelPassword& operator=(ExcelPassword&&) = delete;
  ~ExcelPassword();

  std::u16string_view CodeUnits() const noexcept { return {units_.data(), units_.size()}; }

 private:
  std::vector<char16_t> units_;
};

}  // namespace tabrix::core::reader
