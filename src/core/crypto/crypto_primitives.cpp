/*
 * Wraps OpenSSL's libcrypto for the package-encryption code. A failing OpenSSL call becomes an
 * InvalidOperationException that carries the library's queued error text, and an unknown hash kind
 * becomes an unsupported-encryption error. The hash, HMAC and AES classes each own one OpenSSL
 * context. The constructor creates it and the destructor frees it, and the constructor frees it
 * itself when a later setup step fails. The base64 routines hold no library state, and SecretBytes
 * zeroes its bytes before letting them go.
 */
#include "core/crypto/crypto_primitives.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::crypto {

namespace {

// Takes the oldest queued error code and then clears the queue, so a leftover error is never
// attached to a later, unrelated failure. When no code is queued, the message only names the step.
[[noreturn]] void ThrowCryptoFailure(const char* what) {
  std::string message = "The cryptographic library failed to ";
  message += what;
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += " (";
    message += text;
    message += ")";
  }
  message += ".";
  throw InvalidOperationException(std::move(message));
}

// OpenSSL reports success as 1, so 0 and negative results both count as failure.
void Check(int ok, const char* what) {
  if (ok != 1) ThrowCryptoFailure(what);
}

[[noreturn]] void ThrowUnsupportedHash(HashKind kind) {
  throw ExcelEncryptionException(ExcelEncryptionException::kUnsupported,
                                 "Unsupported hash algorithm '" + HashKindName(kind) +
                                     "' in the encryption descriptor.");
}

// The switch has no default, so a value outside the four kinds falls out of it and is rejected as
// unsupported.
const EVP_MD* MdOf(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1: return EVP_sha1();
    case HashKind::Sha256: return EVP_sha256();
    case HashKind::Sha384: return EVP_sha384();
    case HashKind::Sha512: return EVP_sha512();
  }
  ThrowUnsupportedHash(kind);
}

const char* DigestNameOf(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1: return "SHA1";
    case HashKind::Sha256: return "SHA256";
    case HashKind::Sha384: return "SHA384";
    case HashKind::Sha512: return "SHA512";
  }
  ThrowUnsupportedHash(kind);
}

// The key length alone picks the AES variant: for example, a 32-byte key in CBC mode gives
// AES-256-CBC.
const EVP_CIPHER* AesOf(AesTransform::Mode mode, size_t key_bytes) {
  const bool cbc = mode == AesTransform::Mode::Cbc;
  switch (key_bytes) {
    case 16: return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24: return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32: return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      throw ArgumentException("AES keys are 16, 24 or 32 bytes; got " + text::Decimal(uint64_t{key_bytes}) + ".",
                              "key");
  }
}

}  // namespace

int32_t HashSizeOf(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1: return 20;
    case HashKind::Sha256: return 32;
    case HashKind::Sha384: return 48;
    case HashKind::Sha512: return 64;
  }
  ThrowUnsupportedHash(kind);
}

std::string HashKindName(HashKind kind) {
  switch (kind) {
    case HashKind::Sha1: return "Sha1";
    case HashKind::Sha256: return "Sha256";
    case HashKind::Sha384: return "Sha384";
    case HashKind::Sha512: return "Sha512";
  }
  return text::Decimal(static_cast<int32_t>(kind));
}

const char* HashAlgorithmName(HashKind kind) { return DigestNameOf(kind); }

// Members start in declaration order, so MdOf rejects an unknown kind before the context is
// allocated. HashSizeOf accepts the same four kinds, so it cannot throw once ctx_ is live.
IncrementalHash::IncrementalHash(HashKind kind) : md_(MdOf(kind)), ctx_(EVP_MD_CTX_new()), size_(HashSizeOf(kind)) {
  if (ctx_ == nullptr) ThrowCryptoFailure("create a hash context");
  // A destructor does not run when its constructor throws, so the context is freed here by hand.
  if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ThrowCryptoFailure("start a hash");
  }
}

IncrementalHash::~IncrementalHash() { EVP_MD_CTX_free(ctx_); }

void IncrementalHash::Append(std::span<const uint8_t> data) {
  Check(EVP_DigestUpdate(ctx_, data.data(), data.size()), "hash");
}

void IncrementalHash::Finalize(uint8_t* out) {
  unsigned int n = 0;
  Check(EVP_DigestFinal_ex(ctx_, out, &n), "finish a hash");
  // Parameters stay from the first initialisation, so the restart is cheap.
  Check(EVP_DigestInit_ex2(ctx_, nullptr, nullptr), "restart a hash");
}

void HashConcat(HashKind kind, std::span<const uint8_t> a, std::span<const uint8_t> b, uint8_t* out) {
  IncrementalHash hash(kind);
  hash.Append(a);
  hash.Append(b);
  hash.Finalize(out);
}

IncrementalHmac::IncrementalHmac(HashKind kind, std::span<const uint8_t> key) : ctx_(nullptr), size_(HashSizeOf(kind)) {
  // The context keeps its own reference to the fetched algorithm, so the fetch handle can be
  // released at once.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) ThrowCryptoFailure("find HMAC");
  ctx_ = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  if (ctx_ == nullptr) ThrowCryptoFailure("create an HMAC context");
  OSSL_PARAM params[2];
  params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(DigestNameOf(kind)), 0);
  params[1] = OSSL_PARAM_construct_end();
  // An empty key still needs a valid pointer.
  static const uint8_t kNoKey = 0;
  if (EVP_MAC_init(ctx_, key.empty() ? &kNoKey : key.data(), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx_);
    ThrowCryptoFailure("start an HMAC");
  }
}

IncrementalHmac::~IncrementalHmac() { EVP_MAC_CTX_free(ctx_); }

void IncrementalHmac::Append(std::span<const uint8_t> data) {
  Check(EVP_MAC_update(ctx_, data.data(), data.size()), "compute an HMAC");
}

void IncrementalHmac::Finalize(uint8_t* out) {
  size_t n = 0;
  // size_ is passed as the output capacity, so out must hold HashSizeOf(kind) bytes.
  Check(EVP_MAC_final(ctx_, out, &n, static_cast<size_t>(size_)), "finish an HMAC");
}

AesTransform::AesTransform(Mode mode, std::span<const uint8_t> key, bool encrypt)
    : ctx_(EVP_CIPHER_CTX_new()), mode_(mode) {
  if (ctx_ == nullptr) ThrowCryptoFailure("create a cipher context");
  try {
    // The key is set once, with no IV, because Run supplies the IV on each call. Padding is turned
    // off so that each update returns exactly as many bytes as it consumes, which Run then checks.
    Check(EVP_CipherInit_ex(ctx_, AesOf(mode, key.size()), nullptr, key.data(), nullptr, encrypt ? 1 : 0),
          "key AES");
    Check(EVP_CIPHER_CTX_set_padding(ctx_, 0), "configure AES");
  } catch (...) {
    EVP_CIPHER_CTX_free(ctx_);
    throw;
  }
}

AesTransform::~AesTransform() { EVP_CIPHER_CTX_free(ctx_); }

void AesTransform::Run(std::span<const uint8_t> iv, std::span<const uint8_t> in, uint8_t* out) {
  // The cap matches EVP_CipherUpdate's int length. Empty input is accepted, and in CBC mode the IV
  // is still loaded before returning.
  if (in.size() % kAesBlockSize != 0 || in.size() > static_cast<size_t>(INT32_MAX)) {
    throw ArgumentException("AES input must be a multiple of 16 bytes.", "input");
  }
  if (mode_ == Mode::Cbc) {
    if (iv.size() != kAesBlockSize) throw ArgumentException("The AES-CBC IV must be 16 bytes.", "iv");
    // Passing a null cipher and key with -1 keeps the existing key schedule and direction and
    // loads only the new IV.
    Check(EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv.data(), -1), "set an AES IV");
  }
  if (in.empty()) return;
  int produced = 0;
  Check(EVP_CipherUpdate(ctx_, out, &produced, in.data(), static_cast<int>(in.size())), "run AES");
  if (static_cast<size_t>(produced) != in.size()) {
    throw InvalidOperationException("The CBC transform consumed " + text::Decimal(uint64_t{in.size()}) +
                                    " bytes but produced " + text::Decimal(int64_t{produced}) +
                                    "; a segment cipher must transform a whole segment.");
  }
}

// Returning early on empty spans means CRYPTO_memcmp never receives the possibly null pointers of
// empty spans.
bool FixedTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  Check(RAND_bytes(out.data(), static_cast<int>(out.size())), "draw random bytes");
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps one character to its 6-bit value. '=' and anything outside the alphabet give -1, which
// TryBase64Decode treats as invalid.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBase64Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Each 3 input bytes become 4 characters, and a 1- or 2-byte tail becomes 4 characters ending in
// two or one '='. For example, 5 bytes give one full group plus a 2-byte tail: 8 characters,
// exactly the (5 + 2) / 3 * 4 reserved.
std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest != 0) {
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// White space is dropped first, so length and padding are judged on the compacted text, and a
// length not divisible by 4 fails. out is cleared on entry, so after a failure it may hold a
// partial decode.
bool TryBase64Decode(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!IsBase64Space(c)) compact += c;
  }
  if (compact.size() % 4 != 0) return false;
  out.reserve(compact.size() / 4 * 3);
  for (size_t i = 0; i < compact.size(); i += 4) {
    const bool last = i + 4 == compact.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = compact[i + j];
      // '=' is accepted only in the third or fourth place of the last quad, and any non-'=' after
      // it fails. So "AB=C" is rejected, "AB==" gives one byte and "ABC=" gives two.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad != 0) return false;
      v[j] = Base64Value(c);
      if (v[j] < 0) return false;
    }
    uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(bits));
  }
  return true;
}

// Zeroes this object's own bytes before taking over the other's, so the replaced key material does
// not linger.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::Clear() noexcept {
  SecureZero(bytes_.data(), bytes_.size());
  bytes_.clear();
}

// A size at or beyond the current one changes nothing; otherwise only the discarded tail is zeroed
// before the vector shrinks.
void SecretBytes::Truncate(size_t n) noexcept {
  if (n >= bytes_.size()) return;
  SecureZero(bytes_.data() + n, bytes_.size() - n);
  bytes_.resize(n);
}

}  // namespace tabrix::core::crypto
