/*
 * Parses the "EncryptionInfo" stream into a descriptor object. Parse reads the version pair from
 * the first four bytes and sends 4.4 to ParseAgile, which pulls start elements from
 * DescriptorXmlReader and fills CryptoParameters from keyData, dataIntegrity and the password
 * encryptedKey. Versions 2.2, 3.2 and 4.2 go to ParseStandard, which reads fields at fixed
 * little-endian offsets. Every other version ends in ExcelEncryptionException of kind
 * kUnsupported, and malformed content ends in InvalidDataException. The attribute helpers turn
 * missing values into zero or empty, and the range checks that follow decide whether that is
 * acceptable.
 */
#include "core/crypto/encryption_descriptor.h"

#include <charconv>

#include "core/crypto/descriptor_xml_reader.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/text.h"

namespace tabrix::core::crypto {

namespace {

constexpr const char* kTruncated = "The EncryptionInfo stream is truncated.";

[[noreturn]] void Unsupported(std::string message) {
  throw ExcelEncryptionException(ExcelEncryptionException::kUnsupported, std::move(message));
}

// Formats as major.minor, so 3 and 2 give "3.2".
std::string Version(int32_t major, int32_t minor) { return text::Decimal(major) + "." + text::Decimal(minor); }

std::string Rc4Message(int32_t major, int32_t minor) {
  return "This workbook uses RC4 CryptoAPI encryption (EncryptionInfo " + Version(major, minor) +
         "), which is not supported.";
}

// The 32-bit value in upper-case hexadecimal, at least four digits.
std::string Hex4(uint32_t value) {
  char buffer[8];
  // Eight characters hold any 32-bit value in hex; to_chars writes lower case, so the loop
  // upper-cases a to f, and short results are zero-padded: 0x5 gives "0005".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  std::string digits(buffer, end);
  for (char& c : digits) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

// An absent attribute counts as 0. Only ASCII digits are accepted, so signs, spaces and an empty
// value throw, and from_chars rejects values above INT32_MAX: "100000" gives 100000, while "-1"
// and "3000000000" both throw.
int32_t IntAttribute(const DescriptorXmlReader& reader, const char* name) {
  const std::string* value = reader.Attr(name);
  if (value == nullptr) return 0;
  bool digits_only = !value->empty();
  for (char c : *value) digits_only = digits_only && c >= '0' && c <= '9';
  int32_t result = 0;
  if (digits_only) {
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), result);
    digits_only = ec == std::errc() && end == value->data() + value->size();
  }
  if (!digits_only) {
    throw InvalidDataException(std::string("The encryption descriptor's '") + name +
                               "' attribute is not a valid integer.");
  }
  return result;
}

// An absent attribute yields an empty vector rather than an error; later size checks decide
// whether empty is acceptable.
std::vector<uint8_t> Base64Attribute(const DescriptorXmlReader& reader, const char* name) {
  std::vector<uint8_t> bytes;
  const std::string* value = reader.Attr(name);
  if (value != nullptr && !TryBase64Decode(*value, bytes)) {
    throw InvalidDataException(std::string("The encryption descriptor's '") + name +
                               "' attribute is not valid base64.");
  }
  return bytes;
}

// Both spellings are accepted for the SHA-2 names but only "SHA1" for SHA-1; any other value, or a
// missing attribute, is unsupported.
HashKind ParseHashAlgorithm(const std::string* value) {
  if (value != nullptr) {
    const std::string& v = *value;
    if (v == "SHA1") return HashKind::Sha1;
    if (v == "SHA256" || v == "SHA-256") return HashKind::Sha256;
    if (v == "SHA384" || v == "SHA-384") return HashKind::Sha384;
    if (v == "SHA512" || v == "SHA-512") return HashKind::Sha512;
  }
  Unsupported("Unsupported hash algorithm '" + (value ? *value : std::string()) + "' in the encryption descriptor.");
}

// Every attribute is read before any check, so a malformed integer or base64 value is reported as
// invalid data even when the cipher would also have been rejected.
CryptoParameters ReadCryptoParameters(const DescriptorXmlReader& reader, const reader::TabrixOptions& options) {
  CryptoParameters p;
  p.SaltSize = IntAttribute(reader, "saltSize");
  int32_t block_size = IntAttribute(reader, "blockSize");
  p.KeyBits = IntAttribute(reader, "keyBits");
  p.HashSize = IntAttribute(reader, "hashSize");
  p.Hash = ParseHashAlgorithm(reader.Attr("hashAlgorithm"));
  const std::string* cipher = reader.Attr("cipherAlgorithm");
  const std::string* chaining = reader.Attr("cipherChaining");
  p.SaltValue = Base64Attribute(reader, "saltValue");
  p.SpinCount = IntAttribute(reader, "spinCount");
  p.EncryptedVerifierHashInput = Base64Attribute(reader, "encryptedVerifierHashInput");
  p.EncryptedVerifierHashValue = Base64Attribute(reader, "encryptedVerifierHashValue");
  p.EncryptedKeyValue = Base64Attribute(reader, "encryptedKeyValue");

  std::string cipher_text = cipher ? *cipher : std::string();
  // Any name beginning with "AES" passes, and the key size check below decides the variant; a
  // missing attribute compares as empty and fails.
  if (cipher_text.compare(0, 3, "AES") != 0) {
    Unsupported("Unsupported cipher algorithm '" + cipher_text + "' in the encryption descriptor.");
  }
  if (chaining == nullptr || *chaining != "ChainingModeCBC") {
    Unsupported("Unsupported cipher chaining mode '" + (chaining ? *chaining : std::string()) +
                "' in the encryption descriptor.");
  }
  if (p.KeyBits != 128 && p.KeyBits != 192 && p.KeyBits != 256) {
    Unsupported("Unsupported key size (" + text::Decimal(p.KeyBits) + " bits) in the encryption descriptor.");
  }
  // Only a 16-byte block is accepted, and BlockSize is set to that constant at the end rather than
  // copied from the parsed value.
  if (block_size != 16) {
    Unsupported("Unsupported block size (" + text::Decimal(block_size) +
                ") in the encryption descriptor; AES-CBC requires 16.");
  }
  // The declared size must equal the decoded salt's length, so saltSize="16" with a 12-byte
  // saltValue, or with no saltValue at all, fails.
  if (p.SaltSize < 1 || p.SaltSize > 64 || static_cast<size_t>(p.SaltSize) != p.SaltValue.size()) {
    throw InvalidDataException("The encryption descriptor's salt size does not match its salt value.");
  }
  if (p.HashSize < 1 || p.HashSize > 64) {
    throw InvalidDataException("The encryption descriptor's hash size (" + text::Decimal(p.HashSize) +
                               ") is out of range.");
  }
  // Caps the password-hash iterations before any key derivation runs; digits-only parsing already
  // rules out negative counts.
  if (p.SpinCount > options.MaxPasswordSpinCount) {
    throw ExcelLimitExceededException("MaxPasswordSpinCount", options.MaxPasswordSpinCount, p.SpinCount);
  }
  p.BlockSize = 16;
  return p;
}

// Elements with no namespace also match, so unqualified keyData or encryptedKey elements are read
// as if they were qualified.
bool InNamespace(const DescriptorXmlReader& reader, std::string_view uri) {
  return reader.NamespaceUri().empty() || reader.NamespaceUri() == uri;
}

}  // namespace

std::unique_ptr<EncryptionDescriptor> EncryptionDescriptor::Parse(std::span<const uint8_t> info,
                                                                  const reader::TabrixOptions& options) {
  // Eight bytes cover the two 16-bit version numbers and the four bytes after them; the Agile XML
  // starts right after these.
  if (info.size() < 8) throw InvalidDataException(kTruncated);
  const int32_t major = le::U16(info.data());
  const int32_t minor = le::U16(info.data() + 2);
  if (major == 4 && minor == 4) {
    std::string_view xml(reinterpret_cast<const char*>(info.data() + 8), info.size() - 8);
    return ParseAgile(xml, options);
  }
  // The checks run in this order, so 4.4 goes to Agile before any minor-based rule applies, and
  // every remaining pair ends in Unsupported, which never returns.
  if (minor == 2 && (major == 2 || major == 3 || major == 4)) return ParseStandard(info, major, minor);
  if (minor == 1 && (major == 3 || major == 4)) Unsupported(Rc4Message(major, minor));
  if (minor == 3 && (major == 3 || major == 4)) {
    Unsupported("This workbook uses extensible encryption (EncryptionInfo " + Version(major, minor) +
                "), which is not supported.");
  }
  Unsupported("Unrecognized EncryptionInfo version " + Version(major, minor) + ".");
}

std::unique_ptr<AgileDescriptor> ParseAgile(std::string_view xml, const reader::TabrixOptions& options) {
  auto descriptor = std::make_unique<AgileDescriptor>();
  bool have_key_data = false;
  bool have_password = false;
  try {
    DescriptorXmlReader reader(xml);
    // Elements are matched by local name and namespace wherever they sit in the tree. A later
    // keyData or dataIntegrity replaces an earlier one, while only the first password encryptedKey
    // is kept; encryptedKey elements in the certificate namespace are passed over.
    while (reader.NextStartElement()) {
      std::string_view name = reader.LocalName();
      if (name == "keyData" && InNamespace(reader, kEncryptionNamespace)) {
        descriptor->KeyData = ReadCryptoParameters(reader, options);
        have_key_data = true;
      } else if (name == "dataIntegrity" && InNamespace(reader, kEncryptionNamespace)) {
        descriptor->EncryptedHmacKey = Base64Attribute(reader, "encryptedHmacKey");
        descriptor->EncryptedHmacValue = Base64Attribute(reader, "encryptedHmacValue");
      } else if (name == "encryptedKey" && !have_password && InNamespace(reader, kPasswordKeyEncryptorNamespace)) {
        descriptor->PasswordEncryptor = ReadCryptoParameters(reader, options);
        have_password = true;
      }
    }
  } catch (const DescriptorXmlReader::XmlSyntaxError&) {
    throw InvalidDataException("The EncryptionInfo descriptor is not well-formed XML.");
  }
  if (!have_key_data) throw InvalidDataException("The EncryptionInfo descriptor is missing its <keyData> element.");
  // A descriptor with no password encryptor is reported as unsupported rather than invalid,
  // because a password cannot unwrap its key.
  if (!have_password) Unsupported("The EncryptionInfo descriptor has no password key encryptor.");
  return descriptor;
}

std::unique_ptr<StandardDescriptor> ParseStandard(std::span<const uint8_t> info, int32_t major, int32_t minor) {
  // Twelve bytes are needed to reach the header-size field at offset 8; the header itself starts
  // at offset 12.
  if (info.size() < 12) throw InvalidDataException(kTruncated);
  const int64_t header_size = le::U32(info.data() + 8);
  // The lower bound of 32 keeps the fields read at offsets 20 to 31 inside the header; the upper
  // bound keeps the header within what the stream holds after its first twelve bytes.
  if (header_size < 32 || header_size > static_cast<int64_t>(info.size()) - 12) {
    throw InvalidDataException("The EncryptionInfo descriptor's header size does not fit its stream.");
  }
  const uint32_t alg_id = le::U32(info.data() + 20);
  const uint32_t alg_id_hash = le::U32(info.data() + 24);
  const uint32_t key_size = le::U32(info.data() + 28);
  int32_t key_bits;
  // algId picks the AES key length and the RC4 value gets its own message; Unsupported never
  // returns, so no case falls through.
  switch (alg_id) {
    case 0x660E: key_bits = 128; break;
    case 0x660F: key_bits = 192; break;
    case 0x6610: key_bits = 256; break;
    case 0x6801: Unsupported(Rc4Message(major, minor));
    default: Unsupported("Unsupported cipher algorithm (algId 0x" + Hex4(alg_id) + ") in the encryption descriptor.");
  }
  // A zero keySize is accepted, and the algorithm's own length is then used.
  if (key_size != 0 && key_size != static_cast<uint32_t>(key_bits)) {
    Unsupported("The encryption descriptor's key size (" + text::Decimal(key_size) +
                " bits) disagrees with its cipher algorithm.");
  }
  // Zero and 0x8004 are the only accepted values; key derivation uses SHA-1 in either case.
  if (alg_id_hash != 0 && alg_id_hash != 0x8004) {
    Unsupported("Unsupported hash algorithm (algIdHash 0x" + Hex4(alg_id_hash) + ") in the encryption descriptor.");
  }
  // The verifier follows the header: with header_size 32 it starts at 44, and the 72-byte minimum
  // means the stream must hold at least 116 bytes. The earlier bound keeps verifier no larger than
  // info.size(), so the subtraction cannot wrap.
  const size_t verifier = static_cast<size_t>(12 + header_size);
  if (info.size() - verifier < 72) {
    throw InvalidDataException("The EncryptionInfo descriptor's verifier is truncated.");
  }
  const uint8_t* v = info.data() + verifier;
  // Layout from v: salt size at 0, salt at 4 to 19, encrypted verifier at 20 to 35, and encrypted
  // verifier hash at 40 to 71; the four bytes at 36 are not read.
  const uint32_t salt_size = le::U32(v);
  if (salt_size != 16) {
    throw InvalidDataException("The encryption descriptor declares a " + text::Decimal(salt_size) +
                               "-byte salt; AES requires 16.");
  }
  auto descriptor = std::make_unique<StandardDescriptor>();
  descriptor->AlgId = static_cast<int32_t>(alg_id);
  descriptor->KeyBits = key_bits;
  descriptor->Salt.assign(v + 4, v + 20);
  descriptor->EncryptedVerifier.assign(v + 20, v + 36);
  descriptor->EncryptedVerifierHash.assign(v + 40, v + 72);
  return descriptor;
}

}  // namespace tabrix::core::crypto
