// Builder sets and tables: one builder per requested column, rows appended
// across the set, and sets merged column by column into one table. A set
// receives the rows of one partition; the sequential parse uses a single set.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/reader/cell_model/row.h"
#include "core/reader/row_aggregation.h"
#include "core/typed/column_builder.h"
#include "tabrix.h"

namespace tabrix::core::typed {

using BuilderSet = std::vector<ColumnBuilder>;

namespace TypedColumns {
// One builder per spec, in spec order; Spec has Type and Nullable. Their
// strings draw on budget (which outlives them) when there is one.
template <typename Spec>
inline BuilderSet CreateBuilders(std::span<const Spec> specs, StringBudget* budget = nullptr) {
  BuilderSet builders;
  builders.reserve(specs.size());
  for (const Spec& spec : specs) {
    builders.emplace_back(spec.Type, spec.Nullable);
    builders.back().BoundStrings(budget);
  }
  return builders;
}

// Appends one row; on false, failed is the first spec whose value did not
// convert and the set is partly filled (callers abandon it).
bool AppendRow(BuilderSet& builders, const core::reader::cell_model::Row& row,
               std::span<const int32_t> column_map, bool date1904, int32_t& failed);

// Merges the sets (in row order) into one table; degree above 1 merges up
// to that many columns at once. The sets keep whatever was not handed over;
// on failure nothing of the table survives.
xl_table BuildTable(std::span<BuilderSet* const> sets, int32_t degree);

inline void DisposeBuilders(BuilderSet& builders) noexcept {
  for (ColumnBuilder& b : builders) b.Dispose();
}
}  // namespace TypedColumns

// Disposes the builders whatever happens; a built table holds none of their blocks.
struct BuilderSetOwner {
  BuilderSet Set;
  ~BuilderSetOwner() { TypedColumns::DisposeBuilders(Set); }
};

// The state of one partition of a partitioned parse.
class PartitionTable {
 public:
  template <typename Spec>
  explicit PartitionTable(std::span<const Spec> specs) {
    Sets.push_back(std::make_unique<BuilderSet>(TypedColumns::CreateBuilders(specs)));
  }

  // Frees whatever no table has taken over.
  ~PartitionTable() {
    for (auto& set : Sets)
      if (set) TypedColumns::DisposeBuilders(*set);
  }
  PartitionTable(const PartitionTable&) = delete;
  PartitionTable& operator=(const PartitionTable&) = delete;

  // The fold of a partitioned parse: each partition converts its own rows
  // until the first value that does not, whose spec it then keeps.
  template <typename Spec>
  static core::reader::RowAggregation<std::unique_ptr<PartitionTable>> Aggregation(
      std::span<const Spec> specs, const std::vector<int32_t>& column_map, bool date1904) {
    using Partition = std::unique_ptr<PartitionTable>;
    core::reader::RowAggregation<Partition> aggregation;
    aggregation.Seed = [specs] { return std::make_unique<PartitionTable>(specs); };
    aggregation.Accumulate = [&column_map, date1904](Partition& partition, const core::reader::cell_model::Row& row) {
      if (partition->FailedColumn >= 0) return;
      int32_t failed = -1;
      if (!TypedColumns::AppendRow(partition->Builders(), row, column_map, date1904, failed))
        partition->FailedColumn = failed;
    };
    aggregation.Combine = [](Partition left, Partition right) { return Combine(std::move(left), std::move(right)); };
    return aggregation;
  }

  // Receives this partition's own rows.
  BuilderSet& Builders() { return *Sets.front(); }

  // Folds right into left (left holds the earlier rows). A failed partition
  // wins, the left one first, so the first failure in fold order is reported.
  static std::unique_ptr<PartitionTable> Combine(std::unique_ptr<PartitionTable> left,
                                                 std::unique_ptr<PartitionTable> right);

  std::vector<BuilderSet*> SetPointers() const;

  // In row order; the first is Builders().
  std::vector<std::unique_ptr<BuilderSet>> Sets;
  int32_t FailedColumn = -1;
};

}  // namespace tabrix::core::typed
