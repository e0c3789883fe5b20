// The integer test of a cell, shared by schema inference and typed parsing,
// so a column inferred as integers parses as integers.
#pragma once

#include <cstdint>
#include <span>

#include "core/reader/cell_model/cell_value.h"

namespace tabrix::core::reader::schema {

// A binary number converts when integral and inside int64; any other
// binary number goes through its printed text. Text: an optional '-' and up
// to 18 digits directly, else white space around and one leading sign.
bool TryGetInt64(const cell_model::CellValue& cell, int64_t& result) noexcept;
bool TryGetInt64(std::span<const uint8_t> text, int64_t& result) noexcept;

}  // namespace tabrix::core::reader::schema
