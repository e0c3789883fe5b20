#include "core/crypto/package_encryptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/encrypted_package_opener.h"
#include "core/crypto/encryption_descriptor.h"
#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "support/temp_dir.h"

namespace tabrix::core::crypto {
namespace {

using reader::ExcelPassword;
using reader::TabrixOptions;

std::vector<uint8_t> Data(const std::string& name) {
  return test::ReadFileBytes(std::string(TABRIX_TEST_DATA) + "/crypto/" + name);
}

// Bytes that start like a ZIP package; the encryptor looks no further.
std::vector<uint8_t> FakePackage(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint8_t signature[4] = {0x50, 0x4B, 0x03, 0x04};
  std::copy(signature, signature + std::min<size_t>(4, n), bytes.begin());
  return bytes;
}

std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& package, const char* password, int64_t position = 0) {
  MemoryStream input{std::span<const uint8_t>(package)};
  input.SetPosition(position);
  MemoryStream output;
  PackageEncryptor::Encrypt(input, output, ExcelPassword(password));
  EXPECT_EQ(input.Position(), static_cast<int64_t>(package.size()));
  return output.TakeBytes();
}

TabrixOptions WithPassword(const char* password) {
  TabrixOptions options;
  options.Password = std::make_shared<const ExcelPassword>(password);
  options.VerifyEncryptedIntegrity = true;
  return options;
}

TEST(PackageEncryptorTest, BoundarySizesRoundTripWithTheDeclaredStreamSizes) {
  struct Case {
    size_t length;
    int64_t position;
    int64_t stream_size;  // of "EncryptedPackage"
  };
  for (Case c : {Case{4, 0, 8 + 16}, Case{4096, 0, 8 + 4096}, Case{8192, 0, 8 + 8192}, Case{8193, 0, 8 + 8192 + 16},
                 Case{5000 + 100, 100, 8 + 4096 + 912}, Case{65536, 0, 8 + 65536},
                 Case{3 * 65536 + 4097, 0, 8 + 3 * 65536 + 4096 + 16}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> package = FakePackage(c.length);
    if (c.position != 0) std::copy_n(package.begin(), 4, package.begin() + c.position);
    std::vector<uint8_t> file = Encrypt(package, "pw", c.position);
    auto container = reader::cfb::CfbContainer::OpenMemory(file);
    reader::cfb::CfbContainer::DirectoryEntry entry;
    ASSERT_TRUE(container->TryFindStream("EncryptedPackage", entry));
    EXPECT_EQ(entry.Size, c.stream_size);
    std::vector<uint8_t> expected(package.begin() + c.position, package.end());
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(file, WithPassword("pw")), expected);
    auto stream = EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(file), false, WithPassword("pw"));
    std::vector<uint8_t> streamed(static_cast<size_t>(stream->Length()));
    stream->ReadExactly(streamed);
    EXPECT_EQ(streamed, expected);
  }
}

TEST(PackageEncryptorTest, WritesAFreshAgileDescriptorEachTime) {
  const std::vector<uint8_t> package = Data("plain.xlsx");
  const std::vector<uint8_t> first = Encrypt(package, "Pässwörd");
  const std::vector<uint8_t> second = Encrypt(package, "Pässwörd");
  EXPECT_NE(first, second);
  for (const auto* file : {&first, &second}) {
    auto container = reader::cfb::CfbContainer::OpenMemory(*file);
    auto descriptor = EncryptionDescriptor::Parse(container->ReadStream("EncryptionInfo"), TabrixOptions());
    auto* agile = dynamic_cast<AgileDescriptor*>(descriptor.get());
    ASSERT_NE(agile, nullptr);
    EXPECT_TRUE(agile->HasDataIntegrity());
    EXPECT_EQ(agile->PasswordEncryptor.SpinCount, 100000);
    EXPECT_EQ(agile->PasswordEncryptor.Hash, HashKind::Sha512);
    EXPECT_EQ(agile->KeyData.KeyBits, 256);
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(*file, WithPassword("Pässwörd")), package);
    EXPECT_THROW(EncryptedPackageOpener::DecryptToMemory(*file, WithPassword("Passwörd")), ExcelEncryptionException);
  }
}

TEST(PackageEncryptorTest, DecryptsWithMsoffcryptoToTheIdenticalPackage) {
  test::TempDir dir;
  const std::vector<uint8_t> package = Data("plain.xlsb");
  std::vector<uint8_t> file = Encrypt(package, "Pässwörd✓日本");
  test::WriteFileBytes(dir / "enc.xlsb", std::string(file.begin(), file.end()));
  const std::string script = R"(
import io, sys
import msoffcrypto, olefile
with olefile.OleFileIO(sys.argv[1]) as ole:
    assert sorted(ole.listdir()) == [["EncryptedPackage"], ["EncryptionInfo"]], ole.listdir()
with open(sys.argv[1], "rb") as f:
    office = msoffcrypto.OfficeFile(f)
    office.load_key(password="Pässwörd✓日本")
    out = io.BytesIO()
    office.decrypt(out, verify_integrity=True)
with open(sys.argv[2], "wb") as f:
    f.write(out.getvalue())
)";
  int rc = test::RunPython(dir, script, dir / "enc.xlsb" + " " + dir / "dec.xlsb");
  if (rc != 0 && test::ReadText(dir / "stderr.txt").find("ModuleNotFoundError") != std::string::npos) {
    GTEST_SKIP() << "msoffcrypto-tool or olefile missing";
  }
  ASSERT_EQ(rc, 0) << test::ReadText(dir / "stderr.txt");
  EXPECT_EQ(test::ReadFileBytes(dir / "dec.xlsb"), package);
}

// Reports a length the content does not have, like a file that shrinks or
// grows between the measurement and the reads.
class LyingLengthStream final : public Stream {
 public:
  LyingLengthStream(std::vector<uint8_t> bytes, int64_t length) : inner_(std::move(bytes)), length_(length) {}
  bool CanRead() const override { return true; }
  bool CanSeek() const override { return true; }
  int64_t Length() override { return length_; }
  int64_t Position() override { return inner_.Position(); }
  void SetPosition(int64_t p) override { inner_.SetPosition(p); }
  size_t Read(std::span<uint8_t> buffer) override { return inner_.Read(buffer); }

 private:
  MemoryStream inner_;
  int64_t length_;
};

TEST(PackageEncryptorTest, RefusesBadArgumentsAndPackagesThatChangeUnderIt) {
  struct Case {
    const char* label;
    std::function<void()> run;
    std::string param;
    std::string message;
  };
  MemoryStream sink;
  auto encrypt = [&](std::vector<uint8_t> bytes, const char* password) {
    MemoryStream input(std::move(bytes));
    PackageEncryptor::Encrypt(input, sink, ExcelPassword(password));
  };
  const std::string not_ooxml = "The package stream is not an OOXML package (missing the PK\\x03\\x04 signature).";
  const std::vector<Case> cases = {
      {"read-only destination",
       [&] {
         MemoryStream input(FakePackage(10));
         const uint8_t some[1] = {0};
         MemoryStream read_only{std::span<const uint8_t>(some)};
         PackageEncryptor::Encrypt(input, read_only, ExcelPassword("pw"));
       },
       "destination", "The destination stream must be writable."},
      {"empty", [&] { encrypt({}, "pw"); }, "package", "The package stream is empty."},
      {"three bytes", [&] { encrypt(FakePackage(3), "pw"); }, "package", not_ooxml},
      {"not a zip", [&] { encrypt(std::vector<uint8_t>(100, 'x'), "pw"); }, "package", not_ooxml},
      {"empty password", [&] { encrypt(FakePackage(10), ""); }, "password", "The password must not be empty."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.run();
      ADD_FAILURE() << "encrypted";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(e.ParamName(), c.param);
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(sink.Length(), 0);

  for (int64_t claimed : {5000, 9000}) {
    SCOPED_TRACE(claimed);
    LyingLengthStream input(FakePackage(7000), claimed);
    MemoryStream output;
    EXPECT_THROW(PackageEncryptor::Encrypt(input, output, ExcelPassword("pw")), IOException);
  }
}

}  // namespace
}  // namespace tabrix::core::crypto
