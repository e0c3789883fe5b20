// How a parallel parse folds rows into a result: a fresh state per
// partition, rows accumulated into it on a worker, and states combined on
// one thread with the earlier part of the data always on the left.
#pragma once

#include <functional>

#include "core/reader/cell_model/row.h"

namespace tabrix::core::parser {

template <typename T>
struct RowAggregation {
  std::function<T()> Seed;
  std::function<void(T& state, const reader::Row& row)> Accumulate;
  std::function<T(T&& earlier, T&& later)> Combine;
};

}  // namespace tabrix::core::parser
