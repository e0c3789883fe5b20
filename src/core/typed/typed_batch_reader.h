// A sheet's rows turned into typed columns batch by batch: the engine of a
// typed reader and of the sequential typed parse (one unbounded batch). Each
// batch is built on the calling thread with one builder set, so its blocks
// reach the host without a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/reader/excel_reader_interfaces.h"
#include "core/typed/typed_api.h"
#include "tabrix.h"

namespace tabrix::core::typed {

class TypedBatchReader {
 public:
  // The sheet's rows opened and the specs (already validated) matched to its
  // columns; null with message when they do not match. Read failures throw.
  // Each batch's strings are bounded by string_bound (StringBudget).
  static std::unique_ptr<TypedBatchReader> Open(reader::IExcelSheet& sheet, bool date1904,
                                                std::vector<NativeColumnSpec> specs, int32_t header_row,
                                                int64_t max_rows, int64_t string_bound, std::string& message);
  ~TypedBatchReader() { Dispose(); }
  TypedBatchReader(const TypedBatchReader&) = delete;
  TypedBatchReader& operator=(const TypedBatchReader&) = delete;

  // 0 with the next batch in *table (zeroed otherwise), -1 at the end, -5
  // with message when a value does not convert. Read failures throw.
  int32_t Next(xl_table* table, std::string& message);

  // Lets go of the rows; Next then reports the end.
  void Dispose() noexcept;

  const std::vector<NativeColumnSpec>& Specs() const noexcept { return specs_; }

 private:
  TypedBatchReader() = default;

  std::vector<NativeColumnSpec> specs_;
  std::vector<int32_t> column_map_;
  std::unique_ptr<reader::IExcelRowEnumerator> rows_;
  int64_t max_rows_ = 0;
  int64_t string_bound_ = 0;
  bool date1904_ = false;
};

}  // namespace tabrix::core::typed
