// Packages laid out in ways real producers use but the common layout does
// not show: the workbook part outside xl/ found through the package
// relationships, the relationships namespace under any prefix (transitional
// and strict) and declared on any element, relationship parts whose elements
// carry a prefix, worksheet roots in another namespace than their cells, XML
// parts in UTF-16, part names in another letter case, entry names written
// with backslashes, and sheets and styles written inside comments. Each is
// read through the C interface, XLSX and XLSB.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/platform/utf8.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "support/views_text.h"
#include "support/zip_builder.h"
#include "tabrix.h"

namespace {

using tabrix::test::BuildPackage;
using tabrix::test::PartList;
namespace xlsb = tabrix::test::xlsb;

constexpr const char* kTransitional = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Every sheet's name and rows as "column:kind:text" cells, or the failure.
// From memory the package's parts are read whole; from a file its shared
// strings are streamed.
std::string ReadAll(const std::vector<uint8_t>& package, bool from_file = false) {
  int64_t workbook = 0;
  int32_t status = 0;
  if (from_file) {
    tabrix::test::TempDir dir;
    const std::string path = dir / "package";
    tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
    status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &workbook);
  } else {
    status = xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, nullptr,
                            &workbook);
  }
  if (status != 0) return "status " + std::to_string(status) + ": " + tabrix::test::LastError();
  std::string out;
  int32_t sheets = 0;
  EXPECT_EQ(xl_sheet_count(workbook, &sheets), 0);
  for (int32_t s = 0; s < sheets; ++s) {
    char name[64];
    int32_t length = 0;
    EXPECT_EQ(xl_sheet_name_at(workbook, s, reinterpret_cast<uint8_t*>(name), sizeof name, &length), 0);
    out += std::string(name, static_cast<size_t>(length)) + ":";
    int64_t cursor = 0;
    if (xl_rows_open(workbook, s, &cursor) != 0) return out + " open failed: " + tabrix::test::LastError();
    xl_row_view view;
    while ((status = xl_rows_next_view(cursor, &view)) == 0) {
      out += " [";
      for (int32_t i = 0; i < view.cell_count; ++i) {
        const xl_cell& cell = view.cells[i];
        if (i != 0) out += ' ';
        out += std::to_string(cell.column) + ":" + std::to_string(cell.kind) + ":" + cell.text;
      }
      out += "]";
    }
    if (status != -1) out += " status " + std::to_string(status) + ": " + tabrix::test::LastError();
    xl_rows_close(cursor);
  }
  xl_close(workbook);
  return out;
}

std::string PackageRels(const std::string& main_target, const std::string& uri_base = kTransitional) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + uri_base + "/officeDocument\" Target=\"" + main_target + "\"/>"
         "</Relationships>";
}

// The workbook's relationships to its sheet, shared strings and styles.
std::string WorkbookRels(const std::string& sheet, const std::string& strings, const std::string& styles,
                         const std::string& uri_base = kTransitional) {
  auto rel = [&](const char* id, const char* type, const std::string& target) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + uri_base + "/" + type + "\" Target=\"" + target +
           "\"/>";
  };
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         rel("rId1", "worksheet", sheet) + rel("rId2", "sharedStrings", strings) + rel("rId3", "styles", styles) +
         "</Relationships>";
}

// A workbook of one sheet "Data" whose id attribute is written as
// id_prefix:id, with id_prefix bound to namespace.
std::string WorkbookXml(const std::string& id_prefix = "r", const std::string& ns = kTransitional) {
  return "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:" + id_prefix + "=\"" + ns +
         "\"><sheets><sheet name=\"Data\" sheetId=\"1\" " + id_prefix + ":id=\"rId1\"/></sheets></workbook>";
}

const std::string kSheetXml = std::string("<worksheet xmlns=\"") + kMain +
                              "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                              "<c r=\"B1\" s=\"1\"><v>45000</v></c></row></sheetData></worksheet>";
const std::string kStringsXml =
    std::string("<sst xmlns=\"") + kMain + "\" uniqueCount=\"1\"><si><t>Hello</t></si></sst>";
const std::string kStylesXml =
    std::string("<styleSheet xmlns=\"") + kMain +
    "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
// The shared string, then a number in a date style.
constexpr const char* kExpected = "Data: [0:1:Hello 1:3:45000]";

// The usual layout under xl/, each name passed through rename.
PartList Conventional(std::string (*rename)(std::string), const std::string& workbook = WorkbookXml()) {
  PartList parts = {{"xl/workbook.xml", workbook},
                    {"xl/_rels/workbook.xml.rels",
                     WorkbookRels("worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml")},
                    {"xl/worksheets/sheet1.xml", kSheetXml},
                    {"xl/sharedStrings.xml", kStringsXml},
                    {"xl/styles.xml", kStylesXml},
                    {"_rels/.rels", PackageRels("xl/workbook.xml")}};
  for (auto& part : parts) part.first = rename(part.first);
  return parts;
}

// Relationships as Python's ElementTree writes them: every element under a
// prefix of its own.
std::string PrefixedRels(std::string rels) {
  for (auto [from, to] : {std::pair{"<Relationships xmlns=", "<ns0:Relationships xmlns:ns0="},
                          {"<Relationship ", "<ns0:Relationship "}, {"</Relationships>", "</ns0:Relationships>"}}) {
    for (size_t at = rels.find(from); at != std::string::npos; at = rels.find(from, at + 1)) {
      rels.replace(at, std::string(from).size(), to);
    }
  }
  return rels;
}

bool IsXml(const std::string& name) { return name.ends_with(".xml") || name.ends_with(".rels"); }

// A part's UTF-8 text as UTF-16 in either byte order, with or without a
// byte-order mark, declaring UTF-16.
std::string Utf16(std::string text, bool big_endian, bool mark) {
  const size_t declared = text.find("encoding=\"UTF-8\"");
  if (declared != std::string::npos) text.replace(declared, 16, "encoding=\"UTF-16\"");
  std::u16string units = tabrix::core::utf8::ToUtf16(text);
  if (mark) units.insert(units.begin(), u'\uFEFF');
  std::string out;
  for (char16_t u : units) {
    const char high = static_cast<char>(u >> 8);
    const char low = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// The parts with every XML part (or those named) passed through rewrite.
PartList Rewritten(PartList parts, const std::function<std::string(const std::string&)>& rewrite,
                   bool (*which)(const std::string&) = IsXml) {
  for (auto& [name, data] : parts) {
    if (which(name)) data = rewrite(data);
  }
  return parts;
}

PartList WithPart(PartList parts, const std::string& name, const std::string& data) {
  for (auto& part : parts) {
    if (part.first == name) {
      part.second = data;
      return parts;
    }
  }
  parts.emplace_back(name, data);
  return parts;
}

std::string Same(std::string name) { return name; }
std::string Backslashes(std::string name) {
  for (char& c : name) c = c == '/' ? '\\' : c;
  return name;
}
std::string CapitalParts(std::string name) {
  for (auto [from, to] : {std::pair{"sharedStrings", "SharedStrings"}, {"styles", "Styles"},
                          {"worksheets/sheet1", "Worksheets/Sheet1"}}) {
    const size_t at = name.find(from);
    if (at != std::string::npos) name.replace(at, std::string(from).size(), to);
  }
  return name;
}

TEST(PackageParts, XlsxPackagesWhateverTheirLayout) {
  struct Case {
    const char* name;
    PartList parts;
    std::string expected = kExpected;
  };
  const std::vector<Case> cases = {
      {"the usual layout", Conventional(Same)},
      {"workbook part at the package root",
       {{"_rels/.rels", PackageRels("workbook.xml")},
        {"workbook.xml", WorkbookXml()},
        {"_rels/workbook.xml.rels", WorkbookRels("worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml")},
        {"worksheets/sheet1.xml", kSheetXml},
        {"sharedStrings.xml", kStringsXml},
        {"styles.xml", kStylesXml}}},
      // Targets relative to the part's own folder, with a dot-dot segment,
      // and absolute; the conventional names hold decoys.
      {"workbook part in another folder",
       {{"_rels/.rels", PackageRels("/book/main.xml")},
        {"book/main.xml", WorkbookXml()},
        {"book/_rels/main.xml.rels", WorkbookRels("../sheets/one.xml", "/book/text.xml", "look.xml")},
        {"sheets/one.xml", kSheetXml},
        {"book/text.xml", kStringsXml},
        {"book/look.xml", kStylesXml},
        {"xl/sharedStrings.xml", "<sst><si><t>decoy</t></si></sst>"}}},
      {"strict relationship types and namespace under its own prefix",
       {{"_rels/.rels", PackageRels("main/workbook.xml", kStrict)},
        {"main/workbook.xml", WorkbookXml("rel", kStrict)},
        {"main/_rels/workbook.xml.rels", WorkbookRels("sheet.xml", "strings.xml", "styles.xml", kStrict)},
        {"main/sheet.xml", kSheetXml},
        {"main/strings.xml", kStringsXml},
        {"main/styles.xml", kStylesXml}}},
      {"relationships namespace under another prefix", Conventional(Same, WorkbookXml("ns"))},
      {"strict relationships namespace, usual layout", Conventional(Same, WorkbookXml("relationships", kStrict))},
      // Bound to some other namespace, ns:id is no relationship id.
      {"prefix bound to another namespace", Conventional(Same, WorkbookXml("ns", "urn:other")),
       "status -5: The workbook contains no sheets."},
      {"part names in another case", Conventional(CapitalParts)},
      {"entry names with backslashes", Conventional(Backslashes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(BuildPackage(c.parts)), c.expected);
  }
}

// Each relationships part read (the package's, the workbook's, a sheet's)
// with its elements under a prefix, and the relationships namespace
// declared on <sheets> or <sheet> rather than on the root.
TEST(PackageParts, XlsxRelationshipsUnderAnyPrefixAndDeclaredAnywhere) {
  const std::string rel = kTransitional;
  auto workbook = [](const std::string& sheets, const std::string& sheet) {
    return "<workbook xmlns=\"" + std::string(kMain) + "\"><sheets" + sheets + "><sheet name=\"Data\" sheetId=\"1\"" +
           sheet + "/></sheets></workbook>";
  };
  auto is_rels = [](const std::string& name) { return name.ends_with(".rels"); };
  const PartList moved = {{"_rels/.rels", PackageRels("/book/main.xml")},
                          {"book/main.xml", WorkbookXml()},
                          {"book/_rels/main.xml.rels", WorkbookRels("sheet.xml", "text.xml", "look.xml")},
                          {"book/sheet.xml", kSheetXml},
                          {"book/text.xml", kStringsXml},
                          {"book/look.xml", kStylesXml}};
  const std::string table_rels = PrefixedRels(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"" + rel + "/table\" Target=\"../tables/table1.xml\"/></Relationships>");
  struct Case {
    const char* name;
    PartList parts;
    std::string expected = kExpected;
  };
  const std::vector<Case> cases = {
      {"prefixed relationship parts, usual layout", Rewritten(Conventional(Same), PrefixedRels, is_rels)},
      {"prefixed relationship parts, workbook found through them", Rewritten(moved, PrefixedRels, is_rels)},
      // The sheet's relationships are followed to a table part that is not there.
      {"prefixed sheet relationships",
       WithPart(WithPart(Conventional(Same), "xl/worksheets/_rels/sheet1.xml.rels", table_rels), "xl/tables/other.xml",
                "<table/>"),
       "status -5: The table part 'xl/tables/table1.xml' is missing from the package."},
      {"namespace declared on the sheet",
       Conventional(Same, workbook("", " xmlns:ns=\"" + rel + "\" ns:id=\"rId1\""))},
      {"namespace declared on sheets", Conventional(Same, workbook(" xmlns:ns=\"" + rel + "\"", " ns:id=\"rId1\""))},
      {"the sheet's own declaration binds the prefix elsewhere",
       Conventional(Same, workbook(" xmlns:ns=\"" + rel + "\"", " xmlns:ns=\"urn:other\" ns:id=\"rId1\"")),
       "status -5: The workbook contains no sheets."},
      {"declared on the sheet, bound to another namespace",
       Conventional(Same, workbook("", " xmlns:ns=\"urn:other\" ns:id=\"rId1\"")),
       "status -5: The workbook contains no sheets."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(BuildPackage(c.parts)), c.expected);
  }
}

// A worksheet-type part whose root element is in another namespace than its
// cells: a macro sheet, whose root is in Excel's own namespace while its
// cells are in the default one, and a root that gives SpreadsheetML a prefix
// of its own.
TEST(PackageParts, WorksheetCellsUnderTheSpreadsheetPrefixNotTheRoots) {
  const std::string excel = "http://schemas.microsoft.com/office/excel/2006/main";
  const std::string cells =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000</v></c></row>"
      "</sheetData>";
  // As Excel writes it, the declarations run well past the first 256 bytes.
  const std::string macro =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<xm:macrosheet xmlns=\"" +
      std::string(kMain) + "\" xmlns:r=\"" + kTransitional +
      "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"x14ac\" "
      "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" xmlns:xm=\"" + excel + "\">"
      "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><dimension ref=\"A1:B1\"/>" + cells + "</xm:macrosheet>";
  std::string prefixed = "<a:worksheet xmlns:a=\"" + excel + "\" xmlns:x=\"" + kMain + "\">" + cells + "</a:worksheet>";
  for (const char* tag : {"sheetData", "row", "c", "v"}) {
    for (const std::string& open : {std::string("<") + tag, std::string("</") + tag}) {
      const std::string to = open[1] == '/' ? "</x:" + std::string(tag) : "<x:" + std::string(tag);
      for (size_t at = prefixed.find(open + ">"); at != std::string::npos; at = prefixed.find(open + ">", at + 1))
        prefixed.replace(at, open.size(), to);
      for (size_t at = prefixed.find(open + " "); at != std::string::npos; at = prefixed.find(open + " ", at + 1))
        prefixed.replace(at, open.size(), to);
    }
  }
  for (const std::string& sheet : {macro, prefixed}) {
    SCOPED_TRACE(sheet);
    EXPECT_EQ(ReadAll(BuildPackage(WithPart(Conventional(Same), "xl/worksheets/sheet1.xml", sheet))), kExpected);
  }
}

// Every XML part in UTF-16, in both byte orders, with and without a
// byte-order mark; read whole from memory and streamed from a file.
TEST(PackageParts, XlsxPartsInUtf16) {
  const std::string strings = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"") + kMain +
                              "\" uniqueCount=\"1\"><si><t>Gr\xC3\xBC\xC3\x9F \xF0\x9F\x99\x82</t></si></sst>";
  const PartList parts = WithPart(Conventional(Same), "xl/sharedStrings.xml", strings);
  const std::string expected = "Data: [0:1:Gr\xC3\xBC\xC3\x9F \xF0\x9F\x99\x82 1:3:45000]";
  for (const bool big_endian : {false, true}) {
    for (const bool mark : {true, false}) {
      SCOPED_TRACE(std::string(big_endian ? "big" : "little") + "-endian, " + (mark ? "with" : "without") + " mark");
      const std::vector<uint8_t> package =
          BuildPackage(Rewritten(parts, [&](const std::string& text) { return Utf16(text, big_endian, mark); }));
      EXPECT_EQ(ReadAll(package), expected);
      EXPECT_EQ(ReadAll(package, true), expected);
    }
  }
}

TEST(PackageParts, XlsbPackagesWhateverTheirLayout) {
  using namespace xlsb;
  Bytes strings;
  U32(strings, 1);
  U32(strings, 1);
  strings = Record(159, strings) + Record(19, Bytes(1, '\0') + WideBytes(u"Hello"));
  Bytes styles = Record(617, U32Bytes(2));
  for (uint32_t format : {0u, 14u}) {
    Bytes xf;
    U16(xf, 0);
    U16(xf, format);
    styles += Record(47, xf + Bytes(12, '\0'));
  }
  styles += Record(618, {});
  const Bytes workbook = BundleSheet(0, u"rId1", u"Data");
  const Bytes sheet = RowHdr(0) + Isst(0, 0) + Real(1, 45000, 1) + EndSheetData();

  struct Case {
    const char* name;
    PartList parts;
  };
  const std::vector<Case> cases = {
      {"workbook part at the package root",
       {{"_rels/.rels", PackageRels("workbook.bin")},
        {"workbook.bin", workbook},
        {"_rels/workbook.bin.rels", WorkbookRels("sheets/first.bin", "strings.bin", "styles.bin")},
        {"sheets/first.bin", sheet},
        {"strings.bin", strings},
        {"styles.bin", styles}}},
      {"backslash names in another case",
       {{"xl\\workbook.bin", workbook},
        {"xl\\_rels\\workbook.bin.rels", WorkbookRels("worksheets/sheet1.bin", "sharedStrings.bin", "styles.bin")},
        {"xl\\worksheets\\Sheet1.bin", sheet},
        {"xl\\SharedStrings.bin", strings},
        {"xl\\Styles.bin", styles}}},
  };
  const PartList moved = cases[0].parts;
  auto is_rels = [](const std::string& name) { return name.ends_with(".rels"); };
  const std::vector<Case> rewritten = {
      {"prefixed relationship parts", Rewritten(moved, PrefixedRels, is_rels)},
      {"relationship parts in UTF-16",
       Rewritten(moved, [](const std::string& text) { return Utf16(text, true, true); }, is_rels)},
  };
  for (const std::vector<Case>* list : {&cases, &rewritten}) {
    for (const Case& c : *list) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(ReadAll(BuildPackage(c.parts)), kExpected);
    }
  }
}

// For each package, its sheet names, then its first sheet's cells as
// "column:3" for a date and "column:0" for any other, as openpyxl reads it;
// where openpyxl refuses a package (or is not installed), the names Python's
// xml.etree finds in the workbook part and "refused" for the cells.
std::vector<std::pair<std::string, std::string>> OracleNamesAndDates(
    const std::vector<std::vector<uint8_t>>& packages) {
  tabrix::test::TempDir dir;
  std::string paths;
  for (size_t i = 0; i < packages.size(); ++i) {
    const std::string path = dir / ("book" + std::to_string(i) + ".xlsx");
    tabrix::test::WriteFileBytes(path, std::string(packages[i].begin(), packages[i].end()));
    paths += path + " ";
  }
  const char* script = R"(
import sys, warnings, zipfile, xml.etree.ElementTree as ET
warnings.simplefilter("ignore")
for path in sys.argv[1:]:
    try:
        import openpyxl
        book = openpyxl.load_workbook(path)
        names = book.sheetnames
        cells = "".join("[" + " ".join("%d:%d" % (c.column - 1, 3 if c.is_date else 0) for c in row
                                       if c.value is not None) + "]" for row in book.worksheets[0].iter_rows())
    except Exception:
        root = ET.fromstring(zipfile.ZipFile(path).read("xl/workbook.xml"))
        names = [s.get("name") for s in root.iter("{http://schemas.openxmlformats.org/spreadsheetml/2006/main}sheet")]
        cells = "refused"
    sys.stdout.write(",".join(names) + "\n" + cells + "\n")
)";
  EXPECT_EQ(tabrix::test::RunPython(dir, script, paths), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  const std::string out = tabrix::test::ReadText(dir / "stdout.txt");
  std::vector<std::pair<std::string, std::string>> answers;
  for (size_t at = 0; answers.size() < packages.size();) {
    const size_t names_end = out.find('\n', at);
    const size_t cells_end = names_end == std::string::npos ? names_end : out.find('\n', names_end + 1);
    if (cells_end == std::string::npos) break;
    answers.emplace_back(out.substr(at, names_end - at), out.substr(names_end + 1, cells_end - names_end - 1));
    at = cells_end + 1;
  }
  EXPECT_EQ(answers.size(), packages.size()) << out;
  answers.resize(packages.size(), {"", "refused"});
  return answers;
}

// What the package opened from memory says of itself: its sheet names
// joined by commas, each sheet's visibility digit, the 1904 flag, and its
// first sheet's cells in OracleNamesAndDates's form.
struct BookFacts {
  std::string names;
  std::string visibility;
  int32_t date1904 = -1;
  std::string dates;
};

BookFacts FactsOf(const std::vector<uint8_t>& package) {
  BookFacts facts;
  int64_t book = 0;
  EXPECT_EQ(xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, nullptr, &book),
            XL_OK);
  if (book == 0) return facts;
  int32_t count = 0;
  EXPECT_EQ(xl_sheet_count(book, &count), XL_OK);
  for (int32_t s = 0; s < count; ++s) {
    char name[64];
    int32_t length = 0;
    EXPECT_EQ(xl_sheet_name_at(book, s, reinterpret_cast<uint8_t*>(name), sizeof name, &length), XL_OK);
    facts.names += (s == 0 ? "" : ",") + std::string(name, static_cast<size_t>(length));
    int32_t visibility = -1;
    EXPECT_EQ(xl_sheet_visibility_at(book, s, &visibility), XL_OK);
    facts.visibility += std::to_string(visibility);
  }
  EXPECT_EQ(xl_is_date1904(book, &facts.date1904), XL_OK);
  facts.dates = tabrix::test::ViewsText(book, tabrix::test::ViewsForm::kDateKindOnly);
  xl_close(book);
  return facts;
}

// A sheet, a cell format or a number format written inside a comment, a
// processing instruction or a CDATA section is none, and an end tag in one
// ends no list: the sheet list holds the real sheets alone, and no style
// index shifts, so the date-styled serial in B1 (style 1) is a date and the
// one in C1 (style 2) is one only where the real third format is a date.
TEST(PackageParts, SheetsAndStylesInCommentsAreNone) {
  const std::string types = tabrix::test::SpreadsheetContentTypes(true, true);
  const std::string sheet = std::string("<worksheet xmlns=\"") + kMain +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\">"
                            "<v>45000</v></c><c r=\"C1\" s=\"2\"><v>45000</v></c></row></sheetData></worksheet>";
  auto workbook = [](const std::string& before) {
    return "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + kTransitional + "\"><sheets>" + before +
           "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  };
  auto styles = [](const std::string& before, const std::string& xfs) {
    return "<styleSheet xmlns=\"" + std::string(kMain) + "\">" + before + "<cellXfs count=\"3\">" + xfs +
           "</cellXfs></styleSheet>";
  };
  const std::string xfs = "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"0\"/>";
  const std::string fake = "<sheet name=\"Fake\" sheetId=\"9\" r:id=\"rId1\"/>";
  const std::string fake_yyyy = "<numFmt numFmtId=\"164\" formatCode=\"yyyy\"/>";
  struct Case {
    const char* name;
    std::string workbook;
    std::string styles;
    std::string expected = "Data: [0:1:Hello 1:3:45000 2:2:45000]";
  };
  const std::vector<Case> cases = {
      {"sheet in a comment", workbook("<!-- " + fake + " -->"), styles("", xfs)},
      {"sheet in an instruction", workbook("<?x " + fake + "?>"), styles("", xfs)},
      {"sheet in CDATA", workbook("<![CDATA[" + fake + "]]>"), styles("", xfs)},
      {"comment holding </sheets>", workbook("<!-- </sheets><sheets>" + fake + " -->"), styles("", xfs)},
      {"format in a comment", workbook(""), styles("", "<!-- <xf numFmtId=\"0\"/> -->" + xfs)},
      {"format in an instruction", workbook(""), styles("", "<?x <xf numFmtId=\"0\"/>?>" + xfs)},
      {"format in CDATA", workbook(""), styles("", "<![CDATA[<xf numFmtId=\"0\"/>]]>" + xfs)},
      {"list of formats in a comment", workbook(""),
       styles("<!-- <cellXfs><xf numFmtId=\"14\"/><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs> -->", xfs)},
      {"comment holding </cellXfs>", workbook(""),
       styles("", "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><!-- </cellXfs> --><xf numFmtId=\"22\"/>"),
       "Data: [0:1:Hello 1:3:45000 2:3:45000]"},
      // The real format 164 is no date; commented-out ones before and after it are.
      {"number format in a comment", workbook(""),
       styles("<numFmts count=\"1\"><!-- " + fake_yyyy + " --><numFmt numFmtId=\"164\" formatCode=\"0.00\"/><!-- " +
                  fake_yyyy + " --></numFmts>",
              "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>")},
  };
  std::vector<std::vector<uint8_t>> packages;
  for (const Case& c : cases) {
    packages.push_back(BuildPackage(
        WithPart(WithPart(WithPart(Conventional(Same, c.workbook), "xl/styles.xml", c.styles),
                          "xl/worksheets/sheet1.xml", sheet),
                 "[Content_Types].xml", types)));
  }
  const auto oracle = OracleNamesAndDates(packages);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<uint8_t>& package = packages[i];
    EXPECT_EQ(ReadAll(package), cases[i].expected);
    EXPECT_EQ(ReadAll(package, true), cases[i].expected);
    const BookFacts facts = FactsOf(package);
    EXPECT_EQ(facts.names, oracle[i].first);
    if (oracle[i].second != "refused") {
      EXPECT_EQ(facts.dates, oracle[i].second) << "openpyxl";
    }
  }
}

// A '>' inside a quoted value ends no tag, and text inside a value is no
// attribute, as XML readers read them: sheets named "Data->", "x>=0",
// "x r:id='rId4'" or "a state='hidden' b" keep their place, name, own
// relationship and visibility, a number
// format "[>=100]yyyy-mm-dd" stays a date format, and a codeName holding '>'
// hides no date1904. The controls write the same with &gt;.
TEST(PackageParts, QuotedValuesHoldAnyText) {
  std::string types = tabrix::test::SpreadsheetContentTypes(true, true);
  types.insert(types.find("</Types>"),
               "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
  const std::string sheet2 = std::string("<worksheet xmlns=\"") + kMain +
                             "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c></row></sheetData></worksheet>";
  auto rels = [](const std::string& sheet_rel) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + sheet_rel +
           "<Relationship Id=\"rId2\" Type=\"" + kTransitional + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" + kTransitional + "/styles\" Target=\"styles.xml\"/>"
           "<Relationship Id=\"rId4\" Type=\"" + kTransitional + "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
           "</Relationships>";
  };
  const std::string sheet_rel = "<Relationship Id=\"rId1\" Type=\"" + std::string(kTransitional) +
                                "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  auto workbook = [](const std::string& sheets, const std::string& properties = {}) {
    return "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + kTransitional + "\">" + properties +
           "<sheets>" + sheets + "</sheets></workbook>";
  };
  auto styles = [](const std::string& code) {
    return "<styleSheet xmlns=\"" + std::string(kMain) + "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"" +
           code + "\"/></numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
  };
  const std::string first = "[0:1:Hello 1:3:45000]";
  struct Case {
    const char* name;
    std::string workbook;
    std::string expected;
    std::string styles = kStylesXml;
    std::string sheet_rel;
    bool date1904 = false;
    // Each sheet's visibility.
    std::string visibility = "0";
  };
  const std::vector<Case> cases = {
      {"a sheet named Data->",
       workbook("<sheet name=\"Summary\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Data->\" sheetId=\"2\" r:id=\"rId4\"/>"),
       "Summary: " + first + "Data->: [0:2:2]", kStylesXml, {}, false, "00"},
      {"control: Data-&gt;",
       workbook("<sheet name=\"Summary\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Data-&gt;\" sheetId=\"2\" r:id=\"rId4\"/>"),
       "Summary: " + first + "Data->: [0:2:2]", kStylesXml, {}, false, "00"},
      {"the only sheet named x>=0", workbook("<sheet name=\"x>=0\" sheetId=\"1\" r:id=\"rId1\"/>"), "x>=0: " + first},
      {"a>b before S2",
       workbook("<sheet name=\"a>b\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"S2\" sheetId=\"2\" r:id=\"rId4\"/>"),
       "a>b: " + first + "S2: [0:2:2]", kStylesXml, {}, false, "00"},
      {"an id inside the name", workbook("<sheet name=\"x r:id='rId4'\" sheetId=\"1\" r:id=\"rId1\"/>"),
       "x r:id='rId4': " + first},
      {"a state inside the name",
       workbook("<sheet name=\"a state='hidden' b\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"S2\" sheetId=\"2\" "
                "state=\"hidden\" r:id=\"rId4\"/>"),
       "a state='hidden' b: " + first + "S2: [0:2:2]", kStylesXml, {}, false, "01"},
      {"both quotes", workbook("<sheet name='say \"a>b\"' sheetId=\"1\" r:id=\"rId1\"/>"), "say \"a>b\": " + first},
      {"a date format with a condition", workbook("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"),
       "Data: " + first, styles("[>=100]yyyy-mm-dd")},
      {"control: [&gt;=100]yyyy-mm-dd", workbook("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"),
       "Data: " + first, styles("[&gt;=100]yyyy-mm-dd")},
      {"a condition on a number format", workbook("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"),
       "Data: [0:1:Hello 1:2:45000]", styles("[>=100]0.00")},
      {"a codeName holding '>'",
       workbook("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>", "<workbookPr codeName=\"a>b\" date1904=\"1\"/>"),
       "Data: " + first, kStylesXml, sheet_rel, true},
      {"a relationship with '>' before its target", workbook("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"),
       "Data: " + first, kStylesXml,
       "<Relationship Id=\"rId1\" Type=\"" + std::string(kTransitional) +
           "/worksheet\" TargetMode=\"Internal\" Target=\"worksheets/sheet1.xml\" x=\"&quot;>\"/>"},
  };
  std::vector<std::vector<uint8_t>> packages;
  for (const Case& c : cases) {
    PartList parts = WithPart(Conventional(Same, c.workbook), "xl/_rels/workbook.xml.rels",
                              rels(c.sheet_rel.empty() ? sheet_rel : c.sheet_rel));
    parts = WithPart(WithPart(WithPart(parts, "xl/styles.xml", c.styles), "xl/worksheets/sheet2.xml", sheet2),
                     "[Content_Types].xml", types);
    packages.push_back(BuildPackage(parts));
  }
  const auto oracle = OracleNamesAndDates(packages);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::vector<uint8_t>& package = packages[i];
    EXPECT_EQ(ReadAll(package), cases[i].expected);
    EXPECT_EQ(ReadAll(package, true), cases[i].expected);
    const BookFacts facts = FactsOf(package);
    EXPECT_EQ(facts.visibility, cases[i].visibility);
    EXPECT_EQ(facts.date1904, cases[i].date1904 ? 1 : 0);
    EXPECT_EQ(facts.names, oracle[i].first);
    if (oracle[i].second != "refused") {
      EXPECT_EQ(facts.dates, oracle[i].second) << "openpyxl";
    }
  }
}

// An OpenDocument spreadsheet is a ZIP package too: it is refused by name
// whatever package format it is opened as, from memory and from a file,
// while XL_FORMAT_CSV reads its bytes as text and an OpenDocument text is
// not taken for one.
TEST(PackageParts, OpenDocumentSpreadsheetIsNamed) {
  const PartList ods = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                        {"content.xml", "<office:document-content/>"},
                        {"META-INF/manifest.xml", "<manifest:manifest/>"}};
  const std::vector<uint8_t> package = BuildPackage(ods, false);
  tabrix::test::TempDir dir;
  const std::string path = dir / "sheet.ods";
  tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
  for (const int32_t format : {XL_FORMAT_AUTO, XL_FORMAT_XLSX, XL_FORMAT_XLSB, XL_FORMAT_XLS, XL_FORMAT_CSV}) {
    for (const bool from_file : {false, true}) {
      SCOPED_TRACE(std::to_string(format) + (from_file ? " from a file" : " from memory"));
      int64_t workbook = 0;
      const int32_t status =
          from_file ? xl_open_file(path.data(), static_cast<int32_t>(path.size()), format, nullptr, &workbook)
                    : xl_open_memory(package.data(), static_cast<int32_t>(package.size()), format, nullptr,
                                     &workbook);
      if (format == XL_FORMAT_CSV) {
        EXPECT_EQ(status, XL_OK);
        xl_close(workbook);
        continue;
      }
      EXPECT_EQ(status, XL_E_FAILED);
      EXPECT_EQ(tabrix::test::LastError(),
                "The file is an OpenDocument spreadsheet (.ods), which is not read; XLSX, XLSB, XLS and CSV are.");
    }
  }
  // Another ZIP package opened as XLS still fails in the XLS reader.
  int64_t workbook = 0;
  const std::vector<uint8_t> other =
      BuildPackage(WithPart(ods, "mimetype", "application/vnd.oasis.opendocument.text"), false);
  EXPECT_EQ(xl_open_memory(other.data(), static_cast<int32_t>(other.size()), XL_FORMAT_XLS, nullptr, &workbook),
            XL_E_FAILED);
  EXPECT_NE(tabrix::test::LastError().find("OLE compound"), std::string::npos) << tabrix::test::LastError();
  const std::vector<uint8_t> text =
      BuildPackage(WithPart(ods, "mimetype", "application/vnd.oasis.opendocument.text"), false);
  EXPECT_EQ(ReadAll(text), "status -5: The workbook contains no sheets.");
}

}  // namespace
