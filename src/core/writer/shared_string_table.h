// The shared strings of one workbook: each distinct text gets an index, and
// the whole table is written once at the end, as SpreadsheetML for XLSX or
// as BIFF12 records for XLSB.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/writer/biff_buffer.h"

namespace tabrix::core::writer {

class SharedStringTable {
 public:
  static constexpr size_t kInitialCapacity = 1024;
  static constexpr int32_t kBrtBeginSst = 159;
  static constexpr int32_t kBrtSstItem = 19;
  static constexpr int32_t kBrtEndSst = 160;

  SharedStringTable();

  // Texts are UTF-8; malformed subparts are stored as U+FFFD, so texts that
  // read the same share an index. A known text is found without copying it.
  int32_t GetOrAdd(std::string_view text);
  int32_t GetOrAdd(std::span<const uint8_t> bytes) {
    return GetOrAdd(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  int32_t UniqueCount() const noexcept { return static_cast<int32_t>(texts_.size()); }
  int32_t TotalCount() const noexcept { return total_count_; }
  const std::string& TextAt(int32_t index) const { return texts_.at(static_cast<size_t>(index)); }

  // The whole part; the caller owns and disposes the buffer.
  BiffBuffer WriteXml() const;
  BiffBuffer WriteBinary() const;

 private:
  int32_t Find(std::string_view text) const noexcept;

  // A deque never moves its elements, so the map can key on views into them.
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, int32_t> index_;
  int32_t total_count_ = 0;
};

}  // namespace tabrix::core::writer
