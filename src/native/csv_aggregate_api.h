// The CSV aggregation exports' engine side: the host's callback table turned
// into a row aggregation, one C-heap row block per state, and the rule that
// every seeded state is released once, on the calling thread, after all
// other callbacks have returned.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/row_aggregation.h"
#include "core/reader/sheet_parallel_options.h"
#include "tabrix.h"

namespace tabrix::native {

// One seeded host state and the block its records' views are built in.
struct CsvAggregateState {
  CsvAggregateState() = default;
  CsvAggregateState(const CsvAggregateState&) = delete;
  CsvAggregateState& operator=(const CsvAggregateState&) = delete;
  ~CsvAggregateState() { Dispose(); }
  // Frees the row block; the host state is the host's.
  void Dispose() noexcept;

  void* RowBlock = nullptr;
  void* State = nullptr;
  int64_t RowBlockCapacity = 0;
};

namespace CsvAggregateApi {
// A callback's nonzero result on its way to the export.
class CsvAggregateAbortException : public std::exception {
 public:
  explicit CsvAggregateAbortException(int32_t status) : Status(status) {}
  const char* what() const noexcept override { return "An aggregation callback ended the run."; }
  int32_t Status;
};

class CsvAggregateContext {
 public:
  explicit CsvAggregateContext(const csv_aggregation& callbacks) : callbacks_(callbacks) {}
  CsvAggregateContext(const CsvAggregateContext&) = delete;
  CsvAggregateContext& operator=(const CsvAggregateContext&) = delete;

  core::reader::RowAggregation<CsvAggregateState*> Aggregation();
  CsvAggregateState* Seed();
  void Accumulate(CsvAggregateState* state, const core::reader::cell_model::Row& row);
  CsvAggregateState* Combine(CsvAggregateState* left, CsvAggregateState* right);
  // free_state for every seeded state but keep (and those still NULL),
  // then every row block. Once, after the run has stopped.
  void ReleaseStates(const CsvAggregateState* keep) noexcept;

 private:
  csv_aggregation callbacks_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CsvAggregateState>> states_;
};

// The record's checks; false with the message for -4.
bool ValidateAggregation(const csv_aggregation* aggregation, std::string& message);
// NULL gives the defaults; false with the message for -4.
bool ReadParallelOptions(const csv_parallel_options* parallel, core::reader::csv::CsvReaderOptions& csv,
                         core::reader::SheetParallelOptions& options, std::string& message);
// Runs body on a thread of its own while the calling thread waits, then
// completes and releases on the calling thread: 0 with the final host
// state in *out_state, a callback's result, or -5 with the message.
int32_t Run(CsvAggregateContext& context, const std::function<CsvAggregateState*()>& body,
            void** out_state) noexcept;
}  // namespace CsvAggregateApi

}  // namespace tabrix::native
