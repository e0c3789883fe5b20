// The catch-all every export body runs inside: no failure reaches the host,
// each becomes -5 with its sentence as the thread's last error.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "native/last_error.h"
#include "tabrix.h"

namespace tabrix::native {

// Stores the message of the exception in flight; call only inside a catch.
void StoreCurrentFailure() noexcept;

template <typename Body>
int32_t Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    StoreCurrentFailure();
    return XL_E_FAILED;
  }
}

}  // namespace tabrix::native
