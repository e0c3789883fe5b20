/*
 * Appends parsed rows into per-column builders and merges builder sets into one native table.
 * AppendRow looks up each requested column's cell through column_map, reads plain text cells in
 * place and stops at the first value that does not convert. BuildTable checks that every set has
 * the same columns, sums the rows, allocates zeroed column records and merges column by column, on
 * several threads when degree allows. PartitionTable::Combine folds partitions, keeping a failed
 * one and otherwise concatenating the sets in order.
 */
#include "core/typed/typed_columns.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/platform/errors.h"
#include "core/platform/threads.h"
#include "core/typed/typed_api.h"

namespace tabrix::core::typed {

using core::reader::cell_model::CellValue;
using core::reader::cell_model::Row;

namespace {

// Index of the row's cell for column, or -1: direct for dense rows, else a
// binary search (cells are in ascending column order).
int32_t FindCell(const Row& row, int32_t column) noexcept {
  std::span<const core::reader::cell_model::CellDesc> cells = row.Cells;
  // Dense rows hold column c at position c: cells for columns 0,1,2 give column 1 at index 1 with
  // no search.
  if (column >= 0 && static_cast<size_t>(column) < cells.size() &&
      cells[static_cast<size_t>(column)].Column == column)
    return column;
  // Sparse rows, e.g. columns 0,3,7: column 3 is found at position 1. This relies on cells being
  // in ascending column order.
  auto it = std::lower_bound(cells.begin(), cells.end(), column,
                             [](const core::reader::cell_model::CellDesc& d, int32_t c) { return d.Column < c; });
  if (it == cells.end() || it->Column != column) return -1;
  return static_cast<int32_t>(it - cells.begin());
}

void MergeColumn(std::span<BuilderSet* const> sets, int32_t c, xl_column* out) {
  std::vector<ColumnBuilder*> builders;
  builders.reserve(sets.size());
  for (BuilderSet* set : sets) builders.push_back(&(*set)[static_cast<size_t>(c)]);
  out[c] = ColumnBuilder::Merge(builders);
}

}  // namespace

bool TypedColumns::AppendRow(BuilderSet& builders, const Row& row, std::span<const int32_t> column_map,
                             bool date1904, int32_t& failed) {
  using core::reader::cell_model::CellDesc;
  failed = -1;
  // Extra map entries are ignored; each builder needs one.
  if (column_map.size() < builders.size())
    throw core::ArgumentException("The column map has fewer entries than there are columns.", "column_map");
  // In locals: the appends write memory the compiler cannot tell apart
  // from the row's or the set's own fields.
  ColumnBuilder* const columns = builders.data();
  const size_t column_count = builders.size();
  const CellDesc* const cells = row.Cells.data();
  const size_t cell_count = row.Cells.size();
  const std::span<const uint8_t> source = row.Source;
  const std::span<const uint8_t> row_text = row.RowText;
  for (size_t i = 0; i < column_count; ++i) {
    const int32_t column = column_map[i];
    // The unsigned cast sends a negative column to FindCell, as it does any column past the cells.
    const int32_t index = static_cast<uint32_t>(column) < cell_count && cells[column].Column == column
                              ? column
                              : FindCell(row, column);
    bool appended;
    if (index < 0) {
      // A missing cell still appends one empty value, so every builder in the set keeps the same
      // row count.
      appended = columns[i].AppendText(core::reader::cell_model::kCellEmpty, 0, {}, 0, date1904);
    } else if (const CellDesc& cell = cells[index];
               !cell.HasNumber && (cell.TextSource == core::reader::cell_model::kTextInSource ||
                                   cell.TextSource == core::reader::cell_model::kTextInRow)) {
      // Text alone, the common case: read in place, checked as GetCell does.
      const std::span<const uint8_t> region =
          cell.TextSource == core::reader::cell_model::kTextInSource ? source : row_text;
      // Summed in 64 bits so a large offset plus length cannot wrap past the region check.
      if (cell.TextOffset < 0 || cell.TextLength < 0 ||
          static_cast<uint64_t>(cell.TextOffset) + static_cast<uint64_t>(cell.TextLength) > region.size())
        row.GetCell(index);  // throws
      const size_t offset = static_cast<size_t>(cell.TextOffset);
      appended = columns[i].AppendText(cell.Kind, cell.Style,
                                       region.subspan(offset, static_cast<size_t>(cell.TextLength)),
                                       region.size() - offset, date1904);
    } else {
      // Numbers and text held elsewhere go through the full cell value.
      appended = columns[i].Append(row.GetCell(index), date1904);
    }
    if (!appended) {
      // An index into builders and specs, not a sheet column.
      failed = static_cast<int32_t>(i);
      return false;
    }
  }
  return true;
}

xl_table TypedColumns::BuildTable(std::span<BuilderSet* const> sets, int32_t degree) {
  if (sets.empty()) throw core::ArgumentException("At least one builder set is needed.", "sets");
  size_t column_count = sets[0]->size();
  xl_table table{};
  int64_t rows = 0;
  for (BuilderSet* set : sets) {
    if (set->size() != column_count)
      throw core::ArgumentException("Every builder set must have the same columns.", "sets");
    // Only the first builder is asked, since AppendRow appends to every builder of a set for each
    // row.
    if (column_count > 0) rows += (*set)[0].RowCount();
  }
  if (column_count > static_cast<size_t>(INT32_MAX)) throw core::OverflowException();
  table.column_count = static_cast<int32_t>(column_count);
  table.row_count = rows;
  table.columns =
      static_cast<xl_column*>(TypedApi::NativeAlloc(static_cast<int64_t>(column_count * sizeof(xl_column))));
  // Columns never merged stay zeroed, so FreeTable after a failure releases only what was built.
  std::memset(table.columns, 0, column_count * sizeof(xl_column));
  try {
    // Clamped to 1..column count: degree 8 with 3 columns gives 3 workers, and degree 0 gives 1.
    int32_t workers = static_cast<int32_t>(std::min<int64_t>(std::max(degree, 1), table.column_count));
    if (workers <= 1) {
      for (int32_t c = 0; c < table.column_count; ++c) MergeColumn(sets, c, table.columns);
    } else {
      // Workers take whole columns; each writes only its own records.
      std::atomic<int32_t> next{0};
      core::RunWorkers(workers, [&](int) {
        // Each fetch_add hands out one column index, so no two workers merge the same column.
        for (int32_t c = next.fetch_add(1); c < table.column_count; c = next.fetch_add(1)) {
          try {
            MergeColumn(sets, c, table.columns);
          } catch (...) {
            // Later fetch_add calls return at least column_count, which ends every loop.
            next.store(table.column_count);  // the others stop at their next column
            throw;
          }
        }
      });
    }
  } catch (...) {
    TypedApi::FreeTable(&table);
    throw;
  }
  return table;
}

std::unique_ptr<PartitionTable> PartitionTable::Combine(std::unique_ptr<PartitionTable> left,
                                                        std::unique_ptr<PartitionTable> right) {
  // Left is tested first so the earlier failure in fold order wins.
  if (left->FailedColumn >= 0) return left;
  if (right->FailedColumn >= 0) return right;
  // Right's sets follow left's, keeping row order; the moved-out pointers are null and skipped by
  // right's destructor.
  for (auto& set : right->Sets) left->Sets.push_back(std::move(set));
  return left;
}

// The pointers borrow: the PartitionTable still owns and disposes the sets.
std::vector<BuilderSet*> PartitionTable::SetPointers() const {
  std::vector<BuilderSet*> sets;
  sets.reserve(Sets.size());
  for (const auto& set : Sets) sets.push_back(set.get());
  return sets;
}

}  // namespace tabrix::core::typed
