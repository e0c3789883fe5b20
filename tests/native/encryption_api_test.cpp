// The package-encryption exports: argument and password-length rules, the
// refusal to encrypt a file onto itself, and packages that open again with
// the same password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

// Joins the name onto the crypto subfolder of the test-data root, which the build passes in as
// TABRIX_TEST_DATA.
std::string DataPath(const char* name) { return std::string(TABRIX_TEST_DATA) + "/crypto/" + name; }

// Copies the thread's last error into a string; an absent message gives an empty string.
std::string LastError() {
  int32_t n = 0;
  const uint8_t* p = xl_last_error_ptr(&n);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Paths and password go in as pointer-and-length pairs taken from std::string sizes, so no NUL
// terminator is relied on and the password length is its byte count.
int32_t EncryptFile(const std::string& in, const std::string& out, const std::string& password) {
  return xl_encrypt_package(in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()),
                            password.data(), static_cast<int32_t>(password.size()));
}

// Returns the sheet count, or a failed open's status times 1000, so the two ranges stay apart. For
// example, a status of -7 comes back as -7000. The status of xl_sheet_count is ignored, and count
// starts at -1 so an unwritten count shows as -1.
int32_t SheetCount(const std::vector<uint8_t>& bytes, const std::string& password) {
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.password = password.data();
  options.password_len = static_cast<int32_t>(password.size());
  int64_t wb = 0;
  int32_t status = xl_open_memory(bytes.data(), static_cast<int32_t>(bytes.size()), XL_FORMAT_AUTO, &options, &wb);
  if (status != XL_OK) return status * 1000;
  int32_t count = -1;
  xl_sheet_count(wb, &count);
  xl_close(wb);
  return count;
}

TEST(EncryptionApiTest, EncryptedFilesAndBuffersOpenAgainWithThePassword) {
  tabrix::test::TempDir dir;
  const std::string out = dir / "out.xlsx";
  ASSERT_EQ(EncryptFile(DataPath("plain.xlsx"), out, "Pässwörd"), XL_OK) << LastError();
  EXPECT_EQ(SheetCount(tabrix::test::ReadFileBytes(out), "Pässwörd"), 2);
  EXPECT_EQ(SheetCount(tabrix::test::ReadFileBytes(out), "wrong"), XL_E_WRONG_PASSWORD * 1000);

  const std::vector<uint8_t> plain = tabrix::test::ReadFileBytes(DataPath("plain.xlsb"));
  // 4096 bytes is the largest length the export accepts; the next test shows 4097 rejected.
  const std::string password(4096, 'p');
  // The buffer starts with a non-null dummy pointer and length 7, so the checks show the export
  // writes both fields rather than relying on zero initialisation.
  xl_buffer buffer{reinterpret_cast<uint8_t*>(1), 7};
  ASSERT_EQ(xl_encrypt_package_to_memory(plain.data(), static_cast<int32_t>(plain.size()), password.data(), 4096,
                                         &buffer),
            XL_OK)
      << LastError();
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_EQ(SheetCount(std::vector<uint8_t>(buffer.data, buffer.data + buffer.len), password), 2);
  // Freeing resets data and len, so the second free and the free of null that follow must do
  // nothing.
  xl_free_buffer(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.len, 0);
  xl_free_buffer(&buffer);
  xl_free_buffer(nullptr);
}

TEST(EncryptionApiTest, ArgumentsAndPasswordLengthsAreChecked) {
  const std::vector<uint8_t> plain = tabrix::test::ReadFileBytes(DataPath("plain.xlsx"));
  const std::string long_password(4097, 'p');
  xl_buffer buffer{};
  // A failure whose message must survive the pointer and length checks.
  ASSERT_EQ(xl_encrypt_package_to_memory(plain.data(), 3, "pw", 2, &buffer), XL_E_FAILED);
  // Saved so that 192 can show the five argument rejections in between leave the message from this
  // content failure in place.
  const std::string before = LastError();
  EXPECT_NE(before.find("OOXML"), std::string::npos);
  // In order, these reject a zero input length, a zero password length, a null output buffer, a
  // zero password length on the file export, and a null input path.
  EXPECT_EQ(xl_encrypt_package_to_memory(plain.data(), 0, "pw", 2, &buffer), XL_E_ARGUMENT);
  EXPECT_EQ(xl_encrypt_package_to_memory(plain.data(), 10, "pw", 0, &buffer), XL_E_ARGUMENT);
  EXPECT_EQ(xl_encrypt_package_to_memory(plain.data(), 10, "pw", 2, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_encrypt_package("a", 1, "b", 1, "pw", 0), XL_E_ARGUMENT);
  EXPECT_EQ(xl_encrypt_package(nullptr, 1, "b", 1, "pw", 2), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), before);

  // One byte over the limit. Unlike the rejections above, this argument error sets a sentence
  // naming the export, the limit and the value given.
  EXPECT_EQ(xl_encrypt_package_to_memory(plain.data(), static_cast<int32_t>(plain.size()), long_password.data(), 4097,
                                         &buffer),
            XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "xl_encrypt_package_to_memory password_len must be at most 4096; got 4097.");
  EXPECT_EQ(xl_encrypt_package("a", 1, "b", 1, long_password.data(), 4097), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "xl_encrypt_package password_len must be at most 4096; got 4097.");

  const std::string not_zip = "not a zip package at all";
  // The dummy contents are restored so the checks at 207 and 208 show a failed call clears the
  // output.
  buffer = {reinterpret_cast<uint8_t*>(1), 7};
  EXPECT_EQ(xl_encrypt_package_to_memory(reinterpret_cast<const uint8_t*>(not_zip.data()),
                                         static_cast<int32_t>(not_zip.size()), "pw", 2, &buffer),
            XL_E_FAILED);
  EXPECT_EQ(LastError(), "The package stream is not an OOXML package (missing the PK\\x03\\x04 signature).");
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.len, 0);
  // The first 5 bytes of not_zip serve as an input path that does not exist.
  EXPECT_EQ(xl_encrypt_package(not_zip.data(), 5, "b", 1, "pw", 2), XL_E_FAILED);  // no such input file
}

TEST(EncryptionApiTest, RefusesToEncryptAFileOntoItselfAndLeavesItIntact) {
  tabrix::test::TempDir dir;
  const std::vector<uint8_t> plain = tabrix::test::ReadFileBytes(DataPath("plain.xlsx"));
  const std::string input = dir / "book.xlsx";
  tabrix::test::WriteFileBytes(input, std::string(plain.begin(), plain.end()));
  // A hard link and a symbolic link give two further names for the same input file.
  ASSERT_EQ(::link(input.c_str(), (dir / "hard.xlsx").c_str()), 0);
  ASSERT_EQ(::symlink(input.c_str(), (dir / "soft.xlsx").c_str()), 0);
  // The same file is named four ways: the exact path, the hard link, the symlink and a path with
  // "./". Each must be refused, and the input bytes must still equal the original after every
  // attempt.
  for (const std::string& output : {input, dir / "hard.xlsx", dir / "soft.xlsx", dir / "./book.xlsx"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(EncryptFile(input, output, "pw"), XL_E_FAILED);
    EXPECT_EQ(LastError(), "The destination is the package file itself; encrypt into another file.");
    EXPECT_EQ(tabrix::test::ReadFileBytes(input), plain);
  }
}

// A package cut short, or a signature followed by garbage, used to encrypt
// "successfully" into a file that never opened. Both forms refuse it before
// writing: no buffer, no new file, an existing file untouched.
TEST(EncryptionApiTest, RefusesIncompletePackagesAndWritesNothing) {
  tabrix::test::TempDir dir;
  const std::vector<uint8_t> plain = tabrix::test::ReadFileBytes(DataPath("plain.xlsx"));
  const std::string message =
      "The package stream is not a complete ZIP package: End of central directory record not found.";
  // Half of a valid package, and an 11-byte string made of the 4-byte signature plus 7 bytes of
  // text. The explicit length keeps the escapes from being cut short.
  const std::vector<std::string> broken = {std::string(plain.begin(), plain.begin() + plain.size() / 2),
                                           std::string("PK\x03\x04garbage", 11)};
  for (const std::string& package : broken) {
    SCOPED_TRACE(package.size());
    xl_buffer buffer{reinterpret_cast<uint8_t*>(1), 7};
    EXPECT_EQ(xl_encrypt_package_to_memory(reinterpret_cast<const uint8_t*>(package.data()),
                                           static_cast<int32_t>(package.size()), "pw", 2, &buffer),
              XL_E_FAILED);
    EXPECT_EQ(LastError(), message);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.len, 0);

    // Both cases reuse one input path; WriteFileBytes replaces its contents on each pass.
    const std::string input = dir / "broken.xlsx";
    tabrix::test::WriteFileBytes(input, package);
    const std::string fresh = dir / "fresh.xlsx";
    EXPECT_EQ(EncryptFile(input, fresh, "pw"), XL_E_FAILED);
    EXPECT_EQ(LastError(), message);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    const std::string existing = dir / "existing.xlsx";
    // This is rewritten on each pass so the check at 257 tests that pass's own failed encryption.
    tabrix::test::WriteFileBytes(existing, "keep me");
    EXPECT_EQ(EncryptFile(input, existing, "pw"), XL_E_FAILED);
    EXPECT_EQ(LastError(), message);
    EXPECT_EQ(tabrix::test::ReadText(existing), "keep me");
  }
}

}  // namespace
