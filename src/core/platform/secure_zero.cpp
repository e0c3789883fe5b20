/*
 * Zeroes memory with OPENSSL_cleanse, skipping null pointers and empty ranges.
 */
#include <openssl/crypto.h>

#include "core/platform/array_pool.h"

namespace tabrix::core {

void SecureZero(void* data, size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace tabrix::core
