// The blocks of a whole table, allocated before a partitioned parse once its
// records are counted, so every partition writes its fixed-width values and
// string offsets straight to their final rows: no partition holds a copy of
// its columns and no merge copies them. String bytes are the exception: a
// partition cannot know where its bytes start until the ones before it are
// done, so they collect in pages of the partition's own and are copied once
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
  PlacedColumns(std::span<const NativeColumnSpec> specs, int64_t rows);
  ~PlacedColumns();
  PlacedColumns(const PlacedColumns&) = delete;
  PlacedColumns& operator=(const PlacedColumns&) = delete;

  int64_t Rows() const noexcept { return rows_; }

  // Points the builders of a new set at rows [first, first + count), whose
  // text comes to about string_bytes per column at most.
  void Place(BuilderSet& set, int64_t first, int64_t count, int64_t string_bytes);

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
  int64_t rows_;
};

}  // namespace tabrix::core::typed
