// Cell text as real producers write it, read through the C interface with
// openpyxl as the oracle where it reads the file: shared-string parts that
// overstate their count, numbers with XML white space around them, XML
// parts declared in an 8-bit encoding (in declarations of any length),
// text that is no UTF-8, which every path hands out with U+FFFD, as
// Python's decoder replaces it, text written as CDATA sections, and
// comments and processing instructions anywhere in a part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/reader/xlsx/xlsx_package.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "support/views_text.h"
#include "support/zip_builder.h"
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
// sheet and, when given, a shared-strings part. sheet_part, when given, is
// the whole worksheet part in place of one around sheet_data.
std::vector<uint8_t> Package(const std::string& sheet_data, const std::string& shared_strings = {},
                             const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                             const std::string& sheet_name = "S", const std::string& sheet_part = {}) {
  const std::string types = tabrix::test::SpreadsheetContentTypes(!shared_strings.empty(), false);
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
       !sheet_part.empty()
           ? sheet_part
           : declaration + "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + sheet_data + "</sheetData></worksheet>"}};
  if (!shared_strings.empty()) parts.emplace_back("xl/sharedStrings.xml", declaration + shared_strings);
  return BuildPackage(parts);
}

int64_t Open(const std::vector<uint8_t>& package, const TempDir& dir, bool from_file,
             const xl_open_options* options = nullptr) {
  int64_t workbook = 0;
  int32_t status;
  if (from_file) {
    const std::string path = dir / "book.xlsx";
    tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
    status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, options, &workbook);
  } else {
    status = xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, options, &workbook);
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
// Python prints them, a boolean as 1 or 0 and an error code without the XML
// white space around it (openpyxl keeps that; no code holds any).
std::string OpenpyxlRows(const std::vector<uint8_t>& package) {
  TempDir dir;
  const std::string path = dir / "book.xlsx";
  tabrix::test::WriteFileBytes(path, std::string(package.begin(), package.end()));
  const char* script = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]
out = ""
for row in ws.iter_rows():
    out += "[" + " ".join("%d:%s" % (c.column - 1, int(c.value) if c.data_type == "b" else
                                     c.value.strip(" \t\r\n") if c.data_type == "e" else c.value)
                          for c in row if c.value is not None) + "]"
sys.stdout.buffer.write(out.encode("utf-8"))
)";
  EXPECT_EQ(tabrix::test::RunPython(dir, script, path), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  return tabrix::test::ReadText(dir / "stdout.txt");
}

using Grid = std::vector<std::vector<std::string>>;

// Each row as wide as the widest, a missing cell "".
void Square(Grid& grid) {
  size_t width = 0;
  for (const auto& row : grid) width = std::max(width, row.size());
  for (auto& row : grid) row.resize(width);
}

void Put(std::vector<std::string>& row, int32_t column, std::string text) {
  if (row.size() <= static_cast<size_t>(column)) row.resize(static_cast<size_t>(column) + 1);
  row[static_cast<size_t>(column)] = std::move(text);
}

Grid ViewRows(int64_t workbook) {
  Grid grid;
  int64_t cursor = 0;
  EXPECT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK) << LastError();
  xl_row_view view;
  int32_t status;
  while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) {
    grid.emplace_back();
    for (int32_t i = 0; i < view.cell_count; ++i) {
      const xl_cell& cell = view.cells[i];
      EXPECT_EQ(std::strlen(cell.text), static_cast<size_t>(cell.length));
      Put(grid.back(), cell.column, std::string(cell.text, static_cast<size_t>(cell.length)));
    }
  }
  EXPECT_EQ(status, XL_END) << LastError();
  xl_rows_close(cursor);
  return grid;
}

int32_t Int32At(const std::string& bytes, size_t& at) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  at += 4;
  return value;
}

Grid BlobRows(int64_t workbook) {
  int64_t cursor = 0;
  EXPECT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK) << LastError();
  int32_t length = 0;
  int32_t status = xl_rows_read_all_blob(cursor, nullptr, 0, &length);
  EXPECT_EQ(status, XL_E_BUFFER_TOO_SMALL) << LastError();
  std::string blob(static_cast<size_t>(length), '\0');
  if (status == XL_E_BUFFER_TOO_SMALL) {
    status = xl_rows_read_all_blob(cursor, reinterpret_cast<uint8_t*>(blob.data()), length, &length);
    EXPECT_EQ(status, XL_OK) << LastError();
  }
  xl_rows_close(cursor);
  // A failed read leaves no blob to walk.
  if (status != XL_OK) return {};
  Grid grid;
  size_t at = 0;
  for (int32_t rows = Int32At(blob, at); rows > 0; --rows) {
    grid.emplace_back();
    Int32At(blob, at);  // the row's size
    for (int32_t cells = Int32At(blob, at); cells > 0; --cells) {
      const int32_t column = Int32At(blob, at);
      Int32At(blob, at);  // kind
      const auto text_length = static_cast<size_t>(Int32At(blob, at));
      Put(grid.back(), column, blob.substr(at, text_length));
      at += text_length;
    }
  }
  return grid;
}

Grid DecodedRows(int64_t workbook) {
  int64_t cursor = 0;
  EXPECT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK) << LastError();
  xl_rows rows{};
  EXPECT_EQ(xl_rows_read_all_decoded(cursor, &rows), XL_OK) << LastError();
  xl_rows_close(cursor);
  Grid grid;
  for (int32_t r = 0; r < rows.row_count; ++r) {
    grid.emplace_back();
    for (int32_t i = 0; i < rows.rows[r].cell_count; ++i) {
      const xl_cell& cell = rows.rows[r].cells[i];
      Put(grid.back(), cell.column, std::string(cell.text, static_cast<size_t>(cell.length)));
    }
  }
  xl_free_rows(&rows);
  return grid;
}

Grid TypedRows(int64_t workbook, int32_t width, int32_t degree) {
  std::vector<xl_column_spec> specs(static_cast<size_t>(width));
  for (int32_t c = 0; c < width; ++c) {
    specs[static_cast<size_t>(c)].index = c;
    specs[static_cast<size_t>(c)].type = XL_TYPE_STRING;
  }
  xl_table table{};
  EXPECT_EQ(xl_parse_typed(workbook, 0, specs.data(), width, 0, degree, &table), XL_OK) << LastError();
  Grid grid(static_cast<size_t>(table.row_count), std::vector<std::string>(static_cast<size_t>(width)));
  for (int32_t c = 0; c < table.column_count; ++c) {
    const xl_column& column = table.columns[c];
    const auto* offsets = static_cast<const int32_t*>(column.values);
    for (int64_t r = 0; r < table.row_count; ++r) {
      grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = std::string(
          reinterpret_cast<const char*>(column.data) + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r]));
    }
  }
  xl_free_table(&table);
  return grid;
}

// The rows of the first sheet read from memory (every part whole) and from
// a file (shared strings and the sheet streamed, the sheet pipeline at
// degree 8) through row views, row blobs, decoded rows and typed STRING
// columns at degrees 1 and 8: every way must give the same texts.
Grid EveryPath(const std::vector<uint8_t>& package) {
  TempDir dir;
  Grid first;
  for (bool from_file : {false, true}) {
    const int64_t workbook = Open(package, dir, from_file);
    Grid views = ViewRows(workbook);
    Square(views);
    const auto width = static_cast<int32_t>(views.empty() ? 0 : views[0].size());
    const std::pair<const char*, Grid> others[] = {{"blobs", BlobRows(workbook)},
                                                   {"decoded rows", DecodedRows(workbook)},
                                                   {"typed, degree 1", TypedRows(workbook, width, 1)},
                                                   {"typed, degree 8", TypedRows(workbook, width, 8)}};
    for (auto [path, grid] : others) {
      Square(grid);
      EXPECT_TRUE(grid == views) << path << (from_file ? " from a file" : " from memory");
    }
    xl_close(workbook);
    if (!from_file) first = std::move(views);
    else EXPECT_TRUE(views == first) << "from a file";
  }
  return first;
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

// A declaration of length bytes whose encoding stands past XML white space
// between its attributes.
std::string PaddedDeclaration(const std::string& encoding, size_t length) {
  const std::string head = "<?xml version=\"1.0\"";
  const std::string tail = " encoding=\"" + encoding + "\" standalone=\"yes\"?>";
  std::string padding;
  while (head.size() + padding.size() + tail.size() < length) padding += " \t\r\n"[padding.size() % 4];
  return head + padding + tail;
}

// A declaration is read whole wherever its encoding stands, in parts read
// whole and streamed, the sheet pipeline's included.
TEST(ProducerText, LongDeclarationsAreReadWhole) {
  constexpr int kRows = 12'000;  // past the part size the pipeline takes in parallel
  std::string rows;
  for (int i = 0; i < kRows; ++i) {
    rows += "<row><c t=\"inlineStr\"><is><t>S\xE9rie</t></is></c><c t=\"s\"><v>0</v></c>"
            "<c t=\"str\"><f>A1</f><v>\xC0 &amp; \xFF</v></c></row>";
  }
  const std::string sst = "<sst xmlns=\"" + std::string(kMain) + "\" uniqueCount=\"1\"><si><t>Gr\xFC\xDF" "e</t></si></sst>";
  const std::vector<std::string> expected = {"S\xC3\xA9rie", "Gr\xC3\xBC\xC3\x9F" "e", "\xC3\x80 & \xC3\xBF"};
  for (size_t length : {200, 257, 5'000}) {
    SCOPED_TRACE(length);
    const std::string declaration = PaddedDeclaration("ISO-8859-1", length);
    ASSERT_EQ(declaration.size(), length);
    const std::vector<uint8_t> package = Package(rows, sst, declaration, "\xC9t\xE9");
    const Grid grid = EveryPath(package);
    EXPECT_EQ(grid.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(std::count(grid.begin(), grid.end(), expected), kRows);
    EXPECT_EQ(ReadBothWays(package), OpenpyxlRows(package));
    TempDir dir;
    const int64_t workbook = Open(package, dir, false);
    EXPECT_EQ(SheetName(workbook), "\xC3\x89t\xC3\xA9");
    xl_close(workbook);
  }
}

// Any other declared encoding fails with -5 naming it rather than hand out
// bytes that are no UTF-8, however long the declaration: at the open for the
// workbook part, at the first row for a sheet or the shared strings. So does
// a declaration that does not end within the bound it is read to.
TEST(ProducerText, OtherDeclaredEncodingsAreRefused) {
  const std::string refused =
      "An XML part declares the encoding \"Shift_JIS\", which is not read: parts are read in UTF-8, UTF-16, "
      "ISO-8859-1, windows-1252 or US-ASCII.";
  const std::string unended =
      "An XML part's declaration does not end with \"?>\" within the part's first 65,536 bytes.";
  const struct {
    std::string declaration;
    const std::string& message;
  } cases[] = {
      {Declaration("Shift_JIS"), refused},
      {PaddedDeclaration("Shift_JIS", 200), refused},
      {PaddedDeclaration("Shift_JIS", 257), refused},
      {PaddedDeclaration("Shift_JIS", 5'000), refused},
      {PaddedDeclaration("ISO-8859-1", 65'537), unended},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"", unended},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration.substr(0, 64));
    const std::vector<uint8_t> package = Package("<row><c><v>1</v></c></row>", {}, c.declaration);
    int64_t workbook = 0;
    EXPECT_EQ(xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_AUTO, nullptr,
                             &workbook),
              XL_E_FAILED);
    EXPECT_EQ(LastError(), c.message);
    // Only the sheet, or only the shared strings, so declared.
    const std::string sheet = c.declaration + "<worksheet xmlns=\"" + kMain +
                              "\"><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>";
    const std::string sst = c.declaration + "<sst xmlns=\"" + kMain + "\"><si><t>x</t></si></sst>";
    PartList parts = {{"xl/workbook.xml", "<workbook xmlns=\"" + std::string(kMain) +
                                              "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                              "relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                                              "</sheets></workbook>"},
                      {"xl/_rels/workbook.xml.rels", tabrix::test::WorkbookRels(1)}};
    PartList with_sheet = parts;
    with_sheet.emplace_back("xl/worksheets/sheet1.xml", sheet);
    EXPECT_EQ(ReadBothWays(BuildPackage(with_sheet)), "status -5: " + c.message);
    PartList with_sst = parts;
    with_sst.emplace_back("xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>");
    with_sst.emplace_back("xl/sharedStrings.xml", sst);
    EXPECT_EQ(ReadBothWays(BuildPackage(with_sst)), "open failed: " + c.message);
  }
}

// ---- Text that is no UTF-8 -------------------------------------------------

// Bytes that are no UTF-8, and Python's replacement of them, which takes
// each maximal subpart of a sequence for one U+FFFD: a lone Latin-1 byte, a
// cut sequence, an overlong form, a surrogate, a code point past U+10FFFF.
std::vector<std::pair<std::string, std::string>> Malformed() {
  const std::vector<std::string> texts = {
      "caf\xE9 \xFF", "\xE2\x82 \xF0\x9F\x98x", "\xC0\xAF\xE0\x80\xAF", "a\xED\xA0\x80z\xF4\x90\x80\x80",
      "ok \xE2\x82\xAC \xF0\x9F\x98\x80"};
  TempDir dir;
  std::string joined;
  for (const std::string& text : texts) joined += text + '\n';
  tabrix::test::WriteFileBytes(dir / "texts.bin", joined);
  const char* script = R"(
import sys
for line in open(sys.argv[1], "rb").read().split(b"\n")[:-1]:
    sys.stdout.buffer.write(line.decode("utf-8", "replace").encode("utf-8") + b"\n")
)";
  EXPECT_EQ(tabrix::test::RunPython(dir, script, dir / "texts.bin"), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  const std::string replaced = tabrix::test::ReadText(dir / "stdout.txt");
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t end = replaced.find('\n', at);
    if (end == std::string::npos) break;
    pairs.emplace_back(text, replaced.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(pairs.size(), texts.size());
  return pairs;
}

// Parts read as UTF-8 (no declaration, one naming UTF-8, or a UTF-8 mark,
// which settles the encoding whatever the declaration says) may hold bytes
// that are no UTF-8: shared strings (plain and rich), inline and formula
// strings, the text of other cells and the sheet name reach the host with
// each malformed sequence as U+FFFD, on every path, the pipeline included.
TEST(ProducerText, MalformedUtf8IsReplacedOnEveryPath) {
  constexpr int kRows = 400;
  const auto malformed = Malformed();
  std::string sst = "<sst xmlns=\"" + std::string(kMain) + "\">";
  std::string row = "<row>";
  std::vector<std::string> expected;
  for (size_t i = 0; i < malformed.size(); ++i) {
    const std::string& text = malformed[i].first;
    sst += i % 2 == 0 ? "<si><t>" + text + "</t></si>"
                      : "<si><r><rPr><b/></rPr><t>" + text + "</t></r><rPh><t>x</t></rPh></si>";
    row += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c><c t=\"inlineStr\"><is><t>" + text +
           "</t></is></c><c t=\"str\"><f>A1</f><v>" + text + "</v></c><c t=\"str\"><v>" + text +
           "</v></c><c t=\"str\"><v>" + text + " &amp;</v></c><c t=\"inlineStr\"><is><r><t>" + text +
           "</t></r></is></c><c t=\"d\"><v>" + text + "</v></c><c t=\"e\"><v>" + text + "</v></c>";
    const std::string& clean = malformed[i].second;
    for (const std::string& cell : {clean, clean, clean, clean, clean + " &", clean, clean, clean})
      expected.push_back(cell);
  }
  sst += "</sst>";
  row += "</row>";
  std::string rows;
  for (int i = 0; i < kRows; ++i) rows += row;
  ASSERT_GT(rows.size(), 262'144u) << "the pipeline reads a part this size";
  for (const std::string declaration :
       {"", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
    SCOPED_TRACE(declaration);
    const std::vector<uint8_t> package = Package(rows, sst, declaration, "\xC9t\xE9 \xE2\x82");
    const Grid grid = EveryPath(package);
    EXPECT_EQ(grid.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(std::count(grid.begin(), grid.end(), expected), kRows);
    if (!grid.empty()) {
      EXPECT_EQ(grid[0], expected);
    }
    TempDir dir;
    const int64_t workbook = Open(package, dir, false);
    EXPECT_EQ(SheetName(workbook), "\xEF\xBF\xBDt\xEF\xBF\xBD \xEF\xBF\xBD");
    xl_close(workbook);
  }
}

// ---- CDATA sections ---------------------------------------------------------

// A host source that hands out at most 13 bytes a read, with no cache
// between it and the readers.
int64_t ShortReadAt(void* user, int64_t offset, uint8_t* buffer, int64_t count) {
  const auto& bytes = *static_cast<const std::vector<uint8_t>*>(user);
  const int64_t n = std::min<int64_t>({count, 13, static_cast<int64_t>(bytes.size()) - offset});
  std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(n));
  return n;
}

int64_t OpenShortReads(const std::vector<uint8_t>& package, int32_t max_cell_bytes = 0) {
  xl_source source{static_cast<int32_t>(sizeof(xl_source)), 0, const_cast<std::vector<uint8_t>*>(&package),
                   static_cast<int64_t>(package.size()), ShortReadAt, nullptr};
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.source_cache_block_bytes = -1;
  options.max_cell_bytes = max_cell_bytes;
  int64_t workbook = 0;
  EXPECT_EQ(xl_open_source(&source, XL_FORMAT_AUTO, &options, &workbook), XL_OK) << LastError();
  return workbook;
}

// Producers that write cell text as CDATA put a person's text in it as it
// stands: end tags inside a section are text, as every XML reader reads
// them, and end no value, formula, inline string, shared string, cell, row
// or sheet. Each case stands at the start, in the middle and at the end of
// a sheet the pipeline reads in parallel, with one long section across the
// first window and the first chunk; every path gives openpyxl's rows.
TEST(ProducerText, CdataSectionsAreTextOnEveryPath) {
  {
    TempDir dir;
    if (tabrix::test::RunPython(dir, "import openpyxl") != 0) GTEST_SKIP() << "openpyxl is not installed";
  }
  const std::string sst = "<sst xmlns=\"" + std::string(kMain) +
                          "\"><si><t><![CDATA[a</si><si>b]]></t></si><si><t>one</t></si><si><t>two</t></si></sst>";
  std::string long_text;
  while (long_text.size() < 80'000) long_text += "</c></row><row><c><v>1</v></c></row></sheetData> text ";
  // Each case is a row whose last cell, 7, shows that nothing cut it short.
  const std::string cases[] = {
      "<c t=\"str\"><v><![CDATA[a</v>b]]></v></c>",
      "<c t=\"str\"><v><![CDATA[a</c>b]]></v></c>",
      "<c t=\"inlineStr\"><is><t><![CDATA[a</t>b]]></t></is></c>",
      "<c><f><![CDATA[\"<v>9</v>\"]]></f><v>3</v></c>",
      "<c t=\"s\"><f><![CDATA[\"</c>\"]]></f><v>1</v></c>",
      "<c t=\"str\"><f><![CDATA[\"</f></v></c>\"]]></f><v>ok</v></c>",
      "<c t=\"s\"><v><![CDATA[2]]></v></c><c t=\"s\"><v>0</v></c>",
      "<c><v><![CDATA[12]]></v></c>",
      "<c t=\"str\"><f>A1</f><v>p<![CDATA[</v></c></row>]]>q</v></c>",
      "<c t=\"inlineStr\"><is><t><![CDATA[x</c></row></sheetData></worksheet>y]]></t></is></c>",
      "<c t=\"inlineStr\"><is><t><![CDATA[</c></row><row r=\"9\"><c><v>9</v></c></row><row>]]></t></is></c>",
      "<c><v>5</v></c><![CDATA[<c><v>6</v></c></row><row>]]><c><v>6</v></c>",
      "<c t=\"inlineStr\"><is><t><![CDATA[" + long_text + "]]></t></is></c>",
  };
  std::string block;
  for (const std::string& c : cases) block += "<row>" + c + "<c><v>7</v></c></row>";
  block += "<![CDATA[<row><c><v>8</v></c></row></sheetData>]]>";
  std::string rows = block;
  int fillers = 0;
  auto pad = [&](size_t length) {
    while (rows.size() < length) {
      rows += "<row><c t=\"inlineStr\"><is><t>filler</t></is></c><c><v>" + std::to_string(++fillers) + "</v></c></row>";
    }
  };
  pad(200'000);
  rows += block;
  pad(400'000);
  rows += block;
  const std::vector<uint8_t> package = Package(rows, sst);
  const std::string expected = OpenpyxlRows(package);
  const std::string first_rows =
      "[0:a</v>b 1:7][0:a</c>b 1:7][0:a</t>b 1:7][0:3 1:7][0:one 1:7][0:ok 1:7][0:two 1:a</si><si>b 2:7][0:12 1:7]"
      "[0:p</v></c></row>q 1:7][0:x</c></row></sheetData></worksheet>y 1:7]"
      "[0:</c></row><row r=\"9\"><c><v>9</v></c></row><row> 1:7][0:5 1:6 2:7][0:" + long_text + " 1:7]";
  EXPECT_EQ(expected.substr(0, first_rows.size()), first_rows) << "openpyxl";
  EXPECT_EQ(ReadBothWays(package), expected);
  // Blobs, decoded rows and typed columns at degrees 1 and 8 give the rows
  // views give, from memory and from a file; so does a host source.
  const Grid grid = EveryPath(package);
  EXPECT_EQ(grid.size(), 3 * std::size(cases) + static_cast<size_t>(fillers));
  const int64_t workbook = OpenShortReads(package);
  EXPECT_EQ(ReadViews(workbook), expected);
  const auto width = static_cast<int32_t>(grid.empty() ? 0 : grid[0].size());
  for (int32_t degree : {1, 8}) {
    Grid typed = TypedRows(workbook, width, degree);
    Square(typed);
    EXPECT_TRUE(typed == grid) << "typed, degree " << degree << " from a host source";
  }
  xl_close(workbook);
}

// ---- Comments and processing instructions -----------------------------------

// The package opened from memory, from a file and from a host source with
// short reads, each with the given cell limit (0: the default).
std::vector<std::pair<std::string, int64_t>> OpenEveryWay(const std::vector<uint8_t>& package, const TempDir& dir,
                                                          int32_t max_cell_bytes = 0) {
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.max_cell_bytes = max_cell_bytes;
  return {{"from memory", Open(package, dir, false, &options)},
          {"from a file", Open(package, dir, true, &options)},
          {"from a host source", OpenShortReads(package, max_cell_bytes)}};
}

// The block of rows at the start, in the middle and at the end of a sheet
// the pipeline cuts about every 256 KiB, filler rows between; fillers counts
// them.
std::string AroundFillers(const std::string& block, int& fillers) {
  std::string rows = block;
  auto pad = [&](size_t length) {
    while (rows.size() < length) {
      rows += "<row><c t=\"inlineStr\"><is><t>filler</t></is></c><c><v>" + std::to_string(++fillers) + "</v></c></row>";
    }
  };
  pad(250'000);
  rows += block;
  pad(500'000);
  return rows + block;
}

// Every path reads the package's first sheet as expected (ReadViews's form)
// in `rows` rows: views from memory, a file and a host source with short
// reads; blobs, decoded rows and typed columns at degrees 1, 2 and 8 from
// each of them.
void ExpectEveryPathReads(const std::vector<uint8_t>& package, const std::string& expected, size_t rows) {
  const Grid grid = EveryPath(package);
  EXPECT_EQ(grid.size(), rows);
  const auto width = static_cast<int32_t>(grid.empty() ? 0 : grid[0].size());
  TempDir dir;
  for (const auto& [way, workbook] : OpenEveryWay(package, dir)) {
    EXPECT_EQ(ReadViews(workbook), expected) << way;
    for (int32_t degree : {1, 2, 8}) {
      Grid typed = TypedRows(workbook, width, degree);
      Square(typed);
      EXPECT_TRUE(typed == grid) << "typed, degree " << degree << " " << way << ": " << typed.size() << " rows";
    }
    xl_close(workbook);
  }
}

// A comment or a processing instruction is markup wherever it stands:
// nothing inside one is a tag, a row start, a chunk cut or the opener of a
// CDATA section, and text leaves it out; raw line ends in text read as LF,
// in CDATA too. Each case stands at the start, in the middle and at the end
// of a sheet the pipeline reads in parallel, each time after a long comment
// across the first window or a chunk cut, and the sheet ends inside a
// comment that never ends. Every path, at every degree, gives openpyxl's
// rows.
TEST(ProducerText, CommentsAndProcessingInstructionsAreMarkupOnEveryPath) {
  {
    TempDir dir;
    if (tabrix::test::RunPython(dir, "import openpyxl") != 0) GTEST_SKIP() << "openpyxl is not installed";
  }
  // Items 0 to 5 hold markup, and markup between them holds items that are
  // none; item 12 is the one a value with a comment in it names.
  std::string sst = "<sst xmlns=\"" + std::string(kMain) +
                    "\"><si><t>a<!--x-->b</t></si><!-- <si><t>fake</t></si> -->"
                    "<si><!-- <t>no</t></si><si> --><t>one</t></si><?x <si><t>fake</t></si>?>"
                    "<si><t>c<?x </t></si>?>d</t></si><!-- <![CDATA[ -->"
                    "<si><t><![CDATA[e<!--f<?g]]></t></si>"
                    "<si><t><![CDATA[h\r\ni\rj]]>\r\nk&#13;l</t></si>"
                    "<si><r><t>m</t></r><?x <r><t>no</t></r>?><r><t>n</t></r></si>";
  for (int i = 6; i <= 12; ++i) sst += "<si><t>s" + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  std::string long_comment = "<!-- ";
  while (long_comment.size() < 80'000) {
    long_comment += "</c></row><row><c><v>1</v></c></row></sheetData> <![CDATA[ <?x ";
  }
  long_comment += "-->";
  // Markup before a row, the row's cells and the row as read; a last cell,
  // 7, shows that nothing cut the row short.
  struct Case {
    std::string before;
    std::string cells;
    std::string read;
  };
  const Case cases[] = {
      {long_comment, "<c><v>1</v></c>", "[0:1 1:7]"},
      {"<?x </row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>?>", "<c><v>2</v></c>", "[0:2 1:7]"},
      {"<!-- <![CDATA[ -->", "<c><v>3</v></c>", "[0:3 1:7]"},
      {"<?note <![CDATA[ ?>", "<c><v>4</v></c>", "[0:4 1:7]"},
      {"<!-- <?x --><!-- <row><c><v>9</v></c></row> -->", "<c><v>5</v></c>", "[0:5 1:7]"},
      {"", "<c><v>1</v></c><?x <c r=\"B1\"><v>2</v></c></row>?><c><v>3</v></c>", "[0:1 1:3 2:7]"},
      {"", "<!-- </row><row> --><c><v>1</v></c><!-- <c><v>2</v></c> -->", "[0:1 1:7]"},
      {"", "<c><!-- <v>9</v> --><v>1</v></c>", "[0:1 1:7]"},
      {"", "<c t=\"str\"><!-- </c> --><v>x</v></c>", "[0:x 1:7]"},
      {"", "<c t=\"str\"><f>A1</f><?x </f><v>9</v></c>?><v>y</v><!-- </c> --></c>", "[0:y 1:7]"},
      {"", "<c t=\"inlineStr\"><is><!-- <t>no</t> --><t>yes</t><?x </is></c>?></is></c>", "[0:yes 1:7]"},
      {"", "<c><v>1<!-- c -->5</v></c><c><v>2<?x 9?>5</v></c>", "[0:15 1:25 2:7]"},
      {"", "<c t=\"s\"><v>1<!-- c -->2</v></c>", "[0:s12 1:7]"},
      {"", "<c t=\"str\"><v>a<!-- </v></c></row> -->b<?x <![CDATA[ ?>c</v></c>", "[0:abc 1:7]"},
      {"", "<c t=\"inlineStr\"><is><t>a<?x </t>?>b<!-- <![CDATA[ -->c</t></is></c>", "[0:abc 1:7]"},
      {"", "<c t=\"inlineStr\"><is><r><t>a</t></r><!-- <r><t>no</t></r> --><r><t>b<!--x-->c</t></r></is></c>",
       "[0:abc 1:7]"},
      {"",
       "<c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c t=\"s\"><v>3</v></c>"
       "<c t=\"s\"><v>4</v></c><c t=\"s\"><v>5</v></c>",
       "[0:ab 1:one 2:cd 3:e<!--f<?g 4:h\ni\nj\nk\rl 5:mn 6:7]"},
      {"", "<c t=\"str\"><v><![CDATA[a<!--b]]></v></c><c t=\"inlineStr\"><is><t><![CDATA[<?c]]>d</t></is></c>",
       "[0:a<!--b 1:<?cd 2:7]"},
      {"",
       "<c t=\"str\"><v><![CDATA[a\r\nb\rc]]></v></c>"
       "<c t=\"inlineStr\"><is><t><![CDATA[d\r\ne\rf]]>\r\ng&#13;h</t></is></c>",
       "[0:a\nb\nc 1:d\ne\nf\ng\rh 2:7]"},
  };
  std::string block;
  std::string block_read;
  for (const Case& c : cases) {
    block += c.before + "<row>" + c.cells + "<c><v>7</v></c></row>";
    block_read += c.read;
  }
  // Each later block's long comment runs across a cut.
  int fillers = 0;
  const std::string rows = AroundFillers(block, fillers);
  // openpyxl refuses a part that ends inside a comment, so it reads the part
  // as if it ended where the comment starts.
  const std::vector<uint8_t> package = Package(rows + "<!-- never ended <row><c><v>9</v></c></row>", sst);
  const std::string expected = OpenpyxlRows(Package(rows, sst));
  EXPECT_EQ(expected.substr(0, block_read.size()), block_read) << "openpyxl";
  EXPECT_TRUE(expected.ends_with(block_read)) << "openpyxl";
  ExpectEveryPathReads(package, expected, 3 * std::size(cases) + static_cast<size_t>(fillers));
  TempDir dir;

  // A CDATA opener in a comment or an instruction between rows opens
  // nothing, so no cut waits past the cell limit for its end.
  constexpr int kRows = 6'000;
  for (const std::string markup : {"<!-- <![CDATA[ -->", "<?note <![CDATA[ ?>"}) {
    SCOPED_TRACE(markup);
    std::string sheet;
    Grid want;
    for (int i = 1; i <= kRows; ++i) {
      if (i == 3) sheet += markup;
      sheet += "<row><c t=\"inlineStr\"><is><t>filler</t></is></c><c><v>" + std::to_string(i) + "</v></c></row>";
      want.push_back({"filler", std::to_string(i)});
    }
    ASSERT_GT(sheet.size(), 262'144u) << "the pipeline reads a part this size";
    const std::vector<uint8_t> limited = Package(sheet);
    const std::string views = OpenpyxlRows(limited);
    const std::string head = "[0:filler 1:1][0:filler 1:2][0:filler 1:3]";
    EXPECT_EQ(views.substr(0, head.size()), head) << "openpyxl";
    for (const auto& [way, workbook] : OpenEveryWay(limited, dir, 262'144)) {
      EXPECT_EQ(ReadViews(workbook), views) << way;
      for (int32_t degree : {1, 2, 8}) {
        const Grid typed = TypedRows(workbook, 2, degree);
        EXPECT_TRUE(typed == want) << "typed, degree " << degree << " " << way << ": " << typed.size() << " rows";
      }
      xl_close(workbook);
    }
  }
}

}  // namespace

namespace {

// ---- Quoted values and long preambles --------------------------------------

// A '>' or "/>" inside a quoted value, in either quote, ends no tag: no row
// or cell is taken for self-closing, no value or text element ends early,
// and a type holding '>' is the type as written; XML white space around a
// boolean or an error is no part of it. Each case stands at the start, in
// the middle and at the end of a sheet the pipeline cuts; every path, at
// every degree and from every source, gives openpyxl's rows.
TEST(ProducerText, QuotedValuesEndNoTagOnEveryPath) {
  {
    TempDir dir;
    if (tabrix::test::RunPython(dir, "import openpyxl") != 0) GTEST_SKIP() << "openpyxl is not installed";
  }
  struct Case {
    std::string row;
    std::string cells;
    std::string read;
  };
  const Case cases[] = {
      {"<row x=\"/>\">", "<c><v>1</v></c>", "[0:1 1:7]"},
      {"<row spans=\"1:2\" x='a>b' y=\"'\">", "<c s=\"0\" x=\"/>\"><v>2</v></c>", "[0:2 1:7]"},
      {"<row>", "<c x='a\"b>' t=\"str\"><v>q</v></c><c t=\"str\"><v a=\">\">x</v></c>", "[0:q 1:x 2:7]"},
      {"<row>", "<c t=\"inlineStr\"><is><t a=\"/>\">y</t></is></c><c t=\"e>x\"><v>#N/A</v></c>", "[0:y 1:#N/A 2:7]"},
      {"<row>", "<c s=\"0\" xyzzy=\"0123456789abcdef>ghijklmnopqrstuvwxyz'\" t=\"str\"><v>long</v></c>",
       "[0:long 1:7]"},
      {"<row>", "<c t=\"b\"><v> 1 </v></c><c t=\"b\"><v>0\r\n</v></c><c t=\"e\"><v>#N/A\r</v></c>"
                "<c t=\"e\"><v>\t#DIV/0! </v></c>",
       "[0:1 1:0 2:#N/A 3:#DIV/0! 4:7]"},
      {"<foo a=\"/>\" b='>'/><row>", "<c><v>3</v></c>", "[0:3 1:7]"},
  };
  std::string block;
  std::string block_read;
  for (const Case& c : cases) {
    block += c.row + c.cells + "<c><v>7</v></c></row>";
    block_read += c.read;
  }
  int fillers = 0;
  const std::vector<uint8_t> package = Package(AroundFillers(block, fillers));
  const std::string expected = OpenpyxlRows(package);
  EXPECT_EQ(expected.substr(0, block_read.size()), block_read) << "openpyxl";
  EXPECT_TRUE(expected.ends_with(block_read)) << "openpyxl";
  ExpectEveryPathReads(package, expected, 3 * std::size(cases) + static_cast<size_t>(fillers));
}

// Booleans written with white space around them are booleans to the typed
// parse too, sequential and on the sheet pipeline.
TEST(ProducerText, BooleansWithWhiteSpaceTypedAtEveryDegree) {
  std::string rows;
  int32_t count = 0;
  while (rows.size() < 300'000) {
    rows += std::string("<row><c t=\"b\"><v> 1 </v></c><c t=\"b\"><v>") + (count % 2 == 0 ? "0\r\n" : "\t1") +
            "</v></c></row>";
    ++count;
  }
  const std::vector<uint8_t> package = Package(rows);
  TempDir dir;
  for (const auto& [way, workbook] : OpenEveryWay(package, dir)) {
    for (int32_t degree : {1, 8}) {
      SCOPED_TRACE(std::string(way) + ", degree " + std::to_string(degree));
      xl_column_spec specs[2] = {};
      for (int32_t c = 0; c < 2; ++c) {
        specs[c].index = c;
        specs[c].type = XL_TYPE_BOOL;
      }
      xl_table table{};
      ASSERT_EQ(xl_parse_typed(workbook, 0, specs, 2, 0, degree, &table), XL_OK) << LastError();
      ASSERT_EQ(table.row_count, count);
      int64_t wrong = 0;
      for (int64_t r = 0; r < table.row_count; ++r) {
        const auto* first = static_cast<const uint8_t*>(table.columns[0].values);
        const auto* second = static_cast<const uint8_t*>(table.columns[1].values);
        wrong += first[r] != 1 || second[r] != (r % 2 == 0 ? 0 : 1);
      }
      EXPECT_EQ(wrong, 0);
      xl_free_table(&table);
    }
    xl_close(workbook);
  }
}

// A root element under a prefix after a long preamble (a generator's
// comment, instructions) is found from every source: the sheet's rows and
// the shared strings read alike from memory, from a file and from a host
// source, as openpyxl reads them.
TEST(ProducerText, PrefixedRootsAfterLongPreamblesOnEveryPath) {
  {
    TempDir dir;
    if (tabrix::test::RunPython(dir, "import openpyxl") != 0) GTEST_SKIP() << "openpyxl is not installed";
  }
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  for (const std::string preamble : {"<!-- " + std::string(300, 'c') + " -->",
                                     "<!-- generator -->\n<?pi " + std::string(5'000, 'p') + "?>\n<!-- <y:row> -->"}) {
    SCOPED_TRACE(preamble.size());
    const std::string sst = preamble + "<x:sst xmlns:x=\"" + kMain +
                            "\"><x:si><x:t>zero</x:t></x:si><x:si><x:t>one</x:t></x:si></x:sst>";
    const std::string sheet = declaration + preamble + "<x:worksheet xmlns:x=\"" + kMain +
                              "\"><x:sheetData><x:row><x:c t=\"s\"><x:v>1</x:v></x:c><x:c><x:v>2</x:v></x:c></x:row>"
                              "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    const std::vector<uint8_t> package = Package({}, sst, declaration, "S", sheet);
    const std::string expected = OpenpyxlRows(package);
    EXPECT_EQ(expected, "[0:one 1:2][0:zero]") << "openpyxl";
    TempDir dir;
    for (const auto& [way, workbook] : OpenEveryWay(package, dir)) {
      EXPECT_EQ(ReadViews(workbook), expected) << way;
      xl_close(workbook);
    }
  }
}

}  // namespace
