// Trimming of header texts and names. Header cells come from any tool, so
// white space is the whole Unicode set, not only ASCII blanks.
#pragma once

#include <string_view>

namespace tabrix::core::reader::schema {

// The text without white space at either end; malformed UTF-8 is not space.
std::string_view TrimWhiteSpace(std::string_view text) noexcept;
// True for empty text and text of white space only.
inline bool IsBlank(std::string_view text) noexcept { return TrimWhiteSpace(text).empty(); }

}  // namespace tabrix::core::reader::schema
