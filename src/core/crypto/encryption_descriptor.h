// What the "EncryptionInfo" stream of a protected package says: an Agile
// descriptor (version 4.4, XML) or a Standard one (2.2, 3.2, 4.2, binary).
// Strict about everything the ciphers rely on, silent about the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/crypto_primitives.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::crypto {

struct CryptoParameters {
  int32_t SaltSize = 0;
  int32_t BlockSize = 16;
  int32_t KeyBits = 0;
  int32_t HashSize = 0;
  HashKind Hash = HashKind::Sha1;
  std::vector<uint8_t> SaltValue;
  int32_t SpinCount = 0;
  std::vector<uint8_t> EncryptedVerifierHashInput;
  std::vector<uint8_t> EncryptedVerifierHashValue;
  std::vector<uint8_t> EncryptedKeyValue;
};

class EncryptionDescriptor {
 public:
  virtual ~EncryptionDescriptor() = default;

  // info is the whole "EncryptionInfo" stream; only MaxPasswordSpinCount of
  // the options is used.
  static std::unique_ptr<EncryptionDescriptor> Parse(std::span<const uint8_t> info,
                                                     const reader::TabrixOptions& options);
};

class AgileDescriptor final : public EncryptionDescriptor {
 public:
  CryptoParameters KeyData;
  CryptoParameters PasswordEncryptor;
  std::vector<uint8_t> EncryptedHmacKey;
  std::vector<uint8_t> EncryptedHmacValue;

  bool HasDataIntegrity() const { return !EncryptedHmacKey.empty() && !EncryptedHmacValue.empty(); }
};

class StandardDescriptor final : public EncryptionDescriptor {
 public:
  int32_t AlgId = 0;
  int32_t KeyBits = 0;
  std::vector<uint8_t> Salt;
  std::vector<uint8_t> EncryptedVerifier;
  std::vector<uint8_t> EncryptedVerifierHash;
};

// The two halves of Parse, exposed for tests and the fuzz target.
std::unique_ptr<AgileDescriptor> ParseAgile(std::string_view xml, const reader::TabrixOptions& options);
std::unique_ptr<StandardDescriptor> ParseStandard(std::span<const uint8_t> info, int32_t major, int32_t minor);

inline constexpr std::string_view kEncryptionNamespace = "http://schemas.microsoft.com/office/2006/encryption";
inline constexpr std::string_view kPasswordKeyEncryptorNamespace =
    "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
inline constexpr std::string_view kCertificateKeyEncryptorNamespace =
    "http://schemas.microsoft.com/office/2006/keyEncryptor/certificate";

}  // namespace tabrix::core::crypto
