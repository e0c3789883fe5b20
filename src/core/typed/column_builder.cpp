/*
 * Builds typed columns from cell values or raw text. It merges the builders of one column into a
 * single column record whose values, validity and string blocks are native allocations. Each
 * builder keeps one value buffer for its type and, for strings, an offsets buffer and a bytes
 * buffer. A validity bitmap appears only at the first null. Builders are merged either by Merge,
 * which hands over or concatenates their blocks in builder order, or by ClaimFor and FillFrom,
 * which copy one builder's rows into another (FillFrom possibly in parallel once every ClaimFor
 * call is done). Bit and offset helpers shared by both merge paths are defined at the end.
 */
#include "core/typed/column_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "core/platform/date_time.h"
#include "core/platform/errors.h"
#include "core/reader/schema/cell_int64.h"
#include "core/reader/cell_model/cell_text_conversions.h"
#include "core/typed/typed_api.h"
#include "core/typed/typed_cell_conversions.h"

namespace tabrix::core::typed {

namespace CellTextConversions = core::reader::cell_model::CellTextConversions;
using core::reader::cell_model::CellValue;

namespace {

// 1970-01-01 in ticks since 0001-01-01.
constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
constexpr int32_t kScratchBytes = 32;

// Narrows a size to int32 for the buffer calls, failing with an overflow error past INT32_MAX
// instead of wrapping.
int32_t CheckedInt32(size_t n) {
  if (n > static_cast<size_t>(INT32_MAX)) throw core::OverflowException();
  return static_cast<int32_t>(n);
}

// Adds without wrapping: throws when a + b would pass the uint64 maximum.
uint64_t CheckedAdd(uint64_t a, uint64_t b) {
  if (b > std::numeric_limits<uint64_t>::max() - a) throw core::OverflowException();
  return a + b;
}

// Multiplies without wrapping; a zero factor is let through so the division check never divides by
// zero.
uint64_t CheckedMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) throw core::OverflowException();
  return a * b;
}

// Merged blocks are sized in 64 bits: only the host's int32 offsets bound them.
void* AllocBlock(uint64_t bytes) {
  // NativeAlloc takes an int64 size, so a byte count past INT64_MAX fails here rather than turning
  // negative.
  if (bytes > static_cast<uint64_t>(INT64_MAX)) throw core::OverflowException();
  return TypedApi::NativeAlloc(static_cast<int64_t>(bytes));
}

// Tries a date-time cell first, then a date text, then a zoned text, and turns the first that
// reads into days since 1970-01-01. For example, noon on 1970-01-02 gives ticks / kTicksPerDay =
// 719 163, and 719 163 - 719 162 = 1. On failure days is left 0.
bool TryGetDays(const CellValue& cell, bool date1904, int32_t& days) noexcept {
  core::DateTime date_time;
  if (cell.TryGetDateTime(date1904, date_time)) {
    days = static_cast<int32_t>(date_time.Ticks / core::kTicksPerDay) - ColumnBuilder::UnixEpochDays;
    return true;
  }
  core::DateOnly date;
  if (CellTextConversions::TryGetDate(cell, date)) {
    days = date.DayNumber - ColumnBuilder::UnixEpochDays;
    return true;
  }
  // A zoned text names an instant: its date is the UTC one.
  int64_t utc = 0;
  if (TypedCellConversions::TryGetUtcDateTime(cell, utc)) {
    days = static_cast<int32_t>(utc / core::kTicksPerDay) - ColumnBuilder::UnixEpochDays;
    return true;
  }
  days = 0;
  return false;
}

// Microseconds since 1970-01-01: ticks since 0001-01-01 minus kUnixEpochTicks, divided by 10. One
// second past the epoch is 10 000 000 ticks past it, which gives 1 000 000 micros. A zoned text is
// tried last and gives its UTC instant.
bool TryGetTimestamp(const CellValue& cell, bool date1904, int64_t& micros) noexcept {
  core::DateTime date_time;
  int64_t ticks = 0;
  if (cell.TryGetDateTime(date1904, date_time) ||
      CellTextConversions::TryGetDateTime(cell, date_time)) {
    ticks = date_time.Ticks;
  } else if (!TypedCellConversions::TryGetUtcDateTime(cell, ticks)) {
    micros = 0;
    return false;
  }
  micros = (ticks - kUnixEpochTicks) / 10;
  return true;
}

// A time-of-day text is tried before TryGetTime; either way the ticks become micros by the same
// division by 10.
bool TryGetTimeOfDay(const CellValue& cell, int64_t& micros) noexcept {
  core::TimeSpan time;
  if (CellTextConversions::TryGetTimeOfDay(cell, time) || CellTextConversions::TryGetTime(cell, time)) {
    micros = time.Ticks / 10;
    return true;
  }
  micros = 0;
  return false;
}

// One column's buffer over all builders: handed over when a single builder
// holds it; else the first builder's block grows to the whole column and the
// others are appended to it in builder order, each freed once copied, so the
// partitions and the table are never both held whole.
template <typename T>
T* Concatenate(std::span<GrowableNativeBuffer<T>* const> buffers, uint64_t* element_count) {
  // A single builder with values hands its block over uncopied. A single empty builder takes the
  // copying path below with a total of 0.
  if (buffers.size() == 1 && buffers[0]->Count() > 0) {
    *element_count = static_cast<uint64_t>(buffers[0]->Count());
    return buffers[0]->Detach();
  }
  uint64_t total = 0;
  for (auto* buffer : buffers) total = CheckedAdd(total, static_cast<uint64_t>(buffer->Count()));
  // The product is discarded: the call only throws when the total byte size of the merged block
  // would overflow uint64.
  CheckedMul(total, sizeof(T));
  // The first builder's rows already sit at the front of the grown block, so copying starts right
  // after them.
  const int32_t head = buffers[0]->Count();
  T* block = buffers[0]->DetachResized(total);
  T* out = block + head;
  for (auto* buffer : buffers.subspan(1)) {
    const size_t bytes = static_cast<size_t>(buffer->Count()) * sizeof(T);
    // The destination pages are touched before the copy. Each source is disposed right after its
    // copy, so at most one partition's block is held beside the growing column.
    GrowableNativeBuffer<T>::Prefault(reinterpret_cast<uint8_t*>(out), 0, bytes);
    if (bytes > 0) std::memcpy(out, buffer->Pointer(), bytes);
    out += buffer->Count();
    buffer->Dispose();
  }
  *element_count = total;
  return block;
}

}  // namespace

// A string column keeps a leading 0 offset, so offsets_ holds row_count_ + 1 entries and row i's
// bytes lie between offsets i and i + 1.
ColumnBuilder::ColumnBuilder(int32_t type, bool nullable)
    : append_(AppendFor(type)), type_(type), nullable_(nullable) {
  if (type_ == XL_TYPE_STRING) {
    offsets_.Add(0);
    leading_offset_ = true;
  }
}

// String columns count their int32 offsets and date columns their int32 days. Every type not named
// (int64, float64, time, timestamp) stores 8-byte values.
int32_t ColumnBuilder::ValueWidth(int32_t type) noexcept {
  switch (type) {
    case XL_TYPE_BOOL: return 1;
    case XL_TYPE_STRING:
    case XL_TYPE_DATE: return 4;
    default: return 8;
  }
}

void ColumnBuilder::Place(void* values_at, int32_t rows, int64_t string_bytes, uint8_t* string_at) {
  // Borrowing hands the caller's block to a buffer that must still be empty, so placing a builder
  // that already holds rows is refused.
  if (row_count_ != 0) throw core::InvalidOperationException("Only a builder without rows can be placed.");
  switch (type_) {
    case XL_TYPE_STRING:
      // Placed offsets hold only the end of each row, with no leading 0; leading_offset_ records
      // that for Merge, ClaimFor and Clear.
      offsets_.Borrow(static_cast<int32_t*>(values_at), rows);
      leading_offset_ = false;
      if (string_at != nullptr) {
        // string_bytes is clamped to 0..INT32_MAX because the bytes buffer counts in int32.
        string_data_.Borrow(string_at, static_cast<int32_t>(std::clamp<int64_t>(string_bytes, 0, INT32_MAX)));
        break;
      }
      string_data_.UsePages();
      if (string_bytes > 0) string_data_.Reserve(string_bytes);
      break;
    case XL_TYPE_FLOAT64: float64_values_.Borrow(static_cast<double*>(values_at), rows); break;
    case XL_TYPE_BOOL: bool_values_.Borrow(static_cast<uint8_t*>(values_at), rows); break;
    case XL_TYPE_DATE: int32_values_.Borrow(static_cast<int32_t*>(values_at), rows); break;
    default: int64_values_.Borrow(static_cast<int64_t*>(values_at), rows); break;
  }
}

const void* ColumnBuilder::PlacedValues() const noexcept {
  switch (type_) {
    case XL_TYPE_STRING: return offsets_.Borrowed() ? offsets_.Pointer() : nullptr;
    case XL_TYPE_FLOAT64: return float64_values_.Borrowed() ? float64_values_.Pointer() : nullptr;
    case XL_TYPE_BOOL: return bool_values_.Borrowed() ? bool_values_.Pointer() : nullptr;
    case XL_TYPE_DATE: return int32_values_.Borrowed() ? int32_values_.Pointer() : nullptr;
    default: return int64_values_.Borrowed() ? int64_values_.Pointer() : nullptr;
  }
}

// Returns null when no builder saw a null, so an all-valid column carries no bitmap. Otherwise at
// least one byte is allocated even for zero rows. Each builder's bits are copied at its running
// row offset, and builders without nulls have their range set to valid.
uint8_t* ColumnBuilder::MergeValidity(std::span<ColumnBuilder* const> builders, uint64_t length) {
  bool any_null = false;
  for (ColumnBuilder* b : builders) any_null |= b->has_null_;
  if (!any_null) return nullptr;
  const uint64_t bytes = std::max<uint64_t>(1, (length + 7) / 8);
  auto* validity = static_cast<uint8_t*>(AllocBlock(bytes));
  std::memset(validity, 0, static_cast<size_t>(bytes));
  uint64_t offset = 0;
  for (ColumnBuilder* b : builders) {
    const auto rows = static_cast<uint64_t>(b->row_count_);
    if (b->has_null_)
      CopyValidityBits(validity, static_cast<size_t>(bytes), offset, b->validity_.Pointer(), rows);
    else
      SetValidityBits(validity, static_cast<size_t>(bytes), offset, rows);
    offset += rows;
  }
  return validity;
}

template <int32_t Type>
bool ColumnBuilder::AppendAs(ColumnBuilder& b, const CellValue& cell, bool date1904) {
  // A full builder is refused before anything is appended, so the row count and every buffer stay
  // in step.
  if (b.row_count_ == INT32_MAX) throw core::OverflowException();
  bool converted = false;
  if constexpr (Type == XL_TYPE_STRING) {
    // Strings never convert to null: a cell with neither text nor a number becomes an empty
    // string.
    b.AppendString(cell);
    converted = true;
  } else if constexpr (Type == XL_TYPE_INT64) {
    int64_t value = 0;
    converted = core::reader::schema::TryGetInt64(cell, value);
    // A value that does not convert in a nullable column still takes a slot (0, 0.0, false or
    // epoch), so value index and row index stay equal. MarkValidity then records the null.
    if (!converted && !b.nullable_) return false;
    b.int64_values_.Add(value);
  } else if constexpr (Type == XL_TYPE_FLOAT64) {
    double value = 0;
    converted = TypedCellConversions::TryGetFloat64(cell, value);
    if (!converted && !b.nullable_) return false;
    b.float64_values_.Add(converted ? value : 0.0);
  } else if constexpr (Type == XL_TYPE_BOOL) {
    bool value = false;
    converted = CellTextConversions::TryGetBoolean(cell, value);
    if (!converted && !b.nullable_) return false;
    b.bool_values_.Add(value ? 1 : 0);
  } else if constexpr (Type == XL_TYPE_DATE) {
    int32_t days = 0;
    converted = TryGetDays(cell, date1904, days);
    if (!converted && !b.nullable_) return false;
    b.int32_values_.Add(days);
  } else if constexpr (Type == XL_TYPE_TIME) {
    int64_t micros = 0;
    converted = TryGetTimeOfDay(cell, micros);
    if (!converted && !b.nullable_) return false;
    b.int64_values_.Add(micros);
  } else {
    int64_t micros = 0;
    converted = TryGetTimestamp(cell, date1904, micros);
    if (!converted && !b.nullable_) return false;
    b.int64_values_.Add(micros);
  }
  b.MarkValidity(converted);
  return true;
}

// Picks the conversion once per builder. Any type not listed is appended as a timestamp.
ColumnBuilder::AppendFn ColumnBuilder::AppendFor(int32_t type) noexcept {
  switch (type) {
    case XL_TYPE_STRING: return &AppendAs<XL_TYPE_STRING>;
    case XL_TYPE_INT64: return &AppendAs<XL_TYPE_INT64>;
    case XL_TYPE_FLOAT64: return &AppendAs<XL_TYPE_FLOAT64>;
    case XL_TYPE_BOOL: return &AppendAs<XL_TYPE_BOOL>;
    case XL_TYPE_DATE: return &AppendAs<XL_TYPE_DATE>;
    case XL_TYPE_TIME: return &AppendAs<XL_TYPE_TIME>;
    default: return &AppendAs<XL_TYPE_TIMESTAMP>;
  }
}

void ColumnBuilder::AppendStringBytes(std::span<const uint8_t> text, size_t readable) {
  // Most fields are short: one fixed move, in place of a copy call that
  // sorts them by length first. The bytes moved past the text lie inside
  // the block and are overwritten by the next rows.
  constexpr size_t kMove = 64;
  const size_t n = text.size();
  // The fast path needs 64 readable bytes at the source and 64 free bytes in the block. It then
  // counts only n of them by Extend, so the extra bytes are overwritten by the next row. For
  // example, a 10-byte field copies 64 bytes but advances Count by 10.
  if (n <= kMove && readable >= kMove && string_data_.Capacity() - string_data_.Count() >= int32_t{kMove}) {
    std::memcpy(string_data_.Pointer() + string_data_.Count(), text.data(), kMove);
    string_data_.Extend(static_cast<int32_t>(n));
  } else if (n > 0) {
    string_data_.Append(text.data(), CheckedInt32(n));
  }
  // The new end offset is pushed whether or not bytes were copied, so an empty field repeats the
  // previous offset.
  offsets_.Add(string_data_.Count());
}

void ColumnBuilder::DrawStrings(int64_t n) {
  // Shares grow with what the builder has used, so few draws touch the
  // shared count, yet the many builders of a wide table hold back little
  // of the budget unused (an eighth of their strings at most).
  constexpr int64_t kMaxShare = int64_t{1} << 20;
  // Asks the budget for the shortfall n - string_allowance_, with a share of min(string_drawn_ /
  // 8, 1 MiB). For example, after 80 000 bytes drawn the share is 10 000. Whatever Take grants is
  // added both to the total drawn and to the allowance that ChargeStrings then spends.
  const int64_t taken = string_budget_->Take(n - string_allowance_, std::min(string_drawn_ / 8, kMaxShare));
  string_drawn_ += taken;
  string_allowance_ += taken;
}

void ColumnBuilder::AppendString(const CellValue& cell) {
  if (!cell.Text.empty()) {
    // The bytes are charged before they are appended, so a budget that refuses stops the append
    // before the buffer grows.
    ChargeStrings(static_cast<int64_t>(cell.Text.size()));
    string_data_.Append(cell.Text.data(), CheckedInt32(cell.Text.size()));
  } else if (cell.HasNumber) {
    uint8_t scratch[kScratchBytes];
    int32_t written = 0;
    // A number that does not fit the scratch space is left as an empty string; only the bytes
    // written are charged.
    if (cell.TryFormatUtf8(std::span<uint8_t>(scratch), written)) {
      ChargeStrings(written);
      string_data_.Append(scratch, written);
    }
  }
  offsets_.Add(string_data_.Count());
}

void ColumnBuilder::MarkValiditySlow(bool has_value) {
  // The first null back-fills the bits of every earlier row before its own bit is written.
  if (!has_null_) BackFillValidity();
  // A fresh zero byte starts every eight rows; a null row simply leaves its bit 0. For example,
  // row 10 sets bit 2 of byte 1.
  if (row_count_ % 8 == 0) validity_.Add(0);
  if (has_value) validity_.Back() = static_cast<uint8_t>(validity_.Back() | (1u << (row_count_ % 8)));
  ++row_count_;
}

void ColumnBuilder::BackFillValidity() {
  static constexpr uint8_t kAllSet[256] = {
#define TABRIX_FF16 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
      TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16,
      TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16, TABRIX_FF16
#undef TABRIX_FF16
  };
  // Whole bytes for the rows so far are appended from kAllSet in chunks of at most 256. For
  // example, 19 rows give 2 whole bytes, then a partial byte (1 << 3) - 1 for rows 16 to 18.
  int32_t full = row_count_ / 8;
  while (full > 0) {
    int32_t n = std::min<int32_t>(full, 256);
    validity_.Append(kAllSet, n);
    full -= n;
  }
  if (row_count_ % 8 != 0) validity_.Add(static_cast<uint8_t>((1u << (row_count_ % 8)) - 1));
  has_null_ = true;
}

// Tells whether ClaimFor can take other's rows without growing, and so without moving, a block
// that running FillFrom calls may be writing into.
bool ColumnBuilder::HasRoomFor(const ColumnBuilder& other) const noexcept {
  const int32_t rows = other.row_count_;
  switch (type_) {
    case XL_TYPE_STRING:
      return offsets_.HasRoom(rows) && string_data_.HasRoom(other.string_data_.Count());
    case XL_TYPE_FLOAT64:
      return float64_values_.HasRoom(rows);
    case XL_TYPE_BOOL:
      return bool_values_.HasRoom(rows);
    case XL_TYPE_DATE:
      return int32_values_.HasRoom(rows);
    default:
      return int64_values_.HasRoom(rows);
  }
}

ColumnBuilder::Room ColumnBuilder::ClaimFor(const ColumnBuilder& other) {
  // Both the type and the combined row count are checked before any state changes, so a refused
  // claim leaves this builder untouched.
  if (other.type_ != type_) throw core::ArgumentException("Both builders must have the same type.", "other");
  const int64_t rows = int64_t{row_count_} + other.row_count_;
  if (rows > INT32_MAX) throw core::OverflowException();
  Room room;
  // Claiming for an empty builder gives a zero Room, which FillFrom ignores because it returns
  // early on the same condition.
  if (other.row_count_ == 0) return room;
  // Bits first, while row_count_ still says where the other rows begin.
  if (has_null_ || other.has_null_) {
    if (!has_null_) BackFillValidity();
    // Validity is widened to the combined row count with zeroed bytes. For example, 10 rows plus 7
    // give 17 rows, so 3 bytes, and other's bits go in from bit 10.
    const int32_t bytes = static_cast<int32_t>((rows + 7) / 8);
    const int32_t grown = bytes - validity_.Count();
    if (grown > 0) std::memset(validity_.Extend(grown), 0, static_cast<size_t>(grown));
    if (other.has_null_)
      CopyValidityBits(validity_.Pointer(), static_cast<size_t>(bytes), static_cast<uint64_t>(row_count_),
                       other.validity_.Pointer(), static_cast<uint64_t>(other.row_count_));
    else
      SetValidityBits(validity_.Pointer(), static_cast<size_t>(bytes), static_cast<uint64_t>(row_count_),
                      static_cast<uint64_t>(other.row_count_));
  }
  switch (type_) {
    case XL_TYPE_STRING: {
      // A leading 0 in other's offsets is not a row end, so it is not copied.
      const int32_t n = other.offsets_.Count() - (other.leading_offset_ ? 1 : 0);
      // The combined string bytes must stay addressable by int32 offsets.
      if (int64_t{string_data_.Count()} + other.string_data_.Count() > INT32_MAX) throw core::OverflowException();
      room.Byte = string_data_.Claim(other.string_data_.Count());
      room.Value = offsets_.Claim(n);
      break;
    }
    case XL_TYPE_FLOAT64:
      room.Value = float64_values_.Claim(other.float64_values_.Count());
      break;
    case XL_TYPE_BOOL:
      room.Value = bool_values_.Claim(other.bool_values_.Count());
      break;
    case XL_TYPE_DATE:
      room.Value = int32_values_.Claim(other.int32_values_.Count());
      break;
    default:
      room.Value = int64_values_.Claim(other.int64_values_.Count());
      break;
  }
  // The row count moves only after every claim succeeds; the values themselves arrive in FillFrom.
  row_count_ = static_cast<int32_t>(rows);
  return room;
}

void ColumnBuilder::FillFrom(const ColumnBuilder& other, Room room) noexcept {
  // Runs with no locks and writes only inside the room claimed, so fills of different rooms may
  // run side by side.
  if (other.row_count_ == 0) return;
  auto copy = [&room](auto& into, const auto& from) {
    if (from.Count() > 0)
      std::memcpy(into.Pointer() + room.Value, from.Pointer(), static_cast<size_t>(from.Count()) * sizeof(*from.Pointer()));
  };
  switch (type_) {
    case XL_TYPE_STRING: {
      if (other.string_data_.Count() > 0)
        std::memcpy(string_data_.Pointer() + room.Byte, other.string_data_.Pointer(),
                    static_cast<size_t>(other.string_data_.Count()));
      const int32_t lead = other.leading_offset_ ? 1 : 0;
      const int32_t n = other.offsets_.Count() - lead;
      int32_t* out = offsets_.Pointer() + room.Value;
      const int32_t* in = other.offsets_.Pointer() + lead;
      // Other's ends count from its own first byte, so each is shifted by where its bytes landed.
      // For example, an end of 5 with room.Byte 100 becomes 105.
      for (int32_t i = 0; i < n; ++i) out[i] = room.Byte + in[i];
      break;
    }
    case XL_TYPE_FLOAT64:
      copy(float64_values_, other.float64_values_);
      break;
    case XL_TYPE_BOOL:
      copy(bool_values_, other.bool_values_);
      break;
    case XL_TYPE_DATE:
      copy(int32_values_, other.int32_values_);
      break;
    default:
      copy(int64_values_, other.int64_values_);
      break;
  }
}

void ColumnBuilder::Reserve(int64_t rows, int64_t string_bytes) {
  switch (type_) {
    case XL_TYPE_STRING:
      // One extra offset slot for the leading 0.
      offsets_.Reserve(rows + 1);
      string_data_.Reserve(string_bytes);
      break;
    case XL_TYPE_FLOAT64:
      float64_values_.Reserve(rows);
      break;
    case XL_TYPE_BOOL:
      bool_values_.Reserve(rows);
      break;
    case XL_TYPE_DATE:
      int32_values_.Reserve(rows);
      break;
    default:
      int64_values_.Reserve(rows);
      break;
  }
}

void ColumnBuilder::ReservedBlocks(std::vector<std::span<uint8_t>>& out) const {
  switch (type_) {
    case XL_TYPE_STRING:
      out.push_back(offsets_.ReservedBytes());
      out.push_back(string_data_.ReservedBytes());
      break;
    case XL_TYPE_FLOAT64: out.push_back(float64_values_.ReservedBytes()); break;
    case XL_TYPE_BOOL: out.push_back(bool_values_.ReservedBytes()); break;
    case XL_TYPE_DATE: out.push_back(int32_values_.ReservedBytes()); break;
    default: out.push_back(int64_values_.ReservedBytes()); break;
  }
}

void ColumnBuilder::WrittenBytes(std::vector<size_t>& out) const {
  const auto bytes = [](const auto& buffer) { return static_cast<size_t>(buffer.Count()) * sizeof(*buffer.Pointer()); };
  switch (type_) {
    case XL_TYPE_STRING:
      out.push_back(bytes(offsets_));
      out.push_back(bytes(string_data_));
      break;
    case XL_TYPE_FLOAT64: out.push_back(bytes(float64_values_)); break;
    case XL_TYPE_BOOL: out.push_back(bytes(bool_values_)); break;
    case XL_TYPE_DATE: out.push_back(bytes(int32_values_)); break;
    default: out.push_back(bytes(int64_values_)); break;
  }
}

// Buffers keep their capacity.
void ColumnBuilder::Clear() {
  validity_.Clear();
  int64_values_.Clear();
  int32_values_.Clear();
  float64_values_.Clear();
  bool_values_.Clear();
  string_data_.Clear();
  offsets_.Clear();
  // The leading 0 is restored only where the constructor wrote one, so a placed builder stays
  // without it.
  if (leading_offset_) *offsets_.Extend(1) = 0;
  row_count_ = 0;
  has_null_ = false;
}

void ColumnBuilder::Dispose() noexcept {
  validity_.Dispose();
  int64_values_.Dispose();
  int32_values_.Dispose();
  float64_values_.Dispose();
  bool_values_.Dispose();
  offsets_.Dispose();
  string_data_.Dispose();
}

// On any failure the blocks allocated so far for the column are freed and the error is rethrown.
xl_column ColumnBuilder::Merge(std::span<ColumnBuilder* const> builders) {
  if (builders.empty()) throw core::ArgumentException("At least one builder is needed.", "builders");
  xl_column column{};
  column.type = builders[0]->type_;
  uint64_t length = 0;
  // The sum of int32 row counts fits in uint64, so no overflow check is needed here.
  for (ColumnBuilder* b : builders) length += static_cast<uint64_t>(b->row_count_);
  column.length = static_cast<int64_t>(length);
  try {
    column.validity = MergeValidity(builders, length);
    // Collects a pointer to the same buffer member of each builder, in builder order, for
    // Concatenate.
    auto gather = [&](auto member) {
      using Buffer = std::remove_reference_t<decltype(builders[0]->*member)>;
      std::vector<Buffer*> buffers;
      buffers.reserve(builders.size());
      for (ColumnBuilder* b : builders) buffers.push_back(&(b->*member));
      return buffers;
    };
    uint64_t count = 0;
    switch (column.type) {
      case XL_TYPE_STRING: {
        std::vector<OffsetRun> runs;
        runs.reserve(builders.size());
        for (ColumnBuilder* b : builders) {
          const int32_t lead = b->leading_offset_ ? 1 : 0;
          // Each run skips its builder's leading 0, so every run lists only row ends.
          runs.push_back({b->offsets_.Pointer() + lead, b->offsets_.Count() - lead});
        }
        const uint64_t entries = MergedOffsetCount(runs);
        CheckedMul(entries, sizeof(int32_t));
        ColumnBuilder& first = *builders[0];
        // A first builder that owns its offsets already has the merged layout at its front: a
        // leading 0, then its ends. Its block is grown in place instead of copied.
        if (first.leading_offset_ && !first.offsets_.Borrowed()) {
          // The first run stays where it is, in its grown block.
          auto* offsets = first.offsets_.DetachResized(entries);
          column.values = offsets;
          // The grown block may have moved, so the first run is pointed at its new place.
          // MergeOffsets then sees it standing in place and skips copying it.
          runs[0].Ends = offsets + 1;
          MergeOffsets(runs, offsets);
        } else {
          auto* offsets = static_cast<int32_t*>(AllocBlock(entries * sizeof(int32_t)));
          column.values = offsets;
          MergeOffsets(runs, offsets);
        }
        auto buffers = gather(&ColumnBuilder::string_data_);
        column.data = Concatenate<uint8_t>(buffers, &count);
        column.data_len = static_cast<int64_t>(count);
        break;
      }
      case XL_TYPE_FLOAT64: {
        auto buffers = gather(&ColumnBuilder::float64_values_);
        column.values = Concatenate<double>(buffers, &count);
        break;
      }
      case XL_TYPE_BOOL: {
        auto buffers = gather(&ColumnBuilder::bool_values_);
        column.values = Concatenate<uint8_t>(buffers, &count);
        break;
      }
      case XL_TYPE_DATE: {
        auto buffers = gather(&ColumnBuilder::int32_values_);
        column.values = Concatenate<int32_t>(buffers, &count);
        break;
      }
      default: {
        auto buffers = gather(&ColumnBuilder::int64_values_);
        column.values = Concatenate<int64_t>(buffers, &count);
        break;
      }
    }
  } catch (...) {
    TypedApi::NativeFree(column.values);
    TypedApi::NativeFree(column.validity);
    TypedApi::NativeFree(column.data);
    throw;
  }
  return column;
}

// A source with no bits changes nothing. Writes past dst_bytes are cut off at every step.
void CopyValidityBits(uint8_t* dst, size_t dst_bytes, uint64_t bit_offset, const uint8_t* src,
                      uint64_t bit_count) noexcept {
  if (bit_count == 0) return;
  uint64_t src_bytes = (bit_count + 7) / 8;
  uint64_t base = bit_offset / 8;
  // With a byte-aligned offset the bytes are copied whole. Otherwise, for example, offset 10 gives
  // base 1 and shift 2: each source byte goes shifted left 2 into dst[1] and its top 2 bits into
  // dst[2].
  unsigned shift = static_cast<unsigned>(bit_offset % 8);
  if (base >= dst_bytes) return;
  if (shift == 0) {
    std::memcpy(dst + base, src, static_cast<size_t>(std::min<uint64_t>(src_bytes, dst_bytes - base)));
    return;
  }
  // Each source byte straddles two destination bytes.
  for (uint64_t i = 0; i < src_bytes && base + i < dst_bytes; ++i) {
    unsigned s = src[i];
    dst[base + i] = static_cast<uint8_t>(dst[base + i] | (s << shift));
    if (base + i + 1 < dst_bytes) dst[base + i + 1] = static_cast<uint8_t>(dst[base + i + 1] | (s >> (8 - shift)));
  }
}

void SetValidityBits(uint8_t* dst, size_t dst_bytes, uint64_t bit_offset, uint64_t bit_count) noexcept {
  // Sets bits in three steps: single bits up to a byte edge, whole bytes by memset, then the
  // single bits left over. For example, offset 5 and count 20 end at bit 25: bits 5 to 7 one by
  // one, bytes 1 and 2 whole, then bit 24.
  uint64_t end = std::min<uint64_t>(bit_offset + bit_count, static_cast<uint64_t>(dst_bytes) * 8);
  uint64_t bit = bit_offset;
  for (; bit < end && bit % 8 != 0; ++bit) dst[bit / 8] = static_cast<uint8_t>(dst[bit / 8] | (1u << (bit % 8)));
  if (end - bit >= 8) {
    uint64_t whole = (end - bit) / 8;
    std::memset(dst + bit / 8, 0xFF, static_cast<size_t>(whole));
    bit += whole * 8;
  }
  for (; bit < end; ++bit) dst[bit / 8] = static_cast<uint8_t>(dst[bit / 8] | (1u << (bit % 8)));
}

uint64_t MergedOffsetCount(std::span<const OffsetRun> runs) noexcept {
  uint64_t entries = 1;
  // A run with a negative row count adds nothing.
  for (const OffsetRun& run : runs) entries += static_cast<uint64_t>(std::max(run.Rows, 0));
  return entries;
}

// dst[0] is the leading 0, and each later run is shifted by the sum of the earlier runs' last
// ends. For example, runs {3,5} and {2,4} give 0,3,5,7,9.
void MergeOffsets(std::span<const OffsetRun> runs, int32_t* dst) {
  dst[0] = 0;
  size_t at = 1;
  int64_t base = 0;
  for (const OffsetRun& run : runs) {
    if (run.Rows <= 0) continue;
    // Offsets never decrease, so checking the last one covers the run.
    if (base + run.Ends[run.Rows - 1] > INT32_MAX) throw core::OverflowException();
    // The first run may already stand in place (dst + 1 is its own start).
    if (run.Ends != dst + at || base != 0)
      for (int32_t j = 0; j < run.Rows; ++j) dst[at++] = static_cast<int32_t>(base + run.Ends[j]);
    else
      at += static_cast<size_t>(run.Rows);
    base += run.Ends[run.Rows - 1];
  }
}

}  // namespace tabrix::core::typed
