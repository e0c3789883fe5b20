#include "core/writer/cell_style.h"

#include "core/platform/text.h"

namespace tabrix::core::writer {

std::string CellStyle::ToString() const {
  std::string s = "CellStyle { NumberFormat = ";
  if (NumberFormat) s += *NumberFormat;
  s += ", Bold = ";
  s += text::Bool(Bold);
  s += ", Italic = ";
  s += text::Bool(Italic);
  s += " }";
  return s;
}

}  // namespace tabrix::core::writer
