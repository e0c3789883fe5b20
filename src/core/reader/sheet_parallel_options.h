// Settings of the parallel CSV operations.
#pragma once

#include <cstdint>

namespace tabrix::core::reader {

struct SheetParallelOptions {
  int32_t DegreeOfParallelism = 0;  // 0: the processor count
  int32_t HeaderRow = 0;            // 0: no header; else its 1-based record number

  static const SheetParallelOptions& Default();
  // Null gives Default; negative settings are refused, the degree checked first.
  static const SheetParallelOptions& Resolve(const SheetParallelOptions* options);
};

}  // namespace tabrix::core::reader
