// Reader-wide helpers: sheet index checks, the shared-string slot array and
// span lookup, and the initial size of a row enumerator's window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "core/reader/cell_model/shared_string_slots.h"
#include "core/reader/zip/zip_index.h"

namespace tabrix::core::reader {

// Where shared string Index sits in the shared-string bytes; Index -1 and an
// empty span when there is no such string.
struct SharedStringSpan {
  int32_t Start = 0;
  int32_t Length = 0;
  int32_t Index = -1;
};

namespace ReaderSupport {
// offsets holds one entry more than there are strings. An empty table, or
// one too large to cache, gets the shared empty array.
std::shared_ptr<cell_model::SharedStringSlots> NewSharedStringCache(std::span<const int32_t> offsets);
}  // namespace ReaderSupport

// A workbook's shared-string cache, built by the first reader that needs it.
// A once-flag rather than an atomic shared_ptr: the standard library releases
// the latter's lock with a relaxed store, which ThreadSanitizer reports on
// every concurrent read and so hides real reports.
class SharedStringCacheSlot {
 public:
  std::shared_ptr<cell_model::SharedStringSlots> Get(std::span<const int32_t> offsets) {
    std::call_once(once_, [&] { slots_ = ReaderSupport::NewSharedStringCache(offsets); });
    return slots_;
  }
  // Only once no reader is left.
  void Reset() noexcept { slots_.reset(); }

 private:
  std::once_flag once_;
  std::shared_ptr<cell_model::SharedStringSlots> slots_;
};

namespace ReaderSupport {

// A table of more strings than this is not cached: the slot array alone
// would outweigh the benefit.
inline constexpr int32_t kMaxCachedSharedStrings = 4'000'000;

// The reader options' limits; each throws ExcelLimitExceededException.
void CheckSharedStringBytes(const TabrixOptions& options, int64_t actual);
void CheckZipEntries(int64_t count, const TabrixOptions& options);

// Argument-out-of-range on "index" unless 0 <= index < count.
void CheckIndex(int32_t index, int32_t count);
SharedStringSpan GetSpan(std::span<const int32_t> offsets, int32_t index) noexcept;
// A cell's shared-string index (as written) past the table of offsets: an
// invalid-data error naming the index and the table's size. An empty string
// in its place would pass for data.
[[noreturn]] void ThrowSharedStringIndex(std::string_view index, std::span<const int32_t> offsets);
// An index text that is no non-negative decimal integer: an invalid-data
// error quoting it.
[[noreturn]] void ThrowMalformedSharedStringIndex(std::string_view text);
// Before a shared-string part of needed bytes is read: the workbook's
// remaining budget (while some remains), then a positive MaxSharedStringBytes.
void CheckDecompressedTotals(int64_t needed, const zip::DecompressedByteCounter& counter,
                             const TabrixOptions& options);
// "Worksheet part not found: " + part_name when the package lacks it.
zip::ZipEntryRef GetWorksheetEntry(const zip::ZipIndex& zip, std::string_view part_name);
// 65536 for an unknown size, else the size within 4 KiB..256 KiB.
int32_t ClampBufferSize(int64_t size) noexcept;

}  // namespace ReaderSupport

}  // namespace tabrix::core::reader
