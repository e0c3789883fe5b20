// Cell-to-value conversions the typed column builders need beyond the cell
// model's own: decimals with the invariant culture's looser grammar, and
// date-time text that names its own UTC offset. None throws, none allocates
// for ordinary cells, and none looks at the machine's locale or time zone.
#pragma once

#include <cstdint>

#include "core/reader/cell_model/cell_value.h"

namespace tabrix::core::typed {

namespace TypedCellConversions {

// The binary number, else the decimal text: white space around, a sign, a
// decimal point, an exponent, Infinity/NaN, and "," group separators
// between the digits of the integer part.
bool TryGetFloat64(const core::reader::cell_model::CellValue& cell, double& result) noexcept;
// A date-time text ending in "Z" or a +-hh:mm, +-hhmm or +-hh offset after
// its time of day, as ticks of the UTC instant it names. The offset is
// applied as written, never through the machine's zone.
bool TryGetUtcDateTime(const core::reader::cell_model::CellValue& cell, int64_t& utc_ticks) noexcept;

}  // namespace TypedCellConversions

}  // namespace tabrix::core::typed
