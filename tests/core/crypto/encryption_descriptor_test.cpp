/*
 * Tests EncryptionDescriptor::Parse on EncryptionInfo streams built by hand. Info puts a version
 * header in front of any body, Params and AgileXml put the XML form together attribute by
 * attribute, and StandardInfo lays out the binary form at fixed offsets. One table drives every
 * refused stream and checks both the exception type and its full message. Two more tests read
 * accepted agile and standard descriptors and check the fields they produce.
 */
#include "core/crypto/encryption_descriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "support/value_text.h"

namespace tabrix::core::crypto {
namespace {

using reader::TabrixOptions;

// Builds an 8-byte version header, with major at offset 0 and minor at offset 2 and bytes 4 to 7
// left zero, then appends the raw body bytes. Nothing checks the body, so it can hold any text or
// none, as the truncation and version cases need.
std::vector<uint8_t> Info(uint16_t major, uint16_t minor, const std::string& body) {
  std::vector<uint8_t> out(8, 0);
  le::PutU16(out.data(), major);
  le::PutU16(out.data() + 2, minor);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

const std::string kSalt16 = "AAECAwQFBgcICQoLDA0ODw==";  // 16 bytes

// Returns the attributes as text, each with a leading space, ready to sit inside an element tag.
// Overrides are "name=value" pairs joined by ';'. A name that matches a default replaces its
// value, any other name is appended after the eight defaults, and the value "-" drops the
// attribute. For example, Params("spinCount=7") yields the eight defaults with spinCount="7" last.
std::string Params(const std::string& overrides = "") {
  // Later attributes of the same name are not allowed, so overrides replace.
  std::vector<std::pair<std::string, std::string>> attrs = {
      {"saltSize", "16"},         {"blockSize", "16"},
      {"keyBits", "256"},         {"hashSize", "64"},
      {"cipherAlgorithm", "AES"}, {"cipherChaining", "ChainingModeCBC"},
      {"hashAlgorithm", "SHA512"}, {"saltValue", kSalt16}};
  std::string out;
  size_t pos = 0;
  while (pos < overrides.size()) {
    size_t eq = overrides.find('=', pos);
    // The search for ';' starts at the first '=', so a value may itself contain '=', as base64
    // padding such as "==" does. A pair with no ';' after it runs to the end of the string.
    size_t end = overrides.find(';', eq);
    if (end == std::string::npos) end = overrides.size();
    std::string name = overrides.substr(pos, eq - pos);
    std::string value = overrides.substr(eq + 1, end - eq - 1);
    bool replaced = false;
    for (auto& a : attrs) {
      if (a.first == name) {
        a.second = value;
        replaced = true;
      }
    }
    if (!replaced) attrs.emplace_back(name, value);
    pos = end + 1;
  }
  for (const auto& [name, value] : attrs) {
    if (value == "-") continue;  // removed
    out += " " + name + "=\"" + value + "\"";
  }
  return out;
}

// Wraps the two attribute strings in a whole agile descriptor: an XML declaration, three namespace
// bindings, <keyData>, any extra markup, a <dataIntegrity> element with placeholder values and one
// password key encryptor. With the defaults, the spin count is exactly 100000, the highest the
// default options accept.
std::string AgileXml(const std::string& key_data = Params(), const std::string& password = Params("spinCount=100000"),
                     const std::string& extra = "") {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         "\r\n"
         R"(<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" )"
         R"(xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password" )"
         R"(xmlns:c="http://schemas.microsoft.com/office/2006/keyEncryptor/certificate">)"
         "<keyData" + key_data + "/>" + extra +
         R"(<dataIntegrity encryptedHmacKey="AAAA" encryptedHmacValue="AAAA"/>)"
         R"(<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">)"
         "<p:encryptedKey" + password + "/></keyEncryptor></keyEncryptors></encryption>";
}

// Lays out a version 4.2 stream. The 32-bit header size sits at offset 8, the header starts at
// offset 12 with the algorithm id, hash id and key size at 20, 24 and 28, and the verifier follows
// the header. Every verifier byte after the salt size holds its own offset, so a parsed field's
// first byte shows where it was read. The tests expect the salt at 4, the verifier at 20 and 32
// hash bytes at 40, so 72 bytes fill it and 71 is one short.
std::vector<uint8_t> StandardInfo(uint32_t alg_id, uint32_t alg_id_hash, uint32_t key_size,
                                  uint32_t salt_size = 16, size_t verifier_bytes = 72) {
  const uint32_t header_size = 32;
  std::vector<uint8_t> out(12 + header_size + verifier_bytes, 0);
  le::PutU16(out.data(), 4);
  le::PutU16(out.data() + 2, 2);
  le::PutU32(out.data() + 8, header_size);
  le::PutU32(out.data() + 20, alg_id);
  le::PutU32(out.data() + 24, alg_id_hash);
  le::PutU32(out.data() + 28, key_size);
  // The salt size takes the first four verifier bytes. The loop below starts at 4, so it never
  // overwrites them.
  if (verifier_bytes >= 4) le::PutU32(out.data() + 12 + header_size, salt_size);
  for (size_t i = 4; i < verifier_bytes; ++i) out[12 + header_size + i] = static_cast<uint8_t>(i);
  return out;
}

// The exception each refused case must raise: InvalidDataException, ExcelEncryptionException of
// kind kUnsupported, or ExcelLimitExceededException.
enum class Family { InvalidData, Unsupported, Limit };

struct BadCase {
  const char* label;
  // Each case builds its stream only when the loop calls it, so a failure while building is
  // reported under that case's SCOPED_TRACE label.
  std::function<std::vector<uint8_t>()> make;
  Family family;
  std::string message;
};

// Every case must throw, so reaching the line after Parse is a failure. Each catch also compares
// the expected family, so a case that raises a different one of the three exception types fails.
// Every message is compared in full.
TEST(EncryptionDescriptorTest, RefusesMalformedAndUnsupportedRecordsWithTheirOwnSentences) {
  const std::vector<BadCase> cases = {
      {"7 bytes", [] { return std::vector<uint8_t>(7, 4); }, Family::InvalidData,
       "The EncryptionInfo stream is truncated."},
      {"3.2 with 10 bytes", [] { return std::vector<uint8_t>{3, 0, 2, 0, 0, 0, 0, 0, 0, 0}; }, Family::InvalidData,
       "The EncryptionInfo stream is truncated."},
      {"2.1", [] { return Info(2, 1, ""); }, Family::Unsupported, "Unrecognized EncryptionInfo version 2.1."},
      {"2.3", [] { return Info(2, 3, ""); }, Family::Unsupported, "Unrecognized EncryptionInfo version 2.3."},
      {"4.1 rc4", [] { return Info(4, 1, ""); }, Family::Unsupported,
       "This workbook uses RC4 CryptoAPI encryption (EncryptionInfo 4.1), which is not supported."},
      {"3.3 extensible", [] { return Info(3, 3, ""); }, Family::Unsupported,
       "This workbook uses extensible encryption (EncryptionInfo 3.3), which is not supported."},
      {"header size too big",
       [] {
         auto b = StandardInfo(0x660E, 0x8004, 128);
         // The default stream is 12 + 32 + 72 = 116 bytes, so the header size becomes 105. The
         // header then ends at 12 + 105 = 117, one byte past the stream.
         le::PutU32(b.data() + 8, static_cast<uint32_t>(b.size() - 11));
         return b;
       },
       Family::InvalidData, "The EncryptionInfo descriptor's header size does not fit its stream."},
      {"header size below 32",
       [] {
         auto b = StandardInfo(0x660E, 0x8004, 128);
         // One below the smallest accepted header size of 32, while the stream still has room for
         // a 32-byte header. The same message covers both header size cases.
         le::PutU32(b.data() + 8, 31);
         return b;
       },
       Family::InvalidData, "The EncryptionInfo descriptor's header size does not fit its stream."},
      {"key size disagrees", [] { return StandardInfo(0x660E, 0x8004, 256); }, Family::Unsupported,
       "The encryption descriptor's key size (256 bits) disagrees with its cipher algorithm."},
      {"standard rc4 alg", [] { return StandardInfo(0x6801, 0x8004, 0); }, Family::Unsupported,
       "This workbook uses RC4 CryptoAPI encryption (EncryptionInfo 4.2), which is not supported."},
      {"unknown alg", [] { return StandardInfo(0, 0x8004, 0); }, Family::Unsupported,
       "Unsupported cipher algorithm (algId 0x0000) in the encryption descriptor."},
      {"md5 hash", [] { return StandardInfo(0x6610, 0x8003, 0); }, Family::Unsupported,
       "Unsupported hash algorithm (algIdHash 0x8003) in the encryption descriptor."},
      {"verifier short", [] { return StandardInfo(0x660E, 0, 0, 16, 71); }, Family::InvalidData,
       "The EncryptionInfo descriptor's verifier is truncated."},
      {"salt size 8", [] { return StandardInfo(0x660E, 0, 0, 8); }, Family::InvalidData,
       "The encryption descriptor declares a 8-byte salt; AES requires 16."},
      {"not xml", [] { return Info(4, 4, "<encryption><other></encryption>"); }, Family::InvalidData,
       "The EncryptionInfo descriptor is not well-formed XML."},
      {"doctype",
       [] { return Info(4, 4, "<!DOCTYPE e [<!ENTITY x \"y\">]>" + AgileXml().substr(AgileXml().find("<enc"))); },
       Family::InvalidData, "The EncryptionInfo descriptor is not well-formed XML."},
      {"undeclared prefix", [] { return Info(4, 4, "<q:encryption/>"); }, Family::InvalidData,
       "The EncryptionInfo descriptor is not well-formed XML."},
      {"no keyData but password",
       [] {
         std::string xml = AgileXml();
         // Cuts out the whole <keyData .../> element. The length runs from its '<' through the
         // first "/>" after it, both characters included.
         xml.replace(xml.find("<keyData"), xml.find("/>", xml.find("<keyData")) + 2 - xml.find("<keyData"), "");
         return Info(4, 4, xml);
       },
       Family::InvalidData, "The EncryptionInfo descriptor is missing its <keyData> element."},
      {"certificate only",
       [] {
         std::string xml = AgileXml();
         // 15 is the length of "<p:encryptedKey". Binding the element to the certificate prefix
         // instead keeps the document well formed but leaves no password encryptor. The tag closes
         // itself, so there is no end tag to rename.
         xml.replace(xml.find("<p:encryptedKey"), 15, "<c:encryptedKey");
         return Info(4, 4, xml);
       },
       Family::Unsupported, "The EncryptionInfo descriptor has no password key encryptor."},
      {"negative spin", [] { return Info(4, 4, AgileXml(Params(), Params("spinCount=-1"))); }, Family::InvalidData,
       "The encryption descriptor's 'spinCount' attribute is not a valid integer."},
      {"spaced integer", [] { return Info(4, 4, AgileXml(Params("keyBits= 256"))); }, Family::InvalidData,
       "The encryption descriptor's 'keyBits' attribute is not a valid integer."},
      {"spin above limit", [] { return Info(4, 4, AgileXml(Params(), Params("spinCount=100001"))); }, Family::Limit,
       "MaxPasswordSpinCount limit exceeded: 100001 exceeds 100000."},
      {"lower-case hash", [] { return Info(4, 4, AgileXml(Params("hashAlgorithm=sha512"))); }, Family::Unsupported,
       "Unsupported hash algorithm 'sha512' in the encryption descriptor."},
      {"absent hash", [] { return Info(4, 4, AgileXml(Params("hashAlgorithm=-"))); }, Family::Unsupported,
       "Unsupported hash algorithm '' in the encryption descriptor."},
      {"des", [] { return Info(4, 4, AgileXml(Params("cipherAlgorithm=DES"))); }, Family::Unsupported,
       "Unsupported cipher algorithm 'DES' in the encryption descriptor."},
      {"cfb chaining", [] { return Info(4, 4, AgileXml(Params("cipherChaining=ChainingModeCFB"))); },
       Family::Unsupported, "Unsupported cipher chaining mode 'ChainingModeCFB' in the encryption descriptor."},
      {"key bits 64", [] { return Info(4, 4, AgileXml(Params("keyBits=64"))); }, Family::Unsupported,
       "Unsupported key size (64 bits) in the encryption descriptor."},
      {"block 8", [] { return Info(4, 4, AgileXml(Params("blockSize=8"))); }, Family::Unsupported,
       "Unsupported block size (8) in the encryption descriptor; AES-CBC requires 16."},
      {"salt size mismatch", [] { return Info(4, 4, AgileXml(Params("saltSize=15"))); }, Family::InvalidData,
       "The encryption descriptor's salt size does not match its salt value."},
      {"bad base64", [] { return Info(4, 4, AgileXml(Params("saltValue=AAE*"))); }, Family::InvalidData,
       "The encryption descriptor's 'saltValue' attribute is not valid base64."},
      {"hash size 65", [] { return Info(4, 4, AgileXml(Params("hashSize=65"))); }, Family::InvalidData,
       "The encryption descriptor's hash size (65) is out of range."},
  };
  // Default options; the spin count case shows their limit is 100000.
  const TabrixOptions options;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> info = c.make();
    try {
      EncryptionDescriptor::Parse(info, options);
      ADD_FAILURE() << "parsed";
    } catch (const ExcelEncryptionException& e) {
      // An unsupported refusal must also report kUnsupported as its Kind, not only have the right
      // type.
      EXPECT_EQ(c.family, Family::Unsupported);
      EXPECT_EQ(e.Kind(), ExcelEncryptionException::kUnsupported);
      EXPECT_EQ(e.what(), c.message);
    } catch (const InvalidDataException& e) {
      EXPECT_EQ(c.family, Family::InvalidData);
      EXPECT_EQ(e.what(), c.message);
    } catch (const ExcelLimitExceededException& e) {
      EXPECT_EQ(c.family, Family::Limit);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(EncryptionDescriptorTest, ReadsAgileParametersLenientlyWhereTheCiphersDoNotCare) {
  // No namespaces at all, a comment, "SHA-384" spelled with a hyphen, an
  // unknown element, and a spin count of 0.
  std::string xml =
      "<!-- made by hand --><encryption><keyData" + Params("hashAlgorithm=SHA-384;keyBits=128") +
      "/><unknown a=\"1\"/><keyEncryptors><keyEncryptor><encryptedKey" +
      Params("spinCount=0;encryptedKeyValue=AAECAwQFBgcICQoLDA0ODw==") +
      "/><encryptedKey" + Params("spinCount=7") + "/></keyEncryptor></keyEncryptors></encryption>";
  // The keyData has no spinCount or encryptedKeyValue, and the test expects these to read as 0 and
  // empty. The first encryptedKey supplies the 16-byte key value, whose "==" padding Params keeps.
  // The second one, with spinCount 7, is ignored. There is no <dataIntegrity> element at all.
  auto parsed = EncryptionDescriptor::Parse(Info(4, 4, xml), TabrixOptions());
  auto* agile = dynamic_cast<AgileDescriptor*>(parsed.get());
  ASSERT_NE(agile, nullptr);
  EXPECT_EQ(agile->KeyData.Hash, HashKind::Sha384);
  EXPECT_EQ(agile->KeyData.KeyBits, 128);
  EXPECT_EQ(agile->KeyData.SpinCount, 0);
  EXPECT_TRUE(agile->KeyData.EncryptedKeyValue.empty());
  EXPECT_EQ(agile->PasswordEncryptor.SpinCount, 0);  // only the first password encryptor counts
  EXPECT_EQ(agile->PasswordEncryptor.EncryptedKeyValue.size(), 16u);
  EXPECT_FALSE(agile->HasDataIntegrity());
  EXPECT_EQ(agile->KeyData.SaltValue[15], 15);
  // The printed form shows no byte values.
  EXPECT_EQ(tabrix::test::ToString(*agile).find("AAEC"), std::string::npos);
  EXPECT_NE(tabrix::test::ToString(*agile).find("SaltValue = Byte[]"), std::string::npos);

  // Lowering MaxPasswordSpinCount to 6 makes a spin count of 7 exceed it, so the limit comes from
  // the options and not from a fixed ceiling.
  TabrixOptions low;
  low.MaxPasswordSpinCount = 6;
  EXPECT_THROW(EncryptionDescriptor::Parse(Info(4, 4, AgileXml(Params(), Params("spinCount=7"))), low),
               ExcelLimitExceededException);
}

TEST(EncryptionDescriptorTest, ReadsStandardHeadersTakingTheKeySizeFromTheAlgorithm) {
  struct Case {
    uint32_t alg, hash, key_size;
    int32_t bits;
  };
  // A key size of 0 takes its bit count from the algorithm, as 0x660E gives 128. A nonzero size
  // must agree, as the refused 256-bit case with 0x660E shows. Hash ids 0x8004 and 0 are both
  // accepted.
  for (Case c : {Case{0x660E, 0x8004, 0, 128}, Case{0x660F, 0, 192, 192}, Case{0x6610, 0x8004, 256, 256}}) {
    auto parsed = EncryptionDescriptor::Parse(StandardInfo(c.alg, c.hash, c.key_size), TabrixOptions());
    auto* standard = dynamic_cast<StandardDescriptor*>(parsed.get());
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->KeyBits, c.bits);
    EXPECT_EQ(standard->AlgId, static_cast<int32_t>(c.alg));
    EXPECT_EQ(standard->Salt.size(), 16u);
    // By StandardInfo's fill, each first byte is the field's offset in the verifier: 4 for the
    // salt, 20 for the verifier and 40 for its hash.
    EXPECT_EQ(standard->Salt[0], 4);
    EXPECT_EQ(standard->EncryptedVerifier[0], 20);
    EXPECT_EQ(standard->EncryptedVerifierHash[0], 40);
    EXPECT_EQ(standard->EncryptedVerifierHash.size(), 32u);
  }
}

}  // namespace
}  // namespace tabrix::core::crypto
