// The Agile data-integrity check: an HMAC over the whole "EncryptedPackage"
// stream, size header included, compared with the value the descriptor
// carries wrapped under the package key.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/crypto/encryption_descriptor.h"
#include "core/platform/stream.h"

namespace tabrix::core::crypto {

namespace AgileIntegrity {
// Passes, or throws kind 3. The stream's position is restored.
void VerifyIntegrity(Stream& encrypted_package, const AgileDescriptor& descriptor,
                     std::span<const uint8_t> secret_key);
void VerifyIntegrity(std::span<const uint8_t> encrypted_package, const AgileDescriptor& descriptor,
                     std::span<const uint8_t> secret_key);
// HMAC of the stream's bytes from its position to its end.
std::vector<uint8_t> ComputeHmac(Stream& stream, HashKind kind, std::span<const uint8_t> key);
}  // namespace AgileIntegrity

}  // namespace tabrix::core::crypto
