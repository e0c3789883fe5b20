/*
 * Keeps each thread's last error message in a byte buffer that is reused and only grows, and hands
 * it to the exports without copying.
 */
#include "native/last_error.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/platform/utf8.h"

namespace tabrix::native {

namespace {
struct Slot {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
};

Slot& ThreadSlot() noexcept {
  thread_local Slot slot;
  return slot;
}

void Store(std::string_view utf8) {
  Slot& slot = ThreadSlot();
  // Messages longer than INT32_MAX bytes are cut so the length fits int32_t.
  size_t count = std::min<size_t>(utf8.size(), INT32_MAX);
  if (!slot.bytes || slot.capacity < count) {
    // The buffer is at least 256 bytes and is replaced only when too small, so most messages reuse
    // it.
    size_t capacity = std::max<size_t>(256, count);
    slot.bytes.reset(new uint8_t[capacity]);
    slot.capacity = capacity;
  }
  if (count != 0) std::memcpy(slot.bytes.get(), utf8.data(), count);
  t_last_error_length = static_cast<int32_t>(count);
}
}  // namespace

void SetLastError(std::string_view message) {
  try {
    // Valid UTF-8 is stored as it is; anything else goes through Sanitize first.
    if (core::utf8::IsValid(message)) {
      Store(message);
    } else {
      Store(core::utf8::Sanitize(message));
    }
  } catch (...) {
    // Out of memory while reporting: keep the slot consistent and empty.
    t_last_error_length = 0;
  }
}

const uint8_t* LastErrorBytes(int32_t* length) noexcept {
  *length = t_last_error_length;
  // A zero length gives NULL instead of a pointer to old bytes.
  return t_last_error_length != 0 ? ThreadSlot().bytes.get() : nullptr;
}

}  // namespace tabrix::native
