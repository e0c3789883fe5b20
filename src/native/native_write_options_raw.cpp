/*
 * Checks the host's xl_write_options in one pass and reports the first bad field through the
 * thread's last error. The record must declare exactly 32 bytes. A sheet name, if given, is
 * decoded, counted in UTF-16 units and screened for forbidden characters. Byte and tri-state
 * fields treat 0 as the default and leave it unset. ToCsvWriterOptions lays only a set delimiter
 * and quote over the CSV writer defaults.
 */
#include "native/native_write_options_raw.h"

#include <cstring>

#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "native/last_error.h"

namespace tabrix::native {

using core::text::Decimal;

namespace {

constexpr const char* kRecord = "xl_write_options";

// Returns false so that every check can end with return Fail(...).
bool Fail(const std::string& message) {
  SetLastError(message);
  return false;
}

bool CheckByte(int32_t value, const char* field, std::optional<uint8_t>* out) {
  if (value == 0) return true;
  if (value < 1 || value > 255) {
    return Fail(std::string(kRecord) + "." + field + " must be 0 (default) or a byte value 1-255; got " +
                Decimal(value) + ".");
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

bool CheckTri(int32_t value, const char* field, std::optional<bool>* out) {
  if (value == XL_OPT_DEFAULT) return true;
  if (value != XL_OPT_FALSE && value != XL_OPT_TRUE) {
    return Fail(std::string(kRecord) + "." + field + " must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got " +
                Decimal(value) + ".");
  }
  *out = value == XL_OPT_TRUE;
  return true;
}

}  // namespace

bool NativeWriteOptionsRaw::Validate(const xl_write_options* options, Validated* v) {
  *v = Validated{};
  if (options == nullptr) return true;
  int32_t size;
  std::memcpy(&size, options, sizeof size);
  // Only the exact current size is accepted; there is no legacy layout for this record.
  if (size != kStructSize) {
    return Fail(std::string(kRecord) + ".struct_size is " + Decimal(size) + ", but this library expects " +
                Decimal(kStructSize) + ".");
  }
  xl_write_options o;
  // The whole record is copied only after its declared size has matched the full layout.
  std::memcpy(&o, options, sizeof o);
  if (o.sheet_name != nullptr) {
    // The byte length is bounded before any decoding; negative lengths are rejected too.
    if (o.sheet_name_len < 0 || o.sheet_name_len > kMaxNameBytes) {
      return Fail(std::string(kRecord) + ".sheet_name_len is out of range; got " + Decimal(o.sheet_name_len) + ".");
    }
    std::string name = core::utf8::Sanitize(std::string_view(o.sheet_name, static_cast<size_t>(o.sheet_name_len)));
    // The 31 limit is counted in UTF-16 units, not bytes: 31 ASCII letters pass, 32 fail, and a
    // character outside the Basic Multilingual Plane counts as 2. A name that is given but empty
    // fails as 0.
    size_t units = core::utf8::Utf16Length(name);
    if (units < 1 || units > 31) {
      return Fail(std::string(kRecord) + ".sheet_name must be 1-31 characters; got " +
                  Decimal(static_cast<uint64_t>(units)) + ".");
    }
    // The forbidden characters are tested on the sanitised text, which is the text that is kept.
    if (name.find_first_of(":\\/?*[]") != std::string::npos) {
      return Fail(std::string(kRecord) + ".sheet_name must not contain any of : \\ / ? * [ ] ; got \"" + name +
                  "\".");
    }
    v->sheet_name = std::move(name);
  }
  if (!CheckByte(o.csv_delimiter, "csv_delimiter", &v->csv_delimiter)) return false;
  if (!CheckByte(o.csv_quote, "csv_quote", &v->csv_quote)) return false;
  if (!CheckTri(o.date1904, "date1904", &v->date1904)) return false;
  if (!CheckTri(o.use_shared_strings, "use_shared_strings", &v->use_shared_strings)) return false;
  return true;
}

core::writer::csv::CsvWriterOptions NativeWriteOptionsRaw::ToCsvWriterOptions(const Validated& v) {
  core::writer::csv::CsvWriterOptions csv = core::writer::csv::CsvWriterOptions::Default();
  if (v.csv_delimiter) csv.Delimiter = *v.csv_delimiter;
  if (v.csv_quote) csv.Quote = *v.csv_quote;
  return csv;
}

}  // namespace tabrix::native
