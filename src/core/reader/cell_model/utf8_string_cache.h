// Turns repeated short UTF-8 texts of one enumerator into one string object.
// Fixed slots bound its memory and keep lookups constant time; a collision
// only replaces the cached string. Not thread-safe: one enumerator owns it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/reader/cell_model/cell_string.h"

namespace tabrix::core::reader::cell_model {

class Utf8StringCache {
 public:
  static constexpr size_t kSlotCount = 1024;
  // Longer texts are decoded afresh each time: they rarely repeat.
  static constexpr size_t kMaxCachedBytes = 64;

  CellString Get(std::span<const uint8_t> bytes);

 private:
  std::array<CellString, kSlotCount> Slots;
};

}  // namespace tabrix::core::reader::cell_model
