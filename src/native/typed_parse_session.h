// The object behind a typed reader handle, and the sequential typed parse's
// session: the core's batch reader with the handle's closed and failed
// states and the last error of each call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/typed/typed_api.h"
#include "core/typed/typed_batch_reader.h"
#include "native/native_handle.h"
#include "tabrix.h"

namespace tabrix::native {

using core::typed::NativeColumnSpec;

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

  const std::vector<NativeColumnSpec>& Specs() const noexcept { return batches_->Specs(); }

 private:
  TypedParseSession() = default;
  int32_t Fault(std::string message);

  std::unique_ptr<core::typed::TypedBatchReader> batches_;
  std::string fault_message_;
  bool faulted_ = false;
  bool disposed_ = false;
};

}  // namespace tabrix::native
