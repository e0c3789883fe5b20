// The ciphers of protected packages: one per opened package, deriving the key
// from the password, checking it, and decrypting the 4096-byte segments of
// "EncryptedPackage" in any order. The Agile key-wrapping steps are shared
// with the encryptor, which runs them the other way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto/crypto_primitives.h"
#include "core/crypto/encryption_descriptor.h"

namespace tabrix::core::crypto {

inline constexpr int32_t kSegmentSize = 4096;

// Block keys of the Agile scheme.
inline constexpr uint8_t kVerifierHashInputBlockKey[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
inline constexpr uint8_t kVerifierHashValueBlockKey[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
inline constexpr uint8_t kKeyValueBlockKey[8] = {0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6};
inline constexpr uint8_t kHmacKeyBlockKey[8] = {0x5F, 0xB2, 0xAD, 0x01, 0x0C, 0xB9, 0xE1, 0xF6};
inline constexpr uint8_t kHmacValueBlockKey[8] = {0xA0, 0x67, 0x7F, 0x02, 0xB2, 0x2C, 0x84, 0x33};

class PackageCipher {
 public:
  virtual ~PackageCipher() = default;
  PackageCipher(const PackageCipher&) = delete;
  PackageCipher& operator=(const PackageCipher&) = delete;

  // Verifies the password (kind 1 when it does not match).
  static std::unique_ptr<PackageCipher> Create(const EncryptionDescriptor& descriptor, std::u16string_view password);

  // ciphertext and plaintext have the same length, a positive multiple of 16
  // (they may be the same buffer).
  virtual void DecryptSegment(int64_t index, std::span<const uint8_t> ciphertext, uint8_t* plaintext) = 0;
  // The Agile secret key; empty for Standard packages, which carry no integrity data.
  virtual std::span<const uint8_t> SecretKey() const { return {}; }

 protected:
  PackageCipher() = default;
};

class AgilePackageCipher final : public PackageCipher {
 public:
  AgilePackageCipher(const AgileDescriptor& descriptor, std::u16string_view password);
  void DecryptSegment(int64_t index, std::span<const uint8_t> ciphertext, uint8_t* plaintext) override;
  std::span<const uint8_t> SecretKey() const override { return secret_key_.span(); }

 private:
  const CryptoParameters key_data_;
  SecretBytes secret_key_;
  std::unique_ptr<AesTransform> segment_cipher_;
  IncrementalHash iv_hash_;
  uint8_t iv_[kAesBlockSize] = {};
};

class StandardPackageCipher final : public PackageCipher {
 public:
  StandardPackageCipher(const StandardDescriptor& descriptor, std::u16string_view password);
  void DecryptSegment(int64_t index, std::span<const uint8_t> ciphertext, uint8_t* plaintext) override;

  static SecretBytes DeriveStandardKey(std::u16string_view password, std::span<const uint8_t> salt, int32_t key_bits);
  static SecretBytes CryptDeriveKey(std::span<const uint8_t> hash, int32_t key_length);
  static bool VerifyStandardPassword(std::span<const uint8_t> key, std::span<const uint8_t> encrypted_verifier,
                                     std::span<const uint8_t> encrypted_verifier_hash);

 private:
  SecretBytes key_;
  std::unique_ptr<AesTransform> decryptor_;
};

// The Agile derivation steps, shared by decryption and the encryptor.
namespace agile {

// First n bytes, or the bytes padded with 0x36 up to n.
std::vector<uint8_t> FitToLength(std::span<const uint8_t> bytes, size_t n);
SecretBytes DerivePasswordHash(const CryptoParameters& p, std::u16string_view password);
// Hash(h + block key) fitted to the key length of p.
SecretBytes DeriveBlockKey(const CryptoParameters& p, std::span<const uint8_t> h, const uint8_t (&block_key)[8]);
std::vector<uint8_t> AesCbcDecrypt(std::span<const uint8_t> ciphertext, std::span<const uint8_t> key,
                                   std::span<const uint8_t> iv);
std::vector<uint8_t> AesCbcEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                                   std::span<const uint8_t> iv);
// IV(i) = Hash(key data salt + LE32(i)) fitted to 16 bytes, into iv.
void SegmentIv(const CryptoParameters& key_data, uint32_t index, IncrementalHash& hash, uint8_t (&iv)[16]);

struct IntegrityValues {
  SecretBytes HmacKey;
  std::vector<uint8_t> HmacValue;
};
IntegrityValues DecryptIntegrityValues(const AgileDescriptor& descriptor, std::span<const uint8_t> secret_key);

struct WrappedPasswordKey {
  std::vector<uint8_t> EncryptedVerifierHashInput;
  std::vector<uint8_t> EncryptedVerifierHashValue;
  std::vector<uint8_t> EncryptedKeyValue;
};
WrappedPasswordKey WrapPasswordKey(const CryptoParameters& p, std::u16string_view password,
                                   std::span<const uint8_t> secret_key, std::span<const uint8_t> verifier_input);

struct WrappedIntegrity {
  std::vector<uint8_t> EncryptedHmacKey;
  std::vector<uint8_t> EncryptedHmacValue;
};
WrappedIntegrity WrapIntegrityValues(const CryptoParameters& key_data, std::span<const uint8_t> secret_key,
                                     std::span<const uint8_t> hmac_key, std::span<const uint8_t> hmac_value);

}  // namespace agile

}  // namespace tabrix::core::crypto
