// One cell of a row as a view: its text where it already lives, or its binary
// number. Strings are made only when a consumer asks for one. Valid until the
// enumerator's next MoveNext or disposal.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/date_time.h"
#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/cell_string.h"

namespace tabrix::core::reader::cell_model {

class SharedStringSlots;
class Utf8StringCache;

class CellValue {
 public:
  CellValue() = default;
  CellValue(uint8_t kind, std::span<const uint8_t> text, int32_t style) noexcept
      : Kind(kind), Style(style), Text(text) {}
  CellValue(const CellDesc& cell, std::span<const uint8_t> text,
            SharedStringSlots* shared_string_cache, Utf8StringCache* intern_cache) noexcept
      : SharedStringCache(cell.TextSource == kTextInSharedStrings ? shared_string_cache : nullptr),
        InternCache(intern_cache),
        Number(cell.Number),
        SharedStringIndex(cell.TextSource == kTextInSharedStrings ? cell.SharedStringIndex : -1),
        Kind(cell.Kind),
        Style(cell.Style),
        HasNumber(cell.HasNumber),
        Text(text) {}

  // Numbers print through the system's one number formatter; malformed UTF-8
  // becomes U+FFFD; a shared string decodes once per workbook.
  CellString GetString() const;
  // The stored bytes as they are (numbers formatted); false, with written 0,
  // when destination is too small.
  bool TryFormatUtf8(std::span<uint8_t> destination, int32_t& written) const;
  // The cell as a date-time: ISO text, or a serial of the 1900 system (with
  // its phantom 29 February) or of the 1904 system. False, with the default
  // value, for anything else or a serial outside the calendar.
  bool TryGetDateTime(bool date1904, DateTime& result) const;

  SharedStringSlots* SharedStringCache = nullptr;
  Utf8StringCache* InternCache = nullptr;
  double Number = 0;
  int32_t SharedStringIndex = -1;
  int32_t Kind = kCellEmpty;
  int32_t Style = 0;
  bool HasNumber = false;
  std::span<const uint8_t> Text;
};

}  // namespace tabrix::core::reader::cell_model
