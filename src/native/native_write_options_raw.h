// xl_write_options as the library holds it: validated field by field into
// plain values, then turned into the writers' options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/writer/csv/csv_writer_options.h"
#include "tabrix.h"

namespace tabrix::native {

namespace NativeWriteOptionsRaw {
inline constexpr int32_t kStructSize = 32;
inline constexpr int32_t kMaxNameBytes = 131'068;

struct Validated {
  std::optional<std::string> sheet_name;  // decoded UTF-8
  std::optional<uint8_t> csv_delimiter, csv_quote;
  std::optional<bool> date1904, use_shared_strings;

  // The writers only take the bool: not set and false both mean false.
  bool Date1904() const noexcept { return date1904.value_or(false); }
  bool UseSharedStrings() const noexcept { return use_shared_strings.value_or(false); }
};

// NULL gives every default. On failure stores the message as the thread's
// last error and returns false; the caller returns -4.
bool Validate(const xl_write_options* options, Validated* validated);
core::writer::csv::CsvWriterOptions ToCsvWriterOptions(const Validated& validated);
}  // namespace NativeWriteOptionsRaw

}  // namespace tabrix::native
