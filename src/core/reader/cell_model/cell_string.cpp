/*
 * Builds shared immutable strings for cell text, replacing invalid UTF-8 and reusing one shared
 * empty string.
 */
#include "core/reader/cell_model/cell_string.h"

#include "core/platform/utf8.h"

namespace tabrix::core::reader::cell_model {

CellString MakeCellString(std::string_view utf8) {
  if (utf8.empty()) return EmptyCellString();
  if (utf8::IsValid(utf8)) return std::make_shared<const std::string>(utf8);
  return std::make_shared<const std::string>(utf8::Sanitize(utf8));
}

const CellString& EmptyCellString() noexcept {
  // Allocated once and never freed, so the returned reference stays valid even during static
  // destruction.
  static const CellString* empty = new CellString(std::make_shared<const std::string>());
  return *empty;
}

}  // namespace tabrix::core::reader::cell_model
