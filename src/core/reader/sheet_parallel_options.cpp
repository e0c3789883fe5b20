/*
 * Checks the parallel CSV settings a caller passes and supplies one shared default record when it
 * passes none. Resolve hands back the caller's own record, not a copy, so that record must outlive
 * the returned reference.
 */
#include "core/reader/sheet_parallel_options.h"

#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::reader {

namespace {
[[noreturn]] void ThrowNegative(int32_t value) {
  // The message echoes the value: -2 gives "options ('-2') must be a non-negative value."
  throw ArgumentOutOfRangeException(
      "options", text::Decimal(value),
      "options ('" + text::Decimal(value) + "') must be a non-negative value.");
}
}  // namespace

const SheetParallelOptions& SheetParallelOptions::Default() {
  // Built once on first use; C++ makes the initialization of a function-local static thread-safe.
  static const SheetParallelOptions instance;
  return instance;
}

const SheetParallelOptions& SheetParallelOptions::Resolve(const SheetParallelOptions* options) {
  if (options == nullptr) return Default();
  if (options->DegreeOfParallelism < 0) ThrowNegative(options->DegreeOfParallelism);
  if (options->HeaderRow < 0) ThrowNegative(options->HeaderRow);
  return *options;
}

}  // namespace tabrix::core::reader
