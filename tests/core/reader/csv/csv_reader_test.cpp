/*
 * Tests CsvReader as a workbook: one unnamed visible sheet, dialect checks at creation, concurrent
 * enumeration from a file and from memory, and ownership of the underlying stream on dispose. Over
 * a stream that cannot seek, the reader replays an enumeration only while no other is open and the
 * first 16777216 bytes have not been passed. Each test drains rows through Drain into vectors of
 * field strings and compares them. Encoded input is converted to UTF-8 before parsing, which the
 * source-memory and encoding tests check through memory, seekable and one-way streams.
 */
#include "core/reader/csv/csv_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/open/excel.h"
#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/reader/csv/csv_test_support.h"
#include "support/temp_dir.h"
#include "support/trickle_stream.h"
#include "support/value_text.h"

namespace tabrix::core::reader::csv {
namespace {

namespace Excel = open::Excel;
using test::TempDir;
using test::TrickleStream;
using test::csv::Drain;
using test::csv::Rows;

// Views a string's bytes without copying, so the string must outlive the span, as each caller's
// local does.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Opens a fresh enumeration and drains it, so calling it twice on one reader tests replay.
Rows ReadAll(const CsvReader& reader) { return Drain(*reader.OpenRows()); }

// A stream that cannot seek and counts the bytes handed out.
class OneWayStream final : public Stream {
 public:
  explicit OneWayStream(std::string data) : data_(std::move(data)) {}
  bool CanRead() const override { return true; }
  // Copies min(buffer size, bytes left) from position_ and advances it; at the end it returns 0,
  // which ends the reader's input.
  size_t Read(std::span<uint8_t> buffer) override {
    size_t n = std::min(buffer.size(), data_.size() - position_);
    std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return n;
  }
  // position_ is public, so a test can read how many bytes have been handed out.
  size_t position_ = 0;

 private:
  std::string data_;
};

// The only sheet is index 0 with an empty name. Lookup by "" succeeds, any other name fails and
// leaves the output null, and after Dispose every call throws ObjectDisposedException.
TEST(CsvReader, OneSheetNamedEmpty) {
  std::string text = "a,b\n";
  auto reader = CsvReader::Create(Bytes(text), nullptr);
  EXPECT_FALSE(reader->IsDate1904());
  EXPECT_EQ(reader->SheetCount(), 1);
  auto sheet = reader->GetSheet(0);
  EXPECT_EQ(sheet->Index(), 0);
  EXPECT_EQ(sheet->Name(), "");
  EXPECT_EQ(sheet->Visibility(), ExcelSheetVisibility::Visible);
  EXPECT_EQ(tabrix::test::ToString(static_cast<CsvSheet&>(*sheet)),
            "CsvSheet { Index = 0, Name = , Visibility = Visible, IsDate1904 = False }");
  std::shared_ptr<IExcelSheet> found;
  EXPECT_TRUE(reader->TryGetSheet("", &found));
  EXPECT_FALSE(reader->TryGetSheet("Sheet1", &found));
  EXPECT_FALSE(found);
  EXPECT_THROW(reader->GetSheet(1), ArgumentOutOfRangeException);
  auto rows = sheet->OpenRows();
  ASSERT_TRUE(rows->MoveNext());
  EXPECT_EQ(rows->CurrentRow().Count(), 2);
  rows->Dispose();
  reader->Dispose();
  EXPECT_THROW(reader->GetSheet(0), ObjectDisposedException);
  EXPECT_THROW(reader->TryGetSheet("", &found), ObjectDisposedException);
  EXPECT_THROW(reader->OpenRows(), ObjectDisposedException);
}

TEST(CsvReader, RejectsDialectsItCannotRead) {
  struct {
    uint8_t delimiter, quote;
    const char* message;
  } cases[] = {
      {'"', '"', "Delimiter and Quote must be different bytes."},
      {'\n', '"', "Delimiter cannot be a carriage return or line feed."},
      {'\r', '"', "Delimiter cannot be a carriage return or line feed."},
      {',', '\r', "Quote cannot be a carriage return or line feed."},
  };
  // Each rejected pair must throw ArgumentException with this exact message and "options" as the
  // parameter name.
  for (const auto& c : cases) {
    CsvReaderOptions o;
    o.Delimiter = c.delimiter;
    o.Quote = c.quote;
    try {
      // An empty span is enough here: the options alone cause the throw.
      CsvReader::Create(std::span<const uint8_t>(), &o);
      FAIL() << c.message;
    } catch (const ArgumentException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.ParamName(), "options");
    }
    // An owned stream is disposed on the way out.
    auto stream = std::make_shared<MemoryStream>(std::vector<uint8_t>{'a'});
    // With false the reader takes the stream, so it must dispose of it even when Create throws;
    // the dispose test below shows that true leaves the stream open.
    EXPECT_THROW(CsvReader::Create(stream, false, &o), ArgumentException);
    EXPECT_TRUE(stream->IsDisposed());
  }
}

TEST(CsvReader, FileAndMemoryReadersEnumerateAtOnce) {
  TempDir dir;
  std::string text;
  // 20000 rows of the form i,"xi", with the second field quoted so that reading must strip the
  // quotes.
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",\"x" + std::to_string(i) + "\"\n";
  const std::string path = dir / "rows.csv";
  std::ofstream(path, std::ios::binary) << text;
  auto from_file = Excel::Open(path, ExcelFileFormat::Csv, nullptr);
  auto from_memory = CsvReader::Create(Bytes(text), nullptr);
  for (const std::shared_ptr<IExcelWorkbook>& reader :
       {from_file, std::static_pointer_cast<IExcelWorkbook>(from_memory)}) {
    auto sheet = reader->GetSheet(0);
    Rows a, b;
    // A second thread enumerates the same sheet at the same time, and both enumerations must see
    // all 20000 rows, identical.
    std::thread other([&] {
      auto e = sheet->OpenRows();
      while (e->MoveNext()) b.push_back(test::csv::FieldsOf(e->CurrentRow()));
    });
    auto e = sheet->OpenRows();
    while (e->MoveNext()) a.push_back(test::csv::FieldsOf(e->CurrentRow()));
    other.join();
    ASSERT_EQ(a.size(), 20000u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[19999], (std::vector<std::string>{"19999", "x19999"}));
  }
}

TEST(CsvReader, NonSeekableStreamReplaysWithinItsWindow) {
  auto stream = std::make_shared<TrickleStream>(std::string("a,b\nc,d\n"), 3);
  auto reader = CsvReader::Create(stream, false, nullptr);
  const Rows expected = {{"a", "b"}, {"c", "d"}};
  // The second pass replays the stream that cannot seek from its start, within the replay window.
  EXPECT_EQ(ReadAll(*reader), expected);
  EXPECT_EQ(ReadAll(*reader), expected);

  // A second enumeration while one is open is refused, and gives its lease back.
  auto first = reader->OpenRows();
  ASSERT_TRUE(first->MoveNext());
  // Leases are counted with the first enumeration open, and the refused open must leave that count
  // unchanged.
  int32_t leases = reader->Lifetime()->Count();
  try {
    reader->OpenRows();
    FAIL() << "second enumeration opened";
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(),
                 "This CsvReader is over a non-seekable stream and cannot be enumerated again: an enumeration is "
                 "still open, or one has read past the first 16777216 bytes.");
  }
  EXPECT_EQ(reader->Lifetime()->Count(), leases);
  // Half read, then again from the start.
  first->Dispose();
  EXPECT_EQ(ReadAll(*reader), expected);
}

TEST(CsvReader, ReplayWindowLimit) {
  // 16777216 is exactly the window from the error message, and 20000000 goes past it. A newline at
  // every hundredth byte makes 100-byte lines plus a shorter last one: 16777216 gives 167772 full
  // lines and one of 16 bytes, 167773 = (16777216 + 99) / 100.
  for (size_t size : {size_t{16'777'216}, size_t{20'000'000}}) {
    std::string text(size, 'x');
    for (size_t i = 99; i < size; i += 100) text[i] = '\n';
    auto stream = std::make_shared<OneWayStream>(std::move(text));
    auto reader = CsvReader::Create(stream, false, nullptr);
    size_t rows = Drain(*reader->OpenRows()).size();
    EXPECT_EQ(rows, (size + 99) / 100);
    // A stream that ends on the window's last byte can still be replayed; one read past it cannot
    // be enumerated again.
    if (size == 16'777'216) {
      EXPECT_EQ(Drain(*reader->OpenRows()).size(), rows);
    } else {
      EXPECT_THROW(reader->OpenRows(), InvalidOperationException);
    }
  }
}

TEST(CsvReader, DisposingTheReaderKeepsAnOpenEnumeratorReading) {
  auto stream = std::make_shared<TrickleStream>(std::string("a\nb\nc\n"), 1);
  auto reader = CsvReader::Create(stream, false, nullptr);
  auto rows = reader->OpenRows();
  ASSERT_TRUE(rows->MoveNext());
  // Disposing the reader leaves the stream open while an enumerator still holds it, and the stream
  // is disposed only when that enumerator is.
  reader->Dispose();
  EXPECT_FALSE(stream->IsDisposed());
  EXPECT_EQ(Drain(*rows), (Rows{{"b"}, {"c"}}));
  rows->Dispose();
  EXPECT_TRUE(stream->IsDisposed());

  auto kept = std::make_shared<TrickleStream>(std::string("a\n"), 1);
  // With true the caller keeps the stream, so disposing the reader leaves it open.
  CsvReader::Create(kept, true, nullptr)->Dispose();
  EXPECT_FALSE(kept->IsDisposed());
}

TEST(CsvReader, SourceMemoryRanges) {
  std::string latin = "caf\xE9,\x80\n";
  CsvReaderOptions o;
  o.Encoding = TextEncoding::Windows1252();
  // The Windows-1252 input is converted to UTF-8 before reading, so the source memory holds
  // converted bytes: 3 + 2 + 1 + 3 + 1 = 10.
  auto converted = CsvReader::Create(Bytes(latin), &o);
  EXPECT_EQ(ReadAll(*converted), (Rows{{"caf\xC3\xA9", "\xE2\x82\xAC"}}));
  CsvDataRange range;
  ASSERT_TRUE(converted->TryGetSourceMemory(&range));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.Memory.data()), range.Memory.size()),
            "caf\xC3\xA9,\xE2\x82\xAC\n");
  EXPECT_EQ(range.Length, 10);

  auto over_stream = CsvReader::Create(std::make_shared<MemoryStream>(std::vector<uint8_t>{'a'}), false, nullptr);
  // A reader over a memory stream offers no source memory.
  EXPECT_FALSE(over_stream->TryGetSourceMemory(&range));

  TempDir dir;
  const std::string path = dir / "offset.csv";
  std::ofstream(path, std::ios::binary) << std::string(100, '#') << "x,y\n";
  std::shared_ptr<Stream> file(FileStream::OpenRead(path));
  // The stream starts at offset 100, so the range begins there and covers only "x,y\n", 4 bytes,
  // and the rows come from that position.
  file->SetPosition(100);
  auto from_file = CsvReader::Create(file, false, nullptr);
  ASSERT_TRUE(from_file->TryGetSourceMemory(&range));
  EXPECT_TRUE(range.File);
  EXPECT_EQ(range.Start, 100);
  EXPECT_EQ(range.Length, 4);
  EXPECT_EQ(ReadAll(*from_file), (Rows{{"x", "y"}}));
}

// Every encoding the reader converts, through memory, a seekable stream and
// a stream that cannot seek; a byte-order mark in the data becomes U+FEFF,
// which the reader skips.
TEST(CsvReader, Encodings) {
  // The text opens with U+FEFF, which the reader must skip in every encoding, and holds a
  // character above U+FFFF to exercise surrogate pairs in UTF-16.
  const std::u32string text = U"\uFEFFn\u00E4me,\u20AC\U0001F600\n\"a,b\",z";
  const Rows expected = {{"n\xC3\xA4me", "\xE2\x82\xAC\xF0\x9F\x98\x80"}, {"a,b", "z"}};
  auto encode = [&](TextEncoding::Kind kind) {
    std::string out;
    for (char32_t c : text) {
      switch (kind) {
        case TextEncoding::Kind::Utf16LE:
        case TextEncoding::Kind::Utf16BE: {
          std::vector<char16_t> units;
          // Code points above U+FFFF split into a pair: for U+1F600, 0x1F600 - 0x10000 = 0xF600,
          // whose top ten bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
          if (c >= 0x10000) {
            units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                     static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
          } else {
            units = {static_cast<char16_t>(c)};
          }
          for (char16_t u : units) {
            if (kind == TextEncoding::Kind::Utf16LE) {
              out += static_cast<char>(u & 0xFF);
              out += static_cast<char>(u >> 8);
            } else {
              out += static_cast<char>(u >> 8);
              out += static_cast<char>(u & 0xFF);
            }
          }
          break;
        }
        default:
          for (int k = 0; k < 4; ++k) {
            // UTF-32 writes four bytes per code point. Little-endian puts bits 0-7 first (shifts
            // 0, 8, 16, 24), and big-endian takes the shifts in reverse.
            int shift = kind == TextEncoding::Kind::Utf32LE ? 8 * k : 8 * (3 - k);
            out += static_cast<char>((c >> shift) & 0xFF);
          }
      }
    }
    return out;
  };
  const std::pair<TextEncoding, std::string> inputs[] = {
      {TextEncoding::Utf16LE(), encode(TextEncoding::Kind::Utf16LE)},
      {TextEncoding::Utf16BE(), encode(TextEncoding::Kind::Utf16BE)},
      {TextEncoding::Utf32LE(), encode(TextEncoding::Kind::Utf32LE)},
      {TextEncoding::Utf32BE(), encode(TextEncoding::Kind::Utf32BE)},
      // Through iconv: the same text in GB18030, which holds all of it.
      {*TextEncoding::FromName("GB18030"),
       "\x84" "1" "\x95" "3" "n\x81" "0" "\x8A" "1" "me,\xA2\xE3\x94" "9" "\xFC" "6" "\n\"a,b\",z"},
  };
  for (const auto& [encoding, bytes] : inputs) {
    SCOPED_TRACE(encoding.Name());
    CsvReaderOptions o;
    o.Encoding = encoding;
    EXPECT_EQ(ReadAll(*CsvReader::Create(Bytes(bytes), &o)), expected);
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    EXPECT_EQ(ReadAll(*CsvReader::Create(std::make_shared<MemoryStream>(copy), false, &o)), expected);
    // Read twice through a stream that cannot seek, so the second pass replays text that has been
    // converted.
    auto one_way = CsvReader::Create(std::make_shared<TrickleStream>(bytes, 3), false, &o);
    EXPECT_EQ(ReadAll(*one_way), expected);
    EXPECT_EQ(ReadAll(*one_way), expected);
  }
}

TEST(CsvReader, MalformedEncodedInputBecomesReplacementCharacters) {
  CsvReaderOptions o;
  o.Encoding = TextEncoding::Utf16LE();
  // A lone low surrogate, a high surrogate before "x", and a cut-off unit.
  std::string bytes = std::string("\x00\xDC", 2) + std::string("\x00\xD8x\x00", 4) + "y";
  // Each malformed unit becomes one replacement character while the well-formed "x" survives, all
  // in a single field.
  EXPECT_EQ(ReadAll(*CsvReader::Create(Bytes(bytes), &o)), (Rows{{"\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD"}}));
  CsvReaderOptions unknown;
  unknown.Encoding = TextEncoding::FromName("no-such-encoding");
  // Create rejects options with this encoding by throwing ArgumentException.
  EXPECT_THROW(CsvReader::Create(Bytes(bytes), &unknown), ArgumentException);
}

}  // namespace
}  // namespace tabrix::core::reader::csv
