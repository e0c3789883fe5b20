/*
 * Tests dialect detection, in which CsvSniffer picks a delimiter and quote from the first lines of
 * a sample and reports an encoding when a byte order mark leads it. DetectSpan takes bytes,
 * optional sniffer options and a flag saying the span ends the input. Detect reads from a seekable
 * stream and puts it back where it started. CsvDialectResolver copies the result into reader
 * options. For streams that cannot seek, ResolveBuffered swaps in a stream that replays the sample
 * before the rest.
 */
#include "core/reader/csv/csv_sniffer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/csv/csv_dialect_resolver.h"
#include "support/csv_sniff_cases.h"
#include "support/trickle_stream.h"
#include "support/value_text.h"

namespace tabrix::core::reader::csv {
namespace {

// Non-owning view; the string must outlive every call that reads it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CsvSniffer, RealWorldDialects) {
  // Twenty comma lines fill the default MaxSampleLines of 20, so the semicolon lines that follow
  // are never read.
  std::string twenty_regular;
  for (int i = 0; i < 20; ++i) twenty_regular += "a,b,c\n";
  // Each sample comes with the delimiter and quote it must give. No end-of-input flag is passed,
  // so a last line without a line end does not count.
  struct {
    const char* name;
    std::string sample;
    uint8_t delimiter, quote;
  } cases[] = {
      {"comma", "id,name,price\n1,apple,0.5\n2,pear,0.75\n", ',', '"'},
      {"semicolon with decimal commas", "id;name;price\n1;apple;0,5\n2;pear;0,75\n3;plum;1,25\n", ';', '"'},
      {"tab", "id\tname\tnote\n1\tapple\ta, b, c\n2\tpear\tx\n", '\t', '"'},
      {"pipe", "a|b|c\r\nd|e|f\r\ng|h|i\r\n", '|', '"'},
      {"quoted headers", "\"first name\",\"last; name\"\n\"Ann\",\"Lee; Jr\"\n", ',', '"'},
      {"apostrophe quotes", "'a;b';c;d\n'e;f;g';h;i\n", ';', '\''},
      {"single column", "name\nann\nbob\n", ',', '"'},
      {"comma and semicolon both regular: comma first", "a,b;c\nd,e;f\n", ',', '"'},
      // Equally regular splits into more fields win over list order.
      {"semicolon export whose decimal commas split as evenly",
       "Year;Make;Model;Description;Price\n1997;Ford;E350;\"ac; abs; moon\";3000,00\n"
       "1999;Chevy;\"Venture \"\"Extended Edition\"\"\";\"\";4900,00\n"
       "1999;Chevy;\"Venture \"\"Extended Edition, Very Large\"\"\";\"\";5000,00\n"
       "1996;Jeep;Grand Cherokee;\"MUST SELL! air, moon roof, loaded\";4799,00;\n"
       "2001;Audi;A4;\"\";12500,50\n",
       ';', '"'},
      {"a decimal comma in every line", "town1;1,50;kg\ntown2;2,75;kg\ntown3;0,20;kg\n", ';', '"'},
      {"more fields but less regular", "a,b;c;d\ne,f;g\nh,i;j;k\n", ',', '"'},
      {"quoted line ends do not count", "a,\"x\ny\",c\nd,e,f\n", ',', '"'},
      {"CR LF with quoted delimiters, doubled quotes and line breaks",
       "id,name,note\r\n1,Ann,plain\r\n2,\"Bob, Jr.\",-3\r\n3,\"say \"\"hi\"\"\",\"x;y\tz\"\r\n4,\"two\r\nlines\",\r\n",
       ',', '"'},
      {"unfinished last line is ignored", "a;b\nc;d\ne,f,g,h,i,j", ';', '"'},
      {"lines after the twentieth are not read", twenty_regular + "a;b;c;d;e\nx;y;z\n1;2;3;4;5;6;7\n", ',', '"'},
      {"empty sample", "", ',', '"'},
  };
  // The same samples in UTF-16 and UTF-32 behind their marks (all ASCII: each
  // byte widened to one code unit) give the same dialect.
  struct Wide {
    TextEncoding encoding;
    std::string mark;
    // Bytes per code unit, 2 or 4.
    size_t unit;
    // Big-endian puts the ASCII byte in a unit's last byte, little-endian in its first.
    bool big_endian;
  };
  // The UTF-32 marks hold NUL bytes, so they are built with an explicit length.
  const Wide wides[] = {{TextEncoding::Utf16LE(), "\xFF\xFE", 2, false},
                        {TextEncoding::Utf16BE(), "\xFE\xFF", 2, true},
                        {TextEncoding::Utf32LE(), std::string("\xFF\xFE\x00\x00", 4), 4, false},
                        {TextEncoding::Utf32BE(), std::string("\x00\x00\xFE\xFF", 4), 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sample with no mark leaves Encoding empty and HasByteOrderMark false.
    CsvDialect d = CsvSniffer::DetectSpan(Bytes(c.sample));
    EXPECT_EQ(d.Delimiter, c.delimiter);
    EXPECT_EQ(d.Quote, c.quote);
    EXPECT_FALSE(d.Encoding);
    EXPECT_FALSE(d.HasByteOrderMark);
    for (const Wide& w : wides) {
      SCOPED_TRACE(w.encoding.Name());
      std::string wide = w.mark;
      for (char ch : c.sample) {
        std::string unit(w.unit, '\0');
        // For a in UTF-16BE the unit is 00 61; in UTF-32LE it is 61 00 00 00.
        unit[w.big_endian ? w.unit - 1 : 0] = ch;
        wide += unit;
      }
      // The widened sample must give the narrow one's dialect and report the encoding of its mark.
      CsvDialect e = CsvSniffer::DetectSpan(Bytes(wide));
      EXPECT_EQ(e.Delimiter, c.delimiter);
      EXPECT_EQ(e.Quote, c.quote);
      EXPECT_EQ(e.Encoding, w.encoding);
      EXPECT_TRUE(e.HasByteOrderMark);
    }
  }
}

// Each sample as the whole input: as a span that ends the input, from a
// seekable stream (which must find out that the input ended), and from a
// stream that cannot seek through the resolver's replay.
TEST(CsvSniffer, WholeInputs) {
  for (const test::SniffCase& c : test::SniffCases()) {
    SCOPED_TRACE(c.name);
    // true says the span is the whole input, so a last line without a line end counts.
    CsvDialect d = CsvSniffer::DetectSpan(Bytes(c.text), nullptr, true);
    EXPECT_EQ(d.Delimiter, static_cast<uint8_t>(c.delimiter));
    EXPECT_EQ(d.Quote, static_cast<uint8_t>(c.quote));
    auto stream = std::make_shared<MemoryStream>(std::vector<uint8_t>(c.text.begin(), c.text.end()));
    // Detect must leave the stream back at position 0 after reading its sample.
    d = CsvSniffer::Detect(stream.get());
    EXPECT_EQ(d.Delimiter, static_cast<uint8_t>(c.delimiter));
    EXPECT_EQ(d.Quote, static_cast<uint8_t>(c.quote));
    EXPECT_EQ(stream->Position(), 0);
    CsvReaderOptions o;
    o.SniffDialect = true;
    // This TrickleStream cannot seek and hands out 7 bytes per read; ResolveBuffered replaces it
    // through the pointer.
    std::shared_ptr<Stream> one_way = std::make_shared<test::TrickleStream>(c.text, 7);
    bool leave_open = false;
    // Replaces one_way with a stream that hands out the sample before the rest, and may change
    // leave_open.
    CsvReaderOptions r = CsvDialectResolver::ResolveBuffered(&one_way, &leave_open, o);
    EXPECT_EQ(r.Delimiter, static_cast<uint8_t>(c.delimiter));
    EXPECT_EQ(r.Quote, static_cast<uint8_t>(c.quote));
    // The buffer is one byte longer than the text, so after the resize the equal strings show that
    // nothing follows the replayed input.
    std::vector<uint8_t> all(c.text.size() + 1);
    all.resize(one_way->ReadAtLeastAll(all));
    EXPECT_EQ(std::string(all.begin(), all.end()), c.text);  // the sample is handed out again
  }
}

// Only the end of the input ends a line without a line end: a sample cut
// short, or one the caller does not say ends the input, keeps it out.
TEST(CsvSniffer, LastLineWithoutLineEnd) {
  // Without the end flag, a;b;d is not a complete line and the comma default comes back; with the
  // flag it counts and the semicolon wins.
  EXPECT_EQ(CsvSniffer::DetectSpan(Bytes("a;b;d")).Delimiter, ',');
  EXPECT_EQ(CsvSniffer::DetectSpan(Bytes("a;b;d"), nullptr, true).Delimiter, ';');
  // 70,000 bytes alternate x and semicolon with no line end. Even marked as the whole input, the
  // line is not counted, so the comma default stays.
  std::string past(70'000, 'x');
  for (size_t i = 1; i < past.size(); i += 2) past[i] = ';';
  EXPECT_EQ(CsvSniffer::DetectSpan(Bytes(past), nullptr, true).Delimiter, ',');
}

TEST(CsvSniffer, ByteOrderMarks) {
  struct {
    std::string sample;
    std::optional<TextEncoding> encoding;
  } cases[] = {
      {"\xEF\xBB\xBF" "a;b\nc;d\n", TextEncoding::Utf8()},
      {std::string("\xFF\xFE\x00\x00", 4), TextEncoding::Utf32LE()},
      {std::string("\x00\x00\xFE\xFF", 4), TextEncoding::Utf32BE()},
      {std::string("\xFF\xFE" "A\x00", 4), TextEncoding::Utf16LE()},
      {"\xFE\xFF", TextEncoding::Utf16BE()},
      {"\xFF", std::nullopt},
  };
  // FF FE counts as UTF-32LE only when two zero bytes follow; the A 00 after it here makes it
  // UTF-16LE, and a lone FF is no mark at all.
  for (const auto& c : cases) {
    CsvDialect d = CsvSniffer::DetectSpan(Bytes(c.sample));
    EXPECT_EQ(d.Encoding, c.encoding);
    EXPECT_EQ(d.HasByteOrderMark, c.encoding.has_value());
  }
  // The mark is not part of the first line.
  EXPECT_EQ(CsvSniffer::DetectSpan(Bytes("\xEF\xBB\xBF" "a;b\nc;d\n")).Delimiter, ';');
}

// Detect starts at the stream's current position, 3, past the xx line, and returns there. A null
// stream and one that cannot seek are argument errors.
TEST(CsvSniffer, StreamsAndOptions) {
  std::string text = "xx\na;b\nc;d\n";
  auto stream = std::make_shared<MemoryStream>(std::vector<uint8_t>(text.begin(), text.end()));
  stream->SetPosition(3);
  EXPECT_EQ(CsvSniffer::Detect(stream.get()).Delimiter, ';');
  EXPECT_EQ(stream->Position(), 3);
  EXPECT_THROW(CsvSniffer::Detect(nullptr), ArgumentNullException);
  test::TrickleStream one_way(text, 4);
  try {
    CsvSniffer::Detect(&one_way);
    FAIL();
  } catch (const ArgumentException& e) {
    EXPECT_EQ(e.ParamName(), "stream");
    EXPECT_NE(std::string(e.what()).find("Detect requires a seekable stream"), std::string::npos);
  }
  // The defaults are comma, semicolon, tab and pipe as delimiters, and double and single quote as
  // quotes, printed as byte values.
  EXPECT_EQ(tabrix::test::ToString(CsvSnifferOptions::Default()),
            "CsvSnifferOptions { CandidateDelimiters = [44, 59, 9, 124], CandidateQuotes = [34, 39], "
            "MaxSampleLines = 20 }");
  CsvSnifferOptions only_pipe = CsvSnifferOptions::Default();
  // Pointing the copy at a new shared list makes it compare unequal to the defaults.
  only_pipe.CandidateDelimiters = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'|'});
  EXPECT_EQ(CsvSniffer::DetectSpan(Bytes("a;b\nc;d\n"), &only_pipe).Delimiter, ',');  // nothing fits
  EXPECT_FALSE(only_pipe == CsvSnifferOptions::Default());
}

// ResolveBytes passes every option through and changes only the dialect, the encoding when a mark
// is found, and SniffDialect, which it clears.
TEST(CsvDialectResolver, ApplyAndResolve) {
  CsvReaderOptions o;
  o.Encoding = TextEncoding::Windows1252();
  o.MaxCellBytes = 1000;
  o.MaxCellBytesOverride = 1000;
  o.InternStrings = true;
  o.SniffDialect = true;
  CsvReaderOptions plain = CsvDialectResolver::ResolveBytes(Bytes("a;b\nc;d\n"), o);
  EXPECT_EQ(plain.Delimiter, ';');
  EXPECT_EQ(plain.Encoding, TextEncoding::Windows1252());  // no mark: the configured encoding stays
  EXPECT_FALSE(plain.SniffDialect);
  EXPECT_EQ(plain.MaxCellBytes, 1000);
  EXPECT_EQ(plain.MaxCellBytesOverride, 1000);
  EXPECT_TRUE(plain.InternStrings);
  // A bare FF FE mark sets UTF-16LE in place of the configured Windows-1252.
  CsvReaderOptions marked = CsvDialectResolver::ResolveBytes(Bytes("\xFF\xFE"), o);
  EXPECT_EQ(marked.Encoding, TextEncoding::Utf16LE());

  // Without sniffing nothing is read.
  CsvReaderOptions off;
  test::TrickleStream untouched(std::string("a;b\n"), 1);
  EXPECT_EQ(CsvDialectResolver::Resolve(&untouched, off), off);
  std::shared_ptr<Stream> stream = std::make_shared<test::TrickleStream>(std::string("a;b\nc;d\n"), 1);
  bool leave_open = true;
  // With sniffing off, ResolveBuffered leaves both the stream pointer and leave_open as they were.
  EXPECT_EQ(CsvDialectResolver::ResolveBuffered(&stream, &leave_open, off), off);
  EXPECT_TRUE(leave_open);

  // A stream that cannot seek is sniffed on the sample, which it then hands
  // out again in front of the rest.
  std::shared_ptr<Stream> original = stream;
  CsvReaderOptions sniffed = CsvDialectResolver::ResolveBuffered(&stream, &leave_open, o);
  EXPECT_EQ(sniffed.Delimiter, ';');
  // A new stream takes the place of the original, and leave_open turns false because the caller
  // now owns the replaying one.
  EXPECT_NE(stream, original);
  EXPECT_FALSE(leave_open);
  std::vector<uint8_t> all(100);
  all.resize(stream->ReadAtLeastAll(all));
  EXPECT_EQ(std::string(all.begin(), all.end()), "a;b\nc;d\n");
  stream->Dispose();
  EXPECT_FALSE(original->IsDisposed());  // it was left open
}

}  // namespace
}  // namespace tabrix::core::reader::csv
