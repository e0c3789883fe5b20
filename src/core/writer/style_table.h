// The cell styles of one workbook: each distinct style gets an id, and the
// styles part later asks for the numbering of custom formats and fonts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/writer/cell_style.h"

namespace tabrix::core::writer {

class StyleTable {
 public:
  static constexpr int32_t kMaxNumberFormats = 200;
  static constexpr int32_t kMaxFormatLength = 255;
  // Ids below are reserved for the built-in formats.
  static constexpr int32_t kFirstCustomFormatId = 164;
  static constexpr std::string_view kDateFormat = "mm-dd-yy";

  // Font keys: bold in the low byte, italic in the next.
  static constexpr int32_t FontKey(bool bold, bool italic) noexcept {
    return (bold ? 1 : 0) | (italic ? 0x100 : 0);
  }

  static const CellStyle& DateStyle();

  StyleTable();

  int32_t GetOrAdd(const CellStyle& style);
  int32_t Count() const noexcept { return static_cast<int32_t>(styles_.size()); }
  const CellStyle& StyleAt(int32_t id) const { return styles_.at(static_cast<size_t>(id)); }

  // Format code -> id from 164 up, in order of first use by a registered style.
  std::map<std::string, int32_t, std::less<>> NumberFormatIds() const;
  // Font key -> font index; regular is always font 0.
  std::map<int32_t, int32_t> FontIds() const;

 private:
  std::vector<CellStyle> styles_;
  std::unordered_map<CellStyle, int32_t> ids_;
  std::unordered_set<std::string> formats_;
};

}  // namespace tabrix::core::writer
