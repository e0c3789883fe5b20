// Password-protected packages through the four open exports: the right
// password opens, none gives -6, a wrong one -7, each with the engine's
// sentence as the last error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

// Joins the name onto the crypto subfolder of the test-data root, which the build passes in as
// TABRIX_TEST_DATA.
std::string DataPath(const char* name) { return std::string(TABRIX_TEST_DATA) + "/crypto/" + name; }

// Copies the calling thread's last error into a string right away, because a later, longer message
// can move the array the pointer refers to; a null pointer means no message and yields an empty
// string.
std::string LastError() {
  const uint8_t* p = nullptr;
  int32_t n = 0;
  p = xl_last_error_ptr(&n);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// One store serves both callback routes: bytes holds the whole package, and position is advanced
// only by ReadNext.
struct HostBytes {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Returns the count actually copied, clamped to what remains; for a 100-byte package, offset 90
// and count 64 copy 10 bytes, and an offset at or past the end returns 0.
int64_t ReadAt(void* user, int64_t offset, uint8_t* buffer, int64_t count) {
  auto* host = static_cast<HostBytes*>(user);
  if (offset >= static_cast<int64_t>(host->bytes.size())) return 0;
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(host->bytes.size()) - offset);
  std::memcpy(buffer, host->bytes.data() + offset, static_cast<size_t>(n));
  return n;
}

// Reads from the stored position through ReadAt and advances it by the bytes returned, so a 0
// return leaves the position at the end.
int64_t ReadNext(void* user, uint8_t* buffer, int64_t count) {
  auto* host = static_cast<HostBytes*>(user);
  int64_t n = ReadAt(user, static_cast<int64_t>(host->position), buffer, count);
  host->position += static_cast<size_t>(n);
  return n;
}

enum class Route { File, Memory, Source, Stream };

// Value-initialised options leave the password empty when none is given. The bytes are reloaded
// and position reset on every call, because one HostBytes is reused across the whole loop and the
// stream route must start at byte 0.
int32_t Open(Route route, const char* file, int32_t format, const char* password, int64_t* wb, HostBytes& host) {
  xl_open_options options{};
  options.struct_size = sizeof(xl_open_options);
  if (password != nullptr) {
    options.password = password;
    // The length is a byte count from strlen, so each multibyte character of the non-ASCII
    // password counts once per byte.
    options.password_len = static_cast<int32_t>(std::strlen(password));
  }
  const std::string path = DataPath(file);
  host.bytes = tabrix::test::ReadFileBytes(path);
  host.position = 0;
  switch (route) {
    case Route::File:
      return xl_open_file(path.data(), static_cast<int32_t>(path.size()), format, &options, wb);
    case Route::Memory:
      return xl_open_memory(host.bytes.data(), static_cast<int32_t>(host.bytes.size()), format, &options, wb);
    case Route::Source: {
      // The source route gives the reader the total length plus the random-access ReadAt; the
      // stream route at 68 gives only the sequential ReadNext and no length.
      xl_source source{static_cast<int32_t>(sizeof(xl_source)), 0, &host, static_cast<int64_t>(host.bytes.size()),
                       ReadAt, nullptr};
      return xl_open_source(&source, format, &options, wb);
    }
    case Route::Stream: {
      xl_stream stream{static_cast<int32_t>(sizeof(xl_stream)), 0, &host, ReadNext, nullptr};
      return xl_open_stream(&stream, format, &options, wb);
    }
  }
  return -100;
}

TEST(EncryptedOpenTest, EveryOpenExportMapsPasswordOutcomesToTheirStatus) {
  HostBytes host;
  for (Route route : {Route::File, Route::Memory, Route::Source, Route::Stream}) {
    for (const char* file : {"agile.xlsx", "standard_unicode.xlsb"}) {
      SCOPED_TRACE(std::string(file) + " route " + std::to_string(static_cast<int>(route)));
      // The xlsb case uses a non-ASCII password and the xlsx case an ASCII one.
      const bool xlsb = std::string(file).ends_with(".xlsb");
      const char* password = xlsb ? "Pässwörd✓日本" : "Secret1";
      int64_t wb = 0;
      ASSERT_EQ(Open(route, file, XL_FORMAT_AUTO, password, &wb, host), XL_OK) << LastError();
      int32_t count = 0;
      EXPECT_EQ(xl_sheet_count(wb, &count), XL_OK);
      EXPECT_EQ(count, 2);
      int64_t cursor = 0;
      ASSERT_EQ(xl_rows_open(wb, 0, &cursor), XL_OK) << LastError();
      std::vector<uint8_t> row(4096);
      int32_t len = 0;
      int32_t rows = 0;
      while (xl_rows_next(cursor, row.data(), static_cast<int32_t>(row.size()), &len) == XL_OK) ++rows;
      EXPECT_EQ(rows, 400);
      // The cursor is closed before the workbook it reads from.
      xl_rows_close(cursor);
      xl_close(wb);

      // Reopens with the explicit format instead of auto-detection.
      ASSERT_EQ(Open(route, file, xlsb ? XL_FORMAT_XLSB : XL_FORMAT_XLSX, password, &wb, host), XL_OK)
          << LastError();
      xl_close(wb);

      // wb still holds the id from the open at 97, so the check at 103 shows that a failed open
      // writes 0 to it.
      EXPECT_EQ(Open(route, file, XL_FORMAT_AUTO, "wrong", &wb, host), XL_E_WRONG_PASSWORD);
      EXPECT_EQ(LastError(), "The supplied password does not match this workbook.");
      EXPECT_EQ(wb, 0);
      EXPECT_EQ(Open(route, file, XL_FORMAT_AUTO, nullptr, &wb, host), XL_E_PASSWORD_REQUIRED);
      // Only the word "encrypted" is checked in this message, unlike the exact sentence for a
      // wrong password.
      EXPECT_NE(LastError().find("encrypted"), std::string::npos);
      EXPECT_EQ(wb, 0);
    }
  }
}

}  // namespace
