/*
 * Drives the CSV writer through its workbook, sheet and row writers and checks the exact bytes
 * that reach the stream. Written builds a one-sheet workbook over a RecordingStream, and its Row
 * helper fills one row, disposes it, ends the workbook and returns all output. The cases cover
 * which fields get quoted, how numbers, booleans, dates and times print, refused options,
 * encodings with byte order marks and line endings, the required call order, buffering into large
 * writes, and what a failed write leaves behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/message_of.h"
#include "core/writer/csv/csv_workbook_writer.h"
#include "core/writer/csv/csv_writer.h"

namespace tabrix::core::writer::csv {
namespace {

// Remembers every write, and can fail from a chosen write on.
class RecordingStream final : public Stream {
 public:
  ~RecordingStream() override { Dispose(); }
  bool CanWrite() const override { return true; }
  // Once writes.size() reaches fail_from the call records the size and throws without keeping the
  // bytes; fail_from 0 fails the first write and -1 never fails.
  void Write(std::span<const uint8_t> buffer) override {
    ThrowIfDisposed();
    if (fail_from >= 0 && static_cast<int>(writes.size()) >= fail_from) {
      writes.push_back(buffer.size());
      throw IOException("No space left on device.");
    }
    writes.push_back(buffer.size());
    bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  }
  void Flush() override {
    ThrowIfDisposed();
    ++flushes;
  }
  std::string bytes;
  std::vector<size_t> writes;
  int flushes = 0;
  int fail_from = -1;
};

using test_support::MessageOf;

struct Written {
  // Shared with the writer so the test can read the bytes and check disposal after the workbook is
  // done.
  std::shared_ptr<RecordingStream> stream = std::make_shared<RecordingStream>();
  std::shared_ptr<CsvWorkbookWriter> workbook;
  std::shared_ptr<CsvSheetWriter> sheet;

  explicit Written(const CsvWriterOptions& options = CsvWriterOptions::Default()) {
    // false lets the writer close the stream on disposal, as the last tests show against true.
    workbook = std::make_shared<CsvWorkbookWriter>(CsvWriter::Create(stream, false, &options));
    sheet = workbook->AddCsvSheet("Sheet1");
  }
  template <typename Fill>
  std::string Row(Fill&& fill) {
    auto row = sheet->StartCsvRow();
    fill(*row);
    row->Dispose();
    return Text();
  }
  std::string Text() {
    workbook->End();
    return stream->bytes;
  }
};

CsvWriterOptions WithDelimiter(uint8_t delimiter, uint8_t quote = '"') {
  CsvWriterOptions o;
  o.Delimiter = delimiter;
  o.Quote = quote;
  return o;
}

TEST(CsvWriter, DefaultRowQuotesOnlyWhatNeedsIt) {
  Written w;
  // Default options use a comma and CR LF: the comma field is quoted, the number and boolean stay
  // bare, and the absent int64 leaves an empty last field, hence the trailing comma.
  EXPECT_EQ(w.Row([](CsvRowWriter& r) {
    r.WriteString("a,b");
    r.Write(1.5);
    r.WriteBoolean(true);
    r.Write(std::optional<int64_t>{});
  }),
            "\"a,b\",1.5,true,\r\n");
}

// Padding spaces do not force quotes, and a comma is plain under a semicolon delimiter. Matching
// is on bytes: delimiter 0xA7 hits the second byte of C4 A7, so the field is quoted, and quote
// 0xA7 wraps the field with the inner A7 doubled, giving A7 C4 A7 A7 A7.
TEST(CsvWriter, FieldsAcrossDelimitersAndQuotes) {
  struct Case {
    const char* name;
    uint8_t delimiter, quote;
    std::string text;
    std::string expected;
  } cases[] = {
      {"doubled quotes", ',', '"', "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line feed alone", ',', '"', "\n", "\"\n\""},
      {"carriage return", ',', '"', "a\rb", "\"a\rb\""},
      {"spaces stay bare", ',', '"', "  padded  ", "  padded  "},
      {"semicolon", ';', '"', "a,b", "a,b"},
      {"tab", '\t', '"', "a\tb", "\"a\tb\""},
      {"pipe", '|', '"', "x|y", "\"x|y\""},
      // The delimiter byte occurs inside the UTF-8 of a letter: C4 A7.
      {"delimiter inside a letter", 0xA7, '"', "\xC4\xA7", "\"\xC4\xA7\""},
      {"quote inside a letter", ',', 0xA7, "\xC4\xA7", "\xA7\xC4\xA7\xA7\xA7"},
      {"malformed bytes become U+FFFD", ',', '"', "a\xFF", "a\xEF\xBF\xBD"},
      // U+FFFD is EF BF BD, so a delimiter of 0xBF is only seen after replacement.
      {"replacement decides quoting", 0xBF, '"', "\xFF", "\"\xEF\xBF\xBD\""},
      {"long field with a late quote", ',', '"', std::string(40, 'x') + "\"", "\"" + std::string(40, 'x') + "\"\"\""},
  };
  for (const Case& c : cases) {
    Written w(WithDelimiter(c.delimiter, c.quote));
    // Each case runs through WriteString and again through raw UTF-8 bytes, and both must give the
    // same field.
    EXPECT_EQ(w.Row([&](CsvRowWriter& r) { r.WriteString(c.text); }), c.expected + "\r\n") << c.name;
    Written u(WithDelimiter(c.delimiter, c.quote));
    EXPECT_EQ(u.Row([&](CsvRowWriter& r) {
      r.WriteUtf8({reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()});
    }),
              c.expected + "\r\n")
        << c.name << " (UTF-8 bytes)";
  }
}

// Numbers and booleans are printed, then quoted by the text rules: with quote u, true becomes u +
// tr + uu + e + u; a TimeSpan of half a day prints as 0.5.
TEST(CsvWriter, ValuesPrintedAndQuotedLikeText) {
  struct Case {
    const char* name;
    uint8_t delimiter, quote;
    std::function<void(CsvRowWriter&)> write;
    std::string expected;
  } cases[] = {
      {"number with a full-stop delimiter", '.', '"', [](CsvRowWriter& r) { r.Write(1.5); }, "\"1.5\""},
      {"number with a semicolon delimiter", ';', '"', [](CsvRowWriter& r) { r.Write(1.5); }, "1.5"},
      {"boolean holding the delimiter", 'e', '"', [](CsvRowWriter& r) { r.WriteBoolean(true); }, "\"true\""},
      {"boolean holding the quote", ',', 'u', [](CsvRowWriter& r) { r.WriteBoolean(true); }, "utruueu"},
      {"NaN", ',', '"', [](CsvRowWriter& r) { r.Write(std::nan("")); }, "NaN"},
      {"infinity", ',', '"', [](CsvRowWriter& r) { r.Write(HUGE_VAL); }, "Infinity"},
      {"negative infinity", ',', '"', [](CsvRowWriter& r) { r.Write(-HUGE_VAL); }, "-Infinity"},
      {"exact int64", ',', '"', [](CsvRowWriter& r) { r.Write(int64_t{9'007'199'254'740'993}); },
       "9007199254740993"},
      {"int64 minimum", ',', '"', [](CsvRowWriter& r) { r.Write(std::numeric_limits<int64_t>::min()); },
       "-9223372036854775808"},
      {"twelve hours", ',', '"', [](CsvRowWriter& r) { r.WriteTimeSpan(TimeSpan{kTicksPerDay / 2}); }, "0.5"},
      {"date", ',', '"', [](CsvRowWriter& r) { r.WriteDateOnly(DateOnly{738'949}); }, "2024-03-05"},
      {"first date", ',', '"', [](CsvRowWriter& r) { r.WriteDateOnly(DateOnly{0}); }, "0001-01-01"},
      {"UTC timestamp", ',', '"',
       [](CsvRowWriter& r) {
         // 738,949 days after 0001-01-01 is 2024-03-05, 52,200 seconds is 14:30, and the extra
         // tick shows as the seventh fractional digit; the UTC kind adds Z.
         r.WriteDateTime(DateTime{738'949 * kTicksPerDay + 52'200 * 10'000'000LL + 1, DateTimeKind::Utc});
       },
       "2024-03-05T14:30:00.0000001Z"},
      {"unspecified timestamp", ',', '"',
       [](CsvRowWriter& r) { r.WriteDateTime(DateTime{3'155'378'975'999'999'999, DateTimeKind::Unspecified}); },
       "9999-12-31T23:59:59.9999999"},
      {"three absent values", ',', '"',
       [](CsvRowWriter& r) {
         // A null string, an absent date and an empty string each give an empty field, so three
         // fields print as two delimiters.
         r.WriteString(std::nullopt);
         r.WriteDateOnly(std::optional<DateOnly>{});
         r.WriteString("");
       },
       ",,"},
  };
  for (const Case& c : cases) {
    Written w(WithDelimiter(c.delimiter, c.quote));
    EXPECT_EQ(w.Row(c.write), c.expected + "\r\n") << c.name;
  }
}

TEST(CsvWriter, RefusesBadOptionsBeforeWritingAnything) {
  struct Case {
    CsvWriterOptions options;
    std::string message;
  } cases[] = {
      {WithDelimiter(',', ','), "Delimiter and Quote must be different bytes."},
      {WithDelimiter('\r'), "Delimiter cannot be a carriage return or line feed."},
      {WithDelimiter(',', '\n'), "Quote cannot be a carriage return or line feed."},
      {[] {
         CsvWriterOptions o;
         o.NewLine = static_cast<CsvNewLine>(2);
         return o;
       }(),
       "NewLine must be a defined CsvNewLine value; got 2."},
  };
  for (Case& c : cases) {
    // The mark is requested in every case yet the stream must stay empty, so Create checks options
    // before writing anything.
    c.options.WriteByteOrderMark = true;
    auto stream = std::make_shared<RecordingStream>();
    EXPECT_EQ(MessageOf<ArgumentException>([&] { CsvWriter::Create(stream, false, &c.options); }), c.message);
    EXPECT_TRUE(stream->bytes.empty());
  }
  EXPECT_EQ(MessageOf<ArgumentNullException>([] { CsvWriter::Create(nullptr, false, nullptr); }),
            "Value cannot be null: stream.");
}

// Each case writes é and € as two fields; the mark and the width of every unit, newline included,
// follow the encoding, and the two code pages use one byte per character.
TEST(CsvWriter, EncodingsByteOrderMarksAndNewLines) {
  struct Case {
    const char* name;
    std::optional<TextEncoding> encoding;
    bool bom;
    CsvNewLine newline;
    std::string expected;
  } cases[] = {
      {"UTF-8 mark with no rows", std::nullopt, true, CsvNewLine::CarriageReturnLineFeed, "\xEF\xBB\xBF"},
      {"line feed", std::nullopt, false, CsvNewLine::LineFeed, "\xC3\xA9,\xE2\x82\xAC\n"},
      {"UTF-16LE", TextEncoding::Utf16LE(), true, CsvNewLine::LineFeed,
       std::string("\xFF\xFE\xE9\x00,\x00\xAC\x20\n\x00", 10)},
      {"UTF-16BE", TextEncoding::Utf16BE(), false, CsvNewLine::LineFeed,
       std::string("\x00\xE9\x00,\x20\xAC\x00\n", 8)},
      {"UTF-32LE", TextEncoding::Utf32LE(), false, CsvNewLine::LineFeed,
       std::string("\xE9\0\0\0,\0\0\0\xAC\x20\0\0\n\0\0\0", 16)},
      {"windows-1252", TextEncoding::Windows1252(), true, CsvNewLine::CarriageReturnLineFeed, "\xE9,\x80\r\n"},
      {"iconv", TextEncoding::FromName("ISO-8859-15"), false, CsvNewLine::LineFeed, "\xE9,\xA4\n"},
  };
  for (const Case& c : cases) {
    CsvWriterOptions o;
    o.Encoding = c.encoding;
    o.WriteByteOrderMark = c.bom;
    o.NewLine = c.newline;
    Written w(o);
    // The first case writes no row, so its output is the byte order mark alone.
    std::string text = std::string(c.name) == "UTF-8 mark with no rows" ? w.Text() : w.Row([](CsvRowWriter& r) {
      r.WriteString("\xC3\xA9");
      r.WriteString("\xE2\x82\xAC");
    });
    EXPECT_EQ(text, c.expected) << c.name;
  }
  // A character the code page lacks becomes "?".
  CsvWriterOptions o;
  o.Encoding = TextEncoding::Windows1252();
  Written w(o);
  // These three bytes form one character with no windows-1252 byte, so the field is a single ?.
  EXPECT_EQ(w.Row([](CsvRowWriter& r) { r.WriteString("\xE4\xB8\xAD"); }), "?\r\n");

  CsvWriterOptions bad;
  // An unknown encoding name is refused when the writer is created, not when text is written.
  bad.Encoding = TextEncoding::FromName("no-such-encoding");
  auto stream = std::make_shared<RecordingStream>();
  EXPECT_EQ(MessageOf<ArgumentException>([&] { CsvWriter::Create(stream, false, &bad); }),
            "The encoding 'no-such-encoding' is not supported.");
}

TEST(CsvWriter, OrderRulesAndMessages) {
  Written w;
  // The name check comes before the one-sheet rule; style calls are accepted, AddStyle returning
  // 0, but SetColumnStyle still refuses a negative column.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { w.workbook->AddSheet("a/b"); }),
            "Sheet names cannot contain : \\ / ? * [ or ].");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { w.workbook->AddSheet("Second"); }),
            "A CSV file holds a single sheet; only one AddSheet call is supported.");
  EXPECT_EQ(w.workbook->AddStyle(CellStyle{"0.00", true, false}), 0);
  w.sheet->SetColumnStyle(3, 7);
  EXPECT_EQ(MessageOf<ArgumentOutOfRangeException>([&] { w.sheet->SetColumnStyle(-1, 0); }),
            "Specified argument was out of the range of valid values: columnIndex.");

  auto row = w.sheet->StartCsvRow();
  // One row writer may be open per sheet; the sheet reuses that object, which refuses writes after
  // Dispose until StartCsvRow hands it out again.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { w.sheet->StartRow(); }),
            "The previous CsvRowWriter must be disposed before starting a new row.");
  row->Write(int64_t{1});
  row->Dispose();
  row->Dispose();  // the second end is a no-op
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { row->Write(int64_t{2}); }),
            "Cannot access a disposed object: CsvRowWriter.");
  auto again = w.sheet->StartCsvRow();
  EXPECT_EQ(again.get(), row.get()) << "the row writer is reused";
  again->WriteString("open");
  // Disposing with a row open ends it before the final write.
  w.workbook->Dispose();
  // Both rows end in CR LF, and the workbook, created without leaveOpen, disposes the stream.
  EXPECT_EQ(w.stream->bytes, "1\r\nopen\r\n");
  EXPECT_TRUE(w.stream->IsDisposed());
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { w.workbook->End(); }),
            "Cannot access a disposed object: CsvWorkbookWriter.");
}

// Each row is 1,000 x plus CR LF; 65 rows, 65,130 bytes, stay buffered, and ending the 66th, at
// 66,132, makes the first write, carrying every row at once.
TEST(CsvWriter, WritesInLargeBlocksAtRowEnds) {
  Written w;
  std::string field(1000, 'x');
  int rows = 0;
  while (w.stream->writes.empty()) {
    auto row = w.sheet->StartCsvRow();
    row->WriteString(field);
    ++rows;
    EXPECT_TRUE(w.stream->writes.empty()) << "nothing is written inside a row";
    row->Dispose();
  }
  // 1002 bytes per row: the 66th row crosses 65,536.
  EXPECT_EQ(rows, 66);
  EXPECT_EQ(w.stream->writes[0], 66u * 1002u);
}

// The 70,000-byte field passes the buffer threshold, so ending the row attempts a write that
// fails; the writer then counts as disposed, StartRow and End naming CsvWriter, and Dispose adds
// no writes yet still closes the stream.
TEST(CsvWriter, FaultedEngineRefusesWorkAndOnlyReleasesTheStream) {
  Written w;
  w.stream->fail_from = 0;
  std::string field(70'000, 'x');
  auto row = w.sheet->StartCsvRow();
  row->WriteString(field);
  EXPECT_EQ(MessageOf<IOException>([&] { row->Dispose(); }), "No space left on device.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { w.sheet->StartRow(); }),
            "Cannot access a disposed object: CsvWriter.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { w.workbook->End(); }),
            "Cannot access a disposed object: CsvWriter.");
  size_t writes = w.stream->writes.size();
  w.workbook->Dispose();
  EXPECT_EQ(w.stream->writes.size(), writes);
  EXPECT_TRUE(w.stream->IsDisposed());
}

TEST(CsvWriter, FailureInsideDisposeIsReportedAndStillClosesTheStream) {
  Written w;
  auto row = w.sheet->StartCsvRow();
  row->WriteString("pending");
  row->Dispose();
  // Failing from the next write makes the flush of the buffered row inside Dispose fail; the
  // IOException reaches the caller and the stream is still disposed.
  w.stream->fail_from = 0;
  EXPECT_EQ(MessageOf<IOException>([&] { w.workbook->Dispose(); }), "No space left on device.");
  EXPECT_TRUE(w.stream->IsDisposed());
}

TEST(CsvWriter, LeaveOpenKeepsTheStream) {
  // With leaveOpen true the stream outlives the workbook and holds x and CR LF, 3 bytes.
  auto stream = std::make_shared<MemoryStream>();
  CsvWorkbookWriter workbook(CsvWriter::Create(stream, true, nullptr));
  auto row = workbook.AddCsvSheet("S")->StartCsvRow();
  row->WriteString("x");
  row->Dispose();
  workbook.Dispose();
  EXPECT_FALSE(stream->IsDisposed());
  EXPECT_EQ(stream->Bytes().size(), 3u);
}

}  // namespace
}  // namespace tabrix::core::writer::csv
