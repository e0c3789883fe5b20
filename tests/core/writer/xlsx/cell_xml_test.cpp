/*
 * Pins the exact XML that CellXml writes for each cell kind and the escaping rules of XmlEscape,
 * comparing ByteBuffer contents byte for byte. Several tests check refusals: non-finite numbers
 * and out-of-range columns throw before any byte is written. Other tests check which texts need
 * xml:space="preserve" and which UTF-8 input may be copied verbatim. The escaping tests cover how
 * control characters, escape-like _xHHHH_ runs and malformed UTF-8 or UTF-16 are rewritten. The
 * last test parses written inline strings back with Python's XML parser and openpyxl's unescape,
 * and skips when openpyxl cannot be imported.
 */
#include "core/writer/xlsx/cell_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/writer/xlsx/xml_escape.h"

namespace tabrix::core::writer::xlsx {
namespace {

// Views the string's bytes as uint8_t without copying, so the span is only valid while the
// string's storage lives.
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(CellXml, CellKinds) {
  // The 16-byte initial size is small, so these writes must grow the buffer. The second argument
  // is a column index (16,384 is refused below) and never appears in the output. The third is the
  // style, and style 0 omits the s attribute.
  ByteBuffer b(16);
  CellXml::WriteEmptyCell(b, 0, 0);
  CellXml::WriteEmptyCell(b, 1, 7);
  // Booleans write 0 or 1 with t="b", and s comes before t when both are present.
  CellXml::WriteBooleanCell(b, false, 2, 3);
  CellXml::WriteBooleanCell(b, true, 3, 0);
  // A shared-string cell writes the table index 42 as its value, not any text.
  CellXml::WriteSharedStringCell(b, 42, 4, 0);
  CellXml::WriteNumberCell(b, -0.25, 5, 2);
  // A leading space requires xml:space="preserve"; the inner space of the next call does not.
  CellXml::WriteInlineStringCell(b, " a", 6, 0);
  CellXml::WriteInlineStringCell(b, "a b", 7, 0);
  // Text that CanWriteUtf8Verbatim accepts goes out through the UTF-8 path exactly as given.
  CellXml::WriteInlineUtf8Cell(b, Bytes("abc"), 8, 5);
  EXPECT_EQ(b.WrittenText(),
            "<c/>"
            "<c s=\"7\"/>"
            "<c s=\"3\" t=\"b\"><v>0</v></c>"
            "<c t=\"b\"><v>1</v></c>"
            "<c t=\"s\"><v>42</v></c>"
            "<c s=\"2\"><v>-0.25</v></c>"
            "<c t=\"inlineStr\"><is><t xml:space=\"preserve\"> a</t></is></c>"
            "<c t=\"inlineStr\"><is><t>a b</t></is></c>"
            "<c s=\"5\" t=\"inlineStr\"><is><t>abc</t></is></c>");
}

// OpenValue writes the opening tags for style 9 into the front of the reserved span and returns
// how many bytes it used. The caller copies its own digits after them, and CloseValue commits n +
// 16 bytes plus the closing tags. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the
// digits come from the caller.
TEST(CellXml, OpenAndCloseValueFrameCallerDigits) {
  ByteBuffer b(16);
  std::span<uint8_t> span(b.Reserve(112), 112);
  int32_t n = CellXml::OpenValue(span, 3, 9, {});
  std::memcpy(span.data() + n, "9007199254740993", 16);
  CellXml::CloseValue(b, span, n + 16);
  EXPECT_EQ(b.WrittenText(), "<c s=\"9\"><v>9007199254740993</v></c>");
}

// The prefix must be the only content at the end, showing that every refused call below left the
// buffer as it was.
TEST(CellXml, RefusedCellsLeaveTheBufferUnchanged) {
  ByteBuffer b(16);
  b.WriteBytes(std::string_view("<row>"));
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* message;
  } cases[] = {{std::nan(""), "Cannot write non-finite value 'NaN' to a spreadsheet cell."},
               {inf, "Cannot write non-finite value 'Infinity' to a spreadsheet cell."},
               {-inf, "Cannot write non-finite value '-Infinity' to a spreadsheet cell."}};
  // Each non-finite value must throw ArgumentException naming parameter "value", with the value
  // spelled in the message. FAIL is reached only when no exception is thrown.
  for (const auto& c : cases) {
    try {
      CellXml::WriteNumberCell(b, c.value, 0, 0);
      FAIL() << c.message;
    } catch (const ArgumentException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.ParamName(), "value");
    }
  }
  // Column 16,384 is one past the last allowed index and -1 is below zero. Each call throws
  // ExcelLimitExceededException regardless of cell kind.
  EXPECT_THROW(CellXml::WriteNumberCell(b, 1, 16'384, 0), ExcelLimitExceededException);
  EXPECT_THROW(CellXml::WriteEmptyCell(b, -1, 0), ExcelLimitExceededException);
  EXPECT_THROW(CellXml::WriteInlineStringCell(b, "x", 16'384, 0), ExcelLimitExceededException);
  EXPECT_EQ(b.WrittenText(), "<row>");
  // The last valid column, 16,383, is still accepted after the refusals and appends normally.
  CellXml::WriteNumberCell(b, 1, 16'383, 0);
  EXPECT_EQ(b.WrittenText(), "<row><c><v>1</v></c>");
}

// Whitespace at either end needs preserve, including tab, newline and the listed multi-byte
// sequences. Empty text, an inner space, the four-byte sequence and a lone 0x80 continuation byte
// do not.
TEST(CellXml, SpacePreservation) {
  struct Case {
    const char* text;
    bool preserve;
  } cases[] = {{" a", true},        {"a ", true},          {"a b", false},          {"\t", true},
               {"", false},         {"\xC2\xA0x", true},   {"x\xE2\x80\xA8", true}, {"x\xE3\x80\x80", true},
               {"x\xC2\x85", true}, {"\xF0\x9F\x98\x80", false}, {"x\x80", false},  {"a\n", true}};
  for (const auto& c : cases) EXPECT_EQ(CellXml::NeedsSpacePreserve(c.text), c.preserve) << c.text;
}

// Verbatim output is refused for empty input, edge whitespace, bytes the escaper rewrites (&, _,
// CR, other controls), any 0xEF byte, malformed UTF-8, a non-ASCII first byte and more than 32,767
// bytes. An inner newline is accepted.
TEST(CellXml, VerbatimUtf8Test) {
  struct Case {
    std::string bytes;
    bool verbatim;
  } cases[] = {
      {"abc", true},
      {"caf\xC3\xA9s", true},
      {"", false},
      {" abc", false},
      {"abc\t", false},
      {"a&b", false},
      {"a_b", false},
      {"a\rb", false},
      {"a\x01" "b", false},
      {"a\xEF\xBC\xA1z", false},       // any 0xEF byte
      {"a\xC3z\xA9", false},           // malformed
      {"\xC3\xA9" "a", false},         // non-ASCII first byte
      {std::string(32'767, 'x'), true},
      {std::string(32'768, 'x'), false},
      {"line\nbreak", true},
  };
  for (const auto& c : cases) {
    // Only the first 16 bytes go into the failure message, keeping the 32K-byte cases readable.
    EXPECT_EQ(CellXml::CanWriteUtf8Verbatim(Bytes(c.bytes)), c.verbatim) << c.bytes.substr(0, 16);
  }
}

// Escapes into a fresh buffer and copies the written text out as a string.
std::string Escape(std::string_view text) {
  ByteBuffer b(16);
  XmlEscape::Write(b, text);
  return std::string(b.WrittenText());
}

// The five markup characters become entities, and C0 controls other than tab and newline become
// _xHHHH_. A complete _xHHHH_ run in either case has its underscore escaped as _x005F_, so
// a_x0041_b becomes a_x005F_x0041_b. Runs that are short, non-hex or unclosed pass through
// unchanged.
TEST(XmlEscape, Table) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text", "plain text"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"a\rb", "a_x000D_b"},
      {"tab\tand\nnewline", "tab\tand\nnewline"},
      {std::string("\0\x01\x08\x0B\x0C\x0E\x1F", 7), "_x0000__x0001__x0008__x000B__x000C__x000E__x001F_"},
      {"a_x0041_b", "a_x005F_x0041_b"},
      {"_X00ff_", "_x005F_X00ff_"},
      {"a_x41_", "a_x41_"},
      {"_x004G_", "_x004G_"},
      {"_x0041", "_x0041"},
      {"snake_case_name", "snake_case_name"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", "_xFFFE_|_xFFFF_"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\x7F\xC2\x80\xC2\x9F", "\x7F\xC2\x80\xC2\x9F"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // Encoded surrogates and stray bytes are malformed UTF-8: each maximal
      // subpart becomes one U+FFFD.
      {"x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82<", "\xEF\xBF\xBD&lt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.text), c.escaped) << c.text;

  // UTF-16 input: a lone surrogate becomes U+FFFD, a pair its character.
  ByteBuffer b(16);
  // The first 0xD83D is followed by 'b' and so stands alone; the second pairs with 0xDE00. 0xDC00
  // stands alone, and 0xFFFF is escaped as in the UTF-8 table.
  const char16_t units[] = {u'a', 0xD83D, u'b', 0xD83D, 0xDE00, 0xDC00, 0xFFFF};
  XmlEscape::Write(b, std::u16string_view(units, 7));
  EXPECT_EQ(b.WrittenText(), "a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80\xEF\xBF\xBD_xFFFF_");
}

// 5,000 repetitions make the input far longer than the 16-byte initial buffer, so multi-byte
// sequences, entities and escape runs must survive every growth of the buffer.
TEST(XmlEscape, LongTextCrossesChunksUnchanged) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xC3\xA9&_x00AA_\r";
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "\xC3\xA9&amp;_x005F_x00AA__x000D_";
  EXPECT_EQ(Escape(text), expected);
}

// Inline strings as an independent XML parser and openpyxl's unescaping read
// them back: the text that went in comes out.
TEST(XmlEscape, OpenpyxlReadsBackWhatWasWritten) {
  // A non-zero status means python3 or the openpyxl import failed, and the test then skips rather
  // than fails.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openpyxl is not installed";
  }
  // Each text gets its own column i, and the list includes the empty string and escape-like runs
  // in both cases.
  const std::vector<std::string> texts = {
      "plain",       " lead",          "trail ",         "a&b<c>d\"e'f", "line\r\nbreak",
      "_x0041_",     "a_X00fF_b",      "keep_x41_",      "tab\t",        "caf\xC3\xA9 \xE2\x82\xAC",
      "\x01\x02\x1F", "\xF0\x9F\x98\x80", "under_score_", "",             "\xE3\x80\x80ideographic"};
  ByteBuffer sheet(1024);
  sheet.WriteBytes(std::string_view(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row>"));
  for (size_t i = 0; i < texts.size(); ++i) CellXml::WriteInlineStringCell(sheet, texts[i], int32_t(i), 0);
  sheet.WriteBytes(std::string_view("</row></sheetData></worksheet>"));

  // The process id in the name keeps concurrent test processes from sharing one directory.
  auto dir = std::filesystem::temp_directory_path() / ("tabrix_xml_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The temporary ofstream and the block-scoped one are closed before Python reads the files.
    std::ofstream(dir / "sheet.xml", std::ios::binary).write(sheet.WrittenText().data(), sheet.Length());
    std::ofstream expected(dir / "expected.txt", std::ios::binary);
    for (const auto& t : texts) {
      // Expected texts travel as hex bytes, one line each, so control bytes and line breaks reach
      // Python unchanged.
      for (char c : t) expected << std::hex << int(uint8_t(c)) << ' ';
      expected << '\n';
    }
  }
  // The script unescapes each cell's t text, treating a missing text node as empty. It compares
  // the results to the hex-decoded expectations, and [:-1] drops the empty piece after the final
  // newline. On a mismatch it prints both lists and exits with 1.
  std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "from openpyxl.utils.escape import unescape\n"
      "ns = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
      "root = ET.parse(sys.argv[1] + '/sheet.xml').getroot()\n"
      "got = [unescape(c.find(ns + 'is').find(ns + 't').text or '') for c in root.iter(ns + 'c')]\n"
      "want = [bytes(int(h, 16) for h in line.split()).decode('utf-8')\n"
      "        for line in open(sys.argv[1] + '/expected.txt').read().split('\\n')[:-1]]\n"
      "sys.exit(0 if got == want else print(got, want) or 1)\n";
  {
    std::ofstream(dir / "check.py") << script;
  }
  std::string command = "/usr/bin/python3 " + (dir / "check.py").string() + " " + dir.string();
  int status = std::system(command.c_str());
  // The directory is removed before the status is checked, so a failed comparison does not leave
  // it behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tabrix::core::writer::xlsx
