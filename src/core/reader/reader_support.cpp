/*
 * Implements the reader-wide checks and lookups. Limit checks pass the option's name to
 * LimitGuards. Shared-string lookups read an offsets table in which string i runs from offsets[i]
 * to offsets[i+1]. The error helpers build invalid-data messages that show at most 20 characters
 * of a cell's index text. The slot cache is sized from the same offsets table, one slot per
 * string.
 */
#include "core/reader/reader_support.h"

#include <algorithm>

#include "core/cells/limit_guards.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::reader {

void ReaderSupport::CheckSharedStringBytes(const TabrixOptions& options, int64_t actual) {
  cells::LimitGuards::CheckLimit(actual, options.MaxSharedStringBytes, "MaxSharedStringBytes");
}

void ReaderSupport::CheckZipEntries(int64_t count, const TabrixOptions& options) {
  cells::LimitGuards::CheckLimit(count, options.MaxZipEntries, "MaxZipEntries");
}

void ReaderSupport::CheckIndex(int32_t index, int32_t count) {
  if (index < 0 || index >= count)
    throw ArgumentOutOfRangeException("index", text::Decimal(index));
}

std::shared_ptr<cell_model::SharedStringSlots> ReaderSupport::NewSharedStringCache(
    std::span<const int32_t> offsets) {
  // Leaked on purpose: workbooks may drop theirs from threads running at exit.
  static const auto* empty =
      new std::shared_ptr<cell_model::SharedStringSlots>(std::make_shared<cell_model::SharedStringSlots>(0));
  // offsets {0, 3, 7} describe n = 2 strings.
  size_t n = offsets.empty() ? 0 : offsets.size() - 1;
  // A table of no strings, or of more than 4,000,000, gets the one shared empty slots object
  // instead of a new allocation.
  if (n < 1 || n > static_cast<size_t>(kMaxCachedSharedStrings)) return *empty;
  return std::make_shared<cell_model::SharedStringSlots>(static_cast<int32_t>(n));
}

SharedStringSpan ReaderSupport::GetSpan(std::span<const int32_t> offsets, int32_t index) noexcept {
  // index + 1 must be a valid entry too; written so an empty table and a
  // negative index both fall out.
  if (index < 0 || static_cast<size_t>(index) + 1 >= offsets.size()) return {};
  // With offsets {0, 3, 7}, index 1 gives start 3 and length 4; index 2 fails the check above
  // because 3 is not less than the size 3.
  int32_t start = offsets[static_cast<size_t>(index)];
  return {start, offsets[static_cast<size_t>(index) + 1] - start, index};
}

namespace {

// A digit run can be as long as a cell; its start says enough.
std::string Shown(std::string_view index) {
  // A 25-digit index shows as its first 20 digits followed by "...".
  constexpr size_t kShown = 20;
  return index.size() > kShown ? std::string(index.substr(0, kShown)) + "..." : std::string(index);
}

}  // namespace

void ReaderSupport::ThrowMalformedSharedStringIndex(std::string_view text) {
  throw InvalidDataException("Shared string index \"" + utf8::Sanitize(Shown(text)) +
                             "\" is not a non-negative decimal integer.");
}

void ReaderSupport::ThrowSharedStringIndex(std::string_view index, std::span<const int32_t> offsets) {
  // A table of offsets {0, 5} holds one string and reads "1 string."; an empty offsets span reads
  // "0 strings.".
  const size_t count = offsets.empty() ? 0 : offsets.size() - 1;
  const std::string shown = Shown(index);
  throw InvalidDataException("Shared string index " + shown +
                             " is out of range: the shared-string table holds " +
                             text::Decimal(static_cast<uint64_t>(count)) + (count == 1 ? " string." : " strings."));
}

void ReaderSupport::CheckDecompressedTotals(int64_t needed, const zip::DecompressedByteCounter& counter,
                                            const TabrixOptions& options) {
  const int64_t remaining = counter.Remaining();
  // With needed 10 and remaining 4, this throws naming 4 and 10. When the counter reports nothing
  // remaining, the budget test is skipped and only MaxSharedStringBytes is checked.
  if (needed > remaining && remaining > 0) {
    throw ExcelLimitExceededException("MaxTotalDecompressedBytes", remaining, needed);
  }
  CheckSharedStringBytes(options, needed);
}

zip::ZipEntryRef ReaderSupport::GetWorksheetEntry(const zip::ZipIndex& zip, std::string_view part_name) {
  zip::ZipEntryRef entry;
  if (!zip.TryGetEntry(part_name, &entry)) {
    throw InvalidDataException("Worksheet part not found: " + std::string(part_name));
  }
  return entry;
}

int32_t ReaderSupport::ClampBufferSize(int64_t size) noexcept {
  // Traced: size 0 or -1 gives 65,536; 1,000 gives 4,096; 100,000 stays 100,000; 1,000,000 gives
  // 262,144.
  if (size <= 0) return 65'536;
  return static_cast<int32_t>(std::clamp<int64_t>(size, 4'096, 262'144));
}

}  // namespace tabrix::core::reader
