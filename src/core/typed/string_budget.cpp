/*
 * Draws a typed table's copied string bytes from one atomic remainder shared by all its builders
 * and partitions, and finds the bound a workbook's tables get. Take lowers the remainder with a
 * compare-and-swap loop, so concurrent takers together never draw more than remains.
 */
#include "core/typed/string_budget.h"

#include <algorithm>
#include <string>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/reader/package/package_workbook.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xls/xls_workbook.h"

namespace tabrix::core::typed {

int64_t StringBudget::Take(int64_t needed, int64_t wanted) {
  int64_t remaining = remaining_.load(std::memory_order_relaxed);
  for (;;) {
    if (remaining < needed) {
      throw core::Exception("the typed table's strings would pass " + core::text::Decimal(limit_) +
                            " bytes, the bound that xl_open_options.max_total_decompressed_bytes sets (shared "
                            "strings and numbers count once per cell); open the workbook with a larger "
                            "max_total_decompressed_bytes to read this sheet as a typed table.");
    }
    // Grants wanted when it fits, else all that remains, never less than needed: with 100
    // remaining, Take(10, 40) gets 40 and Take(10, 400) gets 100.
    const int64_t taken = std::min(std::max(needed, wanted), remaining);
    // On a lost race compare_exchange_weak reloads remaining with the current value, so the loop
    // checks the bound again before taking.
    if (remaining_.compare_exchange_weak(remaining, remaining - taken, std::memory_order_relaxed)) return taken;
  }
}

int64_t StringBudget::For(const core::reader::IExcelWorkbook& workbook) noexcept {
  if (const auto* package = dynamic_cast<const core::reader::package::PackageWorkbook*>(&workbook))
    return package->Options().MaxTotalDecompressedBytes;
  if (const auto* xls = dynamic_cast<const core::reader::xls::XlsWorkbook*>(&workbook))
    return xls->Options().MaxTotalDecompressedBytes;
  // Any other workbook type gets the default options' bound.
  return core::reader::TabrixOptions::Default().MaxTotalDecompressedBytes;
}

}  // namespace tabrix::core::typed
