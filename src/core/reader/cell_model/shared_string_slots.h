// The per-workbook decoded shared strings, one slot per string. The only
// reading-side structure written by several threads: a slot is published by
// compare-and-swap against empty and read with acquire loads, and once set it
// never changes, so every reader of a string gets the same object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/reader/cell_model/cell_string.h"

namespace tabrix::core::reader::cell_model {

class SharedStringSlots {
 public:
  explicit SharedStringSlots(int32_t length);
  ~SharedStringSlots();
  SharedStringSlots(const SharedStringSlots&) = delete;
  SharedStringSlots& operator=(const SharedStringSlots&) = delete;

  int32_t Length() const noexcept { return length_; }

  // The string of slot index, decoding text into it when it is still empty;
  // racing decoders both return the one that was published first.
  CellString GetOrDecode(int32_t index, std::string_view text);

 private:
  // Each published string sits in a box of its own that never changes, so
  // a reader copies it after one acquire load; the boxes die with the slots.
  std::unique_ptr<std::atomic<const CellString*>[]> slots_;
  int32_t length_;
};

}  // namespace tabrix::core::reader::cell_model
