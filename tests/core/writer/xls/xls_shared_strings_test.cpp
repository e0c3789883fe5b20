// The SST is checked by decoding it as a reader must: across CONTINUE
// records, with the flag byte that restarts a split string, and against the
// EXTSST entries that point into it.
#include "core/writer/xls/xls_shared_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/utf8.h"

namespace tabrix::core::writer::xls {
namespace {

struct Record {
  uint16_t type;
  size_t start;  // of the header
  std::vector<uint8_t> payload;
};

std::vector<Record> Records(const ByteBuffer& buffer) {
  std::vector<Record> out;
  const uint8_t* p = buffer.Data();
  for (size_t at = 0; at + 4 <= static_cast<size_t>(buffer.Length());) {
    uint16_t type = p[at] | p[at + 1] << 8;
    uint16_t length = p[at + 2] | p[at + 3] << 8;
    out.push_back({type, at, {p + at + 4, p + at + 4 + length}});
    at += 4 + length;
  }
  return out;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

struct Decoded {
  uint32_t total = 0;
  std::vector<std::u16string> strings;
  std::vector<size_t> header_positions;  // buffer position of each string's header
  uint16_t bucket = 0;
  std::vector<std::pair<uint32_t, uint16_t>> ext;
  std::string error;
};

// Decodes SST + CONTINUE + EXTSST and checks the splitting rules on the way.
Decoded Decode(const ByteBuffer& buffer) {
  Decoded d;
  std::vector<Record> records = Records(buffer);
  size_t r = 0;
  if (records.empty() || records[0].type == 0x00FF) return d;
  if (records[0].type != 0x00FC) {
    d.error = "no SST";
    return d;
  }
  d.total = U32(records[0].payload, 0);
  const uint32_t unique = U32(records[0].payload, 4);
  size_t at = 8;
  auto next_record = [&]() -> bool {
    ++r;
    at = 0;
    return r < records.size() && records[r].type == 0x003C;
  };
  for (uint32_t i = 0; i < unique; ++i) {
    if (at == records[r].payload.size() && !next_record()) {
      d.error = "strings end early";
      return d;
    }
    const std::vector<uint8_t>* p = &records[r].payload;
    if (p->size() - at < 4) {
      d.error = "header of string " + std::to_string(i) + " has no character after it";
      return d;
    }
    d.header_positions.push_back(records[r].start + 4 + at);
    uint16_t cch = (*p)[at] | (*p)[at + 1] << 8;
    uint8_t flag = (*p)[at + 2];
    at += 3;
    size_t unit = flag ? 2 : 1;
    if (p->size() - at < unit) {
      d.error = "header of string " + std::to_string(i) + " has no character after it";
      return d;
    }
    std::u16string s;
    while (s.size() < cch) {
      if (at == p->size()) {
        // Readers that decode each record's piece alone cannot decode half a pair.
        if (!s.empty() && (s.back() & 0xFC00) == 0xD800) {
          d.error = "string " + std::to_string(i) + " splits a surrogate pair";
          return d;
        }
        if (!next_record()) {
          d.error = "string " + std::to_string(i) + " cut";
          return d;
        }
        p = &records[r].payload;
        flag = (*p)[0];
        unit = flag ? 2 : 1;
        at = 1;
      }
      if (p->size() - at < unit) {
        d.error = "a character split between records";
        return d;
      }
      s.push_back(flag ? static_cast<char16_t>((*p)[at] | (*p)[at + 1] << 8) : (*p)[at]);
      at += unit;
    }
    d.strings.push_back(s);
  }
  for (++r; r < records.size(); ++r) {
    if (records[r].type == 0x00FF) {
      const auto& e = records[r].payload;
      d.bucket = e[0] | e[1] << 8;
      for (size_t k = 2; k + 8 <= e.size(); k += 8) d.ext.push_back({U32(e, k), e[k + 4] | e[k + 5] << 8});
    }
  }
  return d;
}

std::u16string Text16(const std::string& s) { return utf8::ToUtf16(s); }

std::string Long(int i, bool wide) {
  std::string s = "entry " + std::to_string(i) + " ";
  while (s.size() < 260 + static_cast<size_t>(i % 37)) s += wide ? "\xE2\x82\xAC" : "x";  // U+20AC
  return s;
}

TEST(XlsSharedStringsWriter, RepeatsShareOneEntryAndNothingIsWrittenWhenEmpty) {
  XlsSharedStrings strings;
  ByteBuffer empty(16);
  strings.Write(empty);
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(strings.EstimateSize(), 0);
  const std::string text(300, 'r');
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strings.Add(text), 0);
  EXPECT_EQ(strings.Add(text + "!"), 1);
  ByteBuffer buffer(1024);
  strings.Write(buffer);
  Decoded d = Decode(buffer);
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.total, 4u);
  ASSERT_EQ(d.strings.size(), 2u);
  EXPECT_EQ(d.strings[0], Text16(text));
  EXPECT_EQ(d.bucket, 8);
  EXPECT_LE(buffer.Length(), strings.EstimateSize() + 4096);
}

TEST(XlsSharedStringsWriter, ContinueRecordsAndExtSstBucketsOverManyStrings) {
  struct Case {
    int count;
    uint16_t bucket;
    size_t entries;
  };
  for (Case c : {Case{1024, 8, 128}, Case{1025, 9, 114}, Case{2000, 16, 125}}) {
    SCOPED_TRACE(c.count);
    XlsSharedStrings strings;
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(strings.Add(Long(i, i % 3 == 1)), i);
    ByteBuffer buffer(strings.EstimateSize() + 16);
    strings.Write(buffer);
    Decoded d = Decode(buffer);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.strings.size(), static_cast<size_t>(c.count));
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(d.strings[i], Text16(Long(i, i % 3 == 1))) << i;
    EXPECT_EQ(d.bucket, c.bucket);
    ASSERT_EQ(d.ext.size(), c.entries);
    std::vector<Record> records = Records(buffer);
    for (size_t k = 0; k < d.ext.size(); ++k) {
      const size_t header = d.header_positions[k * c.bucket];
      EXPECT_EQ(d.ext[k].first, header);
      // The offset counts from the start of the record holding the header.
      size_t record_start = 0;
      for (const Record& r : records) {
        if (r.start <= header) record_start = r.start;
      }
      EXPECT_EQ(d.ext[k].second, header - record_start);
    }
    EXPECT_LE(buffer.Length(), strings.EstimateSize());
  }
}

TEST(XlsSharedStringsWriter, StringsAtARecordsEndStartOrSplitByTheRules) {
  struct Case {
    int first_chars;    // 8-bit filler that leaves little room in the SST record
    std::string second;
    bool second_starts_continue;  // header at the start of the CONTINUE, no flag byte
  };
  const std::string wide(5000, 'a');
  std::string wide16;
  for (int i = 0; i < 5000; ++i) wide16 += "\xE2\x82\xAC";
  const Case cases[] = {
      {8224 - 8 - 3 - 3, std::string(300, 'b'), true},   // 3 bytes left: an 8-bit string needs 4
      {8224 - 8 - 3 - 4, std::string(300, 'b'), false},  // 4 bytes left: header and one character fit
      {8224 - 8 - 3 - 4, wide16.substr(0, 900), true},   // 4 bytes left: a 16-bit string needs 5
      {4001, wide16, false},                             // odd room: split between characters, resumed with 0x01
      {4000, wide, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_chars);
    XlsSharedStrings strings;
    strings.Add(std::string(c.first_chars, 'f'));
    strings.Add(c.second);
    ByteBuffer buffer(20000);
    strings.Write(buffer);
    Decoded d = Decode(buffer);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.strings.size(), 2u);
    EXPECT_EQ(d.strings[1], Text16(c.second));
    std::vector<Record> records = Records(buffer);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[1].type, 0x003C);
    EXPECT_EQ(d.header_positions[1] == records[1].start + 4, c.second_starts_continue);
    if (!c.second_starts_continue) EXPECT_EQ(records[1].payload[0], d.strings[1][0] > 0xFF ? 1 : 0);
  }
}

TEST(XlsSharedStringsWriter, SurrogatePairsStayWholeAtEveryRecordBoundary) {
  // Emoji (surrogate pairs) and a BMP character, so the pieces cross the
  // boundaries at every offset; fillers shift where the second string starts,
  // down to a room of 3 to 10 bytes in the SST record.
  std::string emoji;
  for (int i = 0; i < 4200; ++i) emoji += i % 7 == 3 ? "\xE2\x82\xAC" : "\xF0\x9F\x98\x80";  // U+20AC, U+1F600
  for (int room = 3; room <= 10; ++room) {
    SCOPED_TRACE(room);
    XlsSharedStrings strings;
    const std::string filler(8224 - 8 - 3 - room, 'f');
    strings.Add(filler);
    strings.Add(emoji);
    strings.Add("x" + emoji);
    ByteBuffer buffer(strings.EstimateSize() + 64);
    strings.Write(buffer);
    Decoded d = Decode(buffer);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.strings.size(), 3u);
    EXPECT_EQ(d.strings[1], Text16(emoji));
    EXPECT_EQ(d.strings[2], Text16("x" + emoji));
    // A string opening with a pair starts in the next record when the pair
    // does not fit after its header.
    std::vector<Record> records = Records(buffer);
    EXPECT_EQ(d.header_positions[1] == records[1].start + 4, room < 7);
  }
}

uint32_t Colliding(std::span<const uint8_t>) noexcept { return 42; }

TEST(XlsSharedStringsWriter, ABucketOfNineCollidingTextsMovesToTheFullHashAndKeepsItsIndices) {
  XlsSharedStrings strings(&Colliding);
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(Long(i, i % 2 == 0));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(strings.Add(texts[i]), i);
  for (int round = 0; round < 2; ++round) {
    for (int i = 19; i >= 0; --i) EXPECT_EQ(strings.Add(texts[i]), i);
  }
  EXPECT_EQ(strings.DistinctCount(), 20);
  EXPECT_EQ(strings.TotalCount(), 60);
  ByteBuffer buffer(16384);
  strings.Write(buffer);
  Decoded d = Decode(buffer);
  ASSERT_EQ(d.error, "");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(d.strings[i], Text16(texts[i]));
}

}  // namespace
}  // namespace tabrix::core::writer::xls
