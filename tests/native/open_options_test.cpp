/*
 * These tests check how xl_open_options are taken in. TryReadOpenOptions copies the host's record,
 * or none for null. Validate checks every field into a Validated set or fails with a message.
 * ToReaderOptions and ToCsvOptions then turn that set into reader and CSV options. Check runs the
 * first two steps the way an open call does, and the tests cover each field's range, which failure
 * wins when several fields are bad, the 88-byte layout, the defaults after conversion and
 * malformed password bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "native/last_error.h"
#include "native/native_open_options_raw.h"
#include "tabrix.h"

using tabrix::native::NativeOpenOptionsRaw;
using tabrix::native::TryReadOpenOptions;

namespace {

// Exactly len bytes are copied, since the text is not taken as NUL-terminated; a null pointer
// gives an empty string.
std::string LastError() {
  int32_t len = 0;
  const uint8_t* p = xl_last_error_ptr(&len);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : std::string();
}

// Zeroing every byte first, padding included, makes every field mean its default before
// struct_size is set to the full record's size.
xl_open_options Fresh() {
  xl_open_options o;
  std::memset(&o, 0, sizeof o);
  o.struct_size = sizeof o;
  return o;
}

// Reads, then validates; returns the status an open function would give.
int32_t Check(const xl_open_options& o, NativeOpenOptionsRaw::Validated* v, std::string* message) {
  // Clearing first means that a read failure's message, which arrives only through the last error,
  // comes from this call.
  tabrix::native::ClearLastError();
  std::optional<NativeOpenOptionsRaw> copy;
  // Failures come back on two channels: a read failure through the last error, a validation
  // failure through the message out-parameter.
  if (!TryReadOpenOptions(&o, &copy)) {
    *message = LastError();
    return XL_E_ARGUMENT;
  }
  if (!NativeOpenOptionsRaw::Validate(*copy, v, message)) return XL_E_ARGUMENT;
  // On success the message is emptied, so passing cases can expect "".
  message->clear();
  return XL_OK;
}

// A null record still reads successfully; the empty copy means every option takes its default.
TEST(OpenOptions, NullMeansDefaultsAndReadsNothing) {
  std::optional<NativeOpenOptionsRaw> copy;
  EXPECT_TRUE(TryReadOpenOptions(nullptr, &copy));
  EXPECT_FALSE(copy.has_value());
}

// Each case starts from Fresh and changes one or two fields. The boundaries are checked on both
// sides: 255 and 4096 pass, 256 and 4097 fail, and a struct_size other than 112 or 88 fails. When
// several fields are bad, a byte field is reported before a limit, a 32-bit limit before a 64-bit
// one, a limit before a tri-state, and the delimiter before the password.
TEST(OpenOptions, FieldRulesAndMessages) {
  static const char* const kPw = "secret";
  struct Case {
    const char* name;
    std::function<void(xl_open_options&)> set;
    int32_t status;
    const char* message;
  } cases[] = {
      {"struct_size 0", [](auto& o) { o.struct_size = 0; }, XL_E_ARGUMENT,
       "xl_open_options.struct_size is 0, but this library expects 112 (or 88 for the 6.0 layout)."},
      {"struct_size 96", [](auto& o) { o.struct_size = 96; }, XL_E_ARGUMENT,
       "xl_open_options.struct_size is 96, but this library expects 112 (or 88 for the 6.0 layout)."},
      {"struct_size 113", [](auto& o) { o.struct_size = 113; }, XL_E_ARGUMENT,
       "xl_open_options.struct_size is 113, but this library expects 112 (or 88 for the 6.0 layout)."},
      {"struct_size 88", [](auto& o) { o.struct_size = 88; }, XL_OK, ""},
      {"delimiter 255", [](auto& o) { o.csv_delimiter = 255; }, XL_OK, ""},
      {"delimiter 256", [](auto& o) { o.csv_delimiter = 256; }, XL_E_ARGUMENT,
       "xl_open_options.csv_delimiter must be 0 (default) or a byte value 1-255; got 256."},
      {"delimiter -1", [](auto& o) { o.csv_delimiter = -1; }, XL_E_ARGUMENT,
       "xl_open_options.csv_delimiter must be 0 (default) or a byte value 1-255; got -1."},
      {"quote 300", [](auto& o) { o.csv_quote = 300; }, XL_E_ARGUMENT,
       "xl_open_options.csv_quote must be 0 (default) or a byte value 1-255; got 300."},
      {"csv cell limit", [](auto& o) { o.csv_max_cell_bytes = -5; }, XL_E_ARGUMENT,
       "xl_open_options.csv_max_cell_bytes must be 0 (default) or a positive value; got -5."},
      {"cell limit", [](auto& o) { o.max_cell_bytes = INT32_MIN; }, XL_E_ARGUMENT,
       "xl_open_options.max_cell_bytes must be 0 (default) or a positive value; got -2147483648."},
      {"zip entries", [](auto& o) { o.max_zip_entries = -1; }, XL_E_ARGUMENT,
       "xl_open_options.max_zip_entries must be 0 (default) or a positive value; got -1."},
      {"decompressed -1", [](auto& o) { o.max_total_decompressed_bytes = -1; }, XL_E_ARGUMENT,
       "xl_open_options.max_total_decompressed_bytes must be 0 (default) or a positive value; got -1."},
      {"shared strings", [](auto& o) { o.max_shared_string_bytes = INT64_MIN; }, XL_E_ARGUMENT,
       "xl_open_options.max_shared_string_bytes must be 0 (default) or a positive value; got "
       "-9223372036854775808."},
      {"source cache", [](auto& o) { o.source_cache_bytes = -2; }, XL_E_ARGUMENT,
       "xl_open_options.source_cache_bytes must be 0 (default) or a positive value; got -2."},
      {"buffered", [](auto& o) { o.max_buffered_bytes = -3; }, XL_E_ARGUMENT,
       "xl_open_options.max_buffered_bytes must be 0 (default) or a positive value; got -3."},
      {"sniff 3", [](auto& o) { o.csv_sniff_dialect = 3; }, XL_E_ARGUMENT,
       "xl_open_options.csv_sniff_dialect must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 3."},
      {"sniff -1", [](auto& o) { o.csv_sniff_dialect = -1; }, XL_E_ARGUMENT,
       "xl_open_options.csv_sniff_dialect must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got -1."},
      {"bom", [](auto& o) { o.csv_detect_bom = 7; }, XL_E_ARGUMENT,
       "xl_open_options.csv_detect_bom must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 7."},
      {"csv intern", [](auto& o) { o.csv_intern_strings = 3; }, XL_E_ARGUMENT,
       "xl_open_options.csv_intern_strings must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 3."},
      {"prefetch", [](auto& o) { o.prefetch_decompression = 9; }, XL_E_ARGUMENT,
       "xl_open_options.prefetch_decompression must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 9."},
      {"intern", [](auto& o) { o.intern_strings = -2; }, XL_E_ARGUMENT,
       "xl_open_options.intern_strings must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got -2."},
      {"verify", [](auto& o) { o.verify_zip_checksums = 4; }, XL_E_ARGUMENT,
       "xl_open_options.verify_zip_checksums must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 4."},
      {"password 4096", [](auto& o) { o.password = kPw; o.password_len = 4096; }, XL_OK, ""},
      {"password 4097", [](auto& o) { o.password = kPw; o.password_len = 4097; }, XL_E_ARGUMENT,
       "xl_open_options.password_len must be between 0 and 4096; got 4097."},
      {"password -1", [](auto& o) { o.password = kPw; o.password_len = -1; }, XL_E_ARGUMENT,
       "xl_open_options.password_len must be between 0 and 4096; got -1."},
      {"length without password", [](auto& o) { o.password_len = 5; }, XL_E_ARGUMENT,
       "xl_open_options.password_len is 5 but password is null."},
      {"delimiter beats password", [](auto& o) { o.csv_delimiter = 999; o.password_len = 5; },
       XL_E_ARGUMENT, "xl_open_options.csv_delimiter must be 0 (default) or a byte value 1-255; got 999."},
      {"byte beats limit", [](auto& o) { o.max_zip_entries = -1; o.csv_quote = -1; }, XL_E_ARGUMENT,
       "xl_open_options.csv_quote must be 0 (default) or a byte value 1-255; got -1."},
      {"32-bit limit beats 64-bit", [](auto& o) { o.max_total_decompressed_bytes = -1; o.max_cell_bytes = -1; },
       XL_E_ARGUMENT, "xl_open_options.max_cell_bytes must be 0 (default) or a positive value; got -1."},
      {"limit beats tri-state", [](auto& o) { o.intern_strings = 5; o.max_buffered_bytes = -1; },
       XL_E_ARGUMENT, "xl_open_options.max_buffered_bytes must be 0 (default) or a positive value; got -1."},
      {"block bytes never rejected", [](auto& o) { o.source_cache_block_bytes = -1; o.source_cache_bytes = 10; },
       XL_OK, ""},
  };
  // The 4096-byte password case needs that many readable bytes.
  static char long_pw[4096];
  // A static buffer of 4096 'p' bytes gives the 4096-length case real bytes to point at.
  std::memset(long_pw, 'p', sizeof long_pw);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xl_open_options o = Fresh();
    c.set(o);
    // Only the 4096 case gets the long buffer swapped in; every other case keeps kPw.
    if (o.password == kPw && o.password_len == 4096) o.password = long_pw;
    NativeOpenOptionsRaw::Validated v;
    std::string message;
    EXPECT_EQ(Check(o, &v, &message), c.status);
    EXPECT_EQ(message, c.message);
  }
}

// The block is filled with 0x7F, then only its first 88 bytes are zeroed. Any field read from past
// byte 88 would hold 0x7F7F7F7F, outside the tri-state range 0..2, so an XL_OK result shows those
// bytes are not read.
TEST(OpenOptions, LegacyLayoutIgnoresBytesAfter88) {
  // A 6.0 host's record is 88 bytes; whatever follows in memory is not ours.
  struct {
    xl_open_options o;
  } block;
  std::memset(&block, 0x7F, sizeof block);
  std::memset(&block.o, 0, 88);
  block.o.struct_size = 88;
  NativeOpenOptionsRaw::Validated v;
  std::string message;
  ASSERT_EQ(Check(block.o, &v, &message), XL_OK) << message;
  // Fields past the 88-byte layout come back unset, and the block size comes back 0.
  EXPECT_FALSE(v.verify_zip_checksums.has_value());
  EXPECT_FALSE(v.source_cache_bytes.has_value());
  EXPECT_FALSE(v.max_buffered_bytes.has_value());
  EXPECT_EQ(v.source_cache_block_bytes, 0);
}

// Fields that are set flow through to the reader options, while unset ones take their defaults:
// 134'217'728 shared-string bytes, a 100'000 spin count and the quote '"'.
TEST(OpenOptions, ConversionToReaderAndCsvOptions) {
  using tabrix::core::reader::TabrixOptions;
  xl_open_options o = Fresh();
  o.max_cell_bytes = 1000;
  o.max_total_decompressed_bytes = 1 << 20;
  o.max_zip_entries = 10;
  o.verify_zip_checksums = XL_OPT_FALSE;
  o.prefetch_decompression = XL_OPT_TRUE;
  o.csv_sniff_dialect = XL_OPT_FALSE;
  o.csv_delimiter = ';';
  o.csv_detect_bom = XL_OPT_FALSE;
  o.password = "pw";
  // A non-null password with length 0 passes validation.
  o.password_len = 0;
  NativeOpenOptionsRaw::Validated v;
  std::string message;
  ASSERT_EQ(Check(o, &v, &message), XL_OK) << message;
  TabrixOptions r = NativeOpenOptionsRaw::ToReaderOptions(v);
  EXPECT_EQ(r.MaxCellBytes, 1000);
  EXPECT_EQ(r.MaxTotalDecompressedBytes, 1 << 20);
  EXPECT_EQ(r.MaxSharedStringBytes, 134'217'728);
  EXPECT_EQ(r.MaxZipEntries, 10);
  EXPECT_FALSE(r.VerifyZipChecksums);
  EXPECT_TRUE(r.PrefetchDecompression);
  EXPECT_FALSE(r.InternStrings);
  EXPECT_FALSE(r.VerifyEncryptedIntegrity);
  EXPECT_EQ(r.MaxPasswordSpinCount, 100'000);
  ASSERT_NE(r.Password, nullptr) << "an empty password still counts as supplied";
  EXPECT_TRUE(r.Password->CodeUnits().empty());
  ASSERT_TRUE(r.Csv.has_value());
  EXPECT_FALSE(r.Csv->SniffDialect) << "1 means no sniffing";
  EXPECT_EQ(r.Csv->Delimiter, ';');
  EXPECT_EQ(r.Csv->Quote, '"');
  EXPECT_FALSE(r.Csv->DetectEncodingFromByteOrderMark);
  // max_cell_bytes does not reach CSV: it keeps its own default, marked explicit.
  EXPECT_EQ(r.Csv->MaxCellBytes, 33'554'432);
  EXPECT_EQ(r.Csv->MaxCellBytesOverride, 33'554'432);
  EXPECT_EQ(r.Csv->InternStringsOverride, false);

  // Both XL_OPT_DEFAULT and XL_OPT_TRUE turn checksum verification on; only XL_OPT_FALSE turns it
  // off.
  struct {
    int32_t value;
    bool checks;
  } verify[] = {{XL_OPT_DEFAULT, true}, {XL_OPT_FALSE, false}, {XL_OPT_TRUE, true}};
  for (auto c : verify) {
    // o is reset each round, so no field from an earlier round carries over.
    o = Fresh();
    o.verify_zip_checksums = c.value;
    o.csv_sniff_dialect = XL_OPT_TRUE;
    ASSERT_EQ(Check(o, &v, &message), XL_OK);
    EXPECT_EQ(NativeOpenOptionsRaw::ToReaderOptions(v).VerifyZipChecksums, c.checks);
    EXPECT_TRUE(NativeOpenOptionsRaw::ToCsvOptions(v).SniffDialect);
  }
}

TEST(OpenOptions, MalformedPasswordBytesAreReplaced) {
  xl_open_options o = Fresh();
  // The literal is split so that the hex escape ends after FF; written as "\xFFb", the b would be
  // read as another hex digit.
  o.password = "a\xFF" "b";
  o.password_len = 3;
  NativeOpenOptionsRaw::Validated v;
  std::string message;
  ASSERT_EQ(Check(o, &v, &message), XL_OK);
  auto r = NativeOpenOptionsRaw::ToReaderOptions(v);
  // The stray 0xFF byte becomes U+FFFD, so the three bytes give the three UTF-16 units a, U+FFFD,
  // b.
  EXPECT_EQ(r.Password->CodeUnits(), std::u16string_view(u"a\uFFFDb"));
}

}  // namespace
