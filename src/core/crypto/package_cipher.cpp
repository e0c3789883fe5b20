/*
 * Derives keys from a password and decrypts package segments for both descriptor kinds. Create
 * picks AgilePackageCipher or StandardPackageCipher by the descriptor's dynamic type. Each
 * constructor checks the password against the descriptor's verifier before building its AES
 * transform, so an object that exists always holds a key that passed that check. The agile
 * namespace holds the shared steps: the spun password hash, per-block keys, IV fitting and the
 * AES-CBC helpers, plus wrap functions that run the same steps in the encrypting direction.
 * Temporary key material lives in SecretBytes or is wiped with SecureZero.
 */
#include "core/crypto/package_cipher.h"

#include <algorithm>
#include <cstring>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"

namespace tabrix::core::crypto {

namespace {

constexpr const char* kWrongPassword = "The supplied password does not match this workbook.";

[[noreturn]] void ThrowWrongPassword() {
  throw ExcelEncryptionException(ExcelEncryptionException::kWrongPassword, kWrongPassword);
}

// The password's UTF-16LE bytes, wiped when dropped.
SecretBytes PasswordBytes(std::u16string_view password) {
  // The check keeps size * 2 from wrapping. Each UTF-16 code unit becomes its low byte and then
  // its high byte, so u"Ab" gives 41 00 62 00.
  if (password.size() > SIZE_MAX / 2) throw OverflowException();
  SecretBytes bytes(password.size() * 2);
  for (size_t i = 0; i < password.size(); ++i) {
    bytes.data()[2 * i] = static_cast<uint8_t>(password[i]);
    bytes.data()[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  return bytes;
}

// H(n) = Hash(LE32(n) + H(n-1)) for n below spin, over two alternating
// stack buffers and one reused hash context.
void Spin(IncrementalHash& hash, uint8_t (&h)[kMaxHashSize], int32_t spin_count) {
  const size_t size = static_cast<size_t>(hash.Size());
  uint8_t work[4 + kMaxHashSize];
  // work holds the 4-byte counter followed by the current hash; Finalize writes each new digest
  // back at work + 4, so the next round hashes it without a copy. A spin count of 0 leaves h as it
  // was given.
  std::memcpy(work + 4, h, size);
  for (int32_t i = 0; i < spin_count; ++i) {
    le::PutU32(work, static_cast<uint32_t>(i));
    hash.Append(std::span<const uint8_t>(work, 4 + size));
    hash.Finalize(work + 4);
  }
  std::memcpy(h, work + 4, size);
  SecureZero(work, sizeof work);
}

}  // namespace

namespace agile {

// Truncates or pads with 0x36 to exactly n bytes: a 64-byte SHA-512 digest fitted to 32 keeps its
// first 32, and a 20-byte SHA-1 digest fitted to 32 gains twelve 0x36 bytes.
std::vector<uint8_t> FitToLength(std::span<const uint8_t> bytes, size_t n) {
  std::vector<uint8_t> out(n, 0x36);
  std::memcpy(out.data(), bytes.data(), std::min(n, bytes.size()));
  return out;
}

// H0 is the hash of the salt followed by the password's UTF-16LE bytes. The password copy is
// cleared before the spin, and the result is the hash-size bytes of the spun value.
SecretBytes DerivePasswordHash(const CryptoParameters& p, std::u16string_view password) {
  IncrementalHash hash(p.Hash);
  SecretBytes password_bytes = PasswordBytes(password);
  uint8_t h[kMaxHashSize];
  hash.Append(p.SaltValue);
  hash.Append(password_bytes.span());
  hash.Finalize(h);
  password_bytes.Clear();
  Spin(hash, h, p.SpinCount);
  SecretBytes result(std::vector<uint8_t>(h, h + hash.Size()));
  SecureZero(h, sizeof h);
  return result;
}

// The block key is Hash(h + block_key) fitted to KeyBits / 8 bytes; only HashSizeOf(p.Hash) bytes
// of the digest buffer are used.
SecretBytes DeriveBlockKey(const CryptoParameters& p, std::span<const uint8_t> h, const uint8_t (&block_key)[8]) {
  uint8_t digest[kMaxHashSize];
  HashConcat(p.Hash, h, block_key, digest);
  SecretBytes key(FitToLength(std::span<const uint8_t>(digest, static_cast<size_t>(HashSizeOf(p.Hash))),
                              static_cast<size_t>(p.KeyBits / 8)));
  SecureZero(digest, sizeof digest);
  return key;
}

// Empty ciphertext decrypts to empty without error, so an absent base64 attribute passes through
// here; a length that is not a multiple of the block size counts as bad descriptor data and throws
// InvalidDataException.
std::vector<uint8_t> AesCbcDecrypt(std::span<const uint8_t> ciphertext, std::span<const uint8_t> key,
                                   std::span<const uint8_t> iv) {
  if (ciphertext.empty()) return {};
  if (ciphertext.size() % kAesBlockSize != 0) {
    throw InvalidDataException(
        "The encryption descriptor contains a ciphertext whose length is not a multiple of the cipher block size.");
  }
  std::vector<uint8_t> out(ciphertext.size());
  AesTransform(AesTransform::Mode::Cbc, key, false).Run(iv, ciphertext, out.data());
  return out;
}

// Unlike decryption, empty or ragged input counts as a caller error and throws ArgumentException.
std::vector<uint8_t> AesCbcEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                                   std::span<const uint8_t> iv) {
  if (plaintext.empty() || plaintext.size() % kAesBlockSize != 0) {
    throw ArgumentException("Plaintext length " + text::Decimal(uint64_t{plaintext.size()}) +
                                " is not a positive multiple of the 16-byte cipher block.",
                            "plaintext");
  }
  std::vector<uint8_t> out(plaintext.size());
  AesTransform(AesTransform::Mode::Cbc, key, true).Run(iv, plaintext, out.data());
  return out;
}

// The IV for a segment is Hash(keyData salt + LE32(index)) cut to 16 bytes, or padded with 0x36
// when the hash is shorter. hash is the caller's context, reused across calls.
void SegmentIv(const CryptoParameters& key_data, uint32_t index, IncrementalHash& hash, uint8_t (&iv)[16]) {
  uint8_t digest[kMaxHashSize];
  uint8_t counter[4];
  le::PutU32(counter, index);
  hash.Append(key_data.SaltValue);
  hash.Append(counter);
  hash.Finalize(digest);
  const size_t size = static_cast<size_t>(hash.Size());
  std::memcpy(iv, digest, std::min<size_t>(16, size));
  if (size < 16) std::memset(iv + size, 0x36, 16 - size);
}

namespace {

// Hash(keyData salt + block_key), fitted to BlockSize, which ReadCryptoParameters fixes at 16.
std::vector<uint8_t> IntegrityIv(const CryptoParameters& k, const uint8_t (&block_key)[8]) {
  uint8_t digest[kMaxHashSize];
  HashConcat(k.Hash, k.SaltValue, block_key, digest);
  return FitToLength(std::span<const uint8_t>(digest, static_cast<size_t>(HashSizeOf(k.Hash))),
                     static_cast<size_t>(k.BlockSize));
}

}  // namespace

// Both values are unwrapped with the package secret key. The HMAC key is truncated to the keyData
// hash size, while the HMAC value is shortened only when longer, so a shorter decryption is
// returned as it is.
IntegrityValues DecryptIntegrityValues(const AgileDescriptor& descriptor, std::span<const uint8_t> secret_key) {
  const CryptoParameters& k = descriptor.KeyData;
  const size_t hash_size = static_cast<size_t>(HashSizeOf(k.Hash));
  IntegrityValues values;
  values.HmacKey = SecretBytes(AesCbcDecrypt(descriptor.EncryptedHmacKey, secret_key, IntegrityIv(k, kHmacKeyBlockKey)));
  values.HmacKey.Truncate(hash_size);
  values.HmacValue = AesCbcDecrypt(descriptor.EncryptedHmacValue, secret_key, IntegrityIv(k, kHmacValueBlockKey));
  if (values.HmacValue.size() > hash_size) values.HmacValue.resize(hash_size);
  return values;
}

// Runs the AgilePackageCipher constructor's steps in the encrypting direction, with the same block
// keys and IV, through AesCbcEncrypt, so each input must be a nonempty multiple of 16 bytes. The
// verifier hash value is Hash(verifier_input), which the constructor recomputes and compares.
WrappedPasswordKey WrapPasswordKey(const CryptoParameters& p, std::u16string_view password,
                                   std::span<const uint8_t> secret_key, std::span<const uint8_t> verifier_input) {
  SecretBytes h = DerivePasswordHash(p, password);
  SecretBytes k1 = DeriveBlockKey(p, h.span(), kVerifierHashInputBlockKey);
  SecretBytes k2 = DeriveBlockKey(p, h.span(), kVerifierHashValueBlockKey);
  SecretBytes k3 = DeriveBlockKey(p, h.span(), kKeyValueBlockKey);
  std::vector<uint8_t> iv = FitToLength(p.SaltValue, static_cast<size_t>(p.BlockSize));
  uint8_t verifier_hash[kMaxHashSize];
  HashConcat(p.Hash, verifier_input, {}, verifier_hash);
  WrappedPasswordKey wrapped;
  wrapped.EncryptedVerifierHashInput = AesCbcEncrypt(verifier_input, k1.span(), iv);
  wrapped.EncryptedVerifierHashValue = AesCbcEncrypt(
      std::span<const uint8_t>(verifier_hash, static_cast<size_t>(HashSizeOf(p.Hash))), k2.span(), iv);
  SecureZero(verifier_hash, sizeof verifier_hash);
  wrapped.EncryptedKeyValue = AesCbcEncrypt(secret_key, k3.span(), iv);
  return wrapped;
}

// Uses the same IVs as DecryptIntegrityValues, with the secret key itself as the key rather than a
// password-derived one.
WrappedIntegrity WrapIntegrityValues(const CryptoParameters& key_data, std::span<const uint8_t> secret_key,
                                     std::span<const uint8_t> hmac_key, std::span<const uint8_t> hmac_value) {
  WrappedIntegrity wrapped;
  wrapped.EncryptedHmacKey = AesCbcEncrypt(hmac_key, secret_key, IntegrityIv(key_data, kHmacKeyBlockKey));
  wrapped.EncryptedHmacValue = AesCbcEncrypt(hmac_value, secret_key, IntegrityIv(key_data, kHmacValueBlockKey));
  return wrapped;
}

}  // namespace agile

std::unique_ptr<PackageCipher> PackageCipher::Create(const EncryptionDescriptor& descriptor,
                                                     std::u16string_view password) {
  // Dispatch is by dynamic type; a descriptor of any other subclass throws kUnsupported.
  if (auto* a = dynamic_cast<const AgileDescriptor*>(&descriptor)) {
    return std::make_unique<AgilePackageCipher>(*a, password);
  }
  if (auto* s = dynamic_cast<const StandardDescriptor*>(&descriptor)) {
    return std::make_unique<StandardPackageCipher>(*s, password);
  }
  throw ExcelEncryptionException(ExcelEncryptionException::kUnsupported,
                                 "This workbook's encryption scheme has no decryption implementation.");
}

// iv_hash_ is built for keyData's hash and reused by every DecryptSegment call. The password
// encryptor's parameters drive the verification and unwrapping below, while keyData's KeyBits sets
// the final key length.
AgilePackageCipher::AgilePackageCipher(const AgileDescriptor& descriptor, std::u16string_view password)
    : key_data_(descriptor.KeyData), iv_hash_(descriptor.KeyData.Hash) {
  const CryptoParameters& p = descriptor.PasswordEncryptor;
  SecretBytes h = agile::DerivePasswordHash(p, password);
  std::vector<uint8_t> iv = agile::FitToLength(p.SaltValue, static_cast<size_t>(p.BlockSize));
  {
    SecretBytes k1 = agile::DeriveBlockKey(p, h.span(), kVerifierHashInputBlockKey);
    SecretBytes k2 = agile::DeriveBlockKey(p, h.span(), kVerifierHashValueBlockKey);
    SecretBytes verifier(agile::AesCbcDecrypt(p.EncryptedVerifierHashInput, k1.span(), iv));
    SecretBytes expected(agile::AesCbcDecrypt(p.EncryptedVerifierHashValue, k2.span(), iv));
    uint8_t computed[kMaxHashSize];
    // The whole decrypted verifier input is hashed, but only the first hash-size bytes of the
    // decrypted expected value are compared, because CBC output comes in whole blocks: a 20-byte
    // SHA-1 value arrives as 32 bytes.
    HashConcat(p.Hash, verifier.span(), {}, computed);
    const size_t hash_size = static_cast<size_t>(HashSizeOf(p.Hash));
    const bool match = expected.size() >= hash_size &&
                       FixedTimeEquals(expected.span().first(hash_size), std::span<const uint8_t>(computed, hash_size));
    SecureZero(computed, sizeof computed);
    if (!match) ThrowWrongPassword();
  }
  SecretBytes k3 = agile::DeriveBlockKey(p, h.span(), kKeyValueBlockKey);
  // The unwrapped key also comes in whole blocks, so it is cut to keyData's KeyBits / 8: 32
  // decrypted bytes with 128 key bits keep the first 16. Fewer bytes than the key size throw.
  secret_key_ = SecretBytes(agile::AesCbcDecrypt(p.EncryptedKeyValue, k3.span(), iv));
  const size_t key_bytes = static_cast<size_t>(key_data_.KeyBits / 8);
  if (secret_key_.size() < key_bytes) {
    throw InvalidDataException(
        "The encryption descriptor's encryptedKeyValue decrypted to fewer bytes than the declared key size.");
  }
  secret_key_.Truncate(key_bytes);
  // One CBC transform serves every segment; only the IV changes from call to call.
  segment_cipher_ = std::make_unique<AesTransform>(AesTransform::Mode::Cbc, secret_key_.span(), false);
}

void AgilePackageCipher::DecryptSegment(int64_t index, std::span<const uint8_t> ciphertext, uint8_t* plaintext) {
  // The IV counter is 32 bits, so indexes outside 0 to UINT32_MAX are rejected. iv_ is member
  // state rewritten on every call.
  if (index < 0 || index > UINT32_MAX) throw ArgumentOutOfRangeException("index", text::Decimal(index));
  agile::SegmentIv(key_data_, static_cast<uint32_t>(index), iv_hash_, iv_);
  segment_cipher_->Run(iv_, ciphertext, plaintext);
}

// The key is derived in the initializer list, and a wrong password throws before the ECB transform
// is built.
StandardPackageCipher::StandardPackageCipher(const StandardDescriptor& descriptor, std::u16string_view password)
    : key_(DeriveStandardKey(password, descriptor.Salt, descriptor.KeyBits)) {
  if (!VerifyStandardPassword(key_.span(), descriptor.EncryptedVerifier, descriptor.EncryptedVerifierHash)) {
    ThrowWrongPassword();
  }
  decryptor_ = std::make_unique<AesTransform>(AesTransform::Mode::Ecb, key_.span(), false);
}

void StandardPackageCipher::DecryptSegment(int64_t, std::span<const uint8_t> ciphertext, uint8_t* plaintext) {
  // ECB needs no IV and decrypts each block on its own, so the segment index is ignored.
  decryptor_->Run({}, ciphertext, plaintext);
}

SecretBytes StandardPackageCipher::DeriveStandardKey(std::u16string_view password, std::span<const uint8_t> salt,
                                                     int32_t key_bits) {
  // Uses SHA-1 with a fixed 50,000 spin rounds, then one more hash over the spun value followed by
  // a zero block counter, and finally CryptDeriveKey for key_bits / 8 bytes.
  IncrementalHash hash(HashKind::Sha1);
  SecretBytes password_bytes = PasswordBytes(password);
  uint8_t h[kMaxHashSize] = {};
  hash.Append(salt);
  hash.Append(password_bytes.span());
  hash.Finalize(h);
  password_bytes.Clear();
  Spin(hash, h, 50'000);
  const uint8_t block0[4] = {0, 0, 0, 0};
  hash.Append(std::span<const uint8_t>(h, 20));
  hash.Append(block0);
  hash.Finalize(h);
  SecretBytes key = CryptDeriveKey(std::span<const uint8_t>(h, 20), key_bits / 8);
  SecureZero(h, sizeof h);
  return key;
}

// Each 64-byte block is 0x36 or 0x5C XORed with the hash, and the two SHA-1 digests give 40 bytes,
// hence the 0 to 40 range. A 256-bit key takes all 20 bytes of the first digest and 12 of the
// second; a 128-bit key takes the first 16.
SecretBytes StandardPackageCipher::CryptDeriveKey(std::span<const uint8_t> hash, int32_t key_length) {
  if (key_length < 0 || key_length > 40) throw ArgumentOutOfRangeException("keyLength", text::Decimal(key_length));
  uint8_t block[64];
  uint8_t derived[40];
  IncrementalHash sha1(HashKind::Sha1);
  std::memset(block, 0x36, sizeof block);
  for (size_t i = 0; i < hash.size() && i < 64; ++i) block[i] ^= hash[i];
  sha1.Append(block);
  sha1.Finalize(derived);
  std::memset(block, 0x5C, sizeof block);
  for (size_t i = 0; i < hash.size() && i < 64; ++i) block[i] ^= hash[i];
  sha1.Append(block);
  sha1.Finalize(derived + 20);
  SecretBytes key(std::vector<uint8_t>(derived, derived + key_length));
  SecureZero(block, sizeof block);
  SecureZero(derived, sizeof derived);
  return key;
}

bool StandardPackageCipher::VerifyStandardPassword(std::span<const uint8_t> key,
                                                   std::span<const uint8_t> encrypted_verifier,
                                                   std::span<const uint8_t> encrypted_verifier_hash) {
  // Sizes outside these bounds return false, so they read as a wrong password instead of throwing.
  if (encrypted_verifier.size() != 16 || encrypted_verifier_hash.size() < 20 || encrypted_verifier_hash.size() > 64) {
    return false;
  }
  AesTransform aes(AesTransform::Mode::Ecb, key, false);
  uint8_t verifier[16];
  uint8_t expected[20];
  uint8_t decrypted[64];
  aes.Run({}, encrypted_verifier, verifier);
  HashConcat(HashKind::Sha1, verifier, {}, expected);
  // Only whole 16-byte blocks are decrypted, at most 64 bytes: a 36-byte hash field decrypts its
  // first 32. Fewer than 20 usable bytes, which happens only when 20 to 31 bytes are given, never
  // match.
  const size_t usable = encrypted_verifier_hash.size() / 16 * 16;
  aes.Run({}, encrypted_verifier_hash.first(usable), decrypted);
  const bool match = usable >= 20 && FixedTimeEquals(std::span<const uint8_t>(expected, 20),
                                                     std::span<const uint8_t>(decrypted, 20));
  SecureZero(verifier, sizeof verifier);
  SecureZero(expected, sizeof expected);
  SecureZero(decrypted, sizeof decrypted);
  return match;
}

}  // namespace tabrix::core::crypto
