/*
 * Interns cell styles by value. The first two ids are fixed at construction, and GetOrAdd hands
 * the next id to each new style. The numbering methods walk the style list in id order to derive
 * format and font indexes.
 */
#include "core/writer/style_table.h"

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"

namespace tabrix::core::writer {

const CellStyle& StyleTable::DateStyle() {
  static const CellStyle date{std::string(kDateFormat), false, false};
  return date;
}

StyleTable::StyleTable() {
  styles_.push_back(CellStyle{});
  styles_.push_back(DateStyle());
  ids_.emplace(styles_[0], CellStyle::kDefaultStyleId);
  ids_.emplace(styles_[1], CellStyle::kDateStyleId);
}

int32_t StyleTable::GetOrAdd(const CellStyle& style) {
  // An already registered style returns before its format is checked, so reusing a style never
  // counts toward the limits.
  if (auto found = ids_.find(style); found != ids_.end()) return found->second;
  if (style.NumberFormat) {
    const std::string& format = *style.NumberFormat;
    size_t units = utf8::Utf16Length(format);
    if (units > static_cast<size_t>(kMaxFormatLength)) {
      throw ArgumentException("A number format cannot be longer than " + text::Decimal(kMaxFormatLength) +
                                  " characters (" + text::Decimal(static_cast<uint64_t>(units)) + " chars).",
                              "style");
    }
    if (!formats_.contains(format)) {
      // The cap counts distinct format codes, not styles: many styles sharing one code use one
      // slot.
      if (formats_.size() >= static_cast<size_t>(kMaxNumberFormats)) {
        throw ExcelLimitExceededException("NumberFormats", kMaxNumberFormats, kMaxNumberFormats + 1);
      }
      formats_.insert(format);
    }
  }
  int32_t id = Count();
  styles_.push_back(style);
  ids_.emplace(style, id);
  return id;
}

std::map<std::string, int32_t, std::less<>> StyleTable::NumberFormatIds() const {
  std::map<std::string, int32_t, std::less<>> ids;
  int32_t next = kFirstCustomFormatId;
  // The built-ins are skipped, so the date style keeps built-in format 14.
  for (size_t i = 2; i < styles_.size(); ++i) {
    const auto& format = styles_[i].NumberFormat;
    // Only a code's first appearance takes an id: formats "0.00", "0%" and "0.00" on styles 2 to 4
    // give 164 and 165.
    if (format && ids.emplace(*format, next).second) ++next;
  }
  return ids;
}

std::map<int32_t, int32_t> StyleTable::FontIds() const {
  std::map<int32_t, int32_t> ids{{FontKey(false, false), 0}};
  int32_t next = 1;
  for (const CellStyle& style : styles_) {
    // Each bold and italic pair not yet seen takes the next index in style order, after regular at
    // 0.
    if (ids.emplace(FontKey(style.Bold, style.Italic), next).second) ++next;
  }
  return ids;
}

}  // namespace tabrix::core::writer
