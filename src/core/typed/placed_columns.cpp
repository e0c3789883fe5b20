/*
 * Allocates every column's final native blocks for a whole table up front. Partitions, each
 * filling a consecutive run of rows through its BuilderSet, then write values into place, and
 * string bytes too when text sizes were counted ahead. Place points one set's builders at its
 * rows. Holds checks that the sets cover every row back to back. Build merges validity, rebases
 * string offsets and gives the blocks to the returned xl_table, clearing its own pointers so its
 * destructor no longer frees them.
 */
#include "core/typed/placed_columns.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "core/platform/errors.h"
#include "core/platform/threads.h"
#include "core/typed/growable_native_buffer.h"

namespace tabrix::core::typed {

PlacedColumns::PlacedColumns(std::span<const NativeColumnSpec> specs, int64_t rows, std::span<const int64_t> text_bytes)
    : rows_(rows) {
  // Bounds rows so that rows + 1 entries, each up to 8 bytes wide, stay within int64 when sized
  // below.
  if (rows < 0 || rows > std::numeric_limits<int64_t>::max() / 8 - 1) throw core::OverflowException();
  types_.reserve(specs.size());
  blocks_.reserve(specs.size());
  data_.assign(specs.size(), nullptr);
  data_bytes_.assign(specs.size(), -1);
  try {
    for (size_t c = 0; c < specs.size(); ++c) {
      const int32_t type = specs[c].Type;
      types_.push_back(type);
      // A string column's block holds int32 offsets, one per row plus a leading zero.
      const int64_t entries = type == XL_TYPE_STRING ? rows + 1 : rows;
      // Pages come in as the partitions write them, each on its own thread.
      const int64_t bytes = entries * ColumnBuilder::ValueWidth(type);
      blocks_.push_back(static_cast<uint8_t*>(TypedApi::NativeAlloc(bytes)));
      GrowableNativeBuffer<uint8_t>::AdviseHugePages(blocks_.back(), static_cast<size_t>(bytes));
      // A column past int32 offsets fails in Build whatever was counted.
      const int64_t text = c < text_bytes.size() && type == XL_TYPE_STRING ? text_bytes[c] : -1;
      // Without a counted size in int32 range, data_ stays null and data_bytes_ stays -1, so Place
      // uses the overload taking string_bytes.
      if (text < 0 || text > INT32_MAX) continue;
      data_[c] = static_cast<uint8_t*>(TypedApi::NativeAlloc(text));
      data_bytes_[c] = text;
      GrowableNativeBuffer<uint8_t>::AdviseHugePages(data_[c], static_cast<size_t>(text));
    }
  } catch (...) {
    for (uint8_t* block : blocks_) TypedApi::NativeFree(block);
    for (uint8_t* block : data_) TypedApi::NativeFree(block);
    throw;
  }
}

PlacedColumns::~PlacedColumns() {
  for (uint8_t* block : blocks_) TypedApi::NativeFree(block);
  for (uint8_t* block : data_) TypedApi::NativeFree(block);
}

uint8_t* PlacedColumns::RowAt(size_t column, int64_t row) const noexcept {
  const int32_t type = types_[column];
  // A string column's row r ends at offset entry r + 1; entry 0 is the table's.
  const int64_t entry = type == XL_TYPE_STRING ? row + 1 : row;
  return blocks_[column] + entry * ColumnBuilder::ValueWidth(type);
}

void PlacedColumns::Place(BuilderSet& set, int64_t first, int64_t count, int64_t string_bytes,
                          std::span<const int64_t> text_before, std::span<const int64_t> text_count) {
  // A range reaching past rows_ places nothing. The test first > rows_ - count cannot overflow the
  // way first + count could.
  if (first < 0 || count < 0 || count > INT32_MAX || first > rows_ - count) return;
  for (size_t c = 0; c < set.size() && c < blocks_.size(); ++c) {
    uint8_t* at = RowAt(c, first);
    const auto bytes = static_cast<size_t>(count) * static_cast<size_t>(ColumnBuilder::ValueWidth(types_[c]));
    // Prefault advises only the whole pages inside the range, and only when there are at least
    // two. For example, 100 rows of 8 bytes (800 bytes) are left to fault normally.
    GrowableNativeBuffer<uint8_t>::Prefault(at, 0, bytes);
    const int64_t before = c < text_before.size() ? text_before[c] : -1;
    const int64_t text = c < text_count.size() ? text_count[c] : -1;
    // The shared text block is used only when this set's counted span fits inside it. before <=
    // data_bytes_ - text avoids overflowing before + text.
    if (data_[c] != nullptr && before >= 0 && text >= 0 && before <= data_bytes_[c] - text) {
      uint8_t* text_at = data_[c] + before;
      GrowableNativeBuffer<uint8_t>::Prefault(text_at, 0, static_cast<size_t>(text));
      set[c].Place(at, static_cast<int32_t>(count), text, text_at);
    } else {
      set[c].Place(at, static_cast<int32_t>(count), string_bytes);
    }
  }
}

bool PlacedColumns::Holds(std::span<BuilderSet* const> sets) const {
  int64_t row = 0;
  for (BuilderSet* set : sets) {
    if (set->size() != blocks_.size()) return false;
    // Set k must start where sets 0..k-1 end. For example, sets of 100 and 50 rows must sit at
    // rows 0 and 100, with rows_ 150.
    const int64_t count = set->empty() ? 0 : (*set)[0].RowCount();
    for (size_t c = 0; c < set->size(); ++c)
      if ((*set)[c].PlacedValues() != RowAt(c, row)) return false;
    row += count;
  }
  return row == rows_;
}

xl_table PlacedColumns::Build(std::span<BuilderSet* const> sets, int32_t degree) {
  const size_t columns = blocks_.size();
  xl_table table{};
  table.column_count = static_cast<int32_t>(columns);
  table.row_count = rows_;
  table.columns = static_cast<xl_column*>(TypedApi::NativeAlloc(static_cast<int64_t>(columns * sizeof(xl_column))));
  // Leaves validity and data null until set, so the cleanup below walks every column the same way.
  std::memset(table.columns, 0, columns * sizeof(xl_column));
  std::vector<std::function<void()>> tasks;
  try {
    for (size_t c = 0; c < columns; ++c) {
      xl_column& column = table.columns[c];
      column.type = types_[c];
      column.length = rows_;
      // Shared with the validity task, which runs after this loop has moved on.
      auto builders = std::make_shared<std::vector<ColumnBuilder*>>();
      for (BuilderSet* set : sets) builders->push_back(&(*set)[c]);
      tasks.emplace_back([builders, &column] { column.validity = ColumnBuilder::MergeValidity(*builders, column.length); });
      if (types_[c] != XL_TYPE_STRING) continue;
      // Each set's bytes go after those of the sets before it, and its
      // offsets, counted from its own first byte, move up by as much.
      auto* offsets = reinterpret_cast<int32_t*>(blocks_[c]);
      offsets[0] = 0;
      int64_t base = 0;
      int64_t row = 0;
      std::vector<int64_t> bases;
      for (ColumnBuilder* b : *builders) {
        bases.push_back(base);
        base += static_cast<int64_t>(b->StringData().size());
      }
      // The whole column's text must fit int32 offsets.
      if (base > INT32_MAX) throw core::OverflowException();
      // Bytes every set wrote where they were counted to go are the
      // column's as they stand.
      bool in_place = data_[c] != nullptr && base == data_bytes_[c];
      // Each set's text must start at its cumulative base. With bases 0 and 10, the second set's
      // PlacedStringData must be data_[c] + 10.
      for (size_t k = 0; k < builders->size() && in_place; ++k)
        in_place = (*builders)[k]->PlacedStringData() == data_[c] + bases[k];
      column.data_len = base;
      if (in_place) {
        // Taken out of data_ so the destructor does not free it. On failure, the catch below frees
        // it through column.data.
        column.data = std::exchange(data_[c], nullptr);
      } else {
        column.data = static_cast<uint8_t*>(TypedApi::NativeAlloc(base));
        GrowableNativeBuffer<uint8_t>::AdviseHugePages(column.data, static_cast<size_t>(base));
      }
      for (size_t k = 0; k < builders->size(); ++k) {
        ColumnBuilder* b = (*builders)[k];
        // at is this set's first offset slot after entry 0. With sets of 10 and 5 bytes, the
        // second set's offsets 2 and 5 become 12 and 15.
        tasks.emplace_back([b, in_place, at = offsets + row + 1, data = column.data + bases[k],
                            shift = static_cast<int32_t>(bases[k])] {
          const std::span<const uint8_t> bytes = b->StringData();
          if (!in_place) {
            GrowableNativeBuffer<uint8_t>::Prefault(data, 0, bytes.size());
            if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
          }
          // Runs in both cases, after any copy out of StringData().
          b->DisposeStringData();
          if (shift != 0)
            for (int32_t r = 0; r < b->RowCount(); ++r) at[r] += shift;
        });
        row += b->RowCount();
      }
    }
    // Bitmaps and string copies are independent of each other: any worker
    // takes any of them.
    std::atomic<size_t> next{0};
    // At least one worker and never more than there are tasks. A degree of 0 or less counts as 1.
    const auto workers = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(degree, 1)), tasks.size()));
    core::RunWorkers(std::max(workers, 1), [&](int) {
      for (size_t i = next.fetch_add(1); i < tasks.size(); i = next.fetch_add(1)) {
        try {
          tasks[i]();
        } catch (...) {
          // Moving next past the end stops the other workers from taking further tasks.
          next.store(tasks.size());
          throw;
        }
      }
    });
  } catch (...) {
    // blocks_ still holds the value blocks here, so only what was given to the table is freed.
    for (size_t c = 0; c < columns; ++c) {
      TypedApi::NativeFree(table.columns[c].validity);
      TypedApi::NativeFree(table.columns[c].data);
    }
    TypedApi::NativeFree(table.columns);
    throw;
  }
  // Value blocks pass to the table only after every task succeeded. Nulling them keeps the
  // destructor from freeing them.
  for (size_t c = 0; c < columns; ++c) table.columns[c].values = std::exchange(blocks_[c], nullptr);
  return table;
}

}  // namespace tabrix::core::typed
