#include "core/reader/cell_model/utf8_string_cache.h"

#include <cstring>
#include <string_view>

namespace tabrix::core::reader::cell_model {

namespace {

// FNV-1a: inputs are at most 64 bytes, and its low bits spread well enough
// for a 1024-slot table.
uint32_t Hash(std::span<const uint8_t> bytes) noexcept {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

}  // namespace

CellString Utf8StringCache::Get(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (bytes.empty()) return EmptyCellString();
  if (bytes.size() > kMaxCachedBytes) return MakeCellString(text);
  CellString& slot = Slots[Hash(bytes) & (kSlotCount - 1)];
  // Byte equality with the decoded string: a malformed input never equals
  // its own decoding, so it can never be answered with another text's
  // string (a lone 0xE9 must not come back as "é").
  if (slot && *slot == text) return slot;
  slot = MakeCellString(text);
  return slot;
}

}  // namespace tabrix::core::reader::cell_model
