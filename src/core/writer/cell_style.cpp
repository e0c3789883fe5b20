/*
 * Two shared preset styles, each built once on first use, and a readable rendering of a style's
 * three fields.
 */
#include "core/writer/cell_style.h"

#include "core/platform/text.h"

namespace tabrix::core::writer {

const CellStyle& CellStyle::TimestampStyle() {
  static const CellStyle style{std::string(kTimestampFormat), false, false};
  return style;
}

const CellStyle& CellStyle::TimeStyle() {
  static const CellStyle style{std::string(kTimeFormat), false, false};
  return style;
}

std::string CellStyle::ToString() const {
  std::string s = "CellStyle { NumberFormat = ";
  // An absent format and an empty format string render the same way here, although they compare
  // unequal.
  if (NumberFormat) s += *NumberFormat;
  s += ", Bold = ";
  s += text::Bool(Bold);
  s += ", Italic = ";
  s += text::Bool(Italic);
  s += " }";
  return s;
}

}  // namespace tabrix::core::writer
