// Encrypts an OOXML package with a password (Agile: SHA-512, AES-256, spin
// count 100,000, fresh random salts and keys) into a compound file holding
// "EncryptionInfo" and "EncryptedPackage". The package is never held in
// full: into a seekable destination it is read and encrypted once, the
// integrity HMAC running over the ciphertext as it is written and patched
// into "EncryptionInfo" at the end; into any other destination it is read
// twice, once for the HMAC and once while the encrypted body is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/encryption_descriptor.h"
#include "core/platform/stream.h"
#include "core/reader/excel_password.h"

namespace tabrix::core::crypto {

namespace PackageEncryptor {
inline constexpr int32_t kSpinCount = 100'000;

// package: readable and seekable, holding a complete ZIP package from its
// position to its end, encrypted from there; destination: writable,
// written from its position. Neither is closed.
void Encrypt(Stream& package, Stream& destination, const reader::ExcelPassword& password);

// Encrypts the package file into a new compound file at destination_path.
// A destination that is the package file itself, and a package Encrypt
// would refuse, are refused before anything is created or truncated.
void EncryptPackage(std::string_view package_path, std::string_view destination_path,
                    const reader::ExcelPassword& password);

// Size of the encrypted body of an L-byte package, without its 8-byte header.
int64_t EncryptedPackageSize(int64_t length);
}  // namespace PackageEncryptor

namespace AgileEncryptionInfoWriter {
// The "EncryptionInfo" stream: version 4.4, flags 0x40, then the XML.
std::vector<uint8_t> Write(const CryptoParameters& key_data, const CryptoParameters& password_encryptor,
                           std::span<const uint8_t> encrypted_hmac_key,
                           std::span<const uint8_t> encrypted_hmac_value);
}  // namespace AgileEncryptionInfoWriter

}  // namespace tabrix::core::crypto
