/*
 * Caches the decoded form of each shared string by index, so a string is decoded on its first
 * request and every later request, from any thread, reuses it. Each slot is an atomic CellString
 * that starts empty; an empty value means not decoded yet.
 */
#include "core/reader/shared_string_slots.h"

namespace tabrix::core::reader {

// A length of zero or below gives no slots and a length of 0.
SharedStringSlots::SharedStringSlots(int32_t length)
    : slots_(length > 0 ? std::make_unique<std::atomic<CellString>[]>(static_cast<size_t>(length))
                        : nullptr),
      length_(length > 0 ? length : 0) {}

CellString SharedStringSlots::GetOrDecode(int32_t index, std::string_view text) {
  std::atomic<CellString>& slot = slots_[static_cast<size_t>(index)];
  CellString cached = slot.load(std::memory_order_acquire);
  if (cached) return cached;
  // Two threads may both miss and decode the same text; compare_exchange_strong installs only the
  // first result, and the loser returns the value already in the slot, so all callers of one index
  // get the same CellString.
  CellString decoded = MakeCellString(text);
  CellString expected;
  if (slot.compare_exchange_strong(expected, decoded, std::memory_order_acq_rel,
                                   std::memory_order_acquire))
    return decoded;
  return expected;
}

}  // namespace tabrix::core::reader
