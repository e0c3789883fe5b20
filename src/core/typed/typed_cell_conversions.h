// Cell-to-value conversions the typed column builders need beyond the cell
// model's own: decimals with the invariant culture's looser grammar, and
// date-time text that names its own UTC offset. None throws, none allocates
// for ordinary cells, and none looks at the machine's locale or time zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/reader/cell_model/cell_value.h"

namespace tabrix::core::typed {

namespace TypedCellConversions {

// The binary number, else the decimal text: white space around, a sign, a
// decimal point, an exponent, Infinity/NaN, and "," group separators where
// they group the integer part's thousands ("1,234.5"); any other comma makes
// the text not a number ("0,5", "1,2345", "5,").
bool TryGetFloat64(const core::reader::cell_model::CellValue& cell, double& result) noexcept;
// The same for text without a binary number; `readable` counts the bytes
// that may be read from text.data() on (at least text.size()), which lets
// short plain numbers be read a word at a time.
bool TryGetFloat64(std::span<const uint8_t> text, double& result) noexcept;
bool TryGetFloat64(std::span<const uint8_t> text, size_t readable, double& result) noexcept;
// The typed columns' integer reading of text, as the schema's TryGetInt64.
bool TryGetInt64(std::span<const uint8_t> text, size_t readable, int64_t& result) noexcept;
// A date-time text ending in "Z" or a +-hh:mm, +-hhmm or +-hh offset after
// its time of day, as ticks of the UTC instant it names. The offset is
// applied as written, never through the machine's zone.
bool TryGetUtcDateTime(const core::reader::cell_model::CellValue& cell, int64_t& utc_ticks) noexcept;

}  // namespace TypedCellConversions

}  // namespace tabrix::core::typed
