// Every way of reading a sheet must agree: the row cursor over a file and
// over memory, and the typed parse sequentially and on the sheet pipeline.
// Rows that are present without cells reach the caller on all of them, and a
// damaged sheet entry is refused by all of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/reader/cfb/cfb_image.h"
#include "core/reader/xls/xls_records.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/reader/zip/zip_index.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
using tabrix::test::TempDir;
using Lines = std::vector<std::string>;
namespace xlsb = tabrix::test::xlsb;

constexpr const char* kEntryTooShort = "The ZIP entry produced less data than its declared uncompressed size.";
constexpr const char* kCrcMismatch = "The ZIP entry's data does not match its CRC-32.";

// Data row shapes after the header row: F a text and a number, E nothing at
// all, H only a height, S only styled blank cells. The first data row and
// the last ones have no cells.
std::string Shapes(int groups) {
  std::string shapes;
  for (int i = 0; i < groups; ++i) shapes += "EFHFS";
  return shapes + "FSEH";
}

// Rows as the cursor renders them, header first; the sheet row number r
// names the F rows' values.
Lines ExpectedRows(const std::string& shapes) {
  Lines rows = {"0:1:name|1:1:value"};
  for (size_t i = 0; i < shapes.size(); ++i) {
    const std::string r = std::to_string(i + 2);
    rows.push_back(shapes[i] == 'F' ? "0:1:r" + r + "|1:2:" + r + ".5" : "");
  }
  return rows;
}

std::string XlsxSheet(const std::string& shapes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>value</t></is></c>"
      "</row>";
  for (size_t i = 0; i < shapes.size(); ++i) {
    const std::string r = std::to_string(i + 2);
    switch (shapes[i]) {
      case 'F':
        xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>r" + r + "</t></is></c><c r=\"B" + r +
               "\"><v>" + r + ".5</v></c></row>";
        break;
      case 'E': xml += "<row r=\"" + r + "\"/>"; break;
      case 'H': xml += "<row r=\"" + r + "\" ht=\"30\" customHeight=\"1\"/>"; break;
      default: xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\" s=\"1\"/><c r=\"B" + r + "\" s=\"1\"/></row>"; break;
    }
  }
  return xml + "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
               "footer=\"0.3\"/></worksheet>";
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A header row (with a long third cell when padding is given), then the
// shapes; H rows differ from E rows only in the header's height field.
std::string XlsbSheet(const std::string& shapes, size_t padding = 0, bool end_of_data = true) {
  std::string sheet = xlsb::Record(0x81, "") + xlsb::Record(0x91, "");
  sheet += xlsb::RowHdr(0) + xlsb::Str(0, u"name") + xlsb::Str(1, u"value");
  if (padding > 0) sheet += xlsb::Str(2, std::u16string(padding, u'x'));
  for (size_t i = 0; i < shapes.size(); ++i) {
    const std::string r = std::to_string(i + 2);
    std::string header = xlsb::RowHdr(static_cast<uint32_t>(i + 1));
    if (shapes[i] == 'H') header.replace(10, 2, "\x58\x02");  // 600 twips
    sheet += header;
    if (shapes[i] == 'F') sheet += xlsb::Str(0, Wide("r" + r)) + xlsb::Real(1, std::stod(r) + 0.5);
    if (shapes[i] == 'S') sheet += xlsb::Record(1, xlsb::CellHead(0, 1)) + xlsb::Record(1, xlsb::CellHead(1, 1));
  }
  if (end_of_data) sheet += xlsb::EndSheetData() + xlsb::Record(0x82, "");
  return sheet;
}

tabrix::test::ZipEntrySpec Entry(const std::string& name, const std::string& data) {
  tabrix::test::ZipEntrySpec entry;
  entry.name = name;
  entry.data = data;
  entry.deflate = true;
  return entry;
}

// The package of one sheet; the sheet entry's declared size and checksum
// may lie.
std::string Package(bool is_xlsb, const std::string& sheet, int64_t size_lie = 0, bool bad_crc = false) {
  const std::string ext = is_xlsb ? "bin" : "xml";
  std::vector<tabrix::test::ZipEntrySpec> entries;
  if (is_xlsb) {
    entries = {Entry("xl/workbook.bin", xlsb::BundleSheet(0, u"rId1", u"S")),
               Entry("xl/_rels/workbook.bin.rels", xlsb::WorkbookBinRels(1))};
  } else {
    entries = {Entry("xl/workbook.xml", tabrix::test::Workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>")),
               Entry("xl/_rels/workbook.xml.rels", tabrix::test::WorkbookRels(1))};
  }
  entries.push_back(Entry("xl/worksheets/sheet1." + ext, sheet));
  entries.back().declared_size_delta = size_lie;
  entries.back().corrupt_crc = bad_crc;
  const std::vector<uint8_t> bytes = tabrix::test::BuildZip(entries);
  return std::string(bytes.begin(), bytes.end());
}

struct Outcome {
  Lines rows;
  int32_t status = XL_OK;
  std::string error;
};

Outcome CursorRows(int64_t workbook) {
  Outcome out;
  int64_t cursor = 0;
  out.status = xl_rows_open(workbook, 0, &cursor);
  if (out.status != XL_OK) {
    out.error = LastError();
    return out;
  }
  xl_row_view view{};
  while ((out.status = xl_rows_next_view(cursor, &view)) == XL_OK) {
    std::string line;
    for (int32_t i = 0; i < view.cell_count; ++i) {
      const xl_cell& cell = view.cells[i];
      if (i != 0) line += '|';
      line += std::to_string(cell.column) + ":" + std::to_string(cell.kind) + ":" + std::string(cell.text, cell.length);
    }
    if (view.cell_count == 0) EXPECT_EQ(view.cells, nullptr);
    out.rows.push_back(std::move(line));
  }
  if (out.status != XL_END) out.error = LastError();
  xl_rows_close(cursor);
  return out;
}

bool Valid(const xl_column& column, int64_t row) {
  return column.validity == nullptr || (column.validity[row / 8] >> (row % 8) & 1) != 0;
}

// The data rows as a typed parse with header row 1 gives them: "name" as
// text and "value" as a nullable float, rendered as the cursor would.
Outcome TypedRows(int64_t workbook, int32_t degree, int32_t nullable = 1) {
  const char* names[] = {"name", "value"};
  const int32_t lengths[] = {4, 5};
  xl_column_spec specs[2] = {};
  for (int i = 0; i < 2; ++i) {
    specs[i].names = &names[i];
    specs[i].name_lens = &lengths[i];
    specs[i].name_count = 1;
    specs[i].type = i == 0 ? XL_TYPE_STRING : XL_TYPE_FLOAT64;
    specs[i].nullable = i == 0 ? 1 : nullable;
  }
  Outcome out;
  xl_table table{};
  out.status = xl_parse_typed(workbook, 0, specs, 2, 1, degree, &table);
  if (out.status != XL_OK) {
    out.error = LastError();
    return out;
  }
  const xl_column& text = table.columns[0];
  const xl_column& number = table.columns[1];
  const auto* offsets = static_cast<const int32_t*>(text.values);
  for (int64_t r = 0; r < table.row_count; ++r) {
    std::string line;
    // A string column gives a missing cell as "", which these sheets never hold.
    if (offsets[r + 1] > offsets[r]) {
      line = "0:1:" + std::string(reinterpret_cast<const char*>(text.data) + offsets[r],
                                  static_cast<size_t>(offsets[r + 1] - offsets[r]));
    }
    if (Valid(number, r)) {
      char formatted[32];
      std::snprintf(formatted, sizeof formatted, "%.10g", static_cast<const double*>(number.values)[r]);
      line += (line.empty() ? "1:2:" : "|1:2:") + std::string(formatted);
    }
    out.rows.push_back(std::move(line));
  }
  xl_free_table(&table);
  return out;
}

// Opens the package from a file and from memory and reads it every way.
std::vector<std::pair<std::string, Outcome>> EveryPath(const std::string& bytes, const std::string& name,
                                                      const xl_open_options* options = nullptr) {
  TempDir dir;
  const std::string path = dir / name;
  tabrix::test::WriteFileBytes(path, bytes);
  int64_t from_file = 0;
  int64_t from_memory = 0;
  EXPECT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, options, &from_file), XL_OK)
      << LastError();
  EXPECT_EQ(xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                           XL_FORMAT_AUTO, options, &from_memory),
            XL_OK)
      << LastError();
  std::vector<std::pair<std::string, Outcome>> outcomes = {{"cursor over a file", CursorRows(from_file)},
                                                           {"cursor over memory", CursorRows(from_memory)}};
  for (int32_t degree : {1, 2, 8})
    outcomes.emplace_back("typed parse at degree " + std::to_string(degree), TypedRows(from_file, degree));
  xl_close(from_file);
  xl_close(from_memory);
  return outcomes;
}

void ExpectTheSameRowsEveryWay(const std::string& bytes, const std::string& name, const Lines& expected) {
  for (const auto& [path, outcome] : EveryPath(bytes, name)) {
    SCOPED_TRACE(path);
    const bool typed = path.rfind("typed", 0) == 0;
    ASSERT_EQ(outcome.status, typed ? XL_OK : XL_END) << outcome.error;
    EXPECT_EQ(outcome.rows, typed ? Lines(expected.begin() + 1, expected.end()) : expected);
  }
}

// Large enough for the sheet pipeline at degrees 2 and 8.
constexpr int kGroups = 4'000;

TEST(ReadPaths, RowsWithoutCellsArriveOnEveryPathXlsx) {
  const std::string shapes = Shapes(kGroups);
  const std::string sheet = XlsxSheet(shapes);
  ASSERT_GE(sheet.size(), 262'144u);
  ExpectTheSameRowsEveryWay(Package(false, sheet), "e.xlsx", ExpectedRows(shapes));
}

TEST(ReadPaths, RowsWithoutCellsArriveOnEveryPathXlsb) {
  const std::string shapes = Shapes(kGroups);
  const std::string sheet = XlsbSheet(shapes);
  ASSERT_GE(sheet.size(), 262'144u);
  ExpectTheSameRowsEveryWay(Package(true, sheet), "e.xlsb", ExpectedRows(shapes));
  // A long header row and then one row header as the last record of the
  // part: the row the header record announced is still a row.
  Lines expected = ExpectedRows("E");
  expected[0] += "|2:1:" + std::string(140'000, 'x');
  ExpectTheSameRowsEveryWay(Package(true, XlsbSheet("E", 140'000, false)), "p.xlsb", expected);
}

// xlwt writes a ROW record for a row that only has a height or was only
// touched, and BLANK records for styled blank cells.
TEST(ReadPaths, RowsWithoutCellsArriveOnEveryPathXls) {
  TempDir dir;
  const std::string path = dir / "e.xls";
  const std::string shapes = Shapes(600);
  ASSERT_EQ(tabrix::test::RunPython(dir, R"(
import sys, xlwt
wb = xlwt.Workbook(); ws = wb.add_sheet("S")
bold = xlwt.easyxf("font: bold on")
ws.write(0, 0, "name"); ws.write(0, 1, "value")
for i, shape in enumerate(sys.argv[2]):
    r = i + 1
    if shape == "F":
        ws.write(r, 0, "r%d" % (r + 1)); ws.write(r, 1, r + 1.5)
    elif shape == "E":
        ws.row(r)
    elif shape == "H":
        ws.row(r).height = 600; ws.row(r).height_mismatch = True
    else:
        ws.write(r, 0, None, bold); ws.write(r, 1, None, bold)
wb.save(sys.argv[1])
)",
                                    path + " " + shapes),
            0)
      << tabrix::test::ReadText(dir / "stderr.txt");
  const std::vector<uint8_t> bytes = tabrix::test::ReadFileBytes(path);
  ExpectTheSameRowsEveryWay(std::string(bytes.begin(), bytes.end()), "e.xls", ExpectedRows(shapes));
}

// A sheet entry that declares more bytes than its data inflates to, or one
// whose checksum is wrong, is refused on every path, also when the rows end
// before the entry's data does.
TEST(ReadPaths, ADamagedSheetEntryIsRefusedOnEveryPath) {
  const std::string shapes = Shapes(kGroups);
  const struct {
    const char* name;
    bool is_xlsb;
    int64_t size_lie;
    const char* message;
  } cases[] = {
      {"d.xlsx", false, 1000, kEntryTooShort},
      {"c.xlsx", false, 0, kCrcMismatch},
      {"d.xlsb", true, 1000, kEntryTooShort},
      {"c.xlsb", true, 0, kCrcMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheet = c.is_xlsb ? XlsbSheet(shapes) : XlsxSheet(shapes);
    for (const auto& [path, outcome] : EveryPath(Package(c.is_xlsb, sheet, c.size_lie, true), c.name)) {
      SCOPED_TRACE(path);
      EXPECT_EQ(outcome.status, XL_E_FAILED);
      EXPECT_EQ(outcome.error, c.message);
    }
  }
}

// With checksums off every path stops at the end of the sheet data, as a
// cursor does, so an entry that declares more bytes than it holds gives one
// answer at every degree, also where the pipeline reads ahead and inflates
// the entry on several threads: all the rows when its sheet data is whole,
// the entry's own failure when the data ends before the sheet data does.
TEST(ReadPaths, WithChecksumsOffALongDeclaredSizeGivesOneAnswerEveryWay) {
  const auto previous = tabrix::core::reader::zip::SetParallelInflateSizes(1, 7'777);
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.verify_zip_checksums = XL_OPT_FALSE;
  const std::string shapes = Shapes(kGroups);
  for (bool is_xlsb : {false, true}) {
    std::string whole = is_xlsb ? XlsbSheet(shapes) : XlsxSheet(shapes);
    std::string cut = is_xlsb ? XlsbSheet(shapes, 0, false) : whole.substr(0, whole.find("</sheetData>"));
    for (const std::string* sheet : {&whole, &cut}) {
      SCOPED_TRACE(std::string(is_xlsb ? "xlsb" : "xlsx") + (sheet == &cut ? " cut" : " whole"));
      for (const auto& [path, outcome] :
           EveryPath(Package(is_xlsb, *sheet, 1000), is_xlsb ? "l.xlsb" : "l.xlsx", &options)) {
        SCOPED_TRACE(path);
        const bool typed = path.rfind("typed", 0) == 0;
        if (sheet == &cut) {
          EXPECT_EQ(outcome.status, XL_E_FAILED);
          EXPECT_EQ(outcome.error, kEntryTooShort);
          continue;
        }
        const Lines expected = ExpectedRows(shapes);
        ASSERT_EQ(outcome.status, typed ? XL_OK : XL_END) << outcome.error;
        EXPECT_EQ(outcome.rows, typed ? Lines(expected.begin() + 1, expected.end()) : expected);
      }
    }
  }
  tabrix::core::reader::zip::SetParallelInflateSizes(previous.first, previous.second);
}

}  // namespace

// A number without decimal text arrives as the error cell a spreadsheet
// shows: "#NUM!" for a NaN or an infinity in any format (and an XLSX value
// past the range of a double), "#VALUE!" for an XLSX number cell whose value
// is no number at all. The typed parse reads it as any error cell: a null,
// or -5 in a column that is not nullable.
TEST(ReadPaths, NumbersWithoutDecimalTextArriveAsErrorCellsOnEveryPath) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string xlsx;  // the B cell's markup after its r attribute
    std::function<std::string(uint32_t)> xlsb;  // the B cell's record for row index i
    std::function<void(tabrix::test_support::BiffBuilder&, uint16_t)> xls;  // its record for row index i
    std::string cell;   // as the cursor gives it
    std::string typed;  // the float column, "" for null
  };
  using tabrix::test_support::BiffBuilder;
  using tabrix::test_support::Body;
  auto xls_number = [](double v) { return [v](BiffBuilder& b, uint16_t r) { b.Number(r, 1, v); }; };
  auto xls_rk = [](uint32_t rk) {
    return [rk](BiffBuilder& b, uint16_t r) { b.Add(0x027E, Body().U16(r).U16(1).U16(0).U32(rk)); };
  };
  auto xlsb_real = [](double v) { return [v](uint32_t) { return xlsb::Real(1, v); }; };
  auto xlsb_rk = [](uint32_t rk) { return [rk](uint32_t) { return xlsb::Record(2, xlsb::CellHead(1) + xlsb::U32Bytes(rk)); }; };
  const std::vector<Case> cases = {
      {"><v>2.5</v></c>", xlsb_real(2.5), xls_number(2.5), "1:2:2.5", "1:2:2.5"},
      {" t=\"n\"><v>abc</v></c>", xlsb_real(nan), xls_number(nan), "1:6:#VALUE!", ""},
      {"><v>12abc</v></c>", xlsb_real(inf), xls_number(inf), "1:6:#VALUE!", ""},
      {"><v> 1 2 </v></c>", xlsb_real(-inf), xls_number(-inf), "1:6:#VALUE!", ""},
      {"><v>0x1A</v></c>", xlsb_rk(0x7FF00000), xls_rk(0x7FF00000), "1:6:#VALUE!", ""},
      {"><v>inf</v></c>", xlsb_rk(0x7FF80001), xls_rk(0x7FF80001), "1:6:#VALUE!", ""},
      {"><v>1.5.2</v></c>",
       [](uint32_t) { return xlsb::Record(9, xlsb::CellHead(1) + xlsb::F64Bytes(-inf) + std::string(10, '\0')); },
       [](BiffBuilder& b, uint16_t r) { b.Add(0x0006, Body().U16(r).U16(1).U16(0).F64(-inf).U16(0).U32(0).U16(0)); },
       "1:6:#VALUE!", ""},
      {"><v>--1</v></c>",
       [](uint32_t) { return xlsb::Record(0x10, xlsb::U32Bytes(0) + xlsb::F64Bytes(nan)); },
       [](BiffBuilder& b, uint16_t r) { b.Add(0x00BD, Body().U16(r).U16(1).U16(0).U32(0x7FF80000).U16(1)); },
       "1:6:#VALUE!", ""},
      {"><v>NaN</v></c>", xlsb_real(nan), xls_number(nan), "1:6:#VALUE!", ""},
      {"><f>A1/0</f><v>abc</v></c>", xlsb_real(nan), xls_number(nan), "1:6:#VALUE!", ""},
      {"><v>1e400</v></c>", xlsb_real(inf), xls_number(inf), "1:6:#NUM!", ""},
      {"><v>-1E+999</v></c>", xlsb_real(-inf), xls_number(-inf), "1:6:#NUM!", ""},
      {" t=\"e\"><v>#DIV/0!</v></c>", [](uint32_t) { return xlsb::Record(3, xlsb::CellHead(1) + "\x07"); },
       [](BiffBuilder& b, uint16_t r) { b.Add(0x0205, Body().U16(r).U16(1).U16(0).U8(0x07).U8(1)); }, "1:6:#DIV/0!",
       ""},
      // Decimals the fast path leaves as text stay numbers.
      {"><v>12345678901234567890</v></c>", xlsb_real(123456.25), xls_number(123456.25),
       "1:2:12345678901234567890", "1:2:1.23456789e+19"},
  };
  // Per format the cursor's cell and the typed value differ only where the
  // XLSX case is text and the others a binary number.
  auto expected = [&](char format, bool typed) {
    Lines rows;
    if (!typed) rows.push_back("0:1:name|1:1:value");
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string r = std::to_string(i + 2);
      std::string cell = typed ? cases[i].typed : cases[i].cell;
      if (format != 'x' && cases[i].cell == "1:6:#VALUE!") cell = typed ? "" : "1:6:#NUM!";
      if (format != 'x' && i + 1 == cases.size()) cell = "1:2:123456.25";
      rows.push_back("0:1:r" + r + (cell.empty() ? "" : "|" + cell));
    }
    return rows;
  };
  const int fillers = 8'000;  // past the size where the sheet pipeline parses XLSX and XLSB
  auto with_fillers = [&](Lines rows) {
    for (int f = 0; f < fillers; ++f) {
      const std::string r = std::to_string(cases.size() + 2 + f);
      rows.push_back("0:1:r" + r + "|1:2:" + r + ".5");
    }
    return rows;
  };

  std::string xlsx = XlsxSheet("");
  xlsx.erase(xlsx.find("</sheetData>"));
  std::string xlsb_sheet = XlsbSheet("", 0, false);
  BiffBuilder xls;
  xls.Bof(0x0005);
  const size_t sheet_offset = xls.BoundSheet("S");
  xls.Eof();
  xls.Patch32(sheet_offset, static_cast<uint32_t>(xls.Size()));
  xls.Bof(0x0010);
  auto xls_text = [&](uint16_t r, uint16_t col, const std::string& text) {
    xls.Add(0x0204, Body().U16(r).U16(col).U16(0).U16(static_cast<uint32_t>(text.size())).U8(0).Raw(text));
  };
  xls_text(0, 0, "name");
  xls_text(0, 1, "value");
  for (size_t i = 0; i < cases.size() + fillers; ++i) {
    const std::string r = std::to_string(i + 2);
    xlsx += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>r" + r + "</t></is></c>";
    xlsb_sheet += xlsb::RowHdr(static_cast<uint32_t>(i + 1)) + xlsb::Str(0, Wide("r" + r));
    xls_text(static_cast<uint16_t>(i + 1), 0, "r" + r);
    if (i < cases.size()) {
      xlsx += "<c r=\"B" + r + "\"" + cases[i].xlsx + "</row>";
      xlsb_sheet += cases[i].xlsb(static_cast<uint32_t>(i + 1));
      cases[i].xls(xls, static_cast<uint16_t>(i + 1));
    } else {
      xlsx += "<c r=\"B" + r + "\"><v>" + r + ".5</v></c></row>";
      xlsb_sheet += xlsb::Real(1, std::stod(r) + 0.5);
      xls.Number(static_cast<uint16_t>(i + 1), 1, std::stod(r) + 0.5);
    }
  }
  xlsx += "</sheetData></worksheet>";
  xlsb_sheet += xlsb::EndSheetData() + xlsb::Record(0x82, "");
  xls.Eof();
  ASSERT_GE(xlsx.size(), 262'144u);
  ASSERT_GE(xlsb_sheet.size(), 262'144u);
  const std::vector<uint8_t> xls_file = tabrix::test_support::BuildCfb({{"Workbook", xls.bytes}}).bytes;

  const struct {
    char format;
    std::string name;
    std::string bytes;
  } books[] = {{'x', "n.xlsx", Package(false, xlsx)},
               {'b', "n.xlsb", Package(true, xlsb_sheet)},
               {'l', "n.xls", std::string(xls_file.begin(), xls_file.end())}};
  for (const auto& book : books) {
    SCOPED_TRACE(book.name);
    for (const auto& [path, outcome] : EveryPath(book.bytes, book.name)) {
      SCOPED_TRACE(path);
      const bool typed = path.rfind("typed", 0) == 0;
      ASSERT_EQ(outcome.status, typed ? XL_OK : XL_END) << outcome.error;
      EXPECT_EQ(outcome.rows, with_fillers(expected(book.format, typed)));
    }
    TempDir dir;
    const std::string file = dir / book.name;
    tabrix::test::WriteFileBytes(file, book.bytes);
    int64_t workbook = 0;
    ASSERT_EQ(xl_open_file(file.data(), static_cast<int32_t>(file.size()), XL_FORMAT_AUTO, nullptr, &workbook), XL_OK);
    for (int32_t degree : {1, 8}) {
      const Outcome strict = TypedRows(workbook, degree, 0);
      EXPECT_EQ(strict.status, XL_E_FAILED);
      EXPECT_EQ(strict.error, "column 1 (\"value\") has a value that failed to convert and is not nullable.");
    }
    xl_close(workbook);
  }
}
