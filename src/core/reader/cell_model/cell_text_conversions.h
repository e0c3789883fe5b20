// Typed conversions of one cell for the typed column builders: a time of day
// from its number, a date-time, date or time of day from its text, and a
// boolean. None throws for bad input (false with the default value), none
// allocates, and none depends on the machine's locale or time zone.
//
// Text that is not ISO-8601 goes through an invariant-culture parser that
// accepts exactly this subset (English names, either case; no leading or
// trailing white space; one or more spaces between parts):
//   date:  M/d/yyyy, yyyy-M-d, yyyy/M/d, d MMM yyyy, MMM d yyyy, MMM d, yyyy
//          (MMM a month name, full or its three-letter abbreviation), each
//          optionally after a day name and ", " that must match the date;
//   time:  H:m, H:m:s or H:m:s.f with 1 to 7 fraction digits, each optionally
//          followed by AM or PM (then hour 0 to 12);
//   date-time: a date, then spaces or "T", then a time.
// Years have four digits (1 to 9999). Time zones ("Z", offsets) are refused
// everywhere, a time of day in a date-only text and a date in a time-only text
// too; a date-time text must carry a date, never "today".
#pragma once

#include <cstdint>

#include "core/platform/date_time.h"
#include "core/reader/cell_model/cell_value.h"

namespace tabrix::core::reader::cell_model {

namespace CellTextConversions {

// The fractional part of the cell's number (or its numeric text), counted
// forwards from the day's start, to the nearest tick.
bool TryGetTimeOfDay(const CellValue& cell, TimeSpan& result);
// The cell's text only: numbers are CellValue::TryGetDateTime's business.
bool TryGetDateTime(const CellValue& cell, DateTime& result);
bool TryGetDate(const CellValue& cell, DateOnly& result);
bool TryGetTime(const CellValue& cell, TimeSpan& result);
// "1"/"true" and "0"/"false" exactly, whatever the kind; numbers 1 and 0.
bool TryGetBoolean(const CellValue& cell, bool& result);

}  // namespace CellTextConversions

}  // namespace tabrix::core::reader::cell_model
