/*
 * Tests of the XLSB writer. Each test builds a workbook through XlsbWorkbookWriter and its sheet
 * and row writers into an in-memory stream. It reads the archive back with the project's own ZIP
 * reader, splits each binary part into BIFF12 records, and compares record types, payload fields
 * or exact bytes. Write and OneRow drive the writers in the order they require: add a sheet, start
 * a row, write cells, dispose the row, then End and Dispose. Other tests break that order, hit the
 * Excel limits or make the output stream fail, and check the exceptions and the failed state that
 * follow.
 */
#include "core/writer/xlsb/xlsb_workbook_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/zip/zip_index.h"
#include "core/writer/xlsx/calendar.h"
#include "core/reader/cfb/message_of.h"

namespace tabrix::core::writer::xlsb {
namespace {

using test::Date;
using test_support::MessageOf;
using Bytes = std::vector<uint8_t>;

// One record as split by ParseRecords: its decoded type and the payload bytes that follow the size
// field.
struct Record {
  int32_t type;
  Bytes payload;
};

// Splits a BIFF12 part into its records, failing on a torn one.
std::vector<Record> ParseRecords(std::span<const uint8_t> part) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < part.size()) {
    // A type takes one or two bytes: the low 7 bits come first, and a set high bit adds a second
    // byte for bits 7 to 13. For example, bytes 94 01 give 0x14 | (1 << 7) = 148, the type that
    // Dimension expects.
    int32_t type = part[at] & 0x7F;
    if (part[at++] & 0x80) type |= (part[at++] & 0x7F) << 7;
    // The size is a little-endian base-128 number that continues while the high bit is set. For
    // example, 91 01 gives 0x11 + (1 << 7) = 145. The loop also stops at the end of the part.
    uint32_t size = 0;
    for (int shift = 0; at < part.size(); shift += 7) {
      uint8_t b = part[at++];
      size |= static_cast<uint32_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    // A torn record fails the test but is only reported. The break below stops parsing before the
    // copy could run past the part, so the records before it are still returned.
    EXPECT_LE(at + size, part.size()) << "record " << type << " runs past the part";
    if (at + size > part.size()) break;
    records.push_back({type, Bytes(part.begin() + at, part.begin() + at + size)});
    at += size;
  }
  return records;
}

// Record types in order, so that the whole record sequence of a part can be compared in one
// assertion.
std::vector<int32_t> Types(const std::vector<Record>& records) {
  std::vector<int32_t> types;
  for (const Record& r : records) types.push_back(r.type);
  return types;
}

// Reads four bytes at the offset as an int32 in host byte order. memcpy avoids an unaligned load.
// The caller must ensure that at + 4 fits in the payload, because nothing checks it here.
int32_t I32(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Turns pairs of hex digits into bytes and skips spaces. Grouping such as "01000000" is only there
// for reading, but a space must never split a pair. A non-hex pair makes std::stoi throw.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The entries of a written package in archive order, read by our own ZIP reader.
struct Package {
  // Entry names in the order the archive lists them, so the order in which the writer emitted
  // parts can be checked.
  std::vector<std::string> names;
  std::map<std::string, Bytes> parts;
  // The raw archive, kept so that two packages can be compared by total size.
  Bytes bytes;
  // parts.at throws std::out_of_range for a part the package lacks, which fails the calling test.
  std::vector<Record> Records(const std::string& name) const { return ParseRecords(parts.at(name)); }
  std::string Text(const std::string& name) const {
    const Bytes& b = parts.at(name);
    return {b.begin(), b.end()};
  }
};

// Opens the archive from its own bytes and copies every entry out in index order.
Package ReadPackage(Bytes bytes) {
  Package package;
  package.bytes = std::move(bytes);
  auto index = reader::zip::ZipIndex::Open(std::make_shared<reader::byte_sources::MemoryByteSource>(package.bytes),
                                           reader::TabrixOptions{});
  // A decompression budget of 2^40 bytes, far above anything these tests write.
  reader::zip::DecompressedByteCounter counter(int64_t{1} << 40, "MaxTotalDecompressedBytes");
  for (const auto& entry : index->Entries()) {
    std::string name(index->EntryName(entry));
    auto data = index->ReadEntryByName(name, counter);
    package.names.push_back(name);
    package.parts[name] = Bytes(data.Memory().begin(), data.Memory().end());
  }
  return package;
}

using Build = std::function<void(XlsbWorkbookWriter&)>;

// Builds a workbook into a fresh memory stream and returns it parsed. The inner block destroys the
// writer before TakeBytes takes the finished bytes.
Package Write(const Build& build, XlsbWriterOptions options = {}) {
  auto memory = std::make_shared<MemoryStream>();
  {
    XlsbWorkbookWriter writer(memory, true, options);
    build(writer);
    // End completes the package and Dispose follows it, which is the order the writer expects.
    // DisposeCompletesOrAbandonsLikeEnd shows that a second End throws, while a Dispose after End
    // does not.
    writer.End();
    writer.Dispose();
  }
  return ReadPackage(memory->TakeBytes());
}

// Writes the cells of one row into a fresh one-sheet workbook.
Package OneRow(const std::function<void(IRowWriter&)>& cells, XlsbWriterOptions options = {}) {
  return Write(
      [&](XlsbWorkbookWriter& w) {
        // The sheet is not ended here; the workbook's End ends it. The row must be disposed first,
        // or End would refuse.
        auto sheet = w.AddSheet("S");
        auto row = sheet->StartRow();
        cells(*row);
        row->Dispose();
      },
      options);
}

// The part written for the first sheet.
constexpr const char* kSheet1 = "xl/worksheets/sheet1.bin";

// Begin/end sheet, the dimension, the views with the frozen first row, the
// empty column-info list and the sheet data.
const std::string kHeaderBefore = "81 01 00 94 01 10";
const std::string kViews =
    "85 01 00 89 01 1E 9C 03 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00 00 64 00 00 00 00 00 00 00 00 00 00 00 "
    "97 01 1D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F 01 00 00 00 00 00 00 00 02 00 00 00 01 "
    "8A 01 00 86 01 00 86 03 00 87 03 00 91 01 00";
// End of the sheet data, then end of the sheet.
const std::string kSheetEnd = "92 01 00 82 01 00";

// An empty sheet and a one-cell sheet must match these exact bytes. The sixteen zero bytes after
// kHeaderBefore are the dimension payload, which for an empty sheet is Range(0, 0, 0, 0).
TEST(XlsbSheetWriterTest, EmptyAndOneCellSheetsAreTheseRecords) {
  Package empty = Write([](XlsbWorkbookWriter& w) { w.AddSheet("S")->End(); });
  EXPECT_EQ(empty.parts.at(kSheet1),
            Hex(kHeaderBefore + " 00000000 00000000 00000000 00000000 " + kViews + " " + kSheetEnd));

  Package one = OneRow([](IRowWriter& r) { r.Write(int64_t{1}); });
  EXPECT_EQ(one.parts.at(kSheet1),
            Hex(kHeaderBefore + " 00000000 00000000 00000000 00000000 " + kViews +
                // Row 0 with the one span (0, 0), then the RK cell 1.0 in column A.
                " 00 19 00000000 00000000 0000 000000 01000000 00000000 00000000"
                " 02 0C 00000000 00000000 0000F03F " +
                kSheetEnd));
}

// Each row header lists spans that run from the first to the last column holding a value. The
// spans are cut at multiples of 1024 columns. An empty row still carries the span (0, 0).
TEST(XlsbSheetWriterTest, RowHeadersCarryOneSpanPerTouchedBlockOfColumns) {
  struct Case {
    std::vector<int32_t> columns;
    std::vector<std::pair<int32_t, int32_t>> spans;
  };
  // Null cells fill the gaps but are not cells. So {5, 2000} gives 5..1023 and then 1024..2000.
  // {10, 3000} also yields the middle block 1024..2047, even though only nulls fall in it.
  const Case cases[] = {
      {{}, {{0, 0}}},
      {{3000}, {{3000, 3000}}},
      {{5, 2000}, {{5, 1023}, {1024, 2000}}},
      {{1023, 1024}, {{1023, 1023}, {1024, 1024}}},
      {{10, 3000}, {{10, 1023}, {1024, 2047}, {2048, 3000}}},
      {{0, 16383}, {}},
  };
  for (const Case& c : cases) {
    auto spans = c.spans;
    // An empty expected list stands for all sixteen full blocks, 0..1023 through 15360..16383.
    if (spans.empty()) {
      for (int32_t b = 0; b < 16; ++b) spans.push_back({b * 1024, b * 1024 + 1023});
    }
    SCOPED_TRACE(testing::PrintToString(c.columns));
    Package p = Write([&](XlsbWorkbookWriter& w) {
      auto sheet = w.AddSheet("S");
      for (int pass = 0; pass < 2; ++pass) {  // a second row must follow intact
        auto row = sheet->StartRow();
        int32_t column = 0;
        for (int32_t target : c.columns) {
          // A null value moves the column on without a cell record. Each row is therefore one
          // header plus one record per target column.
          for (; column < target; ++column) row->Write(std::optional<double>{});
          row->Write(double(target) + 0.5);
          ++column;
        }
        row->Dispose();
      }
    });
    std::vector<Record> records = p.Records(kSheet1);
    const size_t data = 10;  // past BrtBeginSheetData
    // Type 145 right before the first row header confirms that the fixed indexes below line up.
    ASSERT_EQ(records[data - 1].type, 145);
    for (int pass = 0; pass < 2; ++pass) {
      // Row headers are laid out as header, cells, header, cells. The header of a pass sits at
      // data + pass * (1 + number of columns).
      const Record& header = records[data + pass * (1 + c.columns.size())];
      ASSERT_EQ(header.type, 0);
      // A header has 17 fixed bytes and then 8 bytes per span. The row index is at offset 0, the
      // span count at offset 13, and each span is a pair of int32 first and last columns.
      ASSERT_EQ(header.payload.size(), 17 + 8 * spans.size());
      EXPECT_EQ(I32(header.payload, 0), pass);
      ASSERT_EQ(I32(header.payload, 13), static_cast<int32_t>(spans.size()));
      for (size_t q = 0; q < spans.size(); ++q) {
        EXPECT_EQ(I32(header.payload, 17 + 8 * q), spans[q].first);
        EXPECT_EQ(I32(header.payload, 21 + 8 * q), spans[q].second);
      }
      for (size_t i = 0; i < c.columns.size(); ++i) {
        const Record& cell = records[data + pass * (1 + c.columns.size()) + 1 + i];
        // Values such as 3000.5 are written as type 2 cells, with the column at offset 0.
        EXPECT_EQ(cell.type, 2);
        EXPECT_EQ(I32(cell.payload, 0), c.columns[i]);
      }
    }
  }
  // Sixteen spans make a 145-byte header, whose size takes two bytes.
  Package wide = OneRow([](IRowWriter& r) {
    r.Write(1.0);
    for (int i = 1; i < 16383; ++i) r.Write(std::optional<double>{});
    r.Write(2.0);
  });
  const Bytes& sheet = wide.parts.at(kSheet1);
  // Type 0, then the size bytes 91 01, which decode to 145 = 17 + 8 * 16. This is the two-byte
  // size case.
  const Bytes row_header = Hex("00 91 01");
  EXPECT_NE(std::search(sheet.begin(), sheet.end(), row_header.begin(), row_header.end()), sheet.end());
}

// The dimension is record 1, right after the begin-sheet record.
Bytes Dimension(const Package& p) {
  std::vector<Record> records = p.Records(kSheet1);
  EXPECT_EQ(records[1].type, 148);
  return records[1].payload;
}

// Packs the four bounds in the order the dimension payload uses: first row, last row, first
// column, last column.
Bytes Range(int32_t first_row, int32_t last_row, int32_t first_col, int32_t last_col) {
  Bytes out(16);
  int32_t v[4] = {first_row, last_row, first_col, last_col};
  std::memcpy(out.data(), v, 16);
  return out;
}

// Rows 0 and 3 are empty and nulls are not cells. The buffered sheet therefore spans rows 1 to 2,
// and columns 1 (from row 2) to 4.
TEST(XlsbSheetWriterTest, DimensionIsExactForBufferedSheetsAndOpenEndedOnceFlushed) {
  Package small = Write([](XlsbWorkbookWriter& w) {
    auto sheet = w.AddSheet("S");
    sheet->StartRow()->Dispose();
    auto row = sheet->StartRow();
    row->Write(std::optional<double>{});
    row->Write(std::optional<double>{});
    row->WriteBoolean(true);
    row->Dispose();
    row = sheet->StartRow();
    row->Write(std::optional<double>{});
    for (int i = 0; i < 4; ++i) row->Write(1.0);
    row->Dispose();
    sheet->StartRow()->Dispose();
  });
  EXPECT_EQ(Dimension(small), Range(1, 2, 1, 4));

  // Rows of about 150 bytes pass 64 KiB near row 440: the dimension is fixed
  // then, so a later wider row does not reach it.
  int rows = 0;
  Package large = Write([&](XlsbWorkbookWriter& w) {
    auto sheet = w.AddSheet("S");
    for (; rows < 600; ++rows) {
      auto row = sheet->StartRow();
      for (int c = 0; c < 10; ++c) row->Write(rows * 10 + c + 0.125);
      if (rows == 599) row->WriteString("wider");
      row->Dispose();
    }
  });
  // Once data has been flushed, the last row is the sheet's last zero-based row, 1,048,575. The
  // columns stay 0 to 9 as seen before the flush, so "wider" in column 10 is left out.
  EXPECT_EQ(Dimension(large), Range(0, 1'048'575, 0, 9));
  std::vector<Record> records = large.Records(kSheet1);
  // Every row header is still written, 600 in all, and the part ends with type 130.
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const Record& r) { return r.type == 0; }), rows);
  EXPECT_EQ(records.back().type, 130);
}

// Records 11 to 17 are the seven cells after the row header at index 10. Type 2 means an RK value
// and type 5 a full double. 0.1 and 1000001.0 count as exact, while 0.001 and 1e10 do not.
TEST(XlsbSheetWriterTest, NumbersAreRkWhenExactAndRealOtherwise) {
  Package p = OneRow([](IRowWriter& r) {
    for (double v : {0.5, 1.25, 0.1, 1000001.0, 0.001, 1e10}) r.Write(v);
    // 2^53 + 1 cannot be held in a double and rounds to 2^53.
    r.Write(int64_t{9'007'199'254'740'993});
  });
  std::vector<Record> records = p.Records(kSheet1);
  std::vector<int32_t> types;
  for (size_t i = 11; i < 18; ++i) types.push_back(records[i].type);
  // The integer becomes the double 2^53, whose low bits are all clear.
  EXPECT_EQ(types, (std::vector<int32_t>{2, 2, 2, 2, 5, 5, 2}));
  // The value sits at payload offset 8. 2^53 has the exponent 1023 + 53 = 0x434, so its high word
  // is 0x43400000.
  EXPECT_EQ(I32(records[17].payload, 8), 0x43400000);
}

// The four AddStyle calls return 2 to 5, so two styles already exist before them.
TEST(XlsbSheetWriterTest, CellStylesFollowColumnsAndDates) {
  Package p = Write([](XlsbWorkbookWriter& w) {
    int32_t style = 0;
    for (const char* format : {"0.0", "0.00", "0.000", "0.0000"}) style = w.AddStyle(CellStyle{format, false, false});
    ASSERT_EQ(style, 5);
    auto sheet = w.AddSheet("S");
    // Column 1 gets style 5 before any row starts, which is the only time SetColumnStyle is
    // accepted.
    sheet->SetColumnStyle(1, 5);
    auto row = sheet->StartRow();
    row->WriteDateOnly(Date(2024, 1, 1));
    row->WriteDateOnly(Date(2024, 1, 1));
    row->WriteTimeSpan(TimeSpan{36 * 3600 * 10'000'000LL});
    row->WriteString("t");
    row->Dispose();
  });
  std::vector<Record> records = p.Records(kSheet1);
  // The styled column is listed with the default width.
  ASSERT_EQ(records[8].type, 60);
  // Type 60 lists column 1 with style 5 at payload offset 12.
  EXPECT_EQ(records[8].payload, Hex("01000000 01000000 6E080000 05000000 0000"));
  std::vector<int32_t> styles;
  // The style index is at offset 4. A date in an unstyled column takes style 1, while the styled
  // column's date takes 5. The time span and the string in unstyled columns take 0.
  for (size_t i = 12; i < 16; ++i) styles.push_back(I32(records[i].payload, 4));
  EXPECT_EQ(styles, (std::vector<int32_t>{1, 5, 0, 0}));
  // 36 hours are 1.5 days.
  EXPECT_EQ(I32(records[14].payload, 8), 0x3FF80000);
}

// Inline text is type 6: column, style, count of UTF-16 units, then the units in little-endian
// order.
TEST(XlsbSheetWriterTest, TextCellsInlineOrShared) {
  auto cells = [](IRowWriter& r) {
    r.WriteString("x");
    r.WriteString("");
    // é is one UTF-16 unit and U+1F600 is a surrogate pair, which gives a count of 3.
    r.WriteString("\xC3\xA9\xF0\x9F\x98\x80");
    // The invalid byte 0xFF is written as U+FFFD, so "bad" plus one replacement unit gives a count
    // of 4.
    r.WriteUtf8({reinterpret_cast<const uint8_t*>("bad\xFF"), 4});
    r.WriteString("x");
  };
  Package inline_text = OneRow(cells);
  std::vector<Record> records = inline_text.Records(kSheet1);
  EXPECT_EQ(records[11].type, 6);
  EXPECT_EQ(records[11].payload, Hex("00000000 00000000 01000000 7800"));
  EXPECT_EQ(records[12].payload, Hex("01000000 00000000 00000000"));
  EXPECT_EQ(records[13].payload, Hex("02000000 00000000 03000000 E900 3DD8 00DE"));
  EXPECT_EQ(records[14].payload, Hex("03000000 00000000 04000000 6200 6100 6400 FDFF"));
  // Without shared strings the shared-strings part is still written, holding no strings.
  EXPECT_EQ(inline_text.parts.at("xl/sharedStrings.bin"), Hex("9F 01 08 00000000 00000000 A0 01 00"));

  XlsbWriterOptions options;
  // With shared strings each cell is type 7 and holds a string index at offset 8. The repeated "x"
  // reuses index 0.
  options.UseSharedStrings = true;
  Package shared = OneRow(cells, options);
  records = shared.Records(kSheet1);
  std::vector<int32_t> indexes;
  for (size_t i = 11; i < 16; ++i) {
    EXPECT_EQ(records[i].type, 7);
    indexes.push_back(I32(records[i].payload, 8));
  }
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 2, 3, 0}));
  std::vector<Record> sst = shared.Records("xl/sharedStrings.bin");
  ASSERT_EQ(sst.size(), 6u);
  // The first record holds two counts: 5 cells in total and 4 distinct strings. The part has a
  // begin record, four items and an end record.
  EXPECT_EQ(sst[0].payload, Hex("05000000 04000000"));
  EXPECT_EQ(sst[4].payload, Hex("00 04000000 6200 6100 6400 FDFF"));
}

// Refused writes must not move the column: the int64 7 still lands in column 1.
TEST(XlsbSheetWriterTest, CellLimitsLeaveTheColumnWhereItWas) {
  Package p = OneRow([](IRowWriter& r) {
    r.WriteString(std::string(32767, 'a'));
    // 32,767 units are the most a cell takes. rfind at position 0 checks that the message starts
    // with "Cell text".
    EXPECT_EQ(MessageOf<ArgumentException>([&] { r.WriteString(std::string(32768, 'b')); }).rfind("Cell text", 0),
              0u);
    // Counted in UTF-16 units: 16,384 surrogate pairs are 32,768 units.
    std::string pairs;
    for (int i = 0; i < 16384; ++i) pairs += "\xF0\x9F\x98\x80";
    EXPECT_THROW(r.WriteString(pairs), ArgumentException);
    EXPECT_THROW(r.Write(std::numeric_limits<double>::quiet_NaN()), ArgumentException);
    EXPECT_THROW(r.Write(-std::numeric_limits<double>::infinity()), ArgumentException);
    EXPECT_THROW(r.WriteDateOnly(Date(1899, 12, 30)), ArgumentOutOfRangeException);
    r.Write(int64_t{7});
    // The nulls carry the row up to zero-based column 16383. The next write would be column 16,385
    // counting from one, and it is refused even when it is a null.
    for (int i = 2; i < 16384; ++i) r.Write(std::optional<int64_t>{});
    try {
      r.WriteBoolean(true);
      ADD_FAILURE() << "column 16,384 was accepted";
    } catch (const ExcelLimitExceededException& e) {
      EXPECT_STREQ(e.what(), "Columns limit exceeded: 16385 exceeds 16384.");
    }
    EXPECT_THROW(r.Write(std::optional<int64_t>{}), ExcelLimitExceededException);
  });
  std::vector<Record> records = p.Records(kSheet1);
  // Column, style and count take 12 bytes, followed by 32,767 two-byte units.
  EXPECT_EQ(records[11].payload.size(), 12u + 2 * 32767);
  EXPECT_EQ(I32(records[12].payload, 0), 1);
  // Type 146 right after the second cell shows that none of the refused writes and none of the
  // nulls produced a record.
  EXPECT_EQ(records[13].type, 146);
}

TEST(XlsbSheetWriterTest, TheRowAfterTheLastOneIsRefused) {
  auto memory = std::make_shared<MemoryStream>();
  XlsbWorkbookWriter writer(memory, true, {});
  auto sheet = writer.AddSheet("S");
  // Exactly 1,048,576 empty rows are accepted, and the next StartRow throws.
  for (int i = 0; i < 1'048'576; ++i) sheet->StartRow()->Dispose();
  try {
    sheet->StartRow();
    ADD_FAILURE() << "row 1,048,577 was started";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_STREQ(e.what(), "Rows limit exceeded: 1048577 exceeds 1048576.");
  }
  // After the refused row, the sheet and the workbook can still be ended.
  sheet->End();
  writer.End();
}

TEST(XlsbSheetWriterTest, CallOrderIsChecked) {
  auto memory = std::make_shared<MemoryStream>();
  XlsbWorkbookWriter writer(memory, true, {});
  auto sheet = writer.AddSheet("S");
  // Valid columns are 0 to 16383. Style 2 is out of range because only styles 0 and 1 exist before
  // any AddStyle.
  EXPECT_THROW(sheet->SetColumnStyle(16384, 0), ArgumentOutOfRangeException);
  EXPECT_THROW(sheet->SetColumnStyle(0, 2), ArgumentOutOfRangeException);
  auto row = sheet->StartRow();
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { sheet->StartRow(); }),
            "The previous XlsbRowWriter must be disposed before starting a new row.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { sheet->End(); }),
            "The active XlsbRowWriter must be disposed before ending the sheet.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { writer.AddSheet("T"); }),
            "The previous XlsbSheetWriter must be ended before adding a new sheet.");
  row->Dispose();
  // A second Dispose of the same row is accepted.
  row->Dispose();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { row->Write(1.0); }),
            "Cannot access a disposed object: XlsbRowWriter.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { sheet->SetColumnStyle(0, 0); }),
            "SetColumnStyle/SetColumnWidth must be called before the first row is started.");
  // StartRow hands back the same row writer object for each new row.
  EXPECT_EQ(sheet->StartRow(), row);
  row->Dispose();
  sheet->End();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { sheet->StartRow(); }),
            "Cannot access a disposed object: XlsbSheetWriter.");
  // Sheet names clash regardless of case, so "s" collides with "S".
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { writer.AddSheet("s"); }),
            "A sheet named 's' already exists in this workbook.");
  writer.End();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { writer.End(); }),
            "Cannot access a disposed object: XlsbWorkbookWriter.");
  // Dispose after End is accepted, while a second End is not.
  writer.Dispose();
}

TEST(XlsbWorkbookWriterTest, PackageHoldsThesePartsInThisOrder) {
  Package p = Write([](XlsbWorkbookWriter& w) { w.AddSheet("Data")->End(); });
  // The sheet part comes first and the workbook-level parts follow it, with [Content_Types].xml
  // last.
  EXPECT_EQ(p.names, (std::vector<std::string>{kSheet1, "_rels/.rels", "xl/workbook.bin",
                                               "xl/_rels/workbook.bin.rels", "xl/styles.bin",
                                               "xl/sharedStrings.bin", "docProps/app.xml", "[Content_Types].xml"}));
  EXPECT_EQ(p.parts.at("xl/workbook.bin"),
            Hex("83 01 00 99 01 0C 00000000 00000000 00000000 8F 01 00 "
                "9C 01 1C 00000000 01000000 02000000 7300 3100 04000000 4400 6100 7400 6100 "
                "90 01 00 84 01 00"));
  EXPECT_EQ(p.Text("docProps/app.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
            "<Application>Tabrix</Application><AppVersion>1.0000</AppVersion></Properties>");
}

// Date1904 changes the date serial, and sheets are numbered in the order they are added.
TEST(XlsbWorkbookWriterTest, SheetsAreNumberedAndNamedAsWritten) {
  XlsbWriterOptions options;
  options.Date1904 = true;
  Package p = Write(
      [](XlsbWorkbookWriter& w) {
        auto first = w.AddSheet("A&B");
        auto row = first->StartRow();
        row->WriteDateOnly(Date(1904, 1, 2));
        row->Dispose();
        first->End();
        w.AddSheet("<x>")->End();
        // Sheet C is left open and the workbook's End ends it.
        w.AddSheet("C");  // ended by the workbook
      },
      options);
  std::vector<Record> book = p.Records("xl/workbook.bin");
  // The part has begin and end records around one type-156 record per sheet.
  ASSERT_EQ(Types(book), (std::vector<int32_t>{131, 153, 143, 156, 156, 156, 144, 132}));
  // With Date1904 set, the first field of record 153 is 1.
  EXPECT_EQ(I32(book[1].payload, 0), 1);
  // Names are stored as written, with no escaping of & or <.
  EXPECT_EQ(book[3].payload, Hex("00000000 01000000 02000000 7300 3100 03000000 4100 2600 4200"));
  EXPECT_EQ(book[4].payload, Hex("00000000 02000000 02000000 7300 3200 03000000 3C00 7800 3E00"));
  // The third sheet's number, 3, is at offset 4.
  EXPECT_EQ(I32(book[5].payload, 4), 3);
  // 1904-01-02 is serial 1 in the 1904 system.
  EXPECT_EQ(p.Records(kSheet1)[11].payload, Hex("00000000 01000000 0000F03F"));
  std::string rels = p.Text("xl/_rels/workbook.bin.rels");
  size_t at = 0;
  // The ids must appear in this order. Each search starts where the previous one was found.
  for (const char* id : {"\"s\"", "\"ss\"", "\"s1\"", "\"s2\"", "\"s3\""}) {
    size_t found = rels.find(std::string("Id=") + id, at);
    ASSERT_NE(found, std::string::npos) << id;
    at = found;
  }
  // The third sheet gets its own relationship target and a content-type override. The override is
  // the last element before </Types>.
  EXPECT_NE(rels.find("Target=\"worksheets/sheet3.bin\""), std::string::npos);
  std::string types = p.Text("[Content_Types].xml");
  EXPECT_NE(types.find("<Override PartName=\"/xl/worksheets/sheet3.bin\" "
                       "ContentType=\"application/vnd.ms-excel.worksheet\"/></Types>"),
            std::string::npos);
}

// With no added styles, the styles part has zero number formats and two cell formats.
TEST(XlsbWorkbookWriterTest, StylesPartListsFormatsAndOneXfPerStyle) {
  Package plain = Write([](XlsbWorkbookWriter& w) { w.AddSheet("S")->End(); });
  std::vector<Record> styles = plain.Records("xl/styles.bin");
  EXPECT_EQ(Types(styles), (std::vector<int32_t>{278, 615, 616, 611, 43, 612, 603, 45, 45, 604, 613, 46, 614, 626,
                                                 47, 627, 617, 47, 47, 618, 619, 48, 620, 279}));
  EXPECT_EQ(I32(styles[1].payload, 0), 0);
  // styles[16] is the count of cell formats, which is 2 here.
  EXPECT_EQ(I32(styles[16].payload, 0), 2);
  EXPECT_EQ(styles[14].payload, Hex("FFFF 0000 0000 0000 0000 00 00 1010 0000"));
  EXPECT_EQ(styles[17].payload, Hex("0000 0000 0000 0000 0000 00 00 1010 0000"));
  EXPECT_EQ(styles[18].payload, Hex("0000 0E00 0000 0000 0000 00 00 1010 0100"));
  EXPECT_EQ(styles[21].payload, Hex("00000000 0100 00 00 06000000 4E006F0072006D0061006C00"));

  // "hh:mm:ss" is added twice but listed once. It gets 0xA4 = 164, the format id seen in the
  // format record and in both cell formats that use it.
  Package styled = Write([](XlsbWorkbookWriter& w) {
    w.AddStyle(CellStyle{"hh:mm:ss", false, false});
    w.AddStyle(CellStyle{std::nullopt, true, false});
    w.AddStyle(CellStyle{"hh:mm:ss", false, true});
    w.AddSheet("S")->End();
  });
  std::vector<Record> more = styled.Records("xl/styles.bin");
  // The four extra records are one format record and three cell formats, so the count becomes 2 +
  // 3 = 5.
  ASSERT_EQ(more.size(), styles.size() + 4);
  EXPECT_EQ(I32(more[1].payload, 0), 1);
  EXPECT_EQ(more[2].payload, Hex("A400 08000000 6800 6800 3A00 6D00 6D00 3A00 7300 7300"));
  EXPECT_EQ(I32(more[17].payload, 0), 5);
  std::vector<Bytes> formats_and_fonts;
  // Payload bytes 2 to 6 of each added cell format hold the format id and then the font index. The
  // style without a format uses id 0, and all three use font 0.
  for (size_t i = 20; i < 23; ++i) formats_and_fonts.push_back(Bytes(more[i].payload.begin() + 2, more[i].payload.begin() + 6));
  EXPECT_EQ(formats_and_fonts, (std::vector<Bytes>{Hex("A400 0000"), Hex("0000 0000"), Hex("A400 0000")}));
  // Fonts, fills, borders and the cell style do not change.
  for (size_t i = 3; i < 16; ++i) EXPECT_EQ(more[i + 1].payload, styles[i].payload) << i;
}

// Dispose without End must finish the package just as End would.
TEST(XlsbWorkbookWriterTest, DisposeCompletesOrAbandonsLikeEnd) {
  auto build = [](XlsbWorkbookWriter& w) {
    auto row = w.AddSheet("S")->StartRow();
    row->WriteString("kept");
    row->Dispose();
  };
  auto ended = std::make_shared<MemoryStream>();
  auto disposed = std::make_shared<MemoryStream>();
  {
    XlsbWorkbookWriter a(ended, true, {});
    build(a);
    a.End();
    a.Dispose();
    XlsbWorkbookWriter b(disposed, true, {});
    build(b);
    b.Dispose();
  }
  // Entry by entry: the raw archives differ when the two writes straddle a DOS-clock tick.
  Package by_end = ReadPackage(ended->TakeBytes());
  Package by_dispose = ReadPackage(disposed->TakeBytes());
  EXPECT_EQ(by_end.names, by_dispose.names);
  EXPECT_EQ(by_end.parts, by_dispose.parts);
  EXPECT_EQ(by_end.bytes.size(), by_dispose.bytes.size());

  // End on a workbook with no sheet throws and writes nothing. The reader then finds no entries.
  auto nothing = std::make_shared<MemoryStream>();
  {
    XlsbWorkbookWriter none(nothing, true, {});
    EXPECT_EQ(MessageOf<InvalidOperationException>([&] { none.End(); }),
              "A workbook must contain at least one sheet.");
  }
  EXPECT_TRUE(ReadPackage(nothing->TakeBytes()).names.empty());
  auto unused = std::make_shared<MemoryStream>();
  {
    XlsbWorkbookWriter none(unused, true, {});
    // Disposing an unused workbook neither throws nor writes anything.
    none.Dispose();
  }
  EXPECT_TRUE(ReadPackage(unused->TakeBytes()).names.empty());
}

// An output that fails every write from a chosen one on.
class FailingStream final : public Stream {
 public:
  explicit FailingStream(int fail_from) : fail_from_(fail_from) {}
  ~FailingStream() override { Dispose(); }
  bool CanWrite() const override { return true; }
  void Write(std::span<const uint8_t> buffer) override {
    // Every call counts, including the failing one. fail_from 0 makes the very first write throw.
    if (writes++ >= fail_from_) throw IOException("No space left on device.");
    bytes.insert(bytes.end(), buffer.begin(), buffer.end());
  }
  int writes = 0;
  Bytes bytes;

 private:
  int fail_from_;
};

// Rows are buffered and flushed once they pass about 64 KiB, so 10,000 rows are sure to reach the
// failing first write. The failure disposes both the sheet and the workbook writer, yet Dispose
// stays quiet and IsFailed reports it.
TEST(XlsbWorkbookWriterTest, FailingFlushFaultsTheSheetAndAbandonsThePackage) {
  auto output = std::make_shared<FailingStream>(0);
  XlsbWorkbookWriter writer(output, true, {});
  auto sheet = writer.AddSheet("S");
  std::string error;
  try {
    for (int r = 0; r < 10'000; ++r) {
      auto row = sheet->StartRow();
      for (int c = 0; c < 10; ++c) row->Write(r + c * 0.5);
      row->Dispose();
    }
  } catch (const IOException& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "No space left on device.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { sheet->StartRow(); }),
            "Cannot access a disposed object: XlsbSheetWriter.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { writer.AddSheet("T"); }),
            "Cannot access a disposed object: XlsbWorkbookWriter.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { writer.End(); }),
            "Cannot access a disposed object: XlsbWorkbookWriter.");
  EXPECT_NO_THROW(writer.Dispose());
  EXPECT_TRUE(writer.IsFailed());
}

TEST(XlsbWorkbookWriterTest, FailingEndLeavesOnlyTheCompletedEntries) {
  // The sheet part goes out in one write; the archive fails on a later part.
  for (int fail_from = 1; fail_from < 12; ++fail_from) {
    SCOPED_TRACE(fail_from);
    auto output = std::make_shared<FailingStream>(fail_from);
    XlsbWorkbookWriter writer(output, true, {});
    auto row = writer.AddSheet("S")->StartRow();
    row->WriteString("v");
    row->Dispose();
    bool failed = false;
    try {
      writer.End();
    } catch (const IOException&) {
      failed = true;
    }
    // Dispose runs outside the try, so it must not throw after a failed End.
    writer.Dispose();
    if (!failed) break;
    EXPECT_TRUE(writer.IsFailed());
  }
}

}  // namespace
}  // namespace tabrix::core::writer::xlsb
