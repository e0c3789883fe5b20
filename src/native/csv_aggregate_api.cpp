/*
 * Turns the host's csv_aggregation callbacks into a row aggregation that ParallelCsvProcessor
 * runs, and implements the two CSV aggregate exports. Seed lists each new state under a mutex.
 * Accumulate lays each row out as xl_cell descriptors plus NUL-terminated text in that state's
 * C-heap block, and Combine has the host fold right into left. Run executes the whole parse on a
 * separate thread and joins it, then on the calling thread hands back the final host state and
 * frees every other state through ReleaseStates. A callback's nonzero status travels as
 * CsvAggregateAbortException and becomes the export's return value unchanged.
 */
#include "native/csv_aggregate_api.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/parser/parallel_csv_processor.h"
#include "core/platform/file_stream.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/csv/csv_reader.h"
#include "native/export_guard.h"
#include "native/last_error.h"

namespace tabrix::native {

using core::reader::cell_model::Row;
using core::text::Decimal;

namespace {

// These are the struct_size values the host must pass; the static_asserts tie them to the header's
// struct layouts.
constexpr int32_t kAggregationSize = 48;
constexpr int32_t kParallelSize = 28;
// Smallest row block in bytes; later growth doubles it.
constexpr int64_t kFirstRowBlock = 1024;

static_assert(sizeof(csv_aggregation) == kAggregationSize);
static_assert(sizeof(csv_parallel_options) == kParallelSize);

// Builds messages such as "csv_parallel_options.header_row must be 0 (no header) or a 1-based
// record number; got -1."; rule carries its own leading space.
std::string Rule(const char* field, const char* rule, int32_t value) {
  return std::string("csv_parallel_options.") + field + rule + Decimal(value) + ".";
}

}  // namespace

// Leaves the state safe to Dispose again. State is untouched because only free_state releases it.
void CsvAggregateState::Dispose() noexcept {
  std::free(RowBlock);
  RowBlock = nullptr;
  RowBlockCapacity = 0;
}

core::reader::RowAggregation<CsvAggregateState*> CsvAggregateApi::CsvAggregateContext::Aggregation() {
  return {
      [this] { return Seed(); },
      [this](CsvAggregateState*& state, const Row& row) { Accumulate(state, row); },
      [this](CsvAggregateState* left, CsvAggregateState* right) { return Combine(left, right); },
  };
}

// The state is listed before the host's seed runs, so ReleaseStates still finds it if seed fails
// or a later step throws. The mutex guards only the push into states_; the host call runs outside
// it.
CsvAggregateState* CsvAggregateApi::CsvAggregateContext::Seed() {
  CsvAggregateState* state;
  {
    auto owned = std::make_unique<CsvAggregateState>();
    state = owned.get();
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(std::move(owned));
  }
  void* host = nullptr;
  int32_t status = callbacks_.seed(&host, callbacks_.user);
  // Kept even on failure: a state the host made before failing is freed too.
  state->State = host;
  if (status != 0) throw CsvAggregateAbortException(status);
  return state;
}

void CsvAggregateApi::CsvAggregateContext::Accumulate(CsvAggregateState* state, const Row& row) {
  // A row with no cells goes to the host as a zero-count view with NULL cells and does not touch
  // the block.
  xl_row_view view{row.Count(), 0, nullptr};
  if (view.cell_count > 0) {
    const size_t count = static_cast<size_t>(view.cell_count);
    // Block layout: cell_count xl_cell descriptors, then each cell's text followed by a NUL. E.g.
    // 2 cells with texts of 3 and 0 bytes need 2 * sizeof(xl_cell) + 4 + 1 bytes.
    int64_t need = static_cast<int64_t>(count * sizeof(xl_cell));
    for (const auto& cell : row.Cells) need += int64_t{cell.TextLength} + 1;
    if (need > state->RowBlockCapacity) {
      // Grows to double the capacity (1024 the first time), or to need if that is larger: capacity
      // 1024 with need 3000 gives 3000. The block is reused for every row, so a view's pointers
      // hold only until the next Accumulate on this state.
      int64_t grown = std::max(state->RowBlockCapacity == 0 ? kFirstRowBlock : 2 * state->RowBlockCapacity, need);
      void* block = std::realloc(state->RowBlock, static_cast<size_t>(grown));
      // On failure realloc leaves the old block allocated and RowBlock still points to it, so
      // Dispose still frees it.
      if (block == nullptr) throw std::bad_alloc();
      state->RowBlock = block;
      state->RowBlockCapacity = grown;
    }
    auto* cells = static_cast<xl_cell*>(state->RowBlock);
    char* text = static_cast<char*>(state->RowBlock) + count * sizeof(xl_cell);
    char* const end = static_cast<char*>(state->RowBlock) + need;
    for (int32_t i = 0; i < view.cell_count; ++i) {
      core::reader::cell_model::CellValue value = row.GetCell(i);
      const size_t length = value.Text.size();
      // The block was sized from the descriptors; text that disagrees would
      // write past it.
      if (length + 1 > static_cast<size_t>(end - text)) throw std::logic_error("cell text outgrew its descriptor");
      if (length != 0) std::memcpy(text, value.Text.data(), length);
      text[length] = '\0';
      // Column comes from the stored cell descriptor, while kind and text come from GetCell.
      cells[i] = xl_cell{row.Cells[static_cast<size_t>(i)].Column, value.Kind, static_cast<int32_t>(length), 0, text};
      text += length + 1;
    }
    view.cells = cells;
  }
  // The host sees cells that point into this state's block, so anything it keeps past the call
  // must be copied.
  int32_t status = callbacks_.accumulate(state->State, &view, callbacks_.user);
  if (status != 0) throw CsvAggregateAbortException(status);
}

CsvAggregateState* CsvAggregateApi::CsvAggregateContext::Combine(CsvAggregateState* left, CsvAggregateState* right) {
  // right stays listed and is freed with the rest at the end.
  int32_t status = callbacks_.combine(left->State, right->State, callbacks_.user);
  if (status != 0) throw CsvAggregateAbortException(status);
  return left;
}

// State is set to NULL after each state, so no host state is freed twice. keep's host state is
// left for the export's caller, but its row block is freed like every other.
void CsvAggregateApi::CsvAggregateContext::ReleaseStates(const CsvAggregateState* keep) noexcept {
  for (auto& state : states_) {
    if (state.get() != keep && state->State != nullptr) callbacks_.free_state(state->State, callbacks_.user);
    state->State = nullptr;
    state->Dispose();
  }
  states_.clear();
}

// Checks all four callbacks and names every missing one in one message, e.g.
// "csv_aggregation.seed, csv_aggregation.free_state must not be NULL."
bool CsvAggregateApi::ValidateAggregation(const csv_aggregation* aggregation, std::string& message) {
  if (aggregation == nullptr) {
    message = "csv_aggregation must not be NULL.";
    return false;
  }
  if (aggregation->struct_size != kAggregationSize) {
    message = "csv_aggregation.struct_size must be exactly " + Decimal(kAggregationSize) + "; got " +
              Decimal(aggregation->struct_size) + ".";
    return false;
  }
  std::string missing;
  auto check = [&](bool present, const char* name) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  check(aggregation->seed != nullptr, "csv_aggregation.seed");
  check(aggregation->accumulate != nullptr, "csv_aggregation.accumulate");
  check(aggregation->combine != nullptr, "csv_aggregation.combine");
  check(aggregation->free_state != nullptr, "csv_aggregation.free_state");
  if (missing.empty()) return true;
  message = missing + " must not be NULL.";
  return false;
}

bool CsvAggregateApi::ReadParallelOptions(const csv_parallel_options* parallel,
                                          core::reader::csv::CsvReaderOptions& csv,
                                          core::reader::SheetParallelOptions& options, std::string& message) {
  // Both outputs are reset to defaults first, so a NULL or rejected record leaves only default
  // values in them.
  csv = core::reader::csv::CsvReaderOptions::Default();
  options = core::reader::SheetParallelOptions::Default();
  if (parallel == nullptr) return true;
  if (parallel->struct_size != kParallelSize) {
    message = "csv_parallel_options.struct_size must be exactly " + Decimal(kParallelSize) + "; got " +
              Decimal(parallel->struct_size) + ". Pass NULL for defaults, not a zeroed struct.";
    return false;
  }
  // Copied once, so every check and every use below sees the same values.
  const csv_parallel_options p = *parallel;
  if (p.degree_of_parallelism < 0) {
    message = Rule("degree_of_parallelism", " must be 0 (processor count) or positive; got ", p.degree_of_parallelism);
    return false;
  }
  if (p.header_row < 0) {
    message = Rule("header_row", " must be 0 (no header) or a 1-based record number; got ", p.header_row);
    return false;
  }
  if (p.max_cell_bytes < 0) {
    message = Rule("max_cell_bytes", " must be 0 (default) or positive; got ", p.max_cell_bytes);
    return false;
  }
  // 0 means the default for both. Any byte from 1 to 255 is accepted, and delimiter and quote are
  // not checked against each other.
  for (auto [value, field] : {std::pair{p.delimiter, "delimiter"}, std::pair{p.quote, "quote"}}) {
    if (value < 0 || value > 255) {
      message = Rule(field, " must be 0 (default) or a byte value 1-255; got ", value);
      return false;
    }
  }
  if (p.detect_bom != XL_OPT_DEFAULT && p.detect_bom != XL_OPT_FALSE && p.detect_bom != XL_OPT_TRUE) {
    message = Rule("detect_bom", " must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got ", p.detect_bom);
    return false;
  }
  // Values are applied only after every check has passed; zero fields keep the CSV reader's
  // defaults.
  if (p.delimiter != 0) csv.Delimiter = static_cast<uint8_t>(p.delimiter);
  if (p.quote != 0) csv.Quote = static_cast<uint8_t>(p.quote);
  if (p.detect_bom != XL_OPT_DEFAULT) csv.DetectEncodingFromByteOrderMark = p.detect_bom == XL_OPT_TRUE;
  if (p.max_cell_bytes != 0) csv.MaxCellBytes = p.max_cell_bytes;
  csv.MaxCellBytesName = "csv_parallel_options.max_cell_bytes";
  options.DegreeOfParallelism = p.degree_of_parallelism;
  options.HeaderRow = p.header_row;
  return true;
}

// Any exception that leaves body, or a failure to start the thread, is captured and handled below
// on the calling thread.
int32_t CsvAggregateApi::Run(CsvAggregateContext& context, const std::function<CsvAggregateState*()>& body,
                             void** out_state) noexcept {
  CsvAggregateState* final_state = nullptr;
  std::exception_ptr failure;
  try {
    // The host's seed, accumulate and combine never run on its own thread.
    std::thread worker([&] {
      try {
        final_state = body();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    // The join comes before anything else, so final_state and failure are read only after the
    // worker has stopped.
    worker.join();
  } catch (...) {
    failure = std::current_exception();
  }
  int32_t status = XL_OK;
  if (failure) {
    // On failure no state is kept, so ReleaseStates frees every host state, including one the body
    // may have produced.
    final_state = nullptr;
    try {
      std::rethrow_exception(failure);
    } catch (const CsvAggregateAbortException& abort) {
      // A callback's status is returned as it is, without setting a last error.
      status = abort.Status;
    } catch (...) {
      StoreCurrentFailure();
      status = XL_E_FAILED;
    }
  } else {
    *out_state = final_state->State;
  }
  // Runs on success too: every host state but the returned one is freed, and every row block is
  // freed.
  context.ReleaseStates(final_state);
  return status;
}

}  // namespace tabrix::native

using namespace tabrix::native;
using tabrix::core::parser::ParallelCsvProcessor;
using tabrix::core::reader::SheetParallelOptions;
using tabrix::core::reader::csv::CsvReader;
using tabrix::core::reader::csv::CsvReaderOptions;

namespace {

// Both exports after their own pointer checks: the records, then the run
// over the reader that open makes on the worker thread.
int32_t Aggregate(const csv_aggregation* aggregation, const csv_parallel_options* parallel, void** out_state,
                  const std::function<std::shared_ptr<CsvReader>(const CsvReaderOptions&)>& open) {
  CsvReaderOptions csv;
  SheetParallelOptions options;
  std::string message;
  if (!CsvAggregateApi::ValidateAggregation(aggregation, message)) {
    SetLastError(message);
    return XL_E_ARGUMENT;
  }
  ClearLastError();
  if (!CsvAggregateApi::ReadParallelOptions(parallel, csv, options, message)) {
    SetLastError(message);
    return XL_E_ARGUMENT;
  }
  // The callback table is copied into the context, so the run no longer reads the host's record.
  CsvAggregateApi::CsvAggregateContext context(*aggregation);
  return CsvAggregateApi::Run(
      context,
      [&]() -> CsvAggregateState* {
        // The reader is opened inside body, on the worker thread, so a failure to open is also
        // caught by Run.
        std::shared_ptr<CsvReader> reader = open(csv);
        // Closer disposes the reader whether the processor returns or throws.
        struct Closer {
          CsvReader& r;
          ~Closer() { r.Dispose(); }
        } closer{*reader};
        return ParallelCsvProcessor::Run(*reader, options, context.Aggregation());
      },
      out_state);
}

}  // namespace

extern "C" {

XL_API int32_t xl_csv_aggregate_file(const char* path, int32_t path_len, const csv_aggregation* aggregation,
                                     const csv_parallel_options* parallel, void** out_state) {
  // out_state is checked and cleared first, so every later failure leaves it NULL.
  if (out_state == nullptr) return XL_E_ARGUMENT;
  *out_state = nullptr;
  // These early -4 returns come before ClearLastError, so they set no new message.
  if (path == nullptr || path_len < 1) return XL_E_ARGUMENT;
  return Guarded([&] {
    // Exactly path_len bytes are taken and passed through utf8::Sanitize, so no NUL terminator is
    // needed.
    std::string file = tabrix::core::utf8::Sanitize(std::string_view(path, static_cast<size_t>(path_len)));
    return Aggregate(aggregation, parallel, out_state, [&](const CsvReaderOptions& csv) {
      std::shared_ptr<tabrix::core::Stream> stream = tabrix::core::FileStream::OpenRead(file);
      return CsvReader::Create(std::move(stream), false, &csv);
    });
  });
}

XL_API int32_t xl_csv_aggregate_memory(const uint8_t* data, int32_t data_len, const csv_aggregation* aggregation,
                                       const csv_parallel_options* parallel, void** out_state) {
  if (out_state == nullptr) return XL_E_ARGUMENT;
  *out_state = nullptr;
  // A zero-length buffer may be NULL.
  if (data_len < 0 || (data == nullptr && data_len > 0)) return XL_E_ARGUMENT;
  return Guarded([&] {
    // bytes borrows the host's memory; the run finishes before the export returns, so the host's
    // buffer only has to live for the call.
    std::span<const uint8_t> bytes(data, static_cast<size_t>(data_len));
    return Aggregate(aggregation, parallel, out_state,
                     [&](const CsvReaderOptions& csv) { return CsvReader::Create(bytes, &csv); });
  });
}

}  // extern "C"
