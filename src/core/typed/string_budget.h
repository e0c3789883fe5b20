// The bound on the string bytes of one typed table. Text a cell refers to
// rather than holds (a shared string, used by any number of cells) and
// numbers written out as text are copied into the table once per cell, so a
// small file can ask for a table thousands of times its size. Those copies
// draw on one budget per table, shared by every builder and partition of
// it; strings read in place from the input (every CSV field, inline text)
// are the input's own bytes and draw nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/reader/excel_reader_interfaces.h"

namespace tabrix::core::typed {

class StringBudget {
 public:
  // A limit of 0 or less bounds nothing.
  explicit StringBudget(int64_t limit) noexcept : limit_(limit), remaining_(limit > 0 ? limit : INT64_MAX) {}
  StringBudget(const StringBudget&) = delete;
  StringBudget& operator=(const StringBudget&) = delete;

  int64_t Limit() const noexcept { return limit_; }
  // At least `needed` bytes and up to `wanted`, as many as remain; fails,
  // naming the bound and how to raise it, when fewer than `needed` remain.
  int64_t Take(int64_t needed, int64_t wanted);

  // The bound of a workbook's typed tables: the max_total_decompressed_bytes
  // it was opened with, which bounds what its package may expand to.
  static int64_t For(const core::reader::IExcelWorkbook& workbook) noexcept;

 private:
  int64_t limit_;
  std::atomic<int64_t> remaining_;
};

}  // namespace tabrix::core::typed
