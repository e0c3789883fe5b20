#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/xml/xml_scan.h"

using tabrix::core::reader::xml::NsTokens;
using tabrix::core::reader::xml::SharedStringTokens;
using tabrix::core::reader::xml::TagScanner;
namespace XmlScan = tabrix::core::reader::xml::XmlScan;

namespace {

// Decodes into a heap buffer of exactly the source length, so any write past
// it is caught by the address sanitizer.
std::string Decode(std::string_view src) {
  std::unique_ptr<char[]> dst(new char[src.size() + 1]);
  size_t n = XmlScan::DecodeText(src, dst.get(), src.size());
  return std::string(dst.get(), n);
}

std::string Escapes(std::string s) {
  s.resize(XmlScan::DecodeEscapes(s.data(), s.size()));
  return s;
}

TEST(XmlScan, DecodeTextVectors) {
  struct {
    const char* in;
    std::string_view out;
  } cases[] = {
      {"plain", "plain"},
      {"a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f"},
      {"x\r\ny\rz", "x\ny\nz"},
      {"<![CDATA[<b>&amp;</b>]]>!", "<b>&amp;</b>!"},
      {"<![CDATA[open", "open"},
      {"a < b", "a < b"},
      {"&unknown; &; & tail", "&unknown; &; & tail"},
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#12345678901;", "&#12345678901;"},
      {"&#0;", std::string_view("\0", 1)},
      {"&#;&#x;&#1a;", "&#;&#x;&#1a;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      // Comments and processing instructions are no text; a section's line
      // ends are normalised like any other text's.
      {"1<!-- c -->5", "15"},
      {"a<?pi </t> x?>b", "ab"},
      {"a<!-- <![CDATA[ -->b<![CDATA[<!-- ]]>c", "ab<!-- c"},
      {"<![CDATA[a\r\nb\rc]]>", "a\nb\nc"},
      {"<![CDATA[a\r", "a\n"},
      {"a<!-- never ends", "a"},
      {"a<?never ends", "a"},
      {"&#13;\r", "\r\n"},
      {"a<!b", "a<!b"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Decode(c.in), c.out);
  }
  char small[2];
  EXPECT_THROW(XmlScan::DecodeText("abc", small, 2), tabrix::core::ArgumentException);
}

TEST(XmlScan, EscapeVectors) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"_x0041_", "A"},
      {"_X0041_", "_X0041_"},
      {"_x41_", "_x41_"},
      {"_x0041", "_x0041"},
      {"a_x000D_b_x000a_c", "a\rb\nc"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},
      {"_xD83D_", "_xD83D_"},
      {"_xDE00_x", "_xDE00_x"},
      {"_x005F_x0041_", "_x0041_"},  // decoded text is not decoded again
      {"no escapes", "no escapes"},
      {"__x0041_", "_A"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Escapes(c.in), c.out);
  }
  EXPECT_EQ(XmlScan::DecodeString("Tom &amp; _x0041_", true), "Tom & A");
  EXPECT_EQ(XmlScan::DecodeString("Tom &amp; _x0041_", false), "Tom & _x0041_");
  EXPECT_EQ(XmlScan::DecodeString(std::string(300, 'q') + "&lt;", false), std::string(300, 'q') + "<");
  EXPECT_EQ(XmlScan::DecodeString("bad \xE9", false), "bad \xEF\xBF\xBD");
}

TEST(XmlScan, TagsAndAttributes) {
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"x\">"
      "<Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id='rId2' Type='http://x/table' Target='/xl/tables/table1.xml'/>"
      "<Relationship Id=\"RID1\" Type=\"http://x/table\" Target=\"a&amp;b.xml\"/>"
      "<Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"second.xml\"/>"
      "</Relationships>";
  TagScanner scanner = TagScanner::Create(rels, "<Relationship");
  int tags = 0;
  while (scanner.MoveNext()) {
    ++tags;
    EXPECT_EQ(scanner.Current.substr(0, 14), "<Relationship ");
  }
  EXPECT_EQ(tags, 4) << "the root element is passed over";

  auto map = XmlScan::ReadRelationships(rels);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["rId1"], "second.xml") << "a later id replaces an earlier one";
  EXPECT_EQ(map["rId2"], "/xl/tables/table1.xml");
  EXPECT_EQ(map["RID1"], "a&b.xml") << "ids are case-sensitive";
  auto tables = XmlScan::ReadRelationshipTargets(rels, "/table");
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0], "/xl/tables/table1.xml");

  std::string_view tag = "<sheet name=\"A&amp;B\" sheetId=\"1\" r:id=\"rId1\"/>";
  EXPECT_EQ(XmlScan::FindAttribute(tag, " name="), "A&amp;B");
  EXPECT_EQ(XmlScan::DecodeString(XmlScan::FindAttribute(tag, " name="), false), "A&B");
  // XML allows white space around the '=' and any white space before a name.
  EXPECT_EQ(XmlScan::FindAttribute("<sheet name =\"x\"/>", " name="), "x");
  EXPECT_EQ(XmlScan::FindAttribute("<sheet\r\n\tname\t=\n'x'/>", " name="), "x");
  EXPECT_EQ(XmlScan::FindAttribute("<sheet sheetname=\"y\" name=\"x\"/>", " name="), "x");
  EXPECT_EQ(XmlScan::FindAttribute("<sheet name=x/>", " name="), "");
  EXPECT_EQ(XmlScan::FindAttribute("<sheet name=\"x/>", " name="), "");
  EXPECT_EQ(XmlScan::FindAttribute(tag, " r:id="), "rId1");

  // White space of any kind, '/' or '>' may end a name; "<sheets" is another element.
  std::string wb = "<sheets><sheet\tname=\"a\"/><sheet\nname=\"b\"/><sheet/><sheetPr/></sheets>";
  TagScanner sheets = TagScanner::Create(wb, "<sheet");
  std::vector<std::string> found;
  while (sheets.MoveNext()) found.emplace_back(sheets.Current);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2], "<sheet/>");

  // Nothing inside a comment, a processing instruction or a CDATA section is
  // a tag; one that never ends hides the rest.
  const std::string hidden =
      "<sheets><!-- <sheet name=\"c\"/> --><?pi <sheet name=\"p\"/>?><![CDATA[<sheet name=\"d\"/>]]>"
      "<sheet name=\"real\"/><!-- <![CDATA[ --><sheet name=\"after\"/><? <sheet name=\"unended\"/>";
  TagScanner real = TagScanner::Create(hidden, "<sheet");
  found.clear();
  while (real.MoveNext()) found.emplace_back(XmlScan::FindAttribute(real.Current, " name="));
  EXPECT_EQ(found, (std::vector<std::string>{"real", "after"}));
  EXPECT_EQ(XmlScan::FindTag(hidden, 0, "</sheets"), std::string_view::npos);
  EXPECT_EQ(XmlScan::FindTag("<!--x--><a/>", 0, "<a"), 8u);
  EXPECT_EQ(XmlScan::FindTag("<?x <a/>?><![CDATA[<a/>]]><a/>", 0, "<a"), 26u);
}

// Where a tag ends, as an XML reader reads it: a quoted value, in either
// quote, runs to its own closing quote. *quote as TagEnd's.
size_t NaiveTagEnd(std::string_view s, size_t from, char* quote) {
  for (size_t i = from; i < s.size(); ++i) {
    if (*quote != 0) {
      if (s[i] == *quote) *quote = 0;
    } else if (s[i] == '>') {
      return i;
    } else if (s[i] == '"' || s[i] == '\'') {
      *quote = s[i];
    }
  }
  return s.size();
}

// A '>' inside a quoted value ends no tag, and text inside a value is never
// taken for an attribute, wherever tags and attributes are read.
TEST(XmlScan, QuotedValuesEndNoTagAndHoldNoAttribute) {
  // The vector path takes 16 bytes at a time: random tags up to 80 bytes of
  // quotes, '>' and filler, searched from every offset and in every quote,
  // whole and in two pieces, against a plain walk.
  std::mt19937 random(7);
  const char alphabet[] = {'a', '"', '>', ' ', '\'', 'b', '=', '/'};
  for (int round = 0; round < 4'000; ++round) {
    std::string tag(random() % 80, 'a');
    for (char& c : tag) c = alphabet[random() % (round % 2 == 0 ? 8 : 4)];
    for (size_t from = 0; from <= tag.size(); from += 1 + random() % 5) {
      for (const char start : {'\0', '"', '\''}) {
        char want_quote = start;
        const size_t want = NaiveTagEnd(tag, from, &want_quote);
        char quote = start;
        ASSERT_EQ(XmlScan::TagEnd(tag.data(), from, tag.size(), &quote), want) << tag << " from " << from;
        if (want == tag.size()) EXPECT_EQ(quote, want_quote) << tag << " from " << from;
        // Resumed past a cut, the search ends where it does whole.
        const size_t cut = from + (tag.size() - from) / 2;
        quote = start;
        size_t got = XmlScan::TagEnd(tag.data(), from, cut, &quote);
        if (got == cut) got = XmlScan::TagEnd(tag.data(), cut, tag.size(), &quote);
        EXPECT_EQ(got, want) << tag << " from " << from << " cut at " << cut;
      }
    }
  }

  // Sheets named "Data->" and "x>=0", and a name holding what reads like a
  // relationship id: each tag is read whole and its own r:id counts.
  const std::string workbook =
      "<sheets><sheet name=\"Data->\" sheetId=\"2\" r:id=\"rId2\"/><sheet name='x>=0' r:id='rId3'/>"
      "<sheet name=\"x r:id='rId9'\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"a\" b r:id=\"rId4\"/>"
      "<sheet name=\"&quot;&gt;\" r:id=\"rId5\"/></sheets>";
  TagScanner scanner = TagScanner::Create(workbook, "<sheet");
  std::vector<std::pair<std::string, std::string>> sheets;
  while (scanner.MoveNext()) {
    sheets.emplace_back(XmlScan::DecodeString(XmlScan::FindAttribute(scanner.Current, " name="), false),
                        std::string(XmlScan::FindAttribute(scanner.Current, " r:id=")));
  }
  EXPECT_EQ(sheets, (std::vector<std::pair<std::string, std::string>>{
                        {"Data->", "rId2"}, {"x>=0", "rId3"}, {"x r:id='rId9'", "rId1"}, {"a", "rId4"},
                        {"\">", "rId5"}}));
  EXPECT_EQ(XmlScan::FindAttribute("<numFmt formatCode=\"[>=100]yyyy\" numFmtId=\"164\"/>", " numFmtId="), "164");
  EXPECT_EQ(XmlScan::FindAttribute("<a x=\"y=' b='c'\" b=\"d\"/>", " b="), "d");
  EXPECT_EQ(XmlScan::FindAttribute("<a x=\"b='c'\"/>", " b="), "");
  EXPECT_FALSE(XmlScan::AttributeValue("<a x=\"b='c'\"/>", "b").has_value());
  EXPECT_EQ(XmlScan::AttributeValue("<a b=''/>", "b"), std::optional<std::string_view>(""));
  // A value never closed holds the rest; a prefix is part of the name.
  EXPECT_EQ(XmlScan::FindAttribute("<a x=\"1 b=\"2\"/>", " b="), "");
  EXPECT_EQ(XmlScan::FindAttribute("<a r:id=\"1\" id=\"2\"/>", " id="), "2");
  EXPECT_EQ(XmlScan::FindAttribute("<?xml version=\"1.0 encoding\" encoding='latin1'?>", "encoding"), "latin1");

  // The tag of a text run, of the root, and of a list read whole.
  const std::string runs = "<r><t a=\">\">x</t></r><r><t b='/>'>y</t></r>";
  std::vector<char> dst(runs.size());
  EXPECT_EQ(std::string(dst.data(), XmlScan::ExtractRunText(runs, dst.data(), dst.size())), "xy");
  EXPECT_EQ(XmlScan::ElementPrefix("<x:worksheet a=\">\" xmlns:x=\"u\" xmlns=\"m\">", std::vector<std::string_view>{"m"}),
            "");
}

// The root is found past the declaration, comments, instructions and a
// document type, however long; until its name has ended the bytes before it
// are all a streaming reader may drop.
TEST(XmlScan, RootFoundPastAnyProlog) {
  const std::string comment = "<!-- " + std::string(5'000, 'c') + " <y:no/> -->";
  const std::string part = "<?xml version=\"1.0\"?>" + comment + "<?pi <z:no/>?><!DOCTYPE x>\n<x:sst xmlns:x=\"u\">";
  EXPECT_EQ(XmlScan::DetectPrefix(part), "x:");
  const XmlScan::PrologScan whole = XmlScan::ScanProlog(part);
  EXPECT_EQ(whole.Root, part.find("<x:sst"));
  struct Case {
    std::string text;
    size_t passed;
  } cases[] = {
      {part.substr(0, 30), 21},                               // inside the comment: it starts at 21
      {part.substr(0, part.find("<x:sst") + 4), part.find("<x:sst")},  // the root's name not yet ended
      {"<?xml version=\"1.0\"?>  ", 23},
      {"<?xml version=\"1.0\"?><!-", 21},                     // too few bytes to tell
      {"<?xml version=\"1.0", 0},
  };
  for (const Case& c : cases) {
    const XmlScan::PrologScan scan = XmlScan::ScanProlog(c.text);
    EXPECT_EQ(scan.Root, std::string_view::npos) << c.text.size();
    EXPECT_EQ(scan.Passed, c.passed) << c.text.size();
  }
}

TEST(XmlScan, RichTextSkipsPhoneticRuns) {
  std::string si =
      "<r><t>Hello </t></r><rPh sb=\"0\" eb=\"1\"><t>HIDDEN</t></rPh>"
      "<r><rPr/><t xml:space=\"preserve\">w&amp;rld_x0021_</t></r><t/>";
  std::vector<char> dst(si.size());
  size_t n = XmlScan::ExtractRunText(si, dst.data(), dst.size());
  EXPECT_EQ(std::string(dst.data(), n), "Hello w&rld!");

  SharedStringTokens x("x:");
  std::string prefixed = "<x:r><x:t>a</x:t></x:r><x:rPh><x:t>b</x:t></x:rPh><x:t>c</x:t>";
  dst.assign(prefixed.size(), 0);
  n = XmlScan::ExtractText(prefixed, dst.data(), dst.size(), x.TextOpen, x.TextClose, x.PhoneticOpen,
                           x.PhoneticClose);
  EXPECT_EQ(std::string(dst.data(), n), "ac");
  // A run in a comment or processing instruction is no run; inside a run,
  // either is left out of its text and ends nothing.
  const std::string hidden = "<!-- <t>no</t> --><?pi <t>no</t>?><r><t>a<!--</t>-->b<?x </t>?>c</t></r>";
  dst.assign(hidden.size(), 0);
  n = XmlScan::ExtractRunText(hidden, dst.data(), dst.size());
  EXPECT_EQ(std::string(dst.data(), n), "abc");
  EXPECT_FALSE(x.Unprefixed);
  EXPECT_TRUE(SharedStringTokens("").Unprefixed);
}

TEST(XmlScan, PrefixesAndTokens) {
  EXPECT_EQ(XmlScan::DetectPrefix("<?xml version=\"1.0\"?><!-- c --><x:worksheet xmlns:x=\"u\">"), "x:");
  EXPECT_EQ(XmlScan::DetectPrefix("<worksheet xmlns=\"u\" a:b=\"c\">"), "");
  EXPECT_EQ(XmlScan::DetectPrefix("<!-- <y:old> --><?pi <z:x>?><worksheet>"), "");
  EXPECT_EQ(XmlScan::DetectPrefix("no markup"), "");
  EXPECT_EQ(XmlScan::DetectPrefix("<"), "");
  NsTokens ns("x:");
  EXPECT_EQ(ns.RowOpen, "<x:row");
  EXPECT_EQ(ns.ValueOpen, "<x:v>");
  EXPECT_EQ(ns.WorksheetClose, "</x:worksheet");
  EXPECT_EQ(ns.TagLookahead, 14);
  EXPECT_EQ(XmlScan::ResolvePartName("worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(XmlScan::ResolvePartName("/xl/worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(XmlScan::ResolvePartName("xl/worksheets/sheet1.xml"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(XmlScan::ResolvePartName("../x.xml"), "xl/../x.xml");
}

// Which prefix the elements of a namespace carry, from the root's own
// declarations: the root's prefix unless it binds that elsewhere.
TEST(XmlScan, ElementPrefixFollowsTheDeclarations) {
  const std::string_view main[] = {"m"};
  const struct {
    const char* part;
    const char* prefix;
  } cases[] = {
      {"<worksheet xmlns=\"m\">", ""},
      {"<x:worksheet xmlns:x=\"m\" xmlns=\"m\">", "x:"},
      {"<xm:macrosheet xmlns=\"m\" xmlns:xm=\"e\">", ""},
      {"<xm:macrosheet xmlns:xm=\"e\"\n\txmlns:s = 'm'>", "s:"},
      {"<a:b xmlns:a=\"e\" xmlns:c=\"f\">", "a:"},
      // Declarations past the window, or a root cut off: the root's prefix.
      {"<a:b xmlns=\"m\"", "a:"},
      {"<a:b xmlnsx=\"m\" xmlns:=\"m\">", "a:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(XmlScan::ElementPrefix(c.part, main), c.prefix);
  }
}

TEST(XmlScan, Utf16PartsAreToldByTheirFirstBytes) {
  using tabrix::core::TextEncoding;
  const struct {
    std::string bytes;
    std::optional<TextEncoding> encoding;
  } cases[] = {
      {std::string("\xFF\xFE<\0", 4), TextEncoding::Utf16LE()},
      {std::string("\xFE\xFF\0<", 4), TextEncoding::Utf16BE()},
      {std::string("<\0?\0", 4), TextEncoding::Utf16LE()},
      {std::string("\0<\0?", 4), TextEncoding::Utf16BE()},
      {"\xEF\xBB\xBF<?xml", std::nullopt},
      {"<?xml", std::nullopt},
      {"<", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(XmlScan::Utf16Encoding(bytes), c.encoding);
  }
  // A UTF-8 part is its own bytes, uncopied.
  const std::string plain = "<a>\xC3\xA9</a>";
  const std::span<const uint8_t> plain_bytes(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
  EXPECT_EQ(tabrix::core::reader::xml::Utf8Part(plain_bytes).Bytes().data(), plain_bytes.data());
}

// An 8-bit part is decoded by what its declaration names; a UTF-8 part, one
// without a declaration, and one whose declaration names no encoding or
// UTF-16 (its bytes say otherwise) stay as they are; any other name fails.
TEST(XmlScan, DeclaredEncodingsOfEightBitParts) {
  using tabrix::core::TextEncoding;
  const struct {
    std::string bytes;
    std::optional<TextEncoding> encoding;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", TextEncoding::Latin1()},
      {"<?xml version='1.0' encoding='latin1' standalone='yes'?>", TextEncoding::Latin1()},
      {"<?xml version=\"1.0\"\r\n encoding = \"L1\" ?>", TextEncoding::Latin1()},
      {"<?xml version=\"1.0\" encoding=\"iso_8859-1\"?>", TextEncoding::Latin1()},
      {"<?xml version=\"1.0\" encoding=\"Windows-1252\"?>", TextEncoding::Windows1252()},
      {"<?xml version=\"1.0\" encoding=\"cp1252\"?>", TextEncoding::Windows1252()},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", TextEncoding::Ascii()},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", std::nullopt},
      {"<?xml version=\"1.0\" encoding=\"utf-16\"?>", std::nullopt},
      {"<?xml version=\"1.0\"?><a encoding=\"latin1\"/>", std::nullopt},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", std::nullopt},
      {"<?xml version=\"1.0\"" + std::string(5'000, ' ') + "encoding=\"ISO-8859-1\"?>", TextEncoding::Latin1()},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"" + std::string(300, '\t') + "encoding=\"Shift_JIS\"?>", std::nullopt},
      {" <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", std::nullopt},
      {"<?xml-stylesheet encoding=\"ISO-8859-1\"?>", std::nullopt},
      {std::string("<\0?\0", 4), TextEncoding::Utf16LE()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(XmlScan::PartEncoding(bytes), c.encoding);
  }
  // Refused: another encoding, however far into the declaration, and a
  // declaration that does not end within its bound (a mark before it too).
  for (const std::string& refused : std::vector<std::string>{
           "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>",
        "<?xml version=\"1.0\"" + std::string(65'400, ' ') + "encoding=\"Shift_JIS\"?>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"", "\xEF\xBB\xBF<?xml version=\"1.0\"",
        "<?xml version=\"1.0\"" + std::string(65'530, ' ') + "?><a/>"}) {
    SCOPED_TRACE(refused.substr(0, 40));
    EXPECT_THROW(XmlScan::PartEncoding(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(refused.data()),
                                                                 refused.size())),
                 tabrix::core::InvalidDataException);
  }
  // Whole parts are read as their transcoding.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9\x80</a>";
  const tabrix::core::reader::xml::Utf8Part part(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(latin1.data()), latin1.size()));
  EXPECT_EQ(part.Text(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9\xC2\x80</a>");
}

// A streaming reader reads on while a declaration is open; its length then
// counts from the part's start, a byte-order mark included.
TEST(XmlScan, DeclarationBounds) {
  const std::string long_one = "<?xml version=\"1.0\"" + std::string(5'000, '\n') + "?>";
  const struct {
    std::string bytes;
    bool open;
    size_t length;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a/>", false, 21},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", false, 24},
      {long_one + "<a/>", false, long_one.size()},
      {long_one.substr(0, 4'000), true, 0},
      {"<?xml-stylesheet href=\"a\"?>", false, 0},
      {"<a/>", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(XmlScan::DeclarationOpen(bytes), c.open);
    if (!c.open) EXPECT_EQ(XmlScan::DeclarationLength(bytes), c.length);
  }
  // At the bound a reader stops reading, and the declaration is refused.
  const std::string unended = "<?xml version=\"1.0\"" + std::string(XmlScan::kMaxDeclarationBytes, ' ');
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(unended.data()), unended.size());
  EXPECT_FALSE(XmlScan::DeclarationOpen(bytes));
  EXPECT_FALSE(XmlScan::DeclarationOpen(bytes.first(XmlScan::kMaxDeclarationBytes)));
  EXPECT_TRUE(XmlScan::DeclarationOpen(bytes.first(XmlScan::kMaxDeclarationBytes - 1)));
  EXPECT_THROW(XmlScan::DeclarationLength(bytes), tabrix::core::InvalidDataException);
}

// Decoding random markup-heavy bytes never writes past a source-sized buffer
// and never lengthens the text.
TEST(XmlScan, RandomInputNeverOverflows) {
  std::mt19937 rng(7);
  const std::string alphabet = "&#x;<![CDATA[]]>\r\n_x0041D83DDE00ampltg9Aé";
  for (int round = 0; round < 20000; ++round) {
    size_t len = rng() % 64;
    std::string s;
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    std::string decoded = Decode(s);
    ASSERT_LE(decoded.size(), s.size());
    std::string escaped = Escapes(s);
    ASSERT_LE(escaped.size(), s.size());
    std::unique_ptr<char[]> dst(new char[s.size() + 1]);
    ASSERT_LE(XmlScan::ExtractRunText(s, dst.get(), s.size()), s.size());
  }
}

}  // namespace
