// One typed column being filled cell by cell. Its data lives on the C heap
// from the first value, so a column built by a single builder reaches the host
// by handing over the block; only the validity bitmap is always rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/cell_model/cell_value.h"
#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/typed/growable_native_buffer.h"
#include "core/typed/string_budget.h"
#include "core/typed/typed_cell_conversions.h"
#include "tabrix.h"

namespace tabrix::core::typed {

class ColumnBuilder {
 public:
  // Days from 0001-01-01 to 1970-01-01.
  static constexpr int32_t UnixEpochDays = 719'162;

  ColumnBuilder(int32_t type, bool nullable);
  // Strings appended from cell values (shared text, numbers written out)
  // draw on budget, which must outlive the builder; none bounds nothing.
  void BoundStrings(StringBudget* budget) noexcept {
    string_budget_ = budget;
    string_allowance_ = budget == nullptr ? INT64_MAX : 0;
  }
  ColumnBuilder(ColumnBuilder&&) noexcept = default;
  ColumnBuilder& operator=(ColumnBuilder&&) noexcept = default;

  // Converts and appends one value; false only when the value does not
  // convert and the column is not nullable, and then nothing was appended.
  // The conversion is the column type's own, chosen once.
  bool Append(const core::reader::cell_model::CellValue& cell, bool date1904) {
    return append_(*this, cell, date1904);
  }
  // Append() of a cell that is text alone (no binary number, no shared
  // string), as every CSV field is: the same values, with no cell value
  // built for the common types. `readable` counts the bytes that may be read
  // from text.data() on, at least text.size(): short text then moves in one
  // fixed-size copy.
  bool AppendText(uint8_t kind, int32_t style, std::span<const uint8_t> text, size_t readable, bool date1904);

  // The builders of one column, in row order, as one column record. Blocks of
  // a single builder are handed over; otherwise they are copied. On failure
  // everything allocated for the column is freed.
  static xl_column Merge(std::span<ColumnBuilder* const> builders);

  // Bytes per value in a column's values block (string columns: per offset).
  static int32_t ValueWidth(int32_t type) noexcept;
  // The null bitmap of the builders' rows one after another, in a new block;
  // null when none of them holds a null.
  static uint8_t* MergeValidity(std::span<ColumnBuilder* const> builders, uint64_t length);

  // Writes the values of the next `rows` rows straight into a column block
  // the caller owns, at values_at: for strings their end offsets, counted
  // from this builder's first byte. More rows than that move into blocks of
  // the builder's own. String bytes go to string_at, room for string_bytes
  // of them the caller owns, and move out the same way once more come;
  // without string_at they stay in pages of the builder's own, string_bytes
  // (about what they come to) reserved without being touched. Only on a
  // builder with no rows yet.
  void Place(void* values_at, int32_t rows, int64_t string_bytes = 0, uint8_t* string_at = nullptr);
  // The block Place() wrote to, while every row so far went there; else null.
  const void* PlacedValues() const noexcept;
  // The same for the string bytes placed at string_at.
  const uint8_t* PlacedStringData() const noexcept {
    return string_data_.Borrowed() ? string_data_.Pointer() : nullptr;
  }
  // String columns: the bytes appended so far, and their release once
  // copied out.
  std::span<const uint8_t> StringData() const noexcept {
    return {string_data_.Pointer(), static_cast<size_t>(string_data_.Count())};
  }
  void DisposeStringData() noexcept { string_data_.Dispose(); }

  // Appends the rows of other (same type) after this builder's own, as a
  // merge of the two would hold them; other is left unchanged.
  void AppendFrom(const ColumnBuilder& other) { FillFrom(other, ClaimFor(other)); }

  // AppendFrom in two steps, so that the copies of several builders into
  // one run in parallel: ClaimFor makes room for other's rows (and writes
  // their null bits) in order, one call at a time; FillFrom then copies the
  // values into that room, beside other FillFrom calls into other rooms.
  // A claim that grows a block moves it: only while no fill is running,
  // which HasRoomFor tells beforehand.
  struct Room {
    int32_t Value = 0;  // index of the first value (string columns: offset)
    int32_t Byte = 0;   // string columns: where the bytes go
  };
  bool HasRoomFor(const ColumnBuilder& other) const noexcept;
  Room ClaimFor(const ColumnBuilder& other);
  void FillFrom(const ColumnBuilder& other, Room room) noexcept;
  // Room for about this many rows (and string bytes) in all, without
  // touching it yet: a hint, never a limit.
  void Reserve(int64_t rows, int64_t string_bytes);
  // The blocks Reserve() sized, whole: the values (string columns: the
  // offsets, then the bytes).
  void ReservedBlocks(std::vector<std::span<uint8_t>>& out) const;
  // How many bytes of each of those blocks are written, in the same order.
  void WrittenBytes(std::vector<size_t>& out) const;
  // Drops every row but keeps the blocks, so a refill allocates nothing.
  void Clear();

  void Dispose() noexcept;

  int32_t RowCount() const noexcept { return row_count_; }
  int32_t Type() const noexcept { return type_; }
  // The null bitmap so far: empty until the first null.
  std::span<const uint8_t> Validity() const noexcept {
    return {validity_.Pointer(), static_cast<size_t>(validity_.Count())};
  }

 private:
  using AppendFn = bool (*)(ColumnBuilder&, const core::reader::cell_model::CellValue&, bool);
  template <int32_t Type>
  static bool AppendAs(ColumnBuilder& b, const core::reader::cell_model::CellValue& cell, bool date1904);
  static AppendFn AppendFor(int32_t type) noexcept;

  void MarkValidity(bool has_value) {
    if (!has_null_ && has_value)
      ++row_count_;
    else
      MarkValiditySlow(has_value);
  }
  void MarkValiditySlow(bool has_value);
  // Writes the bits of the rows so far, all with values, at the first null.
  void BackFillValidity();
  void AppendString(const core::reader::cell_model::CellValue& cell);
  // Draws n string bytes on the budget, a share at a time.
  void ChargeStrings(int64_t n) {
    if (n > string_allowance_) DrawStrings(n);
    string_allowance_ -= n;
  }
  void DrawStrings(int64_t n);
  void AppendStringBytes(std::span<const uint8_t> text, size_t readable);

  AppendFn append_;
  GrowableNativeBuffer<uint8_t> validity_;
  GrowableNativeBuffer<int64_t> int64_values_;
  GrowableNativeBuffer<int32_t> int32_values_;
  GrowableNativeBuffer<double> float64_values_;
  GrowableNativeBuffer<uint8_t> bool_values_;
  GrowableNativeBuffer<int32_t> offsets_;
  GrowableNativeBuffer<uint8_t> string_data_;
  int32_t type_;
  int32_t row_count_ = 0;
  bool leading_offset_ = false;  // offsets_ begins with the 0 before the first row
  bool nullable_;
  bool has_null_ = false;
  StringBudget* string_budget_ = nullptr;
  int64_t string_allowance_ = INT64_MAX;  // bytes drawn and not yet appended
  int64_t string_drawn_ = 0;
};

// Inline: called once per cell, it is mostly the choice of conversion.
[[gnu::always_inline]] inline bool ColumnBuilder::AppendText(uint8_t kind, int32_t style,
                                                             std::span<const uint8_t> text, size_t readable,
                                                             bool date1904) {
  if (row_count_ == INT32_MAX) throw core::OverflowException();
  bool converted = true;
  switch (type_) {
    case XL_TYPE_STRING:
      AppendStringBytes(text, readable);
      break;
    case XL_TYPE_INT64: {
      int64_t value = 0;
      converted = TypedCellConversions::TryGetInt64(text, readable, value);
      if (!converted && !nullable_) return false;
      int64_values_.Add(value);
      break;
    }
    case XL_TYPE_FLOAT64: {
      double value = 0;
      converted = TypedCellConversions::TryGetFloat64(text, readable, value);
      if (!converted && !nullable_) return false;
      float64_values_.Add(converted ? value : 0.0);
      break;
    }
    case XL_TYPE_BOOL: {
      // The two words; everything else as a cell value.
      const std::string_view word(reinterpret_cast<const char*>(text.data()), text.size());
      if (word != "true" && word != "false")
        return append_(*this, core::reader::cell_model::CellValue(kind, text, style), date1904);
      bool_values_.Add(word.size() == 4 ? 1 : 0);
      break;
    }
    case XL_TYPE_DATE: {
      int32_t days = 0;
      if (!core::reader::value_parsing::IsoDateParser::TryParseDays(text, days))
        return append_(*this, core::reader::cell_model::CellValue(kind, text, style), date1904);
      int32_values_.Add(days - UnixEpochDays);
      break;
    }
    default:
      return append_(*this, core::reader::cell_model::CellValue(kind, text, style), date1904);
  }
  MarkValidity(converted);
  return true;
}

// Bitmap helpers of the merge; the destination is zeroed beforehand and holds
// dst_bytes bytes. Bit r is bit (r & 7) of byte (r >> 3).
// Ors bit_count bits of src (whose bits past bit_count are 0) in at bit_offset.
void CopyValidityBits(uint8_t* dst, size_t dst_bytes, uint64_t bit_offset, const uint8_t* src,
                      uint64_t bit_count) noexcept;
// Sets bit_count bits from bit_offset.
void SetValidityBits(uint8_t* dst, size_t dst_bytes, uint64_t bit_offset, uint64_t bit_count) noexcept;

// One builder's string offsets: where each of its Rows rows ends, counted
// from its first byte.
struct OffsetRun {
  const int32_t* Ends;
  int32_t Rows;
};
// Entries in the merged offsets of these runs: 1 + sum(Rows).
uint64_t MergedOffsetCount(std::span<const OffsetRun> runs) noexcept;
// Writes the runs one after another into dst (MergedOffsetCount entries),
// each shifted by the last offset before it so the offsets run on. An offset
// past int32 is an overflow failure.
void MergeOffsets(std::span<const OffsetRun> runs, int32_t* dst);

}  // namespace tabrix::core::typed
