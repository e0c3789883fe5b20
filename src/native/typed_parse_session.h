// A sheet parsed into typed columns batch by batch: the object behind a typed
// reader handle, and the engine of the sequential typed parse (one unbounded
// batch). Each batch is built on the calling thread with one builder set, so
// its blocks reach the host without a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/reader/excel_reader_interfaces.h"
#include "native/typed_api.h"
#include "native/native_handle.h"
#include "tabrix.h"

namespace tabrix::native {

class TypedParseSession final : public HandleObject {
 public:
  // 0 with *reader set; -3 without a workbook; -4 or -5 with the last error
  // set for bad limits, specs, sheets or headers, and for read failures.
  static int32_t Open(const std::shared_ptr<NativeHandle>& workbook, int32_t sheet,
                      std::vector<NativeColumnSpec> specs, int32_t header_row, int64_t max_rows,
                      std::shared_ptr<TypedParseSession>* reader);

  // 0 with the next batch in *table (zeroed otherwise), -1 at the end (every
  // time), -3 once disposed, -5 when a batch failed, now or before.
  int32_t Next(xl_table* table);

  void Dispose() noexcept override;

  const std::vector<NativeColumnSpec>& Specs() const noexcept { return specs_; }

 private:
  TypedParseSession() = default;
  int32_t Fault(std::string message);

  std::vector<NativeColumnSpec> specs_;
  std::vector<int32_t> column_map_;
  std::unique_ptr<core::reader::IExcelRowEnumerator> rows_;
  std::string fault_message_;
  int64_t max_rows_ = 0;
  bool date1904_ = false;
  bool faulted_ = false;
  bool disposed_ = false;
};

}  // namespace tabrix::native
