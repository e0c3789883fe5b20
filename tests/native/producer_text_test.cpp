// Cell text as real producers write it, read through the C interface with
// openpyxl as the oracle where it reads the file: shared-string parts that
// overstate their count, numbers with XML white space around them, and XML
// parts declared in an 8-bit encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/reader/xlsx/xlsx_package.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "support/views_text.h"
#include "tabrix.h"

namespace {

using tabrix::test::BuildPackage;
using tabrix::test::LastError;
using tabrix::test::PartList;
using tabrix::test::TempDir;
using tabrix::test::ViewsForm;
using tabrix::test::ViewsText;

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A package openpyxl reads too: content types, package relationships, one
// sheet and, when given, a shared-strings part.
std::vector<uint8_t> Package(const std::string& sheet_data, const std::string& shared_strings = {},
                             const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                             const std::string& sheet_name = "S") {
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>" +
      std::string(shared_strings.empty() ? ""
                                         : "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                                           "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>") +
      "</Types>";
  const std::string package_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rId1\" Type=\"" + std::string(kRelTypes) + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  std::string workbook_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelTypes) + "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  if (!shared_strings.empty()) {
    workbook_rels +=
        "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelTypes) + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  workbook_rels += "</Relationships>";
  PartList parts = {
      {"[Content_Types].xml", types},
      {"_rels/.rels", package_rels},
      {"xl/workbook.xml", declaration + "<workbook xmlns=\"" + kMain +
                              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                              "<sheets><sheet name=\"" + sheet_name + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", workbook_rels},
      {"xl/worksheets/sheet1.xml",
       declaration + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>"}};
  if (!shared_strings.empty()) parts.emplace_back("xl/sharedStrings.xml", declaration + shared_strings);
  return BuildPackage(parts);
}

int64_t Open(const std::vector<uint8_t>& package, const TempDir& dir, bool from_file) {
  int64_t workbook = 0;
  int32_t status;
  if (from_file) {
    const std::string path = dir / "book.xlsx";
    tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
    status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &workbook);
  } else {
    status = xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, nullptr, &workbook);
  }
  EXPECT_EQ(status, XL_OK) << LastError();
  return workbook;
}

std::string ReadViews(int64_t workbook, bool kinds = false) {
  return ViewsText(workbook, kinds ? ViewsForm::kKindAndText : ViewsForm::kText);
}

// Reads the package from memory (parts whole) and from a file (shared
// strings and sheets streamed); both must agree, and the rows are returned.
std::string ReadBothWays(const std::vector<uint8_t>& package, bool kinds = false) {
  TempDir dir;
  std::string results[2];
  for (bool from_file : {false, true}) {
    const int64_t workbook = Open(package, dir, from_file);
    results[from_file] = ReadViews(workbook, kinds);
    xl_close(workbook);
  }
  EXPECT_EQ(results[1], results[0]) << "from a file";
  return results[0];
}

// openpyxl's values of the first sheet in ReadViews's form, numbers as
// Python prints them.
std::string OpenpyxlRows(const std::vector<uint8_t>& package) {
  TempDir dir;
  const std::string path = dir / "book.xlsx";
  tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
  const char* script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]
out = ""
for row in ws.iter_rows():
    out += "[" + " ".join("%d:%s" % (c.column - 1, c.value) for c in row if c.value is not None) + "]"
sys.stdout.buffer.write(out.encode("utf-8"))
)";
  EXPECT_EQ(tabrix::test::RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  return tabrix::test::ReadText(dir / "stdout.txt");
}

// ---- Shared-string counts ----------------------------------------------

// A 349-byte part may declare 113,227 strings and hold 9: the count only
// sizes a table, whole or streamed.
TEST(ProducerText, OverstatedSharedStringCountReadsTheStrings) {
  std::string sst = "<sst xmlns=\"" + std::string(kMain) + "\" count=\"113227\" uniqueCount=\"113227\">";
  std::string row = "<row r=\"1\">";
  for (int i = 0; i < 9; ++i) {
    sst += "<si><t>s" + std::to_string(i) + "</t></si>";
    row += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
  }
  sst += "</sst>";
  const std::vector<uint8_t> package = Package(row + "</row>", sst);
  EXPECT_EQ(ReadBothWays(package), "[0:s0 1:s1 2:s2 3:s3 4:s4 5:s5 6:s6 7:s7 8:s8]");
  EXPECT_EQ(ReadBothWays(package), OpenpyxlRows(package));
}

// ---- Numbers with white space --------------------------------------------

TEST(ProducerText, NumbersWithWhiteSpaceAgreeWithOpenpyxl) {
  const std::string row =
      "<row r=\"1\"><c r=\"A1\"><v> 12</v></c><c r=\"B1\"><v>12 </v></c><c r=\"C1\"><v>\t12\t</v></c>"
      "<c r=\"D1\"><v>\n  12\n</v></c><c r=\"E1\"><f>1+1</f><v>\r\n-2.5 </v></c>"
      "<c r=\"F1\"><v xml:space=\"preserve\"> 7 </v></c></row>";
  const std::vector<uint8_t> package = Package(row);
  EXPECT_EQ(ReadBothWays(package, true), "[0:2:12 1:2:12 2:2:12 3:2:12 4:2:-2.5 5:2:7]");
  EXPECT_EQ(ReadBothWays(package), OpenpyxlRows(package));
  // Text that is still no decimal number stays the error cell.
  EXPECT_EQ(ReadBothWays(Package("<row><c><v> 1 2 </v></c><c><v>\t12x</v></c><c><v> </v></c></row>"), true),
            "[0:6:#VALUE! 1:6:#VALUE! 2:2:]");
}

// The typed parse reads them at every degree, the sheet pipeline included.
TEST(ProducerText, NumbersWithWhiteSpaceTypedAtEveryDegree) {
  constexpr int kRows = 12'000;  // past the part size the pipeline takes in parallel
  const char* values[] = {" 12", "12 ", "\t12\t", "\n  12\n"};
  std::string rows;
  for (int i = 0; i < kRows; ++i) rows += "<row><c><v>" + std::string(values[i % 4]) + "</v></c></row>";
  TempDir dir;
  const int64_t workbook = Open(Package(rows), dir, true);
  xl_column_spec spec{};
  spec.type = XL_TYPE_INT64;
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE(degree);
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(workbook, 0, &spec, 1, 0, degree, &table), XL_OK) << LastError();
    ASSERT_EQ(table.row_count, kRows);
    const auto* ints = static_cast<const int64_t*>(table.columns[0].values);
    int wrong = 0;
    for (int64_t r = 0; r < kRows; ++r) wrong += ints[r] != 12;
    EXPECT_EQ(wrong, 0);
    xl_free_table(&table);
  }
  xl_close(workbook);
}

// ---- Parts declared in 8-bit encodings --------------------------------------

std::string Declaration(const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\" standalone=\"yes\"?>\r\n";
}

// Every part in the encoding: the sheet name, an inline string, a shared
// string and a formula string. ISO-8859-1 gives each byte its own code
// point, windows-1252 its own characters for 0x80 to 0x9F.
std::vector<uint8_t> EncodedPackage(const std::string& encoding) {
  const std::string text = "S\xE9rie \x80\x93\x9F";
  const std::string rows = "<row><c t=\"inlineStr\"><is><t>" + text + "</t></is></c><c t=\"s\"><v>0</v></c>"
                           "<c t=\"str\"><f>A1</f><v>\xC0 &amp; \xFF</v></c></row>";
  const std::string sst = "<sst xmlns=\"" + std::string(kMain) + "\" uniqueCount=\"1\"><si><t>Gr\xFC\xDF" "e</t></si></sst>";
  return Package(rows, sst, Declaration(encoding), "\xC9t\xE9");
}

std::string SheetName(int64_t workbook) {
  char name[64];
  int32_t length = 0;
  EXPECT_EQ(xl_sheet_name_at(workbook, 0, reinterpret_cast<uint8_t*>(name), sizeof name, &length), XL_OK);
  return std::string(name, static_cast<size_t>(length));
}

TEST(ProducerText, PartsDeclaredInLatin1OrWindows1252AreReadAsUtf8) {
  const struct {
    const char* encoding;
    std::string rows;
  } cases[] = {
      {"ISO-8859-1", "[0:S\xC3\xA9rie \xC2\x80\xC2\x93\xC2\x9F 1:Gr\xC3\xBC\xC3\x9F" "e 2:\xC3\x80 & \xC3\xBF]"},
      {"windows-1252", "[0:S\xC3\xA9rie \xE2\x82\xAC\xE2\x80\x9C\xC5\xB8 1:Gr\xC3\xBC\xC3\x9F" "e 2:\xC3\x80 & \xC3\xBF]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::vector<uint8_t> package = EncodedPackage(c.encoding);
    EXPECT_EQ(ReadBothWays(package), c.rows);
    EXPECT_EQ(ReadBothWays(package), OpenpyxlRows(package));
    TempDir dir;
    const int64_t workbook = Open(package, dir, false);
    EXPECT_EQ(SheetName(workbook), "\xC3\x89t\xC3\xA9");
    xl_close(workbook);
  }
  // Labels are matched ignoring case, in single quotes too; a US-ASCII part
  // has no bytes past 0x7F, so one such reads as U+FFFD.
  for (const std::string declaration : {"<?xml version='1.0' encoding='latin1'?>", "<?xml version=\"1.0\" encoding = \"l1\"?>",
                                        "<?xml version=\"1.0\" encoding=\"Iso_8859-1\"?>"}) {
    SCOPED_TRACE(declaration);
    EXPECT_EQ(ReadBothWays(Package("<row><c t=\"inlineStr\"><is><t>\xE9</t></is></c></row>", {}, declaration)),
              "[0:\xC3\xA9]");
  }
  EXPECT_EQ(ReadBothWays(Package("<row><c t=\"inlineStr\"><is><t>a\xE9</t></is></c></row>", {},
                                 Declaration("US-ASCII"))),
            "[0:a\xEF\xBF\xBD]");
}

// A large part is streamed and, at degree 8, cut by the sheet pipeline: both
// read its transcoding.
TEST(ProducerText, Latin1SheetTypedAtEveryDegree) {
  constexpr int kRows = 12'000;
  std::string rows;
  for (int i = 0; i < kRows; ++i) rows += "<row><c t=\"inlineStr\"><is><t>S\xE9rie</t></is></c></row>";
  TempDir dir;
  const int64_t workbook = Open(Package(rows, {}, Declaration("ISO-8859-1")), dir, true);
  xl_column_spec spec{};
  spec.type = XL_TYPE_STRING;
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE(degree);
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(workbook, 0, &spec, 1, 0, degree, &table), XL_OK) << LastError();
    ASSERT_EQ(table.row_count, kRows);
    const auto* offsets = static_cast<const int32_t*>(table.columns[0].values);
    int wrong = 0;
    for (int64_t r = 0; r < kRows; ++r) {
      wrong += std::string(reinterpret_cast<const char*>(table.columns[0].data) + offsets[r],
                           static_cast<size_t>(offsets[r + 1] - offsets[r])) != "S\xC3\xA9rie";
    }
    EXPECT_EQ(wrong, 0);
    xl_free_table(&table);
  }
  xl_close(workbook);
}

// Any other declared encoding fails with -5 naming it rather than hand out
// bytes that are no UTF-8: at the open for the workbook part, at the first
// row for a sheet or the shared strings.
TEST(ProducerText, OtherDeclaredEncodingsAreRefused) {
  const std::string refused =
      "An XML part declares the encoding \"Shift_JIS\", which is not read: parts are read in UTF-8, UTF-16, "
      "ISO-8859-1, windows-1252 or US-ASCII.";
  const std::vector<uint8_t> package = Package("<row><c><v>1</v></c></row>", {}, Declaration("Shift_JIS"));
  int64_t workbook = 0;
  EXPECT_EQ(xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, nullptr, &workbook),
            XL_E_FAILED);
  EXPECT_EQ(LastError(), refused);
  // Only the sheet, or only the shared strings, so declared.
  const std::string sheet = Declaration("Shift_JIS") + "<worksheet xmlns=\"" + kMain +
                            "\"><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>";
  const std::string sst = Declaration("Shift_JIS") + "<sst xmlns=\"" + kMain + "\"><si><t>x</t></si></sst>";
  PartList parts = {{"xl/workbook.xml", "<workbook xmlns=\"" + std::string(kMain) +
                                            "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                            "relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                            "</sheets></workbook>"},
                    {"xl/_rels/workbook.xml.rels", tabrix::test::WorkbookRels(1)}};
  PartList with_sheet = parts;
  with_sheet.emplace_back("xl/worksheets/sheet1.xml", sheet);
  EXPECT_EQ(ReadBothWays(BuildPackage(with_sheet)), "status -5: " + refused);
  PartList with_sst = parts;
  with_sst.emplace_back("xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>");
  with_sst.emplace_back("xl/sharedStrings.xml", sst);
  EXPECT_EQ(ReadBothWays(BuildPackage(with_sst)), "open failed: " + refused);
}

}  // namespace
