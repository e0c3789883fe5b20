/*
 * Tests PackageEncryptor::Encrypt by reading the container it writes and by decrypting its output
 * again with EncryptedPackageOpener, into memory and as a stream, with integrity checks on. The
 * cases cover sizes around 16-byte and 4096-byte boundaries and inputs that start past position 0.
 * They also cover seekable destinations holding a prefix, destinations that cannot seek, a new
 * descriptor on each run and decryption by an outside Python library. Bad arguments must be
 * refused before anything is written, and a package that changes size while being read must be
 * refused too.
 */
#include "core/crypto/package_encryptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
#include "support/zip_builder.h"

namespace tabrix::core::crypto {
namespace {

using reader::ExcelPassword;
using reader::TabrixOptions;

// Reads a fixture from the crypto folder under the test data directory that is compiled in as
// TABRIX_TEST_DATA.
std::vector<uint8_t> Data(const std::string& name) {
  return test::ReadFileBytes(std::string(TABRIX_TEST_DATA) + "/crypto/" + name);
}

// A complete ZIP package of exactly n bytes (at least 100): one stored
// entry of n - 100 varied bytes.
std::vector<uint8_t> Package(size_t n) {
  std::string data(n - 100, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  std::vector<uint8_t> bytes = test::BuildZip({{"x", data}});
  // Guards the 100-byte overhead of a one-entry stored ZIP with entry name "x", which callers rely
  // on for exact sizes.
  EXPECT_EQ(bytes.size(), n);
  return bytes;
}

// Encrypts from the given position onward and checks that the encryptor read the input to its very
// end. Returns every byte written to the output.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& package, const char* password, int64_t position = 0) {
  MemoryStream input{std::span<const uint8_t>(package)};
  input.SetPosition(position);
  MemoryStream output;
  PackageEncryptor::Encrypt(input, output, ExcelPassword(password));
  EXPECT_EQ(input.Position(), static_cast<int64_t>(package.size()));
  return output.TakeBytes();
}

// Decryption options that also check the package's integrity HMAC, so a wrong data-integrity block
// fails the round trip instead of passing.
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
  // The stream holds an 8-byte size followed by the package rounded up to a multiple of 16. So 100
  // bytes become 112, 8193 become 8208, and the 5000 bytes after a 100-byte prefix become 5008,
  // which is 4096 + 912.
  for (Case c : {Case{100, 0, 8 + 112}, Case{4096, 0, 8 + 4096}, Case{8192, 0, 8 + 8192}, Case{8193, 0, 8 + 8192 + 16},
                 Case{5000 + 100, 100, 8 + 4096 + 912}, Case{65536, 0, 8 + 65536},
                 Case{3 * 65536 + 4097, 0, 8 + 3 * 65536 + 4096 + 16}}) {
    SCOPED_TRACE(c.length);
    // Bytes before the position are not part of the package.
    std::vector<uint8_t> package(static_cast<size_t>(c.position), 'p');
    // The ZIP takes the rest, so the whole input is c.length bytes. Only the part from c.position
    // on is expected back from decryption.
    std::vector<uint8_t> zip = Package(c.length - static_cast<size_t>(c.position));
    package.insert(package.end(), zip.begin(), zip.end());
    std::vector<uint8_t> file = Encrypt(package, "pw", c.position);
    auto container = reader::cfb::CfbContainer::OpenMemory(file);
    reader::cfb::CfbContainer::DirectoryEntry entry;
    ASSERT_TRUE(container->TryFindStream("EncryptedPackage", entry));
    EXPECT_EQ(entry.Size, c.stream_size);
    std::vector<uint8_t> expected(package.begin() + c.position, package.end());
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(file, WithPassword("pw")), expected);
    // The streaming reader, read to its reported Length, must yield the same bytes as decryption
    // into memory.
    auto stream = EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(file), false, WithPassword("pw"));
    std::vector<uint8_t> streamed(static_cast<size_t>(stream->Length()));
    stream->ReadExactly(streamed);
    EXPECT_EQ(streamed, expected);
  }
}

// A write-only destination that cannot seek, as a pipe would be.
class AppendOnlyStream final : public Stream {
 public:
  bool CanWrite() const override { return true; }
  void Write(std::span<const uint8_t> buffer) override { bytes.insert(bytes.end(), buffer.begin(), buffer.end()); }
  // Collects every write in order. No other Stream member is overridden.
  std::vector<uint8_t> bytes;
};

TEST(PackageEncryptorTest, IntegrityHoldsForEveryKindOfDestination) {
  // The descriptor is patched in place on a seekable destination, which may
  // already hold bytes before the container; a destination that cannot seek
  // gets the HMAC from a pass of its own before anything is written.
  const std::vector<uint8_t> package = Package(3 * 4096 + 1000);
  for (int64_t prefix : {0, 777}) {
    SCOPED_TRACE(prefix);
    MemoryStream input{std::span<const uint8_t>(package)};
    // The destination already holds prefix bytes and is positioned after them, so the container
    // must be written, and patched, from there on without touching them.
    MemoryStream output(std::vector<uint8_t>(static_cast<size_t>(prefix), 'z'));
    output.SetPosition(prefix);
    PackageEncryptor::Encrypt(input, output, ExcelPassword("pw"));
    // The encryptor leaves the destination at its end, after any patching.
    EXPECT_EQ(output.Position(), output.Length());
    std::vector<uint8_t> all = output.TakeBytes();
    // The prefix must still be all 'z', and the container is decrypted from the byte just after
    // it.
    EXPECT_EQ(std::count(all.begin(), all.begin() + prefix, 'z'), prefix);
    std::vector<uint8_t> file(all.begin() + prefix, all.end());
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(file, WithPassword("pw")), package);
  }
  MemoryStream input{std::span<const uint8_t>(package)};
  AppendOnlyStream pipe;
  PackageEncryptor::Encrypt(input, pipe, ExcelPassword("pw"));
  // The extra pass needed for a destination that cannot seek still leaves the input at its end.
  EXPECT_EQ(input.Position(), static_cast<int64_t>(package.size()));
  EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(pipe.bytes, WithPassword("pw")), package);
}

TEST(PackageEncryptorTest, WritesAFreshAgileDescriptorEachTime) {
  const std::vector<uint8_t> package = Data("plain.xlsx");
  const std::vector<uint8_t> first = Encrypt(package, "Pässwörd");
  const std::vector<uint8_t> second = Encrypt(package, "Pässwörd");
  // The package and password are the same, yet the two outputs must differ.
  EXPECT_NE(first, second);
  for (const auto* file : {&first, &second}) {
    auto container = reader::cfb::CfbContainer::OpenMemory(*file);
    auto descriptor = EncryptionDescriptor::Parse(container->ReadStream("EncryptionInfo"), TabrixOptions());
    auto* agile = dynamic_cast<AgileDescriptor*>(descriptor.get());
    ASSERT_NE(agile, nullptr);
    // The descriptor the encryptor writes must have an integrity block, 100000 spins, SHA-512 and
    // a 256-bit key.
    EXPECT_TRUE(agile->HasDataIntegrity());
    EXPECT_EQ(agile->PasswordEncryptor.SpinCount, 100000);
    EXPECT_EQ(agile->PasswordEncryptor.Hash, HashKind::Sha512);
    EXPECT_EQ(agile->KeyData.KeyBits, 256);
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(*file, WithPassword("Pässwörd")), package);
    // A password that differs in one letter is refused with ExcelEncryptionException.
    EXPECT_THROW(EncryptedPackageOpener::DecryptToMemory(*file, WithPassword("Passwörd")), ExcelEncryptionException);
  }
}

TEST(PackageEncryptorTest, DecryptsWithMsoffcryptoToTheIdenticalPackage) {
  test::TempDir dir;
  const std::vector<uint8_t> package = Data("plain.xlsb");
  // The password mixes accented, symbol and CJK characters, so the outside decryption succeeds
  // only if both sides turn it into key bytes the same way.
  std::vector<uint8_t> file = Encrypt(package, "Pässwörd✓日本");
  test::WriteFileBytes(dir / "enc.xlsb", std::string(file.begin(), file.end()));
  // The script asserts that the container holds exactly the two streams, decrypts with integrity
  // checking, and writes the result to the path given as its second argument.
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
  // Only a missing Python module skips the test. Any other failure reports the stderr that was
  // captured in the directory.
  if (rc != 0 && test::ReadText(dir / "stderr.txt").find("ModuleNotFoundError") != std::string::npos) {
    GTEST_SKIP() << "msoffcrypto-tool or olefile missing";
  }
  ASSERT_EQ(rc, 0) << test::ReadText(dir / "stderr.txt");
  EXPECT_EQ(test::ReadFileBytes(dir / "dec.xlsb"), package);
}

// A package file rewritten by someone else just as the encryptor starts on
// its body: the first read from the start of more than the 4-byte signature
// already sees the new content, longer or shorter than the one measured.
class RewrittenStream final : public Stream {
 public:
  RewrittenStream(std::vector<uint8_t> before, std::vector<uint8_t> after)
      : before_(std::move(before)), after_(std::move(after)) {}
  bool CanRead() const override { return true; }
  bool CanSeek() const override { return true; }
  int64_t Length() override { return static_cast<int64_t>(Content().size()); }
  int64_t Position() override { return position_; }
  void SetPosition(int64_t p) override { position_ = p; }
  size_t Read(std::span<uint8_t> buffer) override {
    // A read at position 0 of more than the four signature bytes switches to the new content for
    // good. From then on, Length reports the new size as well.
    if (position_ == 0 && buffer.size() > 4) rewritten_ = true;
    const std::vector<uint8_t>& content = Content();
    if (position_ >= static_cast<int64_t>(content.size())) return 0;
    const size_t n = std::min(buffer.size(), content.size() - static_cast<size_t>(position_));
    std::memcpy(buffer.data(), content.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return n;
  }

 private:
  const std::vector<uint8_t>& Content() const { return rewritten_ ? after_ : before_; }
  std::vector<uint8_t> before_;
  std::vector<uint8_t> after_;
  int64_t position_ = 0;
  bool rewritten_ = false;
};

TEST(PackageEncryptorTest, RefusesBadArgumentsAndPackagesThatChangeUnderIt) {
  struct Case {
    const char* label;
    std::function<void()> run;
    std::string param;
    std::string message;
  };
  MemoryStream sink;
  // Every case writes to this one shared sink, so the check after the loop covers all of them.
  auto encrypt = [&](std::vector<uint8_t> bytes, const char* password) {
    MemoryStream input(std::move(bytes));
    PackageEncryptor::Encrypt(input, sink, ExcelPassword(password));
  };
  const std::string not_ooxml = "The package stream is not an OOXML package (missing the PK\\x03\\x04 signature).";
  const std::string incomplete = "The package stream is not a complete ZIP package: ";
  const std::vector<uint8_t> xlsx = Data("plain.xlsx");
  // In this 200-byte package, the local header with its one-character name takes 31 bytes and the
  // data 100, so the central record starts at offset 131. Byte 22 of that record is the third byte
  // of its compressed size.
  std::vector<uint8_t> long_entry = Package(200);
  long_entry[131 + 22] = 0x01;  // the central record's compressed size, now 0x10064
  const std::vector<Case> cases = {
      {"read-only destination",
       [&] {
         MemoryStream input(Package(100));
         const uint8_t some[1] = {0};
         // A MemoryStream over a const span cannot be written to, so Encrypt must refuse it as the
         // destination.
         MemoryStream read_only{std::span<const uint8_t>(some)};
         PackageEncryptor::Encrypt(input, read_only, ExcelPassword("pw"));
       },
       "destination", "The destination stream must be writable."},
      {"empty", [&] { encrypt({}, "pw"); }, "package", "The package stream is empty."},
      {"three bytes", [&] { encrypt({'P', 'K', 3}, "pw"); }, "package", not_ooxml},
      {"not a zip", [&] { encrypt(std::vector<uint8_t>(100, 'x'), "pw"); }, "package", not_ooxml},
      {"empty password", [&] { encrypt(Package(100), ""); }, "password", "The password must not be empty."},
      {"first half of an XLSX", [&] { encrypt({xlsx.begin(), xlsx.begin() + xlsx.size() / 2}, "pw"); }, "package",
       incomplete + "End of central directory record not found."},
      {"signature and garbage", [&] { encrypt({'P', 'K', 3, 4, 'g', 'a', 'r', 'b', 'a', 'g', 'e'}, "pw"); },
       "package", incomplete + "End of central directory record not found."},
      {"directory out of range",
       [&] {
         // The end record is the last 22 bytes. Offset 16 in it is the low byte of the directory
         // offset, which was 131, so writing 0xF0 points the directory at byte 240 of a 200-byte
         // file.
         std::vector<uint8_t> bytes = Package(200);
         bytes[200 - 22 + 16] = 0xF0;  // the end record's directory offset
         encrypt(bytes, "pw");
       },
       "package", incomplete + "The ZIP central directory is out of range."},
      {"entry past the end", [&] { encrypt(long_entry, "pw"); }, "package",
       incomplete + "The ZIP entry data runs past the end of the file."},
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
  // None of the refused calls wrote anything to the shared sink.
  EXPECT_EQ(sink.Length(), 0);

  // Large enough that checking the package reads nothing from its start
  // but the signature.
  const std::vector<uint8_t> before = Package(70'000);
  std::vector<uint8_t> longer = before;
  longer.resize(before.size() + 3000, 'x');
  // The new content is either cut to 60000 bytes or grown by 3000 to 73000. Both must be caught
  // against the 70000 bytes measured at the start.
  for (const std::vector<uint8_t>& after : {std::vector<uint8_t>(before.begin(), before.begin() + 60'000), longer}) {
    SCOPED_TRACE(after.size());
    RewrittenStream input(before, after);
    MemoryStream output;
    try {
      PackageEncryptor::Encrypt(input, output, ExcelPassword("pw"));
      ADD_FAILURE() << "encrypted";
    } catch (const IOException& e) {
      EXPECT_EQ(std::string(e.what()),
                "The package changed while it was being encrypted; it no longer holds the 70000 bytes measured at "
                "the start.");
    }
  }
}

}  // namespace
}  // namespace tabrix::core::crypto
