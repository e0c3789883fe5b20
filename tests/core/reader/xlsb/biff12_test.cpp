/*
 * Tests the BIFF12 layer of the XLSB reader: record headers with their variable-length type and
 * size, length-prefixed UTF-16 strings and their UTF-8 transcoding, and the shared-string table
 * parser. Inputs are built with the record writers from xlsb_records.h and read back, so the
 * writers and the reader check each other. Shared-string tables are parsed both from one whole
 * buffer and through a TrickleStream that hands out bytes in fixed steps. Strings flattens each
 * table into plain strings so both paths compare against one expected list.
 */
#include "core/reader/xlsb/biff12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/reader_support.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "support/trickle_stream.h"

using tabrix::core::ExcelLimitExceededException;
using tabrix::core::Stream;
using tabrix::core::reader::TabrixOptions;
namespace Biff12 = tabrix::core::reader::xlsb::Biff12;
using tabrix::core::reader::xlsb::Biff12SharedStrings;
using namespace tabrix::test::xlsb;

namespace {

// Views the string's bytes without copying, so the span is only valid while the string lives.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Offsets holds boundaries: string i runs from Offsets[i] to Offsets[i + 1] in Bytes(). A table of
// n strings therefore has n + 1 offsets, as the empty case below ({0}) shows.
std::vector<std::string> Strings(const Biff12SharedStrings& table) {
  std::vector<std::string> out;
  const auto bytes = table.Bytes();
  for (int32_t i = 0; i < table.Count(); ++i) {
    out.emplace_back(reinterpret_cast<const char*>(bytes.data()) + table.Offsets[i],
                     static_cast<size_t>(table.Offsets[i + 1] - table.Offsets[i]));
  }
  return out;
}

using tabrix::test::TrickleStream;

// A shared-string item record (type 19): a zero flags byte followed by the length-prefixed UTF-16
// text.
Bytes SstItem(const std::u16string& s) {
  Bytes b;
  U8(b, 0);
  Wide(b, s);
  return Record(19, b);
}

// A shared-string table header record (type 159) carrying the total and unique string counts.
Bytes BeginSst(uint32_t total, uint32_t unique) {
  Bytes b;
  U32(b, total);
  U32(b, unique);
  return Record(159, b);
}

}  // namespace

TEST(Biff12Test, RecordHeaderVectors) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    uint32_t type;
    size_t size;
  };
  const std::string body128(128, 'x');
  // Trace for "two-byte type": 0x99 has its high bit set, so it adds 0x19 = 25 and continues. The
  // next byte 0x01 adds 1 << 7 = 128, giving 153. The size byte 0x01 then covers the one-byte body
  // "z".
  const Case cases[] = {
      {"empty record", std::string("\x00\x00", 2), true, 0, 0},
      {"one-byte type and size", std::string("\x05\x02", 2) + "ab", true, 5, 2},
      {"two-byte type", std::string("\x99\x01\x01", 3) + "z", true, 153, 1},
      {"second type byte uses all eight bits", std::string("\x81\x81\x00", 3), true, 1 + (0x81u << 7), 0},
      {"two-byte size", std::string("\x06\x80\x01", 3) + body128, true, 6, 128},
      {"four-byte size past the buffer", std::string("\x06\xFF\xFF\xFF\x7F", 5), false, 0, 0},
      {"fifth size byte would be needed", std::string("\x06\x80\x80\x80\x80\x00", 6), false, 0, 0},
      {"body one byte short", std::string("\x05\x03", 2) + "ab", false, 0, 0},
      {"size missing", std::string("\x05", 1), false, 0, 0},
      {"second type byte missing", std::string("\x99", 1), false, 0, 0},
      {"size varint cut", std::string("\x06\x80", 2), false, 0, 0},
      {"nothing", std::string(), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t position = 0;
    // Preset to a value no case expects, so a reader that leaves type untouched is caught.
    uint32_t type = 99;
    std::span<const uint8_t> body;
    ASSERT_EQ(Biff12::TryReadRecord(Span(c.bytes), position, type, body), c.ok);
    if (!c.ok) {
      // A failed read must leave position where it was, so a caller can retry once more bytes
      // arrive.
      EXPECT_EQ(position, 0);
      continue;
    }
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(body.size(), c.size);
    EXPECT_EQ(static_cast<size_t>(position), c.bytes.size());
  }
  // The writers' own encoding reads back for sizes across every group boundary.
  for (uint32_t size : {0u, 127u, 128u, 16383u, 16384u, 300000u}) {
    const std::string record = Record(617, std::string(size, 'q'));
    int32_t position = 0;
    uint32_t type = 0;
    std::span<const uint8_t> body;
    ASSERT_TRUE(Biff12::TryReadRecord(Span(record), position, type, body)) << size;
    EXPECT_EQ(type, 617u);
    EXPECT_EQ(body.size(), size);
  }
}

TEST(Biff12Test, WideStringsAndTranscoding) {
  Bytes body = "\x01";
  Wide(body, u"A\u00e9\u6f22\U0001F600");
  std::span<const uint8_t> text;
  size_t consumed = 0;
  ASSERT_TRUE(Biff12::TryReadWideString(Span(body), 1, text, consumed));
  // The emoji takes a surrogate pair, so five UTF-16 units follow the 4-byte count. The read
  // starts at offset 1, past the flags byte.
  EXPECT_EQ(consumed, 4u + 2 * 5);
  EXPECT_EQ(Biff12::ToUtf8(text), "A\u00e9\u6f22\U0001F600");

  Bytes null_string;
  NullWide(null_string);
  // The null marker consumes only its 4-byte count and yields empty text.
  ASSERT_TRUE(Biff12::TryReadWideString(Span(null_string), 0, text, consumed));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(consumed, 4u);

  Bytes cut;
  U32(cut, 3);
  U16(cut, 'a');
  // The count claims 3 units but only one follows. Reading from offset 5 leaves too few bytes even
  // for the count.
  EXPECT_FALSE(Biff12::TryReadWideString(Span(cut), 0, text, consumed));
  EXPECT_FALSE(Biff12::TryReadWideString(Span(cut), 5, text, consumed));
  Bytes huge;
  U32(huge, 0xFFFFFFFE);
  // A count this large must be rejected rather than overflowing the byte length.
  EXPECT_FALSE(Biff12::TryReadWideString(Span(huge), 0, text, consumed));

  // Unpaired surrogates, alone, reversed or at the end, become U+FFFD.
  Bytes lone;
  for (char16_t u : {u'\xD800', u'x', u'\xDC00', u'\xD83D', u'\xDE00', u'\xDE00', u'\xD800'}) U16(lone, u);
  // Only D83D DE00 forms a pair (4 bytes). The four lone surrogates each become a 3-byte U+FFFD,
  // and "x" takes 1 byte.
  EXPECT_EQ(Biff12::Utf8Length(Span(lone)), 3u + 1 + 3 + 4 + 3 + 3);
  EXPECT_EQ(Biff12::ToUtf8(Span(lone)), "\uFFFDx\uFFFD\U0001F600\uFFFD\uFFFD");
}

TEST(Biff12Test, SharedStringItemsKeepTheirIndicesOnBothPaths) {
  Bytes part = BeginSst(9, 7);
  part += SstItem(u"first");
  {
    Bytes null_item(1, '\0');
    NullWide(null_item);
    part += Record(19, null_item);
  }
  // A body shorter than the flags byte plus the 4-byte count still yields an empty string, so
  // later indices do not move.
  part += Record(19, Bytes("\x00\x01\x00\x00", 4));  // under 5 bytes
  {
    Bytes cut(1, '\0');
    U32(cut, 50);
    U16(cut, 'z');
    part += Record(19, cut);  // text longer than its record
  }
  part += SstItem(u"caf\u00e9 \U0001F600");
  part += BeginSst(9, 7);  // a stray second header must not shift anything
  part += SstItem(std::u16string(5000, u'\u6f22'));
  // A record of another type adds no string.
  part += Record(20, "ignored");
  part += SstItem(u"last");
  // 0x13 is type 19 and 0x20 a 32-byte size, but only one body byte follows.
  part += std::string("\x13\x20\x00", 3);  // a trailing incomplete item is ignored

  // Seven entries, one per type-19 record before the trailing fragment. Every malformed item
  // counts as "".
  const std::vector<std::string> expected = {"first", "", "", "", "caf\u00e9 \U0001F600",
                                             [] {
                                               std::string s;
                                               for (int i = 0; i < 5000; ++i) s += "\u6f22";
                                               return s;
                                             }(),
                                             "last"};
  const TabrixOptions options;
  EXPECT_EQ(Strings(Biff12::ParseSharedStrings(Span(part), options)), expected);
  // Step 1 splits every header byte apart, step 7 splits records at odd points, and step 4096
  // passes most of the part at once.
  for (size_t step : {1u, 7u, 4096u}) {
    TrickleStream stream(part, step);
    EXPECT_EQ(Strings(Biff12::ParseSharedStringsStreaming(stream, static_cast<int64_t>(part.size()), options)),
              expected)
        << step;
  }
  EXPECT_EQ(Biff12::ParseSharedStrings({}, options).Offsets, std::vector<int32_t>{0});
}

TEST(Biff12Test, SharedStringTextIsHeldToItsLimit) {
  Bytes part = BeginSst(2, 2);
  // Two items of 80 UTF-8 bytes each total 160, over the limit of 150, so the second item must
  // raise the limit error.
  part += SstItem(std::u16string(40, u'\u00e9'));  // 80 bytes of UTF-8 from 89 part bytes
  part += SstItem(std::u16string(40, u'\u00e9'));
  TabrixOptions options;
  options.MaxSharedStringBytes = 150;
  for (int streamed = 0; streamed < 2; ++streamed) {
    SCOPED_TRACE(streamed);
    try {
      if (streamed) {
        TrickleStream stream(part, 64);
        Biff12::ParseSharedStringsStreaming(stream, static_cast<int64_t>(part.size()), options);
      } else {
        Biff12::ParseSharedStrings(Span(part), options);
      }
      FAIL() << "no limit failure";
    } catch (const ExcelLimitExceededException& e) {
      EXPECT_EQ(e.LimitName(), "MaxSharedStringBytes");
    }
  }
}
