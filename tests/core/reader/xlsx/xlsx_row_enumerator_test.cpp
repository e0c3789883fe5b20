/*
 * Tests the streaming XLSX row enumerator by feeding worksheet markup straight into it through a
 * TrickleStream. The stream's read size and the enumerator's window size are chosen per case.
 * TestWorkbook supplies the shared strings, styles and date system, and RenderCell turns each cell
 * into column, kind, text source, text, number and shared-string index. ReadEveryWay reads each
 * sheet at several window and read sizes and requires the same rendering from each. The tests
 * cover cell shapes, CDATA, comments and processing instructions, column order, limits, the date
 * systems, disposal, and the cost of rescanning long rows.
 */
#include "core/reader/xlsx/xlsx_row_enumerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cells/number_text.h"
#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "support/trickle_stream.h"

namespace {

using tabrix::core::DateTime;
using tabrix::core::ExcelLimitExceededException;
using tabrix::core::Stream;
using tabrix::core::reader::cell_model::CellValue;
using tabrix::core::reader::IExcelRowEnumerator;
using tabrix::core::reader::cell_model::Row;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsx::CreateXlsxRowEnumerator;
using tabrix::core::reader::xlsx::XlsxRowEnumerator;
using tabrix::core::reader::xlsx::XlsxRowSource;
using tabrix::core::reader::xlsx::XlsxWorkbook;
namespace NumberText = tabrix::core::cells::NumberText;
using namespace tabrix::test;

using ChunkedStream = tabrix::test::TrickleStream;

// Shared strings "hello", "wörld"; cell format 1 shows dates.
std::shared_ptr<XlsxWorkbook> TestWorkbook(bool date1904 = false, const TabrixOptions* options = nullptr) {
  // The statics are built once per process, and each call opens a fresh workbook over the package
  // it picks.
  static const std::string kSst =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"2\" uniqueCount=\"2\">"
      "<si><t>hello</t></si><si><t>w\xC3\xB6rld</t></si></sst>";
  // Style 1 uses format 14, so cells with s="1" read as kind d. Style 2 uses format 2 and stays a
  // number.
  static const std::string kStyles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs count=\"3\">"
      "<xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/><xf numFmtId=\"2\"/></cellXfs></styleSheet>";
  static const std::vector<uint8_t> k1900 = SimplePackage(
      "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>", 1,
      {{"xl/sharedStrings.xml", kSst}, {"xl/styles.xml", kStyles}});
  static const std::vector<uint8_t> k1904 = SimplePackage(
      "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>", 1,
      {{"xl/sharedStrings.xml", kSst}, {"xl/styles.xml", kStyles}}, "<workbookPr date1904=\"1\"/>");
  return XlsxWorkbook::OpenMemory(date1904 ? k1904 : k1900, options);
}

std::unique_ptr<IExcelRowEnumerator> Enumerate(const std::shared_ptr<XlsxWorkbook>& workbook, std::string xml,
                                               int32_t window, size_t chunk) {
  // The markup comes from a TrickleStream that hands out at most chunk bytes per read, and window
  // sets the enumerator's buffer size.
  XlsxRowSource source;
  source.Workbook = workbook;
  source.EntryStream = std::make_unique<ChunkedStream>(std::move(xml), chunk);
  source.BufferSize = window;
  return CreateXlsxRowEnumerator(std::move(source));
}

std::string ColumnName(int32_t column) {
  std::string name;
  // Converts a zero-based column to letters: 0 is A, 25 is Z and 26 is AA. For column 27, c runs
  // 28 and then 1, which gives B and then A, so AB.
  for (int32_t c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

// One cell as column:kind+source=text, then #number when it holds one and
// @index for a shared string.
std::string RenderCell(const Row& row, int32_t i) {
  const auto& desc = row.Cells[static_cast<size_t>(i)];
  const CellValue cell = row.GetCell(i);
  std::string out = ColumnName(desc.Column) + ":";
  // Kind codes print as letters. The digit after the letter is TextSource, and 1 marks a shared
  // string. In the cases, 0 goes with text that was decoded or copied and 2 with text taken as it
  // stands.
  switch (desc.Kind) {
    case 1: out += 's'; break;
    case 2: out += 'n'; break;
    case 3: out += 'd'; break;
    case 4: out += 'b'; break;
    case 6: out += 'e'; break;
    default: out += '?'; break;
  }
  out += static_cast<char>('0' + desc.TextSource);
  out += "=";
  out.append(reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size());
  // Some numeric cells have no parsed number, such as 1234567890123456 and 5e-324 in the numbers
  // case, and then show only their text.
  if (desc.HasNumber) out += "#" + NumberText::ToString(desc.Number);
  if (desc.TextSource == 1) out += "@" + std::to_string(desc.SharedStringIndex);
  return out;
}

std::string RenderAll(IExcelRowEnumerator& rows) {
  std::string out;
  // Each row becomes one bracketed group of cells separated by spaces, so an empty row gives [].
  while (rows.MoveNext()) {
    const Row row = rows.CurrentRow();
    out += "[";
    for (int32_t i = 0; i < row.Count(); ++i) out += (i ? " " : "") + RenderCell(row, i);
    out += "]";
  }
  // Once MoveNext has returned false, it must keep doing so.
  EXPECT_FALSE(rows.MoveNext());
  return out;
}

// Body-only cases are placed between a dimension element before sheetData and page margins after
// it.
const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1\"/>"
    "<sheetData>";
const char* const kTail = "</sheetData><pageMargins left=\"0.7\"/></worksheet>";

// Reads the sheet with tiny windows trickled a byte (or seven) at a time and
// with a whole window at once; every way must give the same rows.
std::string ReadEveryWay(const std::string& xml, bool date1904 = false) {
  auto workbook = TestWorkbook(date1904);
  // The reference read uses a 4096-byte window and reads of up to 1 MiB, so each test part arrives
  // in one read.
  auto whole = Enumerate(workbook, xml, 4096, size_t{1} << 20);
  const std::string expected = RenderAll(*whole);
  // A 16-byte window with 1- and 7-byte reads puts tags and values across many refills. The 64/64
  // and 4096/100 pairs mix other sizes.
  for (auto [window, chunk] : {std::pair{16, size_t{1}}, {16, size_t{7}}, {64, size_t{64}}, {4096, size_t{100}}}) {
    SCOPED_TRACE("window " + std::to_string(window) + ", reads of " + std::to_string(chunk));
    auto rows = Enumerate(workbook, xml, window, chunk);
    EXPECT_EQ(RenderAll(*rows), expected);
  }
  return expected;
}

// A sheet's rows as read, against what they should read as.
struct ShapeCase {
  const char* name;
  std::string body;  // inside sheetData, or the whole part when whole is set
  const char* expected;
  bool whole = false;
};

TEST(XlsxRowEnumerator, CellShapesReadAlikeAtEveryWindowSize) {
  const std::string ns = "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // In "columns without r", E1 moves the count on, so the next cell is F. The self-closing <c/> at
  // G takes its column but adds no cell, while <c r="D1"></c> in "numbers" gives an empty D:n0=. A
  // number that does not parse, such as 1,5, gives #VALUE!. Styles -1 and 99999 leave a plain
  // number. A lowercase g1 still names column G.
  const ShapeCase cases[] = {
      {"self-closing row", "<row r=\"3\"/>", "[]"},
      {"shared string", "<row r=\"3\"><c r=\"C3\" t=\"s\"><v>0</v></c><c r=\"D3\" t=\"s\"><v>1</v></c></row>",
       "[C:s1=hello@0 D:s1=w\xC3\xB6rld@1]"},
      {"shared string index with white space",
       "<row><c r=\"B1\" t=\"s\"><v>1 </v></c><c t=\"s\"><v> 1</v></c>"
       "<c t=\"s\"><f>x</f><v>\n0\n</v></c><c t=\"s\"></c></row>",
       "[B:s1=w\xC3\xB6rld@1 C:s1=w\xC3\xB6rld@1 D:s1=hello@0 E:s0=]"},
      {"columns without r follow the last cell",
       "<row><c><v>1</v></c><c><v>2</v></c><c r=\"E1\"><v>5</v></c><c><v>6</v></c><c/><c><v>8</v></c></row>",
       "[A:n2=1#1 B:n2=2#2 E:n2=5#5 F:n2=6#6 H:n2=8#8]"},
      {"cells out of column order, a column written twice",
       "<row><c r=\"C1\"><v>3</v></c><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c>"
       "<c r=\"A1\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c><c><v>2.5</v></c><c r=\"D1\" t=\"str\"><v>d</v></c>"
       "</row><row><c r=\"B2\"><v>1</v></c><c r=\"B2\"/><c r=\"A2\"><v>7</v></c></row>",
       "[A:s0=a&b B:n2=2.5#2.5 C:n2=3#3 D:s2=d][A:n2=7#7 B:n2=1#1]"},
      {"a rewritten column frees a long copied text, and empty cells stay within what is left",
       "<row><c t=\"str\"><v>" + std::string(4095, 'x') + "&amp;</v></c><c r=\"A1\"></c></row>"
       "<row><c t=\"str\"><v>" + std::string(4095, 'x') + "&amp;</v></c><c r=\"B2\"></c><c r=\"A2\"><v>1</v></c></row>",
       "[A:n0=][A:n2=1#1 B:n0=]"},
      {"type codes by length",
       "<row><c r=\"A1\" t=\"str\"><v>x</v></c><c r=\"B1\" t=\"abc\"><v>y</v></c><c r=\"C1\" t=\"n\"><v>1</v></c>"
       "<c r=\"D1\" t=\"x\"><v>2</v></c><c r=\"E1\" t=\"b\"><v>1</v></c><c r=\"F1\" t=\"e\"><v>#DIV/0!</v></c>"
       "<c r=\"G1\" t=\"inlineStr\"><v>iv</v></c><c r=\"H1\" t=\"number\"><v>3</v></c></row>",
       "[A:s2=x B:s2=y C:n2=1#1 D:n2=2#2 E:b2=1 F:e2=#DIV/0! G:s2=iv H:n2=3#3]"},
      {"inline strings",
       "<row><c t=\"inlineStr\"><is><t>a&amp;b</t></is></c><c t=\"inlineStr\"><is><t>ab</t></is></c>"
       "<c t=\"inlineStr\"><is><r><t>x</t></r><r><t xml:space=\"preserve\"> y</t></r><rPh><t>no</t></rPh></is></c>"
       "<c t=\"inlineStr\"><is><t>_x0041_</t></is></c><c t=\"inlineStr\"><is><t>l1\r\nl2</t></is></c>"
       "<c t=\"inlineStr\"><is><t><![CDATA[<c>]]></t></is></c><c t=\"inlineStr\"></c></row>",
       "[A:s0=a&b B:s2=ab C:s0=x y D:s0=A E:s0=l1\nl2 F:s0=<c> G:s0=]"},
      {"numbers",
       "<row><c><v>1234567890123456</v></c><c><v>1.5E3</v></c><c><v>-0.25</v></c><c r=\"D1\"></c><c r=\"E1\"/>"
       "<c s=\"1\"><v>45352.5</v></c><c s=\"2\"><v>7</v></c><c s=\"-1\"><v>8</v></c><c s=\"99999\"><v>9</v></c>"
       "<c><v>1,5</v></c><c><v>5e-324</v></c></row>",
       "[A:n2=1234567890123456 B:n2=1.5E3#1500 C:n2=-0.25#-0.25 D:n0= F:d2=45352.5#45352.5 G:n2=7#7 H:n2=8#8 "
       "I:n2=9#9 J:e0=#VALUE! K:n2=5e-324]"},
      {"numbers with white space around them",
       "<row><c><v> 12</v></c><c><v>12 </v></c><c><v>\t-1.5\t</v></c><c><f>1</f><v>\n  12\n</v></c>"
       "<c s=\"1\"><v> 45352.5\r\n</v></c><c><v> 12345678901234567 </v></c><c><v> </v></c><c><v> 1 2 </v></c>"
       "<c><f>1</f><v> x </v></c></row>",
       "[A:n2=12#12 B:n2=12#12 C:n2=-1.5#-1.5 D:n0=12#12 E:d2=45352.5#45352.5 F:n2=12345678901234567 G:n2= "
       "H:e0=#VALUE! I:e0=#VALUE!]"},
      {"dates of type d",
       "<row><c t=\"d\"><v>2024-03-01T12:00:00</v></c><c t=\"d\"><v>0050-01-01</v></c>"
       "<c t=\"d\"><v>2024-03-01T12:00:00.000Z</v></c><c t=\"d\"><v> 1900-01-01 </v></c>"
       "<c t=\"d\"><v>3/1/2024</v></c><c t=\"d\"><v>soon</v></c><c t=\"d\"></c></row>",
       "[A:d0=45352.5#45352.5 B:s0=0050-01-01 C:d0=45352.5#45352.5 D:d0=1#1 E:d0=45352#45352 F:s0=soon G:s0=]"},
      {"formulas keep only the cached value",
       "<row><c r=\"A1\"><f>1+1</f><v>2</v></c><c t=\"str\"><f>\"a\"</f><v>a&amp;b</v></c>"
       "<c t=\"str\"><v>plain</v></c><c t=\"str\"><v>_x0042_</v></c><c t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
       "<c><f>NOW()</f></c></row>",
       "[A:n0=2#2 B:s0=a&b C:s2=plain D:s0=B E:e0=#DIV/0! F:n0=]"},
      {"values decoded as XML text, copied into the row",
       "<row><c><v>&#49;2</v></c><c><v><![CDATA[1.5]]></v></c><c t=\"b\"><v>&#48;</v></c><c t=\"s\"><v>&#49;</v></c>"
       "<c t=\"s\"><v></v></c><c s=\"1\"><f>1</f><v> &#52;5352.5 </v></c><c><v>&#x31;x</v></c><c><v>&amp;</v></c>"
       "<c><v><![CDATA[]]></v></c><c t=\"e\"><v>#N&#x2F;A</v></c></row>",
       "[A:n0=12#12 B:n0=1.5#1.5 C:b0=0 D:s1=w\xC3\xB6rld@1 E:s0= F:d0=45352.5#45352.5 G:e0=#VALUE! H:e0=#VALUE! I:n0= "
       "J:e0=#N/A]"},
      {"long numbers with and without a reference; text past an underscore",
       "<row><c><v>0.3000000000000000&#52;</v></c><c><v>0.30000000000000004</v></c><c><v>1&#50;345678901234567</v></c>"
       "<c t=\"inlineStr\"><is><t>a_b\xFF</t></is></c><c t=\"inlineStr\"><is><t>\xC3\xA9_\xE2\x82\xAC</t></is></c>"
       "<c t=\"b\"><v>&#49;</v></c></row>",
       "[A:n0=0.30000000000000004 B:n2=0.30000000000000004 C:n0=12345678901234567 D:s0=a_b\xEF\xBF\xBD "
       "E:s2=\xC3\xA9_\xE2\x82\xAC F:b0=1]"},
      {"value elements with attributes",
       "<row><c><v xml:space=\"preserve\">7</v></c><c><v /></c><c><v/></c><c><vm>1</vm></c></row>",
       "[A:n0=7#7 B:n0= C:n0= D:n0=]"},
      {"attribute layouts the fast scan gives up on",
       "<row><c  r='B1'  s=\"1\" ><v>45000</v></c><c r=\"C1\" s=\"0\" t=\"s\" cm=\"1\"><v>0</v></c>"
       "<c t=\"s\" r=\"E1\"><v>1</v></c><c r=\"F1\"\ns=\"2\"><v>3</v></c><c r=\"g1\"><v>4</v></c>"
       "<c r=\"H1\" s=\"1234567890\"><v>5</v></c><c t=\"e>x\"><v>#N/A</v></c></row>",
       // A '>' in a value ends no tag: "e>x" is a type of three letters.
       "[B:d2=45000#45000 C:s1=hello@0 E:s1=w\xC3\xB6rld@1 F:n2=3#3 G:n2=4#4 H:n2=5#5 I:s2=#N/A]"},
      {"comments and CDATA hide rows and cells",
       "<!-- <row><c><v>9</v></c></row> --><row><!-- <c r=\"Z1\"><v>1</v></c> --><c><v>1</v></c>"
       "<![CDATA[<c><v>2</v></c></row>]]><c><v>3</v></c></row><![CDATA[<row>]]>",
       "[A:n2=1#1 B:n2=3#3]"},
      {"other markup inside and between rows",
       "<rowx><c><v>9</v></c></rowx><row><extLst><ext uri=\"x\"/></extLst><col/><c r=\"B1\"><v>1</v></c></row>",
       "[B:n2=1#1]"},
      {"last column and row", "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>", "[XFD:n2=1#1]"},
      {"namespace prefix",
       "<?xml version=\"1.0\"?><x:worksheet " + ns + "><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>"
           "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>hi</x:t></x:is></x:c><x:c r=\"C1\"><x:v>3</x:v></x:c>"
           "<x:c r=\"D1\"/><x:c s=\"1\"><x:v>2</x:v></x:c></x:row><x:row/></x:sheetData><x:row><x:c><x:v>1</x:v></x:c>"
           "</x:row></x:worksheet>",
       "[A:s1=hello@0 B:s0=hi C:n0=3#3 E:d0=2#2][]", true},
      {"namespace prefix past a long declaration",
       "<?xml version=\"1.0\"" + std::string(5'000, ' ') + "?><x:worksheet " + ns +
           "><x:sheetData><x:row><x:c><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       "[A:n0=1#1]", true},
      // Text is handed out as UTF-8, each malformed sequence as U+FFFD;
      // valid text stays where it lies.
      {"text that is no UTF-8",
       "<row><c t=\"inlineStr\"><is><t>caf\xE9</t></is></c><c t=\"inlineStr\"><is><t>\xC3\xA9</t></is></c>"
       "<c t=\"str\"><v>\xFF</v></c><c t=\"str\"><v>\xC3\xA9</v></c><c t=\"b\"><v>\xFF</v></c>"
       "<c t=\"e\"><v>#N/A\xFF</v></c><c t=\"d\"><v>\xE2\x82</v></c><c><v>1\xFF</v></c>"
       "<c t=\"inlineStr\"><is><r><t>\xFF</t></r></is></c><c t=\"str\"><f>A1</f><v>\xF0\x9F&amp;</v></c></row>",
       "[A:s0=caf\xEF\xBF\xBD B:s2=\xC3\xA9 C:s0=\xEF\xBF\xBD D:s2=\xC3\xA9 E:b0=\xEF\xBF\xBD F:e0=#N/A\xEF\xBF\xBD "
       "G:s0=\xEF\xBF\xBD H:e0=#VALUE! I:s0=\xEF\xBF\xBD J:s0=\xEF\xBF\xBD&]"},
      {"rows after the sheet data are not read",
       std::string(kHead) + "<row><c><v>1</v></c></row></sheetData><x><row><c><v>9</v></c></row></x></worksheet>",
       "[A:n2=1#1]", true},
      {"part cut inside a cell", std::string(kHead) + "<row><c><v>1</v></c><c t=\"s\"><v>0</v></c><c><v>2",
       "[A:n2=1#1 B:s1=hello@0]", true},
      {"part cut inside a row tag", std::string(kHead) + "<row><c><v>1</v></c></row><row r=\"2\" spa", "[A:n2=1#1][]",
       true},
      {"part cut inside a comment", std::string(kHead) + "<row><c><v>1</v></c></row><!-- <row>", "[A:n2=1#1]", true},
      {"part cut after a row's last cell", std::string(kHead) + "<row><c><v>1</v></c></ro", "[A:n2=1#1]", true},
      {"empty part", "", "", true},
      {"no sheet data", "<worksheet/>", "", true},
      // No row may stand before the root, nor may the end of the sheet data:
      // reading starts at the root whatever the first window holds.
      {"end tags before the root",
       "<?xml version=\"1.0\"?></sheetData></worksheet><!-- " + std::string(40, 'c') + " -->" + kHead +
           "<row><c><v>1</v></c></row></sheetData></worksheet>",
       "[A:n2=1#1]", true},
  };
  // Cases marked whole supply the entire part, so they can cut it short, change the root or put
  // markup before it.
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadEveryWay(c.whole ? c.body : kHead + c.body + kTail), c.expected);
  }
}

// A CDATA section is text wherever it stands: the end tags of a value, an
// inline string, a formula, a cell, a row or the sheet inside one end
// nothing, at every window and read size (a section split by a refill
// included). One that never ends is the end of the part.
TEST(XlsxRowEnumerator, CdataSectionsAreTextWhereverTheyStand) {
  const std::string ns = "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // In "values", the third cell's section opens inside <v> and closes in the next row. So C takes
  // all the text up to y, and D's number text, </v>, fails as #VALUE!.
  const ShapeCase cases[] = {
      {"values",
       "<row><c t=\"str\"><v><![CDATA[a</v>b]]></v></c><c t=\"str\"><v><![CDATA[a</c>b]]></v></c>"
       "<c t=\"str\"><f>A1</f><v>x<![CDATA[</v></c></row><row><c>]]>y</v></c><c><v><![CDATA[</v>]]></v></c>"
       "<c t=\"str\"><v xml:space=\"preserve\"><![CDATA[</v>]]> </v></c></row>",
       "[A:s0=a</v>b B:s0=a</c>b C:s0=x</v></c></row><row><c>y D:e0=#VALUE! E:s0=</v> ]"},
      {"inline strings",
       "<row><c t=\"inlineStr\"><is><t><![CDATA[a</t>b]]></t></is></c>"
       "<c t=\"inlineStr\"><is><t><![CDATA[</c></row></sheetData></worksheet>]]></t></is></c><c><v>3</v></c></row>"
       "<row><c t=\"inlineStr\"><is><r><t>a</t></r><![CDATA[<r><t>no</t></r>]]><r><t><![CDATA[<rPh>]]>b</t></r>"
       "<rPh><t><![CDATA[</rPh><t>no</t>]]></t></rPh></is></c></row>",
       "[A:s0=a</t>b B:s0=</c></row></sheetData></worksheet> C:n2=3#3][A:s0=a<rPh>b]"},
      {"formulas",
       "<row><c><f><![CDATA[\"<v>9</v>\"]]></f><v>3</v></c><c t=\"s\"><f><![CDATA[\"</c>\"]]></f><v>1</v></c>"
       "<c t=\"str\"><f><![CDATA[</f></v></c>]]></f><v>ok</v></c></row>",
       "[A:n0=3#3 B:s1=w\xC3\xB6rld@1 C:s0=ok]"},
      {"shared-string indexes", "<row><c t=\"s\"><v><![CDATA[1]]></v></c><c t=\"s\"><v> <![CDATA[0]]></v></c></row>",
       "[A:s1=w\xC3\xB6rld@1 B:s1=hello@0]"},
      {"between cells and rows",
       "<row><c><v>1</v></c><![CDATA[</row></sheetData>]]><c><v>2</v></c></row>"
       "<![CDATA[</sheetData></worksheet><row>]]><row><c><v>3</v></c></row>",
       "[A:n2=1#1 B:n2=2#2][A:n2=3#3]"},
      {"namespace prefix",
       "<x:worksheet " + ns + "><x:sheetData><x:row><x:c t=\"str\"><x:v><![CDATA[a</x:v></x:c></x:row>]]></x:v></x:c>"
           "<x:c><x:f><![CDATA[<x:v>9</x:v>]]></x:f><x:v>3</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       "[A:s0=a</x:v></x:c></x:row> B:n0=3#3]", true},
      {"a section that never ends in a cell",
       std::string(kHead) + "<row><c><v>1</v></c><c t=\"str\"><v><![CDATA[a</v></c></row><row><c><v>2</v></c></row>"
           "</sheetData></worksheet>",
       "[A:n2=1#1]", true},
      {"a section that never ends between cells",
       std::string(kHead) + "<row><c><v>1</v></c><![CDATA[<c><v>2</v></c></row></sheetData>", "[A:n2=1#1]", true},
      {"a section that never ends between rows",
       std::string(kHead) + "<row><c><v>1</v></c></row><![CDATA[<row><c><v>2</v></c></row>", "[A:n2=1#1]", true},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadEveryWay(c.whole ? c.body : kHead + c.body + kTail), c.expected);
  }
}

// Comments and processing instructions are markup wherever they stand:
// nothing inside one starts or ends a row, a cell or a value, a processing
// instruction ends only at "?>", and neither is part of any text. A CDATA
// section's line ends are normalised as all text's are.
TEST(XlsxRowEnumerator, CommentsAndProcessingInstructionsAreMarkupWhereverTheyStand) {
  const std::string ns = "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // For example, 1<!-- c -->5 reads as 15: the comment drops out and the digits on either side
  // join.
  const ShapeCase cases[] = {
      {"between rows",
       "<?x </row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>?><row><c><v>1</v></c></row>"
       "<!-- <![CDATA[ --><row><c><v>2</v></c></row><?x > <row><c><v>9</v></c></row> ?>",
       "[A:n2=1#1][A:n2=2#2]"},
      {"between cells",
       "<row><c r=\"A1\"><v>1</v></c><?x <c r=\"B1\"><v>2</v></c></row>?><c r=\"C1\"><v>3</v></c>"
       "<!-- </row> --><c><v>4</v></c></row>",
       "[A:n2=1#1 C:n2=3#3 D:n2=4#4]"},
      {"between a cell's children",
       "<row><c r=\"A1\"><!-- <v>9</v> --><v>1</v></c><c r=\"B1\" t=\"str\"><!-- </c> --><v>x</v></c>"
       "<c r=\"C1\"><?x <v>9</v></c>?><v>2</v></c></row>",
       "[A:n0=1#1 B:s0=x C:n0=2#2]"},
      {"inside values",
       "<row><c><v>1<!-- c -->5</v></c><c t=\"s\"><v>1<!-- c --></v></c><c t=\"str\"><v>a<?x </v>?>b</v></c>"
       "<c t=\"b\"><v><!-- x -->1</v></c><c t=\"s\"><v><?x 0?>0</v></c></row>",
       "[A:n0=15#15 B:s1=w\xC3\xB6rld@1 C:s0=ab D:b0=1 E:s1=hello@0]"},
      {"inside inline text",
       "<row><c t=\"inlineStr\"><is><t>a<!--x-->b<?y </t>?>c</t></is></c>"
       "<c t=\"inlineStr\"><is><!-- <t>no</t> --><r><t>d</t></r><?x <t>no</t>?></is></c></row>",
       "[A:s0=abc B:s0=d]"},
      {"line ends in sections",
       "<row><c t=\"str\"><v><![CDATA[a\r\nb\rc]]></v></c><c t=\"inlineStr\"><is><t><![CDATA[d\r\ne]]></t></is></c>"
       "<c t=\"str\"><v>&#13;<![CDATA[\r]]></v></c></row>",
       "[A:s0=a\nb\nc B:s0=d\ne C:s0=\r\n]"},
      {"openers inside one another",
       "<row><c><v>1</v></c><!-- <![CDATA[ --><c><v>2</v></c></row>"
       "<row><c t=\"str\"><v><![CDATA[<!--]]></v></c><c t=\"str\"><v><![CDATA[<?]]></v></c><c><v>3</v></c></row>",
       "[A:n2=1#1 B:n2=2#2][A:s0=<!-- B:s0=<? C:n2=3#3]"},
      {"namespace prefix",
       "<x:worksheet " + ns + "><x:sheetData><x:row><!-- <x:c><x:v>9</x:v></x:c> --><x:c><x:v>1<?p?></x:v></x:c>"
           "</x:row><?p </x:sheetData> ?><x:row><x:c><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       "[A:n0=1#1][A:n0=2#2]", true},
      {"a comment that never ends in a cell",
       std::string(kHead) + "<row><c><v>1</v></c><c><v>2<!-- </v></c></row><row><c><v>3</v></c></row></sheetData>",
       "[A:n2=1#1]", true},
      {"a processing instruction that never ends between rows",
       std::string(kHead) + "<row><c><v>1</v></c></row><?x <row><c><v>2</v></c></row></sheetData>", "[A:n2=1#1]",
       true},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadEveryWay(c.whole ? c.body : kHead + c.body + kTail), c.expected);
  }
}

TEST(XlsxRowEnumerator, TracksColumnOrderAndReportsWhereTheSheetEnded) {
  auto workbook = TestWorkbook();
  // The four empty <c/> take columns 0 to 3 and add no cells. The value 4 lands at column 4 (E),
  // and r="B1" adds column 1, so the row holds columns 1 and 4 in that order.
  auto rows = Enumerate(workbook,
                        std::string(kHead) + "<row><c/><c/><c/><c/><c><v>4</v></c><c r=\"B1\"><v>1</v></c></row>"
                                             "<row><c r=\"B2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>" + kTail,
                        4096, 64);
  // The test casts the factory's result to XlsxRowEnumerator to reach its end-of-sheet and
  // end-of-stream queries.
  auto& xlsx = static_cast<XlsxRowEnumerator&>(*rows);
  // Cells come in column order, a repeated column once with its later cell.
  ASSERT_TRUE(rows->MoveNext());
  ASSERT_EQ(rows->CurrentRow().Count(), 2);
  EXPECT_EQ(rows->CurrentRow().Cells[0].Column, 1);
  EXPECT_EQ(rows->CurrentRow().Cells[1].Column, 4);
  // The second row writes B2 twice, and only the later value, 2, stays.
  ASSERT_TRUE(rows->MoveNext());
  ASSERT_EQ(rows->CurrentRow().Count(), 1);
  EXPECT_EQ(rows->CurrentRow().Cells[0].Column, 1);
  EXPECT_EQ(rows->CurrentRow().Cells[0].Number, 2);
  EXPECT_FALSE(rows->MoveNext());
  // The sheet data closed, but kTail's markup still follows, so the end of the stream was not
  // reached.
  EXPECT_TRUE(xlsx.ReachedSheetEnd());
  EXPECT_FALSE(xlsx.ReachedStreamEnd());
  // With no further row, the current row is empty.
  EXPECT_EQ(rows->CurrentRow().Count(), 0);

  auto cut = Enumerate(workbook, std::string(kHead) + "<row><c><v>1</v></c><c><v>2", 4096, 64);
  auto& cut_xlsx = static_cast<XlsxRowEnumerator&>(*cut);
  ASSERT_TRUE(cut->MoveNext());
  EXPECT_EQ(cut->CurrentRow().Count(), 1);
  EXPECT_TRUE(cut_xlsx.ReachedStreamEnd());
  // The cut part is kHead plus the 27 bytes <row><c><v>1</v></c><c><v>2, so the position is the
  // part's full length. The unfinished second cell is left out of the row.
  EXPECT_EQ(cut_xlsx.AbsolutePosition(), static_cast<int64_t>(std::strlen(kHead) + 27));
  EXPECT_FALSE(cut->MoveNext());
  EXPECT_FALSE(cut->MoveNext());
}

TEST(XlsxRowEnumerator, ColumnsPastXfdFailWithTheColumnsLimit) {
  // XFE is the column just past XFD, the sheet's last, and AAAA lies further out.
  for (const char* reference : {"XFE1", "AAAA1"}) {
    SCOPED_TRACE(reference);
    auto rows = Enumerate(TestWorkbook(), std::string(kHead) + "<row><c r=\"" + reference + "\"><v>1</v></c></row>" + kTail,
                          4096, 4096);
    try {
      rows->MoveNext();
      FAIL() << "no limit error";
    } catch (const ExcelLimitExceededException& e) {
      EXPECT_EQ(e.LimitName(), "Columns");
    }
  }
}

TEST(XlsxRowEnumerator, RowLongerThanMaxCellBytesFails) {
  TabrixOptions options;
  options.MaxCellBytes = 4096;
  auto workbook = TestWorkbook(false, &options);
  std::string row = "<row>";
  // Each cell is 19 bytes of markup, so the row is 5 + 7600 + 6 bytes while its cell texts total
  // 2000. The 1024-byte window and 512-byte reads make it span refills.
  for (int i = 0; i < 400; ++i) row += "<c><v>12345</v></c>";
  auto rows = Enumerate(workbook, std::string(kHead) + row + "</row>" + kTail, 1024, 512);
  try {
    rows->MoveNext();
    FAIL() << "no limit error";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "MaxCellBytes");
  }
}

TEST(XlsxRowEnumerator, DateCellsCountInTheWorkbooksOwnDateSystem) {
  struct Case {
    const char* text;
    double serial1900;
    double serial1904;
  };
  // Before 1 March 1900 the 1900 system counts the phantom 29 February.
  const Case cases[] = {
      {"1900-01-01", 1, -1461},        {"1900-02-28T06:00:00", 59.25, -1402.75},
      {"1900-03-01", 61, -1401},       {"1904-01-01", 1462, 0},
      {"2024-03-01T12:00:00", 45352.5, 43890.5}, {"1899-12-31", 0, -1462},
  };
  // In every case, the 1904 serial is the 1900 serial minus 1462. For example, 1904-01-01 is 1462
  // and 0, and 1900-03-01 is 61 because the phantom day takes 60.
  for (bool date1904 : {false, true}) {
    std::string body = "<row>";
    // All six dates go into one row as t="d" cells, columns A to F.
    for (const Case& c : cases) body += std::string("<c t=\"d\"><v>") + c.text + "</v></c>";
    auto rows = Enumerate(TestWorkbook(date1904), kHead + body + "</row>" + kTail, 4096, 4096);
    ASSERT_TRUE(rows->MoveNext());
    const Row row = rows->CurrentRow();
    ASSERT_EQ(row.Count(), static_cast<int32_t>(std::size(cases)));
    for (int32_t i = 0; i < row.Count(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.text) + (date1904 ? " in 1904" : " in 1900"));
      const CellValue cell = row.GetCell(i);
      EXPECT_EQ(cell.Kind, 3);
      EXPECT_EQ(cell.Number, date1904 ? c.serial1904 : c.serial1900);
      // Read back by the workbook's system, the cell is the day it says.
      DateTime read;
      DateTime expected;
      ASSERT_TRUE(cell.TryGetDateTime(date1904, read));
      ASSERT_TRUE(tabrix::core::reader::value_parsing::IsoDateParser::TryParse(std::string_view(c.text), expected));
      // Matching the ticks IsoDateParser gives for the same text checks the full round trip,
      // including 1900-02-28T06:00.
      EXPECT_EQ(read.Ticks, expected.Ticks);
    }
  }
}

TEST(XlsxRowEnumerator, DisposedEnumeratorHasNoRowAndRefusesToMove) {
  auto rows = Enumerate(TestWorkbook(), std::string(kHead) + "<row><c t=\"s\"><v>0</v></c></row>" + kTail, 4096, 64);
  ASSERT_TRUE(rows->MoveNext());
  rows->Dispose();
  EXPECT_EQ(rows->CurrentRow().Count(), 0);
  EXPECT_THROW(rows->MoveNext(), tabrix::core::ObjectDisposedException);
  // A second Dispose does not throw.
  rows->Dispose();
}

}  // namespace

namespace {

// A long row trickled in a byte at a time is parsed again only each time the
// window has doubled, so the bytes parsed stay linear in the row's length
// (every refill would cost its length squared: minutes at this size).
TEST(XlsxRowEnumerator, ALongRowThroughOneByteReadsIsParsedInLinearWork) {
  std::string row = "<row r=\"1\">";
  for (int i = 0; i < 4000; ++i) row += "<c t=\"inlineStr\"><is><t>cell " + std::to_string(i) + "</t></is></c>";
  // The last cell's 60,000 characters make the window grow far past its 16-byte start.
  row += "<c t=\"inlineStr\"><is><t>" + std::string(60'000, 'z') + "</t></is></c></row>";
  const std::string xml = std::string(kHead) + row + "<row r=\"2\"><c><v>2</v></c></row>" + kTail;
  // This guard keeps the row long enough for repeated full rescans to break the bound checked at
  // the end.
  ASSERT_GT(row.size(), 160'000u);
  auto workbook = TestWorkbook();
  auto rows = Enumerate(workbook, xml, 16, 1);
  ASSERT_TRUE(rows->MoveNext());
  // 4000 short cells plus the long one.
  EXPECT_EQ(rows->CurrentRow().Count(), 4001);
  EXPECT_EQ(rows->CurrentRow().GetCell(4000).Text.size(), 60'000u);
  ASSERT_TRUE(rows->MoveNext());
  EXPECT_FALSE(rows->MoveNext());
  const int64_t rescanned = static_cast<XlsxRowEnumerator&>(*rows).RescannedBytes();
  // RescannedBytes counts the bytes parsed again after refills, and the test requires it to stay
  // within twice the row's length.
  EXPECT_LE(rescanned, 2 * static_cast<int64_t>(row.size()));
}

}  // namespace
