// Locale-free text helpers: ordinal case folding of ASCII and decimal
// formatting that no host locale can change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabrix::core::text {

std::string AsciiLower(std::string_view s);
// Ordinal comparison that ignores case: ASCII letters fold, and other
// characters compare by their simple uppercase mapping.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// A key under which texts that EqualsIgnoreCase calls equal are identical, for
// hashing them (malformed UTF-8 folds to U+FFFD, as it compares).
std::string FoldCase(std::string_view s);
std::string Decimal(int64_t value);
std::string Decimal(uint64_t value);
inline std::string Decimal(int32_t value) { return Decimal(static_cast<int64_t>(value)); }
inline std::string Decimal(uint32_t value) { return Decimal(static_cast<uint64_t>(value)); }
inline const char* Bool(bool value) { return value ? "True" : "False"; }

}  // namespace tabrix::core::text
