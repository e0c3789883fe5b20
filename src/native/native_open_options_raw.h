// xl_open_options as the library holds it: copied and normalised to the 112
// byte layout, validated field by field, then turned into reader options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/tabrix_options.h"
#include "tabrix.h"

namespace tabrix::native {

struct NativeOpenOptionsRaw {
  xl_open_options raw{};

  // The fields after validation: each either not set or a value of its type.
  struct Validated {
    bool csv_sniff_dialect = false;
    std::optional<uint8_t> csv_delimiter, csv_quote;
    std::optional<bool> csv_detect_bom, csv_intern_strings;
    std::optional<int32_t> csv_max_cell_bytes, max_cell_bytes, max_zip_entries;
    std::optional<int64_t> max_total_decompressed_bytes, max_shared_string_bytes;
    std::optional<int64_t> source_cache_bytes, max_buffered_bytes;
    std::optional<bool> prefetch_decompression, intern_strings, verify_zip_checksums;
    int32_t source_cache_block_bytes = 0;  // never rejected; applied by the source open
    std::optional<std::string> password;   // decoded UTF-8; may be empty
  };

  static bool Validate(const NativeOpenOptionsRaw& copy, Validated* validated, std::string* message);
  static core::reader::TabrixOptions ToReaderOptions(const Validated& validated);
  static core::reader::csv::CsvReaderOptions ToCsvOptions(const Validated& validated);
};

// Null options give "not present" and true. Otherwise checks struct_size and
// copies the declared layout into *copy; on failure stores the message as the
// thread's last error and returns false (the caller returns -4).
bool TryReadOpenOptions(const xl_open_options* options, std::optional<NativeOpenOptionsRaw>* copy);

}  // namespace tabrix::native
