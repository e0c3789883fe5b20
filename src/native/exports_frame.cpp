/*
 * Implements StoreCurrentFailure and the exports that report the ABI version and read the thread's
 * last error, either copied into a host buffer or as a borrowed pointer.
 */
#include <cstring>

#include "native/export_guard.h"
#include "native/last_error.h"
#include "tabrix.h"

namespace tabrix::native {

void StoreCurrentFailure() noexcept {
  try {
    // Rethrowing the exception in flight is how its type is found; bad_alloc is caught first, so
    // it gets a fixed sentence instead of its what().
    throw;
  } catch (const std::bad_alloc&) {
    SetLastError("Out of memory.");
  } catch (const std::exception& e) {
    SetLastError(e.what());
  } catch (...) {
    SetLastError("An unknown failure occurred.");
  }
}

}  // namespace tabrix::native

using tabrix::native::LastErrorBytes;

extern "C" {

XL_API int32_t xl_abi_version(void) { return XL_ABI_VERSION; }

XL_API int32_t xl_last_error(uint8_t* buffer, int32_t capacity, int32_t* out_len) {
  if (out_len == nullptr) return XL_E_ARGUMENT;
  *out_len = 0;
  if (capacity < 0 || (buffer == nullptr && capacity != 0)) return XL_E_ARGUMENT;
  int32_t length;
  const uint8_t* bytes = LastErrorBytes(&length);
  if (length == 0) return XL_OK;
  *out_len = length;
  // The length is reported even when the buffer is too small, so the host can retry with capacity
  // = *out_len; a NULL buffer with capacity 0 asks only for the length.
  if (capacity < length) return XL_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, bytes, static_cast<size_t>(length));
  return XL_OK;
}

// The pointer is into the thread's own slot and holds until the next error is set on this thread;
// it is NULL when there is no message.
XL_API const uint8_t* xl_last_error_ptr(int32_t* out_len) {
  if (out_len == nullptr) return nullptr;
  return LastErrorBytes(out_len);
}

}  // extern "C"
