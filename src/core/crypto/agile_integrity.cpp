/*
 * Checks an encrypted package against the HMAC that its Agile descriptor carries. Both
 * VerifyIntegrity overloads use the secret key to get the HMAC key and the expected value from the
 * descriptor. They compute the HMAC over every byte of the package and pass it to Compare, which
 * throws on any difference. The stream overload reads the package in chunks through ComputeHmac
 * and then restores the caller's position.
 */
#include "core/crypto/agile_integrity.h"

#include "core/crypto/package_cipher.h"
#include "core/platform/array_pool.h"
#include "core/platform/errors.h"

namespace tabrix::core::crypto {

namespace {

// FixedTimeEquals treats different lengths as unequal, so a stored value of the wrong size also
// counts as an integrity failure.
void Compare(std::span<const uint8_t> actual, std::span<const uint8_t> expected) {
  if (!FixedTimeEquals(actual, expected)) {
    throw ExcelEncryptionException(
        ExcelEncryptionException::kIntegrityFailed,
        "The encrypted package failed its integrity check: it is corrupt or has been modified.");
  }
}

}  // namespace

std::vector<uint8_t> AgileIntegrity::ComputeHmac(Stream& stream, HashKind kind, std::span<const uint8_t> key) {
  IncrementalHmac hmac(kind, key);
  PooledArray<uint8_t> buffer(81920);
  // Reading stops at the first zero-length read, so the HMAC covers everything from the current
  // position to the end.
  for (;;) {
    size_t n = stream.Read(buffer.span());
    if (n == 0) break;
    hmac.Append(buffer.span().first(n));
  }
  std::vector<uint8_t> value(static_cast<size_t>(hmac.Size()));
  hmac.Finalize(value.data());
  return value;
}

void AgileIntegrity::VerifyIntegrity(Stream& encrypted_package, const AgileDescriptor& descriptor,
                                     std::span<const uint8_t> secret_key) {
  agile::IntegrityValues values = agile::DecryptIntegrityValues(descriptor, secret_key);
  const int64_t position = encrypted_package.Position();
  encrypted_package.SetPosition(0);
  std::vector<uint8_t> actual = ComputeHmac(encrypted_package, descriptor.KeyData.Hash, values.HmacKey.span());
  encrypted_package.SetPosition(position);
  Compare(actual, values.HmacValue);
}

void AgileIntegrity::VerifyIntegrity(std::span<const uint8_t> encrypted_package, const AgileDescriptor& descriptor,
                                     std::span<const uint8_t> secret_key) {
  agile::IntegrityValues values = agile::DecryptIntegrityValues(descriptor, secret_key);
  IncrementalHmac hmac(descriptor.KeyData.Hash, values.HmacKey.span());
  hmac.Append(encrypted_package);
  std::vector<uint8_t> actual(static_cast<size_t>(hmac.Size()));
  hmac.Finalize(actual.data());
  Compare(actual, values.HmacValue);
}

}  // namespace tabrix::core::crypto
