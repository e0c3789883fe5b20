// How the parallel parsers fold rows into a caller's state: seed and
// accumulate run on worker threads, several states at once; combine runs on
// one thread and always gets the earlier part of the data as its left side.
#pragma once

#include <functional>

#include "core/reader/cell_model/row.h"

namespace tabrix::core::reader {

// Adds one row to a state in place. The row is valid only during the call.
template <typename TState>
using RowAction = std::function<void(TState& state, const cell_model::Row& row)>;

// A state type that owns resources (a std::unique_ptr, say) is freed by the
// parser on every path that drops it, failures included.
template <typename TState>
struct RowAggregation {
  std::function<TState()> Seed;
  RowAction<TState> Accumulate;
  // left holds the earlier rows; the result replaces both.
  std::function<TState(TState left, TState right)> Combine;
};

}  // namespace tabrix::core::reader
