// Decoded cell text as a cheap, shareable, immutable string: caches hand out
// copies of one pointer, so every caller of a cached cell sees one object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tabrix::core::reader::cell_model {

using CellString = std::shared_ptr<const std::string>;

// Decodes UTF-8 from a file: malformed sequences become U+FFFD.
CellString MakeCellString(std::string_view utf8);
// One process-wide empty string, so empty cells never allocate.
const CellString& EmptyCellString() noexcept;

}  // namespace tabrix::core::reader::cell_model
