// The cryptographic building blocks of package encryption, over OpenSSL's
// libcrypto: incremental hashes and HMACs that are reset and reused, AES
// transforms keyed once, constant-time comparison, secure random bytes and
// strict base64. Objects here are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace tabrix::core::crypto {

enum class HashKind : int32_t { Sha1 = 0, Sha256 = 1, Sha384 = 2, Sha512 = 3 };

inline constexpr int32_t kMaxHashSize = 64;
inline constexpr int32_t kAesBlockSize = 16;

// Output length in bytes; an unknown kind is unsupported encryption.
int32_t HashSizeOf(HashKind kind);
// "Sha1" .. "Sha512", the kind's own name (a number when unknown).
std::string HashKindName(HashKind kind);
// The name written into an Agile descriptor: "SHA1" .. "SHA512".
const char* HashAlgorithmName(HashKind kind);

// Hash whose context is reused: Finalize resets it for the next message.
class IncrementalHash {
 public:
  explicit IncrementalHash(HashKind kind);
  ~IncrementalHash();
  IncrementalHash(const IncrementalHash&) = delete;
  IncrementalHash& operator=(const IncrementalHash&) = delete;

  int32_t Size() const noexcept { return size_; }
  void Append(std::span<const uint8_t> data);
  // Writes Size() bytes into out (which must hold them) and resets.
  void Finalize(uint8_t* out);

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* ctx_;
  int32_t size_;
};

// One-shot Hash(a + b) into out (HashSizeOf(kind) bytes).
void HashConcat(HashKind kind, std::span<const uint8_t> a, std::span<const uint8_t> b, uint8_t* out);

class IncrementalHmac {
 public:
  IncrementalHmac(HashKind kind, std::span<const uint8_t> key);
  ~IncrementalHmac();
  IncrementalHmac(const IncrementalHmac&) = delete;
  IncrementalHmac& operator=(const IncrementalHmac&) = delete;

  int32_t Size() const noexcept { return size_; }
  void Append(std::span<const uint8_t> data);
  // Writes Size() bytes into out.
  void Finalize(uint8_t* out);

 private:
  EVP_MAC_CTX* ctx_;
  int32_t size_;
};

// AES without padding in CBC or ECB mode, keyed once; CBC takes a fresh IV
// per call without expanding the key again.
class AesTransform {
 public:
  enum class Mode { Cbc, Ecb };
  AesTransform(Mode mode, std::span<const uint8_t> key, bool encrypt);
  ~AesTransform();
  AesTransform(const AesTransform&) = delete;
  AesTransform& operator=(const AesTransform&) = delete;

  // in and out have the same length, a multiple of 16; they may be the same
  // buffer. iv is 16 bytes for CBC and ignored for ECB.
  void Run(std::span<const uint8_t> iv, std::span<const uint8_t> in, uint8_t* out);

 private:
  EVP_CIPHER_CTX* ctx_;
  Mode mode_;
};

// Constant-time equality of two equal-length spans; different lengths are unequal.
bool FixedTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b);
void RandomBytes(std::span<uint8_t> out);

// Standard alphabet with padding. Decoding skips ASCII white space and fails
// on anything else that is not base64.
std::string Base64Encode(std::span<const uint8_t> bytes);
bool TryBase64Decode(std::string_view text, std::vector<uint8_t>& out);

// A byte vector wiped when it goes away, for key material.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  explicit SecretBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Clear(); }

  void Clear() noexcept;
  uint8_t* data() noexcept { return bytes_.data(); }
  const uint8_t* data() const noexcept { return bytes_.data(); }
  size_t size() const noexcept { return bytes_.size(); }
  std::span<uint8_t> span() noexcept { return bytes_; }
  std::span<const uint8_t> span() const noexcept { return bytes_; }
  // Keeps the first n bytes, wiping the rest.
  void Truncate(size_t n) noexcept;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tabrix::core::crypto
