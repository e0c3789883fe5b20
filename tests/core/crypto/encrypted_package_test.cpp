// Packages encrypted by officecrypto-tool (tests/data/crypto/make_fixtures.js;
// check.py decrypts each with msoffcrypto-tool to its plain package) open
// through the entry point and read cell for cell like their plain packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/decrypted_package_stream.h"
#include "core/crypto/encrypted_package_opener.h"
#include "core/open/excel.h"
#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/cfb/cfb_image.h"
#include "support/temp_dir.h"

namespace tabrix::core::crypto {
namespace {

namespace Excel = open::Excel;
using reader::ExcelFileFormat;
using reader::ExcelPassword;
using reader::IExcelWorkbook;
using reader::TabrixOptions;

std::string DataPath(const std::string& name) { return std::string(TABRIX_TEST_DATA) + "/crypto/" + name; }

std::vector<uint8_t> Data(const std::string& name) { return test::ReadFileBytes(DataPath(name)); }

// Verification defaults to off, so only callers that pass true get the integrity check.
TabrixOptions WithPassword(const std::string& password, bool verify = false) {
  TabrixOptions options;
  options.Password = std::make_shared<const ExcelPassword>(password);
  options.VerifyEncryptedIntegrity = verify;
  return options;
}

// Every sheet's name and every cell as "column:kind:text".
std::vector<std::string> Render(IExcelWorkbook& workbook) {
  std::vector<std::string> out;
  for (int32_t s = 0; s < workbook.SheetCount(); ++s) {
    auto sheet = workbook.GetSheet(s);
    out.push_back("sheet " + sheet->Name());
    auto rows = sheet->OpenRows();
    while (rows->MoveNext()) {
      reader::cell_model::Row row = rows->CurrentRow();
      std::string line;
      for (int32_t i = 0; i < row.Count(); ++i) {
        reader::cell_model::CellValue cell = row.GetCell(i);
        // The column comes from the stored cell and the text from GetCell's value, so both must
        // agree with the plain package.
        line += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ":" + std::to_string(cell.Kind) + ":" +
                *cell.GetString() + "|";
      }
      out.push_back(line);
    }
    // Rows are disposed per sheet and the workbook at the end, so each rendered workbook is used
    // up.
    rows->Dispose();
  }
  workbook.Dispose();
  return out;
}

std::vector<std::string> RenderMemory(const std::vector<uint8_t>& bytes, ExcelFileFormat format,
                                      const TabrixOptions& options) {
  auto source = std::make_shared<reader::byte_sources::MemoryByteSource>(bytes);
  return Render(*Excel::Open(std::move(source), format, &options));
}

struct Fixture {
  const char* file;
  const char* plain;
  const char* password;
};

// Each encrypted file is paired with the plain package it should decrypt to and its password; the
// non-ASCII passwords exercise password encoding for both encryption kinds.
const Fixture kFixtures[] = {
    {"agile.xlsx", "plain.xlsx", "Secret1"},
    {"agile_sha1_aes128.xlsx", "plain.xlsx", "Secret1"},
    {"agile_sha256_aes128.xlsx", "plain.xlsx", "Secret1"},
    {"agile_sha384_aes192.xlsx", "plain.xlsx", "Secret1"},
    {"agile_sha384_aes256.xlsx", "plain.xlsx", "Secret1"},
    {"agile_unicode.xlsb", "plain.xlsb", "Pässwörd✓日本"},
    {"standard.xlsx", "plain.xlsx", "Secret1"},
    {"standard_unicode.xlsb", "plain.xlsb", "Pässwörd✓日本"},
};

TEST(EncryptedPackageTest, EveryFixtureDecryptsToItsPlainPackageByStreamAndInMemory) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const std::vector<uint8_t> plain = Data(f.plain);
    const std::vector<uint8_t> encrypted = Data(f.file);
    TabrixOptions options = WithPassword(f.password, /*verify=*/true);
    // Verification is on here, so the memory path and the stream path both check integrity.
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(encrypted, options), plain);

    auto stream = EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(encrypted), false, options);
    ASSERT_EQ(stream->Length(), static_cast<int64_t>(plain.size()));
    // Backwards, in odd-sized pieces, so segments are visited out of order.
    std::vector<uint8_t> read(plain.size());
    for (int64_t end = static_cast<int64_t>(plain.size()); end > 0;) {
      int64_t start = std::max<int64_t>(0, end - 5000);
      stream->SetPosition(start);
      stream->ReadExactly(std::span<uint8_t>(read.data() + start, static_cast<size_t>(end - start)));
      end = start;
    }
    EXPECT_EQ(read, plain);
    // Seeking past the end is allowed, and a read there returns 0 bytes instead of throwing.
    stream->SetPosition(stream->Length() + 100);
    uint8_t one;
    EXPECT_EQ(stream->Read(std::span<uint8_t>(&one, 1)), 0u);
  }
}

TEST(EncryptedPackageTest, OpensThroughEveryEntryPointFormCellForCellLikeThePlainPackage) {
  test::TempDir dir;
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    const bool xlsb = std::string(f.file).ends_with(".xlsb");
    const ExcelFileFormat named = xlsb ? ExcelFileFormat::Xlsb : ExcelFileFormat::Xlsx;
    // The expected rendering comes from the plain package with format detection and default
    // options.
    const std::vector<std::string> expected = RenderMemory(Data(f.plain), ExcelFileFormat::Unknown, TabrixOptions());
    // More than two lines, so a render that came out nearly empty cannot match by accident.
    ASSERT_GT(expected.size(), 2u);
    const TabrixOptions options = WithPassword(f.password);
    // Each fixture opens both with detection and with its named format, by path, from a memory
    // byte source and from a stream.
    for (ExcelFileFormat format : {ExcelFileFormat::Unknown, named}) {
      EXPECT_EQ(Render(*Excel::Open(DataPath(f.file), format, &options)), expected);
      EXPECT_EQ(RenderMemory(Data(f.file), format, options), expected);
      auto stream = std::make_shared<MemoryStream>(Data(f.file));
      EXPECT_EQ(Render(*Excel::Open(stream, format, false, &options)), expected);
    }
  }
}

TEST(EncryptedPackageTest, MissingOrWrongPasswordsFailWithTheirKindsOnEveryPath) {
  const std::string path = DataPath("agile.xlsx");
  const std::vector<uint8_t> bytes = Data("agile.xlsx");
  const TabrixOptions none;
  // Differs from the fixture's password only in case, so a case-insensitive comparison would fail
  // the test.
  const TabrixOptions wrong = WithPassword("secret1");
  struct Case {
    const char* label;
    std::function<void()> open;
    int32_t kind;
  };
  const std::vector<Case> cases = {
      {"file detected, no password", [&] { Excel::Open(path, ExcelFileFormat::Unknown, &none); },
       ExcelEncryptionException::kPasswordRequired},
      {"memory named, no password",
       [&] { RenderMemory(bytes, ExcelFileFormat::Xlsx, none); }, ExcelEncryptionException::kPasswordRequired},
      {"file detected, wrong", [&] { Excel::Open(path, ExcelFileFormat::Unknown, &wrong); },
       ExcelEncryptionException::kWrongPassword},
      {"file named, wrong", [&] { Excel::Open(path, ExcelFileFormat::Xlsx, &wrong); },
       ExcelEncryptionException::kWrongPassword},
      {"memory detected, wrong", [&] { RenderMemory(bytes, ExcelFileFormat::Unknown, wrong); },
       ExcelEncryptionException::kWrongPassword},
      {"standard, wrong",
       [&] { RenderMemory(Data("standard.xlsx"), ExcelFileFormat::Unknown, wrong); },
       ExcelEncryptionException::kWrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.open();
      ADD_FAILURE() << "opened";
    } catch (const ExcelEncryptionException& e) {
      EXPECT_EQ(e.Kind(), c.kind);
      // The message must not echo the password; "ecret" occurs in both the right and the wrong
      // one.
      EXPECT_EQ(std::string(e.what()).find("ecret"), std::string::npos);
    }
  }
  // A named ZIP format without a password makes no encryption test from a
  // stream: the ZIP reader refuses it.
  auto stream = std::make_shared<MemoryStream>(bytes);
  EXPECT_THROW(Excel::Open(stream, ExcelFileFormat::Xlsx, false, &none), InvalidDataException);
}

// Flips one ciphertext byte in the first segment of "EncryptedPackage".
std::vector<uint8_t> Tampered(const std::vector<uint8_t>& file) {
  auto container = reader::cfb::CfbContainer::OpenMemory(file);
  reader::cfb::CfbContainer::DirectoryEntry entry;
  EXPECT_TRUE(container->TryFindStream("EncryptedPackage", entry));
  // The stream's first sector holds these 64 bytes together.
  std::vector<uint8_t> body = container->ReadStream(entry);
  // Bytes 16 to 80 of the stream body are searched for in the raw file to find where they sit;
  // flipping a bit ten bytes further alters byte 26, past the 8-byte size header.
  std::vector<uint8_t> probe(body.begin() + 16, body.begin() + 80);
  auto at = std::search(file.begin(), file.end(), probe.begin(), probe.end());
  EXPECT_NE(at, file.end());
  std::vector<uint8_t> out = file;
  out[static_cast<size_t>(at - file.begin()) + 10] ^= 0x01;
  return out;
}

TEST(EncryptedPackageTest, TamperedCiphertextFailsTheIntegrityCheckWhenItRuns) {
  const std::vector<uint8_t> tampered = Tampered(Data("agile.xlsx"));
  // Returns the exception's kind, -2 for any other exception and -1 when nothing is thrown, so
  // each outcome is told apart.
  auto kind_of = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const ExcelEncryptionException& e) {
      EXPECT_EQ(std::string(e.what()),
                "The encrypted package failed its integrity check: it is corrupt or has been modified.");
      return e.Kind();
    } catch (...) {
      return -2;
    }
    return -1;
  };
  // From memory the check always runs.
  EXPECT_EQ(kind_of([&] { EncryptedPackageOpener::DecryptToMemory(tampered, WithPassword("Secret1")); }),
            ExcelEncryptionException::kIntegrityFailed);
  // As a stream only when asked; without it the altered segment decrypts to noise.
  EXPECT_EQ(kind_of([&] {
              EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(tampered), false,
                                                 WithPassword("Secret1", true));
            }),
            ExcelEncryptionException::kIntegrityFailed);
  // Without verification the stream opens and reads through to the end, but the bytes no longer
  // match the plain package.
  auto stream =
      EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(tampered), false, WithPassword("Secret1"));
  std::vector<uint8_t> plain(static_cast<size_t>(stream->Length()));
  stream->ReadExactly(plain);
  EXPECT_NE(plain, Data("plain.xlsx"));
}

// officecrypto-tool writes the mini stream last: its EncryptionInfo (1,318
// bytes from mini sector 1) ends 358 bytes into the file's last sector, and
// the 26 bytes after it are unused. A file cut anywhere after them opens on
// every road; one byte more cut and the descriptor cannot be read.
TEST(EncryptedPackageTest, AFileCutInsideItsLastSectorOpensWhileEveryByteInUseIsThere) {
  const std::vector<uint8_t> file = Data("agile.xlsx");
  const std::vector<uint8_t> plain = Data("plain.xlsx");
  const TabrixOptions options = WithPassword("Secret1");
  // Everything before the file's last 512-byte sector.
  const size_t whole_sectors = file.size() - 512;
  const std::vector<std::string> expected = RenderMemory(plain, ExcelFileFormat::Unknown, TabrixOptions());
  for (size_t keep : {358, 400, 511}) {
    SCOPED_TRACE(keep);
    // Each cut keeps the bytes in use, so decryption, streaming and rendering all still give the
    // plain package.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<int64_t>(whole_sectors + keep));
    EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(cut, options), plain);
    auto stream = EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(cut), false, options);
    std::vector<uint8_t> read(static_cast<size_t>(stream->Length()));
    stream->ReadExactly(read);
    EXPECT_EQ(read, plain);
    EXPECT_EQ(RenderMemory(cut, ExcelFileFormat::Unknown, options), expected);
  }
  // One byte short of the 358 in use, both decryption paths must throw InvalidDataException with
  // the out-of-range sector message.
  const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<int64_t>(whole_sectors + 357));
  for (const auto& open : std::vector<std::function<void()>>{
           [&] { EncryptedPackageOpener::DecryptToMemory(cut, options); },
           [&] { EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(cut), false, options); }}) {
    try {
      open();
      ADD_FAILURE() << "no exception";
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "The OLE compound file references a sector outside the container.");
    }
  }
}

// The opener reads the compound file as the XLS reader does: in a file of
// 512-byte sectors only the low half of a stream size counts.
TEST(EncryptedPackageTest, GarbageInTheHighHalfOfAStreamSizeIsIgnoredInVersion3Files) {
  std::vector<uint8_t> file = Data("agile.xlsx");
  // Byte 30 of the compound file header is the sector shift; 9 means 512-byte sectors, the case
  // the rule covers.
  ASSERT_EQ(file[30], 9);
  for (const char* name : {"EncryptedPackage", "EncryptionInfo"}) {
    ASSERT_TRUE(test_support::SetStreamSizeHighHalf(file, name, 0xFFFF0001u)) << name;
  }
  // Verification is on, so the package decrypts through its integrity check with the altered
  // sizes.
  const TabrixOptions options = WithPassword("Secret1", /*verify=*/true);
  EXPECT_EQ(EncryptedPackageOpener::DecryptToMemory(file, options), Data("plain.xlsx"));
  auto stream = EncryptedPackageOpener::OpenStream(std::make_shared<MemoryStream>(file), false, options);
  // The stream length still comes out as the plain package's size.
  EXPECT_EQ(stream->Length(), static_cast<int64_t>(Data("plain.xlsx").size()));
}

// A minimal "EncryptedPackage" behind a real descriptor, to reach the size
// header's checks.
std::vector<uint8_t> WithPackageHeader(int64_t declared, size_t ciphertext) {
  std::vector<uint8_t> body(8 + ciphertext, 0);
  // Writes declared as 8 little-endian bytes; e.g. 17 gives a first byte of 17 and seven zeros,
  // followed by zeroed ciphertext.
  for (int i = 0; i < 8; ++i) body[static_cast<size_t>(i)] = static_cast<uint8_t>(uint64_t(declared) >> (8 * i));
  return body;
}

TEST(EncryptedPackageTest, SizeHeaderChecks) {
  const TabrixOptions options;
  // length is the whole stream length, 8 header bytes plus ciphertext, and the result is the
  // declared size accepted.
  auto check = [&](int64_t declared, int64_t length) {
    uint8_t header[8];
    std::vector<uint8_t> body = WithPackageHeader(declared, 0);
    std::copy(body.begin(), body.begin() + 8, header);
    return DecryptedPackageStream::CheckSizeHeader(header, length, options);
  };
  // A declared size of 0 with no ciphertext is accepted and gives 0.
  EXPECT_EQ(check(0, 8), 0);
  EXPECT_EQ(check(5000, 8 + 8192), 5000);
  EXPECT_THROW(check(-1, 8 + 16), InvalidDataException);
  // 17 declared bytes cannot come from 16 bytes of ciphertext.
  EXPECT_THROW(check(17, 8 + 16), InvalidDataException);
  // A declared size of 10 over 4100 bytes of ciphertext is refused as invalid data too.
  EXPECT_THROW(check(10, 8 + 4100), InvalidDataException);
  TabrixOptions small;
  small.MaxTotalDecompressedBytes = 100;
  uint8_t header[8] = {101, 0, 0, 0, 0, 0, 0, 0};
  // 112 bytes of ciphertext cover 101 declared bytes, so the throw here comes from
  // MaxTotalDecompressedBytes of 100 and is a limit exception rather than invalid data.
  EXPECT_THROW(DecryptedPackageStream::CheckSizeHeader(header, 8 + 112, small), ExcelLimitExceededException);
}

}  // namespace
}  // namespace tabrix::core::crypto
