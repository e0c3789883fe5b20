/*
 * Converts the UTF-8 password to UTF-16 code units kept in a vector, and zeroes both the temporary
 * string and, on destruction, the kept units.
 */
#include "core/reader/excel_password.h"

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/utf8.h"

namespace tabrix::core::reader {

ExcelPassword::ExcelPassword(std::string_view utf8_text) {
  std::u16string units = utf8::ToUtf16(utf8_text);
  units_.assign(units.begin(), units.end());
  // The temporary string is wiped once its units are copied into units_.
  SecureZero(units.data(), units.size() * sizeof(char16_t));
}

ExcelPassword ExcelPassword::FromNullable(const char* utf8_text, size_t length) {
  if (utf8_text == nullptr) throw ArgumentNullException("password");
  return ExcelPassword(std::string_view(utf8_text, length));
}

ExcelPassword::ExcelPassword(ExcelPassword&& other) noexcept : units_(std::move(other.units_)) {}

ExcelPassword::~ExcelPassword() { SecureZero(units_.data(), units_.size() * sizeof(char16_t)); }

}  // namespace tabrix::core::reader
