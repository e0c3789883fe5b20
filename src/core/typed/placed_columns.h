// The blocks of a whole table, allocated before a partitioned parse once its
// records are counted, so every partition writes its fixed-width values and
// string offsets straight to their final rows: no partition holds a copy of
// its columns and no merge copies them. String bytes go straight to their
// final place too when their count per partition is known; a partition
// whose bytes came to more or less than counted leaves the column to be
// copied together from wherever each partition's bytes went. Without a
// count they collect in pages of the partition's own and are copied once
// into the column, each partition's pages given back as soon as they are.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/typed/typed_api.h"
#include "core/typed/typed_columns.h"
#include "tabrix.h"

namespace tabrix::core::typed {

class PlacedColumns {
 public:
  // text_bytes, when given: per spec, what a string column's bytes were
  // counted to come to, -1 when not counted.
  PlacedColumns(std::span<const NativeColumnSpec> specs, int64_t rows, std::span<const int64_t> text_bytes = {});
  ~PlacedColumns();
  PlacedColumns(const PlacedColumns&) = delete;
  PlacedColumns& operator=(const PlacedColumns&) = delete;

  int64_t Rows() const noexcept { return rows_; }

  // Points the builders of a new set at rows [first, first + count), whose
  // text comes to about string_bytes per column at most. text_before and
  // text_count, when given: per spec, the counted string bytes before the
  // set's rows and in them, -1 when not counted.
  void Place(BuilderSet& set, int64_t first, int64_t count, int64_t string_bytes,
             std::span<const int64_t> text_before = {}, std::span<const int64_t> text_count = {});

  // Whether the sets, in order, wrote exactly every placed row: none fewer,
  // none more, none elsewhere.
  bool Holds(std::span<BuilderSet* const> sets) const;

  // The table of those sets, taking the blocks over. Up to degree workers
  // copy the string bytes and bitmaps.
  xl_table Build(std::span<BuilderSet* const> sets, int32_t degree);

 private:
  uint8_t* RowAt(size_t column, int64_t row) const noexcept;

  std::vector<int32_t> types_;
  // One values block per column; string columns: the rows + 1 offsets.
  std::vector<uint8_t*> blocks_;
  // String columns whose bytes were counted: their data block, else null.
  std::vector<uint8_t*> data_;
  std::vector<int64_t> data_bytes_;
  int64_t rows_;
};

}  // namespace tabrix::core::typed
