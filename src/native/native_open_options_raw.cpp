/*
 * Reads the host's xl_open_options in two stages. TryReadOpenOptions copies the record byte for
 * byte up to its declared struct_size and accepts only the 112-byte or 88-byte layout, so the
 * fields a short record lacks stay zero, which means default. Validate then checks each field: 0
 * or XL_OPT_DEFAULT becomes an unset optional, and any other value becomes a set optional or an
 * error message that names the field. ToReaderOptions and ToCsvOptions lay only the set values
 * over the library defaults. Validate returns its message through an out-parameter rather than the
 * last error, so the caller chooses where it goes.
 */
#include "native/native_open_options_raw.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "native/last_error.h"

namespace tabrix::native {

using core::text::Decimal;

namespace {
constexpr int32_t kCurrentSize = 112;
constexpr int32_t kLegacySize = 88;
constexpr int32_t kMaxPasswordBytes = 4096;
constexpr const char* kRecord = "xl_open_options";

// The rule text starts with a space and ends just before the value: Fail("csv_quote", " must be
// ... got ", 300) gives "xl_open_options.csv_quote must be ... got 300.".
std::string Fail(const char* field, const char* rule, int64_t value) {
  std::string s = kRecord;
  s += '.';
  s += field;
  s += rule;
  s += Decimal(value);
  s += '.';
  return s;
}

bool CheckByte(int32_t value, const char* field, std::optional<uint8_t>* out, std::string* message) {
  // 0 keeps the reader's default by leaving *out unset.
  if (value == 0) return true;
  // The lower bound catches negative input: -1 and 256 are both rejected.
  if (value < 1 || value > 255) {
    *message = Fail(field, " must be 0 (default) or a byte value 1-255; got ", value);
    return false;
  }
  *out = static_cast<uint8_t>(value);
  return true;
}

// Used for both the int32_t and the int64_t fields, which Fail widens to int64_t. Any positive
// value is accepted because there is no upper bound, and only negatives are errors.
template <typename T>
bool CheckLimit(T value, const char* field, std::optional<T>* out, std::string* message) {
  if (value == 0) return true;
  if (value < 0) {
    *message = Fail(field, " must be 0 (default) or a positive value; got ", value);
    return false;
  }
  *out = value;
  return true;
}

// A tri-state field: XL_OPT_DEFAULT leaves *out unset, XL_OPT_FALSE sets false and XL_OPT_TRUE
// sets true; every other value is an error.
bool CheckTri(int32_t value, const char* field, std::optional<bool>* out, std::string* message) {
  if (value == XL_OPT_DEFAULT) return true;
  if (value != XL_OPT_FALSE && value != XL_OPT_TRUE) {
    *message = Fail(field, " must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got ", value);
    return false;
  }
  *out = value == XL_OPT_TRUE;
  return true;
}
}  // namespace

bool TryReadOpenOptions(const xl_open_options* options, std::optional<NativeOpenOptionsRaw>* copy) {
  // Cleared first, so a null record and every failure both leave *copy empty.
  copy->reset();
  if (options == nullptr) return true;
  int32_t size;
  // Only the leading four bytes are read before the size is known, because the record may be the
  // shorter legacy layout.
  std::memcpy(&size, options, sizeof size);
  if (size != kCurrentSize && size != kLegacySize) {
    SetLastError(std::string(kRecord) + ".struct_size is " + Decimal(size) +
                 ", but this library expects " + Decimal(kCurrentSize) + " (or " +
                 Decimal(kLegacySize) + " for the 6.0 layout).");
    return false;
  }
  NativeOpenOptionsRaw raw;
  // Only the declared bytes are read: a 6.0 host's record ends at byte 88.
  std::memcpy(&raw.raw, options, static_cast<size_t>(size));
  // The copy is relabelled as the current layout whatever the host declared, so nothing after this
  // point has to know which layout arrived.
  raw.raw.struct_size = kCurrentSize;
  *copy = raw;
  return true;
}

// Checks stop at the first bad field, and only that field is reported. *v is reset first, so after
// a failure it holds only the fields checked before it.
bool NativeOpenOptionsRaw::Validate(const NativeOpenOptionsRaw& copy, Validated* v, std::string* message) {
  const xl_open_options& o = copy.raw;
  *v = Validated{};
  if (!CheckByte(o.csv_delimiter, "csv_delimiter", &v->csv_delimiter, message)) return false;
  if (!CheckByte(o.csv_quote, "csv_quote", &v->csv_quote, message)) return false;

  if (!CheckLimit(o.csv_max_cell_bytes, "csv_max_cell_bytes", &v->csv_max_cell_bytes, message)) return false;
  if (!CheckLimit(o.max_cell_bytes, "max_cell_bytes", &v->max_cell_bytes, message)) return false;
  if (!CheckLimit(o.max_zip_entries, "max_zip_entries", &v->max_zip_entries, message)) return false;

  if (!CheckLimit(o.max_total_decompressed_bytes, "max_total_decompressed_bytes",
                  &v->max_total_decompressed_bytes, message)) {
    return false;
  }
  if (!CheckLimit(o.max_shared_string_bytes, "max_shared_string_bytes", &v->max_shared_string_bytes,
                  message)) {
    return false;
  }
  if (!CheckLimit(o.source_cache_bytes, "source_cache_bytes", &v->source_cache_bytes, message)) return false;
  if (!CheckLimit(o.max_buffered_bytes, "max_buffered_bytes", &v->max_buffered_bytes, message)) return false;

  std::optional<bool> sniff;
  // Only this field is a plain bool in Validated, so unset and XL_OPT_FALSE both end up as false.
  if (!CheckTri(o.csv_sniff_dialect, "csv_sniff_dialect", &sniff, message)) return false;
  v->csv_sniff_dialect = sniff.value_or(false);
  if (!CheckTri(o.csv_detect_bom, "csv_detect_bom", &v->csv_detect_bom, message)) return false;
  if (!CheckTri(o.csv_intern_strings, "csv_intern_strings", &v->csv_intern_strings, message)) return false;
  if (!CheckTri(o.prefetch_decompression, "prefetch_decompression", &v->prefetch_decompression, message)) {
    return false;
  }
  if (!CheckTri(o.intern_strings, "intern_strings", &v->intern_strings, message)) return false;
  if (!CheckTri(o.verify_zip_checksums, "verify_zip_checksums", &v->verify_zip_checksums, message)) {
    return false;
  }

  if (o.password != nullptr) {
    // The unsigned comparison also rejects negative lengths: -1 becomes 4294967295, which exceeds
    // 4096.
    if (static_cast<uint32_t>(o.password_len) > static_cast<uint32_t>(kMaxPasswordBytes)) {
      *message = std::string(kRecord) + ".password_len must be between 0 and " +
                 Decimal(kMaxPasswordBytes) + "; got " + Decimal(o.password_len) + ".";
      return false;
    }
    // A non-null pointer with length 0 gives a password that is set but empty, which differs from
    // no password.
    v->password = core::utf8::Sanitize(
        std::string_view(o.password, static_cast<size_t>(o.password_len)));
  } else if (o.password_len != 0) {
    *message = std::string(kRecord) + ".password_len is " + Decimal(o.password_len) +
               " but password is null.";
    return false;
  }
  v->source_cache_block_bytes = o.source_cache_block_bytes;
  return true;
}

core::reader::TabrixOptions NativeOpenOptionsRaw::ToReaderOptions(const Validated& v) {
  // Starts from the defaults and overrides only the fields that Validate set.
  core::reader::TabrixOptions options = core::reader::TabrixOptions::Default();
  if (v.max_total_decompressed_bytes) options.MaxTotalDecompressedBytes = *v.max_total_decompressed_bytes;
  if (v.max_cell_bytes) options.MaxCellBytes = *v.max_cell_bytes;
  if (v.max_shared_string_bytes) options.MaxSharedStringBytes = *v.max_shared_string_bytes;
  if (v.max_zip_entries) options.MaxZipEntries = *v.max_zip_entries;
  if (v.prefetch_decompression) options.PrefetchDecompression = *v.prefetch_decompression;
  if (v.intern_strings) options.InternStrings = *v.intern_strings;
  if (v.verify_zip_checksums) options.VerifyZipChecksums = *v.verify_zip_checksums;
  // The password is stored in a shared const ExcelPassword built from the sanitised UTF-8.
  if (v.password) options.Password = std::make_shared<const core::reader::ExcelPassword>(*v.password);
  options.Csv = ToCsvOptions(v);
  return options;
}

core::reader::csv::CsvReaderOptions NativeOpenOptionsRaw::ToCsvOptions(const Validated& v) {
  core::reader::csv::CsvReaderOptions csv = core::reader::csv::CsvReaderOptions::Default();
  // Sniffing can only be turned on here; false leaves the CSV default in place.
  if (v.csv_sniff_dialect) csv.SniffDialect = true;
  if (v.csv_delimiter) csv.Delimiter = *v.csv_delimiter;
  if (v.csv_quote) csv.Quote = *v.csv_quote;
  if (v.csv_detect_bom) csv.DetectEncodingFromByteOrderMark = *v.csv_detect_bom;
  if (v.csv_max_cell_bytes) csv.MaxCellBytes = *v.csv_max_cell_bytes;
  // Labels this limit with the C field's name, whatever limit value ends up in force.
  csv.MaxCellBytesName = "xl_open_options.csv_max_cell_bytes";
  if (v.csv_intern_strings) csv.InternStrings = *v.csv_intern_strings;
  // Marked as explicit so the general max_cell_bytes/intern_strings never
  // leak into CSV opened through the C interface.
  csv.MaxCellBytesOverride = csv.MaxCellBytes;
  csv.InternStringsOverride = csv.InternStrings;
  return csv;
}

}  // namespace tabrix::native
