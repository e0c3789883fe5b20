/*
 * Implements the per-workbook shared-string slots: each slot holds a pointer to a heap-boxed
 * string that starts null, is set once by compare-and-swap in GetOrDecode, and is freed in the
 * destructor.
 */
#include "core/reader/cell_model/shared_string_slots.h"

namespace tabrix::core::reader::cell_model {

SharedStringSlots::SharedStringSlots(int32_t length)
    : slots_(length > 0
                 ? std::make_unique<std::atomic<const CellString*>[]>(static_cast<size_t>(length))
                 : nullptr),
      length_(length > 0 ? length : 0) {}

SharedStringSlots::~SharedStringSlots() {
  for (int32_t i = 0; i < length_; ++i)
    delete slots_[static_cast<size_t>(i)].load(std::memory_order_acquire);
}

CellString SharedStringSlots::GetOrDecode(int32_t index, std::string_view text) {
  std::atomic<const CellString*>& slot = slots_[static_cast<size_t>(index)];
  if (const CellString* cached = slot.load(std::memory_order_acquire)) return *cached;
  // The string is decoded before the swap, so threads racing on one slot may each decode it.
  auto boxed = std::make_unique<const CellString>(MakeCellString(text));
  const CellString* expected = nullptr;
  if (slot.compare_exchange_strong(expected, boxed.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire))
    return *boxed.release();
  // The swap lost: expected now holds the winner's box, and boxed frees the unused string when the
  // function returns.
  return *expected;
}

}  // namespace tabrix::core::reader::cell_model
