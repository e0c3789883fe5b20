/*
 * Checks what an XlsxWorkbook reads at open and on first load: sheets, the 1904 flag, date styles,
 * tables and shared strings. Two workbooks are written in Python by openpyxl and by xlsxwriter.
 * For each, an oracle script built on openpyxl and ElementTree prints the expected lines, and
 * Render must reproduce them both from memory and from a file. The remaining tests build packages
 * by hand to cover white space and self-closing tags, namespace prefixes, relationship targets,
 * broken or truncated parts, sheet lookup and disposal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/byte_sources/file_byte_source.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/zip/zip_index.h"
#include "support/temp_dir.h"
#include "support/value_text.h"

using tabrix::core::ArgumentOutOfRangeException;
using tabrix::core::IndexOutOfRangeException;
using tabrix::core::InvalidDataException;
using tabrix::core::InvalidOperationException;
using tabrix::core::ObjectDisposedException;
using tabrix::core::reader::ExcelSheetVisibility;
using tabrix::core::reader::byte_sources::FileByteSource;
using tabrix::core::reader::IExcelSheet;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsx::XlsxSheet;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using tabrix::core::reader::zip::ZipIndex;
using namespace tabrix::test;

namespace {

// Returns the same words openpyxl prints for sheet_state, so sheet lines compare directly with the
// oracle's.
const char* VisibilityText(ExcelSheetVisibility v) {
  return v == ExcelSheetVisibility::Hidden ? "hidden" : v == ExcelSheetVisibility::VeryHidden ? "veryHidden" : "visible";
}

// Writes lowercase hex, high nibble first, two digits per byte, as Python's bytes.hex prints it.
// For example, the UTF-8 bytes C3 A9 of é become c3a9.
std::string Hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The workbook as lines the oracle scripts print too. Styles are listed only
// for the style indexes the oracle names, tables in the workbook's order.
std::string Render(const XlsxWorkbook& wb, const std::vector<int>& style_indexes) {
  // Lines come in the oracle's order: sheets, date1904, styles, tables, then one sst line per
  // shared string.
  std::string out;
  for (int i = 0; i < wb.SheetCount(); ++i) {
    const XlsxSheet sheet = wb.GetXlsxSheet(i);
    out += "sheet|" + std::to_string(sheet.Index()) + "|" + sheet.Name() + "|" + VisibilityText(sheet.Visibility()) + "\n";
  }
  out += std::string("date1904|") + (wb.IsDate1904() ? "1" : "0") + "\n";
  for (int s : style_indexes) {
    // A style index past the end of DateStyles renders as 0 rather than failing.
    const bool date = s < static_cast<int>(wb.DateStyles().size()) && wb.DateStyles()[s];
    out += "style|" + std::to_string(s) + "|" + (date ? "1" : "0") + "\n";
  }
  for (const auto& t : wb.Tables()) {
    out += "table|" + t.SheetName() + "|" + t.Name() + "|" + t.Range() + "|" + std::to_string(t.HeaderRowCount()) +
           "|" + std::to_string(t.TotalsRowCount()) + "|" + t.StyleName().value_or("-") + "|";
    for (const auto& c : t.Columns()) out += c + ";";
    out += "\n";
  }
  // Shared strings are not loaded at open, so they are loaded here before the offsets are read.
  wb.EnsureSharedStrings();
  auto offsets = wb.SharedStringOffsets();
  auto blob = wb.SharedStringBlob();
  // String i lies between offsets[i] and offsets[i + 1]. Writing the bound as i + 1 < size also
  // keeps an empty offsets list from underflowing.
  for (size_t i = 0; i + 1 < offsets.size(); ++i) {
    out += "sst|" +
           Hex(std::string_view(reinterpret_cast<const char*>(blob.data()) + offsets[i], offsets[i + 1] - offsets[i])) +
           "\n";
  }
  return out;
}

// Prints the expectation from the package itself with openpyxl and the
// standard XML parser, independently of the reader under test.
const char* kOracle = R"PY(
import sys, re, zipfile, openpyxl
import xml.etree.ElementTree as ET
path = sys.argv[1]
out = []
wb = openpyxl.load_workbook(path)
for i, ws in enumerate(wb.worksheets):
    out.append("sheet|%d|%s|%s" % (i, ws.title, ws.sheet_state))
out.append("date1904|%d" % (1 if wb.epoch.year == 1904 else 0))
z = zipfile.ZipFile(path)
styles = {}
for i, ws in enumerate(wb.worksheets):
    xml = z.read("xl/worksheets/sheet%d.xml" % (i + 1)).decode()
    for ref, s in re.findall(r'<c r="([A-Z]+[0-9]+)" s="([0-9]+)"', xml):
        cell = ws[ref]
        if cell.data_type == 'n' or cell.is_date:
            styles[int(s)] = 1 if cell.is_date else 0
for s in sorted(styles):
    out.append("style|%d|%d" % (s, styles[s]))
for ws in wb.worksheets:
    for t in sorted(ws.tables.values(), key=lambda t: t.id):
        style = t.tableStyleInfo.name if t.tableStyleInfo is not None and t.tableStyleInfo.name else "-"
        cols = "".join(c.name + ";" for c in t.tableColumns)
        ref = t.ref if ":" in t.ref else t.ref + ":" + t.ref
        out.append("table|%s|%s|%s|%d|%d|%s|%s" % (ws.title, t.displayName, ref,
                   1 if t.headerRowCount is None else t.headerRowCount, t.totalsRowCount or 0, style, cols))
ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
if "xl/sharedStrings.xml" in z.namelist():
    root = ET.fromstring(z.read("xl/sharedStrings.xml"))
    for si in root.findall(ns + "si"):
        text = "".join(t.text or "" for t in si.iter(ns + "t") if t not in [x for p in si.iter(ns + "rPh") for x in p.iter(ns + "t")])
        out.append("sst|" + text.encode("utf-8").hex())
print("\n".join(out))
)PY";

// Collects the index from every style line of the oracle output. stoi stops at the next '|', so
// style|14|1 yields 14, and stepping past the prefix lets the search find the next line.
std::vector<int> StyleIndexes(const std::string& oracle) {
  std::vector<int> out;
  size_t at = 0;
  while ((at = oracle.find("style|", at)) != std::string::npos) {
    out.push_back(std::stoi(oracle.substr(at + 6)));
    at += 6;
  }
  return out;
}

// The oracle must exit with 0; otherwise its stderr is shown.
void CheckAgainstOracle(const TempDir& dir, const std::string& path) {
  ASSERT_EQ(RunPython(dir, kOracle, path), 0) << ReadText(dir / "stderr.txt");
  const std::string expected = ReadText(dir / "stdout.txt");
  const std::vector<int> styles = StyleIndexes(expected);
  // An empty style list would let the style comparison pass with nothing checked, so each
  // generated workbook must have styled numeric or date cells.
  ASSERT_FALSE(styles.empty());
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // From memory, and from the file, which streams the shared strings.
  auto in_memory = XlsxWorkbook::OpenMemory(bytes);
  EXPECT_EQ(Render(*in_memory, styles), expected);
  auto on_disk = XlsxWorkbook::Create(ZipIndex::Open(FileByteSource::Open(path), TabrixOptions()), TabrixOptions());
  EXPECT_EQ(Render(*on_disk, styles), expected);
}

// Written by openpyxl: a 1904 workbook with visible, hidden and very hidden sheets and a sheet
// name with an ampersand. It also has date and non-date number formats, non-ASCII strings, a
// formula, and two tables, one with a totals row and a style.
TEST(XlsxWorkbookInterop, OpenpyxlWorkbook) {
  TempDir dir;
  const std::string path = dir / "openpyxl.xlsx";
  // Generates the workbook, and a nonzero exit shows Python's stderr.
  ASSERT_EQ(RunPython(dir, R"PY(
import sys, datetime, openpyxl
from openpyxl.worksheet.table import Table, TableStyleInfo
from openpyxl.utils.datetime import CALENDAR_MAC_1904
wb = openpyxl.Workbook()
wb.epoch = CALENDAR_MAC_1904
ws = wb.active
ws.title = "Orders & more"
ws.append(["Id", "When", "Amount", "Note"])
for i in range(5):
    ws.append([i, datetime.datetime(2024, 1, i + 1, 8, 30), i * 1.5, "n\u00e9e %d" % i])
ws.append(["Total", None, "=SUBTOTAL(109,Orders[Amount])", None])
for r in range(2, 7):
    ws.cell(r, 2).number_format = "dd/mm/yyyy hh:mm"
    ws.cell(r, 3).number_format = "#,##0.00"
t = Table(displayName="Orders", ref="A1:D7")
t.totalsRowCount = 1
t.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
ws.add_table(t)
ws2 = wb.create_sheet("Hidden one")
ws2.sheet_state = "hidden"
ws2.append(["Day", "Qty"])
ws2.append([datetime.date(2020, 2, 29), 3])
ws2.cell(2, 1).number_format = "[$-409]mmmm d, yyyy;@"
ws2.add_table(Table(displayName="Small", ref="A1:B2"))
ws3 = wb.create_sheet("Deep")
ws3.sheet_state = "veryHidden"
ws3["A1"] = 42
ws3["A1"].number_format = "0.00%"
wb.save(sys.argv[1])
)PY",
                      path),
            0)
      << ReadText(dir / "stderr.txt");
  CheckAgainstOracle(dir, path);
}

// Written by xlsxwriter: a 1904 workbook with date, time-of-day, currency and quoted-text formats.
// It has three tables, one of them on a hidden sheet without a header row, and a last sheet with
// no cells.
TEST(XlsxWorkbookInterop, XlsxwriterWorkbook) {
  TempDir dir;
  const std::string path = dir / "xlsxwriter.xlsx";
  ASSERT_EQ(RunPython(dir, R"PY(
import sys, datetime, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1], {"date_1904": True})
when = wb.add_format({"num_format": "yyyy-mm-dd"})
clock = wb.add_format({"num_format": "h:mm:ss AM/PM"})
money = wb.add_format({"num_format": "$#,##0.00"})
quoted = wb.add_format({"num_format": '"day" 0'})
ws = wb.add_worksheet("First")
ws.write_row(0, 0, ["Name", "Date", "Time", "Cost"])
for i in range(4):
    ws.write_string(i + 1, 0, "item %d" % i)
    ws.write_datetime(i + 1, 1, datetime.datetime(2023, 5, i + 1), when)
    ws.write_datetime(i + 1, 2, datetime.datetime(1904, 1, 1, 10, i), clock)
    ws.write_number(i + 1, 3, i * 2.25, money)
ws.write_number(6, 3, 7, quoted)
ws.add_table("A1:D6", {"name": "Costs", "total_row": True, "style": "Table Style Light 11",
                       "columns": [{"header": "Name", "total_string": "Sum"}, {"header": "Date"},
                                   {"header": "Time"}, {"header": "Cost", "total_function": "sum"}]})
ws.add_table("F2:G3", {"name": "Second", "columns": [{"header": "A x"}, {"header": "B c"}]})
h = wb.add_worksheet("Hidden")
h.write_datetime(0, 0, datetime.datetime(2000, 1, 1), when)
h.add_table("B2:C4", {"name": "OnHidden", "header_row": False, "autofilter": False})
h.hide()
wb.add_worksheet("third")
wb.close()
)PY",
                      path),
            0)
      << ReadText(dir / "stderr.txt");
  CheckAgainstOracle(dir, path);
}

// Opens a package from memory with the default options.
std::shared_ptr<XlsxWorkbook> Open(const std::vector<uint8_t>& package) { return XlsxWorkbook::OpenMemory(package); }

// Each name is followed by a comma, so sheets a and b give a,b, and a workbook with no sheets
// gives an empty string.
std::string Names(const XlsxWorkbook& wb) {
  std::string out;
  for (int i = 0; i < wb.SheetCount(); ++i) out += wb.GetXlsxSheet(i).Name() + ",";
  return out;
}

TEST(XlsxWorkbook, SheetTagsWithAnyWhiteSpaceOrSelfClosing) {
  // Every spelling XML allows after the element name is a sheet (attributes
  // are still found by their leading space).
  const std::string sheets =
      "<sheet name=\"a\" sheetId=\"1\" r:id=\"rId1\"/>"
      "<sheet\t name=\"b\" sheetId=\"2\" r:id=\"rId2\"/>"
      "<sheet\n  name=\"c\" sheetId=\"3\" r:id=\"rId3\"/>"
      "<sheet\r\n name=\"d\" sheetId=\"4\" r:id=\"rId4\" state=\"hidden\"></sheet>";
  // The four sheets differ only in what separates the tag name from its attributes and in how the
  // last one closes.
  auto wb = Open(SimplePackage(sheets, 4));
  EXPECT_EQ(Names(*wb), "a,b,c,d,");
  EXPECT_EQ(wb->GetXlsxSheet(3).Visibility(), ExcelSheetVisibility::Hidden);
}

TEST(XlsxWorkbook, DateStylesSurviveWhiteSpaceAndSelfClosingXf) {
  const std::string styles =
      "<styleSheet xmlns=\"x\"><numFmts count=\"2\">"
      "<numFmt\n numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
      "<numFmt\t numFmtId=\"14\" formatCode=\"0.00\"/>"
      "<numFmt numFmtId=\"3\" formatCode=\"d/m\"/>"
      "</numFmts><cellStyleXfs count=\"1\"><xf numFmtId=\"22\"/></cellStyleXfs>"
      "<cellXfs count=\"7\">"
      "<xf/>"                                  // 0: no attributes, not a date
      "<xf\n numFmtId=\"164\" fontId=\"0\"/>"  // 1: custom date after a line feed
      "<xf numFmtId=\"14\"/>"                  // 2: built-in 14 redefined as a number
      "<xf\t numFmtId=\"22\"></xf>"            // 3: built-in date-time
      "<xf numFmtId=\"3\"/>"                   // 4: built-in number redefined as a date
      "<xf numFmtId=\"47x\"/>"                 // 5: leading digits count
      "<xfx numFmtId=\"14\"/>"                 // not an xf
      "<xf numFmtId=\"zz\"/>"                  // 6: unreadable id reads as 0
      "</cellXfs></styleSheet>";
  // Only cellXfs entries count. The xf inside cellStyleXfs and the xfx tag add none, so eight tags
  // give seven flags.
  auto wb = Open(SimplePackage("<sheet name=\"s\" r:id=\"rId1\"/>", 1, {{"xl/styles.xml", styles}}));
  std::vector<bool> flags(wb->DateStyles().begin(), wb->DateStyles().end());
  // Custom numFmts take precedence over built-in ids: 14 redefined as 0.00 is not a date, while 3
  // redefined as d/m is one. 22, which is not redefined, keeps its built-in date-time meaning.
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false, true, true, true, false}));
}

TEST(XlsxWorkbook, PrefixedPartsReadAsUnprefixed) {
  const std::string workbook =
      "<?xml version=\"1.0\"?><!-- made by hand --><x:workbook xmlns:x=\"m\" xmlns:r=\"r\">"
      "<x:workbookPr date1904=\"true\"/><x:sheets>"
      "<x:sheet name=\"P\" sheetId=\"1\" r:id=\"rId1\" state=\"veryHidden\"/></x:sheets></x:workbook>";
  const std::string styles =
      "<x:styleSheet xmlns:x=\"m\"><x:numFmts><x:numFmt numFmtId=\"170\" formatCode=\"mmm\"/></x:numFmts>"
      "<x:cellXfs><x:xf numFmtId=\"0\"/><x:xf numFmtId=\"170\"/></x:cellXfs></x:styleSheet>";
  auto wb = Open(BuildPackage({{"xl/workbook.xml", workbook},
                               {"xl/_rels/workbook.xml.rels", WorkbookRels(1)},
                               {"xl/styles.xml", styles}}));
  // The prefixed elements and the comment before the root must read like the unprefixed workbook
  // and styles parts.
  EXPECT_EQ(Names(*wb), "P,");
  EXPECT_EQ(wb->GetXlsxSheet(0).Visibility(), ExcelSheetVisibility::VeryHidden);
  EXPECT_TRUE(wb->IsDate1904());
  std::vector<bool> flags(wb->DateStyles().begin(), wb->DateStyles().end());
  // Style 1 uses custom format 170 (mmm), a date, while default style 0 is not.
  EXPECT_EQ(flags, (std::vector<bool>{false, true}));
}

TEST(XlsxWorkbook, SheetEntriesFromWorkbookAndRelationships) {
  // One of three ids is unknown: two sheets, indexed 0 and 1.
  auto wb = Open(SimplePackage("<sheet name=\"one\" r:id=\"rId1\" state=\"Hidden\"/>"
                               "<sheet name=\"lost\" r:id=\"rId9\"/>"
                               "<sheet name=\"a &amp; b\" r:id=\"rId2\" state=\"veryHidden\"/>",
                               2));
  // The sheet with the unknown id rId9 is dropped and the others are renumbered, so the third tag
  // becomes index 1. Hidden with a capital H reads as Visible, and &amp; in the name decodes.
  EXPECT_EQ(Names(*wb), "one,a & b,");
  EXPECT_EQ(wb->GetXlsxSheet(0).Visibility(), ExcelSheetVisibility::Visible);
  EXPECT_EQ(wb->GetXlsxSheet(1).Index(), 1);
  // rId2 resolves to the second worksheet part.
  EXPECT_EQ(wb->SheetEntries()[1].PartName, "xl/worksheets/sheet2.xml");

  // Absolute targets lose their slash; targets under xl/ stay as they are.
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"/xl/worksheets/a.xml\"/>"
      "<Relationship Id=\"rId2\" Target=\"xl/worksheets/b.xml\"/></Relationships>";
  auto abs = Open(BuildPackage({{"xl/workbook.xml", Workbook("<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/>")},
                                {"xl/_rels/workbook.xml.rels", rels}}));
  EXPECT_EQ(abs->SheetEntries()[0].PartName, "xl/worksheets/a.xml");
  EXPECT_EQ(abs->SheetEntries()[1].PartName, "xl/worksheets/b.xml");
}

// Only exactly 1 or true turns the flag on; True and a missing attribute leave it off.
TEST(XlsxWorkbook, Date1904Values) {
  struct {
    const char* attr;
    bool expected;
  } cases[] = {{" date1904=\"1\"", true}, {" date1904=\"true\"", true}, {" date1904=\"0\"", false},
               {" date1904=\"false\"", false}, {" date1904=\"True\"", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr);
    // The workbookPr element is built from each case, and the empty case has no date1904
    // attribute.
    auto wb = Open(SimplePackage("<sheet name=\"s\" r:id=\"rId1\"/>", 1, {},
                                 std::string("<workbookPr") + c.attr + "/>"));
    EXPECT_EQ(wb->IsDate1904(), c.expected);
  }
}

// Each package below lacks a usable sheet, and all five must fail at open with the same message.
TEST(XlsxWorkbook, BrokenPackagesFailToOpen) {
  const std::string good_wb = Workbook("<sheet name=\"s\" r:id=\"rId1\"/>");
  struct {
    const char* name;
    PartList parts;
  } cases[] = {
      {"no workbook part", {{"xl/_rels/workbook.xml.rels", WorkbookRels(1)}}},
      {"no relationships", {{"xl/workbook.xml", good_wb}}},
      {"no sheet tags", {{"xl/workbook.xml", Workbook("")}, {"xl/_rels/workbook.xml.rels", WorkbookRels(1)}}},
      {"only the container", {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}, {"xl/_rels/workbook.xml.rels", WorkbookRels(1)}}},
      {"ids all unknown",
       {{"xl/workbook.xml", Workbook("<sheet name=\"s\" r:id=\"rId7\"/><sheet name=\"t\" r:id=\"RID1\"/>")},
        {"xl/_rels/workbook.xml.rels", WorkbookRels(1)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Open(BuildPackage(c.parts));
      FAIL();
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "The workbook contains no sheets.");
    }
  }
  // A sheet whose worksheet part is gone fails only when its rows are opened.
  auto wb = Open(BuildPackage({{"xl/workbook.xml", good_wb}, {"xl/_rels/workbook.xml.rels", WorkbookRels(1)}}));
  try {
    // Opening rows is what reports the missing part, by name.
    wb->OpenRows(0);
    FAIL();
  } catch (const InvalidDataException& e) {
    EXPECT_STREQ(e.what(), "Worksheet part not found: xl/worksheets/sheet1.xml");
  }
  // GetSheetEntry fails the same way. An index past the one sheet or below zero is an index error,
  // and after all these failures the Lifetime count must be back at 1.
  EXPECT_THROW(wb->GetSheetEntry(0), InvalidDataException);
  EXPECT_THROW(wb->OpenRows(1), IndexOutOfRangeException);
  EXPECT_THROW(wb->OpenSheetStream(-1), IndexOutOfRangeException);
  EXPECT_EQ(wb->Lifetime()->Count(), 1);
}

TEST(XlsxWorkbook, SheetLookupAndDisposal) {
  // Three sheets in a 1904 workbook: two names that differ only in case, and one with non-ASCII
  // letters.
  auto wb = Open(SimplePackage("<sheet name=\"Data\" r:id=\"rId1\"/><sheet name=\"DATA\" r:id=\"rId2\"/>"
                               "<sheet name=\"\xC3\xA9t\xC3\xA9\" r:id=\"rId3\"/>",
                               3, {}, "<workbookPr date1904=\"1\"/>"));
  std::shared_ptr<IExcelSheet> sheet;
  // Lookup ignores case and the first match wins: data finds Data at index 0, not DATA at 1, and
  // ÉTÉ in UTF-8 finds été.
  ASSERT_TRUE(wb->TryGetSheet("data", &sheet));
  EXPECT_EQ(sheet->Index(), 0);
  ASSERT_TRUE(wb->TryGetSheet("\xC3\x89T\xC3\x89", &sheet));
  EXPECT_EQ(sheet->Index(), 2);
  // A miss returns false and resets the out pointer to null, and a prefix of a name does not
  // match.
  EXPECT_FALSE(wb->TryGetSheet("Dat", &sheet));
  EXPECT_EQ(sheet, nullptr);
  // GetSheet reports a bad index as an argument error, unlike OpenRows in the test above.
  EXPECT_THROW(wb->GetSheet(3), ArgumentOutOfRangeException);
  EXPECT_THROW(wb->GetSheet(-1), ArgumentOutOfRangeException);

  const XlsxSheet second = wb->GetXlsxSheet(1);
  // The text shows the workbook's 1904 flag on the sheet.
  EXPECT_EQ(tabrix::test::ToString(second), "XlsxSheet { Index = 1, Name = DATA, Visibility = Visible, IsDate1904 = True }");
  EXPECT_TRUE(second == wb->GetXlsxSheet(1));
  EXPECT_FALSE(second == wb->GetXlsxSheet(0));
  // A default-constructed sheet cannot open rows.
  EXPECT_THROW(XlsxSheet().OpenRows(), InvalidOperationException);

  // Disposing twice is allowed. Afterwards the count and the 1904 flag still answer, while every
  // lookup or opening throws ObjectDisposedException and the Lifetime count drops to 0.
  wb->Dispose();
  wb->Dispose();
  EXPECT_EQ(wb->SheetCount(), 3);
  EXPECT_TRUE(wb->IsDate1904());
  EXPECT_THROW(wb->GetSheet(0), ObjectDisposedException);
  EXPECT_THROW(wb->TryGetSheet("Data", &sheet), ObjectDisposedException);
  EXPECT_THROW(wb->GetSheetEntry(0), ObjectDisposedException);
  EXPECT_THROW(wb->OpenRows(0), ObjectDisposedException);
  EXPECT_EQ(wb->Lifetime()->Count(), 0);
}

}  // namespace

namespace {

// Every part cut short at many points, stored so the cut reaches the
// scanners: opening and loading either succeed or fail with an engine
// exception, and never read past a part's end (the sanitizer build checks).
TEST(XlsxWorkbook, TruncatedPartsFailCleanly) {
  // A complete small workbook: two sheets, a custom date style, and three shared strings (an
  // escape, a rich item with a phonetic run, an entity). It also has a table with columns, a
  // totals row and a style.
  const PartList parts = {
      {"xl/workbook.xml", Workbook("<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/>",
                                   "<workbookPr date1904=\"1\"/>")},
      {"xl/_rels/workbook.xml.rels", WorkbookRels(2)},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;x&quot;\"/></numFmts>"
       "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml",
       "<sst uniqueCount=\"3\"><si><t>a_x0041_</t></si><si><r><t>b</t></r><rPh><t>p</t></rPh></si><si><t>c&amp;</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", EmptyWorksheet()},
      {"xl/worksheets/sheet2.xml", EmptyWorksheet()},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"x/table\" Target=\"../tables/table1.xml\"/></Relationships>"},
      {"xl/tables/table1.xml",
       "<table id=\"1\" displayName=\"T\" ref=\"A1:B3\" totalsRowCount=\"1\"><tableColumns>"
       "<tableColumn name=\"x\"/><tableColumn name=\"y\"/></tableColumns><tableStyleInfo name=\"S\"/></table>"},
  };
  // Both counters must end above zero, so the cuts must produce both outcomes.
  int opened = 0, failed = 0;
  for (size_t p = 0; p < parts.size(); ++p) {
    // Tries every cut from 0 bytes up to one byte short of the full part, with the other parts
    // left whole.
    for (size_t cut = 0; cut < parts[p].second.size(); ++cut) {
      PartList cut_parts = parts;
      cut_parts[p].second.resize(cut);
      // Heap copy of exactly the package's size, so an overread is caught.
      const std::vector<uint8_t> package = BuildPackage(cut_parts, false);
      try {
        auto wb = XlsxWorkbook::OpenMemory(package);
        // Loading the shared strings too lets each cut of that part reach its parser, not only the
        // open.
        wb->EnsureSharedStrings();
        // The part holds three items, so a truncated copy can give at most four offsets.
        ASSERT_LE(wb->SharedStringOffsets().size(), 4u);
        ++opened;
      } catch (const tabrix::core::Exception&) {
        ++failed;
      }
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace

namespace {

// XML white space is space, tab, CR and LF, around '=' too: a workbook whose
// parts separate attributes with anything but a space opens like any other.
TEST(XlsxWorkbook, AttributesSeparatedByTabsAndLineEndsAreFoundInEveryPart) {
  // The second relationship puts white space around '=' and gives its Target in single quotes.
  const std::string rels =
      "<Relationships\txmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship\tId=\"rId1\"\tType=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "worksheet\"\r\nTarget=\"worksheets/sheet1.xml\"/>"
      "<Relationship\nId = \"rId2\"\tType=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "worksheet\"\tTarget\t=\t'worksheets/sheet2.xml'/></Relationships>";
  // Tabs, LF and CR LF separate the sheet attributes, and the first sheet is hidden.
  const std::string workbook =
      "<workbook\txmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"\t"
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<workbookPr\tdate1904=\"1\"/><sheets><sheet\tname=\"Tabbed\"\tsheetId=\"1\"\tstate=\"hidden\"\tr:id=\"rId1\"/>"
      "<sheet\r\nname=\"Lines\"\nsheetId=\"2\"\r\nr:id=\"rId2\"/></sheets></workbook>";
  const std::string styles =
      "<styleSheet\txmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts\tcount=\"1\">"
      "<numFmt\tnumFmtId=\"164\"\tformatCode=\"yyyy-mm-dd\"/></numFmts>"
      "<cellXfs\tcount=\"2\"><xf\tnumFmtId=\"0\"/><xf\tnumFmtId=\"164\"\tapplyNumberFormat=\"1\"/></cellXfs></styleSheet>";
  const std::string sst =
      "<sst\txmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"\tcount=\"1\"\tuniqueCount=\"1\">"
      "<si><t\txml:space=\"preserve\">hi </t></si></sst>";
  // B1 refers to shared string 0 (hi with its trailing space preserved), C1 uses style 1 with the
  // custom date format, and D1 is an inline string. There is no A1 cell.
  const std::string sheet =
      "<worksheet\txmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
      "<row\tr=\"1\"><c\tr=\"B1\"\tt=\"s\"><v>0</v></c><c\nr=\"C1\"\ts=\"1\"><v>45000</v></c>"
      "<c\tr=\"D1\"\tt=\"inlineStr\"><is><t>in</t></is></c></row></sheetData></worksheet>";
  const std::vector<uint8_t> package = BuildPackage({{"xl/workbook.xml", workbook},
                                                     {"xl/_rels/workbook.xml.rels", rels},
                                                     {"xl/styles.xml", styles},
                                                     {"xl/sharedStrings.xml", sst},
                                                     {"xl/worksheets/sheet1.xml", sheet},
                                                     {"xl/worksheets/sheet2.xml", EmptyWorksheet()}});
  // The package is opened from memory with the default options.
  auto wb = XlsxWorkbook::OpenMemory(package);
  ASSERT_EQ(wb->SheetCount(), 2);
  EXPECT_EQ(wb->GetSheet(0)->Name(), "Tabbed");
  EXPECT_EQ(wb->GetSheet(0)->Visibility(), ExcelSheetVisibility::Hidden);
  EXPECT_EQ(wb->GetSheet(1)->Name(), "Lines");
  EXPECT_TRUE(wb->IsDate1904());
  auto rows = wb->OpenRows(0);
  ASSERT_TRUE(rows->MoveNext());
  const auto row = rows->CurrentRow();
  // The row has three cells, for B1, C1 and D1. Column counts from 0, so B1 reads as 1.
  ASSERT_EQ(row.Count(), 3);
  EXPECT_EQ(row.Cells[0].Column, 1);
  EXPECT_EQ(*row.GetCell(0).GetString(), "hi ");
  EXPECT_EQ(row.Cells[1].Column, 2);
  EXPECT_EQ(row.Cells[1].Kind, 3);  // a date by its custom format
  EXPECT_EQ(*row.GetCell(2).GetString(), "in");
  EXPECT_FALSE(rows->MoveNext());
}

}  // namespace
