// A style a writer can register: compared and hashed by value, so registering
// an equal style twice gives the same id.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tabrix::core::writer {

struct CellStyle {
  // Absent means the General format.
  std::optional<std::string> NumberFormat;
  bool Bold = false;
  bool Italic = false;

  // Ids every spreadsheet family hands out before any registered style.
  static constexpr int32_t kDefaultStyleId = 0;
  static constexpr int32_t kDateStyleId = 1;

  // The styles the C interface registers for date-times and times, so they
  // read back as such rather than as bare dates and day fractions.
  static constexpr std::string_view kTimestampFormat = "yyyy-mm-dd hh:mm:ss";
  static constexpr std::string_view kTimeFormat = "hh:mm:ss";
  static const CellStyle& TimestampStyle();
  static const CellStyle& TimeStyle();

  std::string ToString() const;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

}  // namespace tabrix::core::writer

template <>
struct std::hash<tabrix::core::writer::CellStyle> {
  size_t operator()(const tabrix::core::writer::CellStyle& style) const noexcept {
    size_t h = style.NumberFormat ? std::hash<std::string>{}(*style.NumberFormat) : 0x9E3779B97F4A7C15ull;
    return h * 31 + (style.Bold ? 2 : 0) + (style.Italic ? 1 : 0);
  }
};
