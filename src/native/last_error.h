// The calling thread's last error: stored once as UTF-8 in a byte array that
// only grows and never moves until a longer message replaces it, so the
// pointer xl_last_error_ptr hands out stays valid as documented.
#pragma once

#include <cstdint>
#include <string_view>

namespace tabrix::native {

// The length of the calling thread's message, 0 for none. A plain integer of
// its own, so clearing it on entry to every export is one store instead of a
// call through the thread's message slot.
inline thread_local constinit int32_t t_last_error_length = 0;

void SetLastError(std::string_view message);
inline void ClearLastError() noexcept { t_last_error_length = 0; }
// The stored bytes and their length (nullptr/0 when there is none).
const uint8_t* LastErrorBytes(int32_t* length) noexcept;

}  // namespace tabrix::native
