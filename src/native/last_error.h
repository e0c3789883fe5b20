// The calling thread's last error: stored once as UTF-8 in a byte array that
// only grows and never moves until a longer message replaces it, so the
// pointer xl_last_error_ptr hands out stays valid as documented.
#pragma once

#include <cstdint>
#include <string_view>

namespace tabrix::native {

void SetLastError(std::string_view message);
void ClearLastError() noexcept;
// The stored bytes and their length (nullptr/0 when there is none).
const uint8_t* LastErrorBytes(int32_t* length) noexcept;

}  // namespace tabrix::native
