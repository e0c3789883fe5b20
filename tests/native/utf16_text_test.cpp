// XLSB and XLS hold their text as UTF-16 (XLS also as one byte per
// character), and it reaches the host as UTF-8 on every path: an unpaired
// surrogate (a high one alone, at the end or before anything but a low one,
// a low one alone) becomes U+FFFD, one per unpaired unit, in shared, inline,
// formula and rich strings and in sheet names; a pair split by an XLS
// CONTINUE record stays one character. SheetJS reads the same files alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/reader/cfb/cfb_image.h"
#include "core/reader/xls/xls_records.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "support/last_error.h"
#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;
using tabrix::test::TempDir;
using tabrix::test_support::BiffBuilder;
using tabrix::test_support::Body;
using Lines = std::vector<std::string>;
namespace xlsb = tabrix::test::xlsb;

// The high half of U+1F600 (😀), whose UTF-16 form is D83D DE00, so kSmileHigh alone is an unpaired
// unit but pairs with a following 0xDE00.
constexpr char16_t kHigh = 0xD800;
constexpr char16_t kLow = 0xDC00;
constexpr char16_t kSmileHigh = 0xD83D;

// A high surrogate alone, a low one alone, a pair, a high one before a
// pair, and a high one at the end.
const std::u16string kHostile =
    u"A" + std::u16string(1, kHigh) + u"b" + std::u16string(1, kLow) + u"\U0001F600" +
    std::u16string(1, kSmileHigh) + u"\U0001F600z" + std::u16string(1, kHigh);
// Traced over kHostile: the D800 before "b" and the DC00 after it are each lone, giving U+FFFD
// twice. The D83D before a full pair is followed by another high unit, so it gives one U+FFFD. The
// final D800 has nothing after it and gives one more. That makes four replacements, while both
// real pairs stay 😀.
const std::string kHostileUtf8 = "A\uFFFDb\uFFFD\U0001F600\uFFFD\U0001F600z\uFFFD";
// The header of column 0 ends in a lone high surrogate, so every path must yield "t" plus U+FFFD:
// a 4-byte UTF-8 name that Specs and the schema check also use.
const std::u16string kHeader = u"t" + std::u16string(1, kHigh);
const std::string kHeaderUtf8 = "t\uFFFD";
// A low unit followed by a high one is not a pair, since order matters. Each unit is replaced on
// its own, giving two U+FFFD in a 7-byte name.
const std::u16string kSheetName = u"N" + std::u16string(1, kLow) + std::u16string(1, kHigh);
const std::string kSheetNameUtf8 = "N\uFFFD\uFFFD";

// Reads four bytes in host byte order through memcpy, so blob offsets need no alignment.
int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Renders a cell as "column:kind:text", taking the text by explicit length. For example, Cell(1,
// 2, "5", 1) gives "1:2:5". Every path is reduced to this form so the results can be compared as
// strings.
std::string Cell(int32_t column, int32_t kind, const char* text, size_t length) {
  return std::to_string(column) + ":" + std::to_string(kind) + ":" + std::string(text, length);
}

// One row blob as "column:kind:text" cells joined by '|'; returns its size.
size_t AppendBlob(const uint8_t* p, std::string& line) {
  // The row blob is an int32 cell count followed by cells, each being int32 column, int32 kind,
  // int32 byte length and then that many text bytes. The return value is 4 plus the sum of 12 +
  // length. One cell holding "ab" comes to 4 + 12 + 2 = 18.
  const int32_t count = I32(p);
  size_t at = 4;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = I32(p + at + 8);
    line += (i != 0 ? "|" : "") +
            Cell(I32(p + at), I32(p + at + 4), reinterpret_cast<const char*>(p + at + 12), static_cast<size_t>(length));
    at += 12 + static_cast<size_t>(length);
  }
  return at;
}

std::string RowLine(const xl_row_view& row) {
  std::string line;
  for (int32_t i = 0; i < row.cell_count; ++i) {
    const xl_cell& cell = row.cells[i];
    // The view must place a NUL right after each cell's text; this checks that on top of the text
    // itself.
    EXPECT_EQ(cell.text[cell.length], '\0');
    line += (i != 0 ? "|" : "") + Cell(cell.column, cell.kind, cell.text, static_cast<size_t>(cell.length));
  }
  return line;
}

// The four cursor exports whose output must be identical for the same sheet.
enum class Road { kNext, kView, kAllBlob, kAllDecoded };

// The rows, header included, through one of the cursor's exports.
Lines CursorRows(int64_t workbook, Road road) {
  Lines out;
  int64_t cursor = 0;
  EXPECT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK) << LastError();
  std::vector<uint8_t> buffer;
  int32_t length = 0;
  if (road == Road::kNext) {
    int32_t status;
    // While a row remains, a call with no buffer and zero capacity answers XL_E_BUFFER_TOO_SMALL
    // with the size needed. The second call then fetches that row. Any other status ends the loop,
    // and that status must be XL_END.
    while ((status = xl_rows_next(cursor, nullptr, 0, &length)) == XL_E_BUFFER_TOO_SMALL) {
      buffer.resize(static_cast<size_t>(length));
      EXPECT_EQ(xl_rows_next(cursor, buffer.data(), length, &length), XL_OK);
      out.emplace_back();
      AppendBlob(buffer.data(), out.back());
    }
    EXPECT_EQ(status, XL_END) << LastError();
  } else if (road == Road::kView) {
    xl_row_view view{};
    int32_t status;
    while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) out.push_back(RowLine(view));
    EXPECT_EQ(status, XL_END) << LastError();
  } else if (road == Road::kAllBlob) {
    // The first call only sizes the whole sheet, and the second fills the buffer. The layout is an
    // int32 row count, then for each row an int32 byte size followed by its row blob. That is why
    // each row is read at at + 4 and at then advances by 4 plus the size.
    EXPECT_EQ(xl_rows_read_all_blob(cursor, nullptr, 0, &length), XL_E_BUFFER_TOO_SMALL) << LastError();
    buffer.resize(static_cast<size_t>(length));
    EXPECT_EQ(xl_rows_read_all_blob(cursor, buffer.data(), length, &length), XL_OK);
    size_t at = 4;
    for (int32_t r = 0; r < I32(buffer.data()); ++r) {
      out.emplace_back();
      AppendBlob(buffer.data() + at + 4, out.back());
      at += 4 + static_cast<size_t>(I32(buffer.data() + at));
    }
  } else {
    xl_rows rows{};
    // The decoded rows are copied into strings before xl_free_rows, so no line points into freed
    // memory.
    EXPECT_EQ(xl_rows_read_all_decoded(cursor, &rows), XL_OK) << LastError();
    for (int32_t r = 0; r < rows.row_count; ++r) out.push_back(RowLine(rows.rows[r]));
    xl_free_rows(&rows);
  }
  // Every road closes its cursor, including when an EXPECT above has failed.
  xl_rows_close(cursor);
  return out;
}

// Column 0 by its header text as STRING, column 1 ("n") as FLOAT64.
struct Specs {
  // The names and lengths point at this struct's own arrays, so a copy of Specs would still point
  // into the original. The struct is only used in place. Column 0 is matched by the header's UTF-8
  // form with U+FFFD, not by its raw UTF-16.
  const char* names[2] = {kHeaderUtf8.c_str(), "n"};
  int32_t lengths[2] = {static_cast<int32_t>(kHeaderUtf8.size()), 1};
  xl_column_spec specs[2] = {};
  Specs() {
    for (int i = 0; i < 2; ++i) {
      specs[i].names = &names[i];
      specs[i].name_lens = &lengths[i];
      specs[i].name_count = 1;
      specs[i].type = i == 0 ? XL_TYPE_STRING : XL_TYPE_FLOAT64;
    }
  }
};

// String r spans offsets[r] to offsets[r + 1] in data. The number is printed with %.17g, so whole
// values print as integers, e.g. 3.0 as "3", matching std::to_string(r) in the expected lines.
std::string TypedLine(const uint8_t* data, const int32_t* offsets, const double* numbers, int64_t r) {
  char number[32];
  std::snprintf(number, sizeof number, "%.17g", numbers[r]);
  return Cell(0, 1, reinterpret_cast<const char*>(data) + offsets[r], static_cast<size_t>(offsets[r + 1] - offsets[r])) +
         "|1:2:" + number;
}

// The data rows of a typed parse, rendered as the cursor renders them.
Lines TypedRows(int64_t workbook, int32_t degree) {
  Specs s;
  xl_table table{};
  // The same two specs serve both typed paths. Only degree varies between calls.
  EXPECT_EQ(xl_parse_typed(workbook, 0, s.specs, 2, 1, degree, &table), XL_OK) << LastError();
  Lines out;
  for (int64_t r = 0; r < table.row_count; ++r) {
    out.push_back(TypedLine(table.columns[0].data, static_cast<const int32_t*>(table.columns[0].values),
                            static_cast<const double*>(table.columns[1].values), r));
  }
  xl_free_table(&table);
  return out;
}

Lines ArrowRows(int64_t workbook, int32_t degree) {
  Specs s;
  ArrowArray array{};
  ArrowSchema schema{};
  EXPECT_EQ(xl_parse_arrow(workbook, 0, s.specs, 2, 1, degree, &array, &schema), XL_OK) << LastError();
  Lines out;
  // If no array was produced, an empty result makes the comparison fail instead of dereferencing
  // released children.
  if (array.release == nullptr) return out;
  // Arrow format "u" is a UTF-8 string column. Its name must also arrive with U+FFFD, not raw
  // surrogates.
  EXPECT_STREQ(schema.children[0]->format, "u");
  EXPECT_EQ(schema.children[0]->name, kHeaderUtf8);
  const ArrowArray& text = *array.children[0];
  for (int64_t r = 0; r < array.length; ++r) {
    out.push_back(TypedLine(static_cast<const uint8_t*>(text.buffers[2]), static_cast<const int32_t*>(text.buffers[1]),
                            static_cast<const double*>(array.children[1]->buffers[1]), r));
  }
  // Both Arrow structures are released only after their buffers have been copied into out.
  array.release(&array);
  schema.release(&schema);
  return out;
}

// Opens the bytes from memory and from a file and reads them every way:
// the sheet name, the inferred header name and the rows (expected[0] is the
// header row).
void ExpectEveryPath(const std::string& bytes, const std::string& file_name, const std::string& sheet_name,
                     const Lines& expected) {
  // The same bytes go to a temporary file so that opening from memory and opening from a path are
  // each checked.
  TempDir dir;
  const std::string path = dir / file_name;
  tabrix::test::WriteFileBytes(path, bytes);
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "memory");
    int64_t workbook = 0;
    ASSERT_EQ(from_file ? xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr,
                                       &workbook)
                        : xl_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<int32_t>(bytes.size()), XL_FORMAT_AUTO, nullptr, &workbook),
              XL_OK)
        << LastError();
    // Room for the 7-byte UTF-8 sheet name. name_length reports the bytes written.
    uint8_t name[64];
    int32_t name_length = 0;
    ASSERT_EQ(xl_sheet_name_at(workbook, 0, name, sizeof name, &name_length), XL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), static_cast<size_t>(name_length)), sheet_name);
    int32_t index = -1;
    // Looking the sheet up by its converted UTF-8 name must find index 0, so lookup and listing
    // agree on the replacement form.
    EXPECT_EQ(xl_sheet_index(workbook, sheet_name.data(), static_cast<int32_t>(sheet_name.size()), &index), XL_OK);
    EXPECT_EQ(index, 0);
    xl_schema schema{};
    // The inferred header name of column 0 must match the UTF-8 form that the cursor rows show.
    ASSERT_EQ(xl_infer_schema(workbook, 0, 1, 10, 0, &schema), XL_OK) << LastError();
    ASSERT_GE(schema.count, 1);
    ASSERT_EQ(schema.columns[0].name_count, 1);
    EXPECT_EQ(std::string(schema.columns[0].names[0], static_cast<size_t>(schema.columns[0].name_lens[0])),
              kHeaderUtf8);
    xl_free_schema(&schema);

    const std::pair<const char*, Road> roads[] = {{"xl_rows_next", Road::kNext},
                                                  {"xl_rows_next_view", Road::kView},
                                                  {"xl_rows_read_all_blob", Road::kAllBlob},
                                                  {"xl_rows_read_all_decoded", Road::kAllDecoded}};
    // Each cursor road must return every row, header line included.
    for (const auto& [what, road] : roads) EXPECT_EQ(CursorRows(workbook, road), expected) << what;
    // The typed and Arrow parses skip the header row, so they are compared from expected[1] on.
    const Lines data(expected.begin() + 1, expected.end());
    for (int32_t degree : {1, 8}) {
      EXPECT_EQ(TypedRows(workbook, degree), data) << "xl_parse_typed at degree " << degree;
      EXPECT_EQ(ArrowRows(workbook, degree), data) << "xl_parse_arrow at degree " << degree;
    }
    xl_close(workbook);
  }
}

// ---- SheetJS ----------------------------------------------------------------

std::string NodeModules() { return std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules"; }

// The interop tests run only when node is on the PATH and the xlsx package is installed under
// tests/tools/node_modules. Otherwise they skip.
bool HaveSheetJs() { return tabrix::test::HaveCommand("node") && std::filesystem::exists(NodeModules() + "/xlsx"); }

// The first sheet's name, then its first rows as the cursor renders them
// (kind 1 for text, 2 for numbers). Node writes a JavaScript string as UTF-8
// with each unpaired surrogate as U+FFFD.
constexpr const char* kSheetJsScript = R"JS(
const XLSX = require(process.argv[2] + "/xlsx");
const wb = XLSX.readFile(process.argv[3]);
const name = wb.SheetNames[0];
const ws = wb.Sheets[name];
const range = XLSX.utils.decode_range(ws["!ref"]);
let out = name + "\n";
for (let r = range.s.r; r <= Math.min(range.e.r, Number(process.argv[4])); ++r) {
  const cells = [];
  for (let c = range.s.c; c <= range.e.c; ++c) {
    const cell = ws[XLSX.utils.encode_cell({r, c})];
    if (cell) cells.push(c + ":" + (cell.t === "n" ? 2 : 1) + ":" + cell.v);
  }
  out += cells.join("|") + "\n";
}
process.stdout.write(out);
)JS";

// The script takes the last row index, so rows = 6 passes "5" and its inclusive loop prints rows 0
// to 5. The output is the sheet name line followed by those rows, and stderr is kept for the
// failure message.
Lines ReadWithSheetJs(const std::string& bytes, const std::string& file_name, size_t rows) {
  TempDir dir;
  tabrix::test::WriteFileBytes(dir / file_name, bytes);
  tabrix::test::WriteFileBytes(dir / "read.js", kSheetJsScript);
  const std::string command = "node " + (dir / "read.js") + " " + NodeModules() + " " + (dir / file_name) + " " +
                              std::to_string(rows - 1) + " > " + (dir / "out.txt") + " 2> " + (dir / "err.txt");
  EXPECT_EQ(std::system(command.c_str()), 0) << tabrix::test::ReadText(dir / "err.txt");
  Lines lines;
  std::istringstream in(tabrix::test::ReadText(dir / "out.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- XLSB -------------------------------------------------------------------

constexpr int kXlsbRows = 5'000;

// The body is the cell head, the cached wide text, a 16-bit flags field and two zero 32-bit words.
// The text is all the reader can take from the cell.
xlsb::Bytes FormulaString(uint32_t column, const std::u16string& text) {
  xlsb::Bytes body = xlsb::CellHead(column);
  xlsb::Wide(body, text);
  xlsb::U16(body, 0);  // flags
  xlsb::U32(body, 0);  // an empty formula
  xlsb::U32(body, 0);
  return xlsb::Record(8, body);
}

// A zero byte for no formatting runs comes before the wide text.
xlsb::Bytes RichString(uint32_t column, const std::u16string& text) {
  xlsb::Bytes body = xlsb::CellHead(column);
  xlsb::U8(body, 0);  // no runs
  xlsb::Wide(body, text);
  return xlsb::Record(62, body);
}

// Rows cycle through a shared, an inline, a formula and a rich string, each
// with a number beside it; the sheet part is large enough for the pipeline.
std::string XlsbPackage() {
  // The strings part holds a record carrying two counts of 1, then one item: a zero byte and the
  // wide kHostile. Shared index 0 refers to that item.
  xlsb::Bytes strings = xlsb::Record(159, xlsb::U32Bytes(1) + xlsb::U32Bytes(1));
  strings += xlsb::Record(19, xlsb::Bytes(1, '\0') + xlsb::WideBytes(kHostile));
  xlsb::Bytes sheet = xlsb::Record(0x81, "") + xlsb::Record(0x91, "");
  sheet += xlsb::RowHdr(0) + xlsb::Str(0, kHeader) + xlsb::Str(1, u"n");
  for (uint32_t r = 1; r <= kXlsbRows; ++r) {
    sheet += xlsb::RowHdr(r);
    // r = 1 is inline, 2 is formula, 3 is rich and 4 is shared, then the cycle repeats. Every kind
    // carries kHostile, so each data row expects the same text.
    switch (r % 4) {
      case 0: sheet += xlsb::Isst(0, 0); break;
      case 1: sheet += xlsb::Str(0, kHostile); break;
      case 2: sheet += FormulaString(0, kHostile); break;
      default: sheet += RichString(0, kHostile); break;
    }
    // Column 1 holds r as a number, which is rendered as "1:2:r".
    sheet += xlsb::Real(1, r);
  }
  sheet += xlsb::EndSheetData() + xlsb::Record(0x82, "");
  // With 5,000 rows the sheet must reach 262,144 bytes, or the pipeline named in the message is
  // not exercised.
  EXPECT_GE(sheet.size(), 262'144u) << "too small for the sheet pipeline";
  const std::string content_types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Override PartName=\"/xl/workbook.bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.bin\" ContentType=\"application/vnd.ms-excel.worksheet\"/>"
      "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/>"
      "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/></Types>";
  const std::string package_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.bin\"/></Relationships>";
  std::string workbook_rels = xlsb::WorkbookBinRels(1);
  // The shared strings and styles relationships are spliced in just before the closing tag.
  workbook_rels.insert(workbook_rels.rfind("</Relationships>"),
                       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/sharedStrings\" Target=\"sharedStrings.bin\"/><Relationship Id=\"rId3\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                       "Target=\"styles.bin\"/>");
  // One cell format, which SheetJS needs.
  const xlsb::Bytes styles =
      xlsb::Record(617, xlsb::U32Bytes(1)) + xlsb::Record(47, xlsb::Bytes(16, '\0')) + xlsb::Record(618, "");
  const std::vector<uint8_t> bytes = tabrix::test::BuildPackage({{"[Content_Types].xml", content_types},
                                                                 {"_rels/.rels", package_rels},
                                                                 {"xl/workbook.bin", xlsb::BundleSheet(0, u"rId1", kSheetName)},
                                                                 {"xl/_rels/workbook.bin.rels", workbook_rels},
                                                                 {"xl/sharedStrings.bin", strings},
                                                                 {"xl/styles.bin", styles},
                                                                 {"xl/worksheets/sheet1.bin", sheet}});
  return std::string(bytes.begin(), bytes.end());
}

Lines XlsbExpected() {
  // Both header cells are text, so "n" is kind 1 here, while every data row pairs kHostileUtf8
  // with its number as kind 2.
  Lines rows = {"0:1:" + kHeaderUtf8 + "|1:1:n"};
  for (int r = 1; r <= kXlsbRows; ++r) rows.push_back("0:1:" + kHostileUtf8 + "|1:2:" + std::to_string(r));
  return rows;
}

TEST(Utf16Text, XlsbUnpairedSurrogatesReadAsReplacementOnEveryPath) {
  const std::string bytes = XlsbPackage();
  ExpectEveryPath(bytes, "s.xlsb", kSheetNameUtf8, XlsbExpected());
}

TEST(Utf16TextInterop, XlsbReadsAsSheetJsReadsIt) {
  if (!HaveSheetJs()) GTEST_SKIP() << "node or SheetJS (tests/tools/install_npm.sh) is missing";
  const Lines expected = XlsbExpected();
  Lines sheetjs = {kSheetNameUtf8};
  // Six lines are compared: the header plus data rows 1 to 5, which cover all four string kinds.
  // ReadWithSheetJs is asked for the same six rows.
  sheetjs.insert(sheetjs.end(), expected.begin(), expected.begin() + 6);
  EXPECT_EQ(ReadWithSheetJs(XlsbPackage(), "s.xlsb", 6), sheetjs);
}

// ---- XLS --------------------------------------------------------------------

// A BIFF8 string's flags byte (UTF-16) and units.
Body& Wide(Body& body, const std::u16string& text) {
  // The flags byte 1 marks UTF-16 units, and no length is written. The caller writes the character
  // count before calling this.
  body.U8(1);
  for (char16_t c : text) body.U16(c);
  return body;
}

Body Label(uint16_t row, uint16_t column, const std::u16string& text) {
  Body body;
  // The body is row, column, format index 0 and the character count, which counts UTF-16 units: a
  // pair counts 2.
  body.U16(row).U16(column).U16(0).U16(static_cast<uint32_t>(text.size()));
  return Wide(body, text);
}

// Column 0 of a data row: one record (or a run of them) and its text.
struct XlsCell {
  const char* what;
  std::function<void(BiffBuilder&, uint16_t row)> write;
  std::string text;
};

const std::vector<XlsCell>& XlsCells() {
  // Each shared-string cell record is row, column 0, format 0 and an SST index from 0 to 3,
  // matching the order of the strings in XlsFile.
  auto label_sst = [](uint32_t index) {
    return [index](BiffBuilder& b, uint16_t row) { b.Add(0x00FD, Body().U16(row).U16(0).U16(0).U32(index)); };
  };
  static const std::vector<XlsCell> cells = {
      {"shared string", label_sst(0), kHostileUtf8},
      {"8-bit shared string", label_sst(1), "caf\u00e9 \u00ff"},
      {"shared string whose pair a CONTINUE splits", label_sst(2), "x\U0001F600y"},
      {"shared string cut after a high surrogate, going on in 8 bits", label_sst(3), "x\uFFFDok"},
      {"LABEL", [](BiffBuilder& b, uint16_t row) { b.Add(0x0204, Label(row, 0, kHostile)); }, kHostileUtf8},
      {"LABEL whose pair a CONTINUE splits",
       [](BiffBuilder& b, uint16_t row) {
         Body body;
         // The count of 4 covers x, D83D, DE00 and y, but this record ends after the high unit.
         body.U16(row).U16(0).U16(0).U16(4).U8(1).U16('x').U16(kSmileHigh);
         b.Add(0x0204, body);
         // The continuation starts with its own flags byte 1, then the low unit and "y". The
         // reader must join D83D and DE00 across the record boundary into one 😀.
         b.Add(0x003C, Body().U8(1).U16(0xDE00).U16('y'));
       },
       "x\U0001F600y"},
      {"formula string result",
       [](BiffBuilder& b, uint16_t row) {
         // An 8-byte result with a zero first byte and 0xFFFF in its last two bytes marks a string
         // result. Its text comes in the next record, 0x0207, as a count and wide units.
         b.Add(0x0006, Body().U16(row).U16(0).U16(0).Raw({0, 0, 0, 0, 0, 0, 0xFF, 0xFF}).U16(0).U32(0).U16(0));
         Body body;
         body.U16(static_cast<uint32_t>(kHostile.size()));
         b.Add(0x0207, Wide(body, kHostile));
       },
       kHostileUtf8},
  };
  return cells;
}

// 21 rows over the 7 cell kinds make three full cycles.
constexpr uint16_t kXlsRows = 21;

// The strings of the SST: kHostile; 8-bit text; "x😀y" with a CONTINUE
// between the pair's units; "x" and a high surrogate, then "ok" in 8 bits
// after the next CONTINUE.
std::string XlsFile() {
  BiffBuilder b;
  b.Bof(0x0005);
  for (int i = 0; i < 16; ++i) b.Xf(0);
  Body sst;
  // Both the total and unique counts are 4, for the four strings described above.
  sst.U32(4).U32(4).U16(static_cast<uint32_t>(kHostile.size()));
  Wide(sst, kHostile);
  // Flags byte 0 stores one byte per character, so 0xE9 and 0xFF must come out as é and ÿ.
  sst.U16(6).U8(0).Raw({'c', 'a', 'f', 0xE9, ' ', 0xFF});
  sst.U16(4).U8(1).U16('x').U16(kSmileHigh);
  b.Add(0x00FC, sst);
  // The first three bytes after the flags finish string 2 with DE00 and y. String 3 then starts,
  // with x and D83D, and ends at this record's edge.
  b.Add(0x003C, Body().U8(1).U16(0xDE00).U16('y').U16(4).U8(1).U16('x').U16(kSmileHigh));
  b.Add(0x003C, Body().U8(0).Raw("ok"));
  // at is the offset of the sheet record's 32-bit stream position, just past its 4-byte record
  // header. It is written as 0 and patched once the sheet's own BOF position is known.
  const size_t at = b.Size() + 4;
  Body sheet;
  sheet.U32(0).U8(0).U8(0).U8(static_cast<uint32_t>(kSheetName.size()));
  b.Add(0x0085, Wide(sheet, kSheetName));
  b.Eof();
  // b.Size() at this point is where the next Bof, the sheet's, begins.
  b.Patch32(at, static_cast<uint32_t>(b.Size()));
  b.Bof(0x0010);
  b.Add(0x0204, Label(0, 0, kHeader));
  // Flags byte 0 stores "n" in 8 bits, one byte for its one character.
  b.Add(0x0204, Body().U16(0).U16(1).U16(0).U16(1).U8(0).Raw("n"));
  for (uint16_t r = 1; r <= kXlsRows; ++r) {
    // Row r uses cell kind (r - 1) mod 7, which is the same index that XlsExpected uses.
    XlsCells()[(r - 1) % XlsCells().size()].write(b, r);
    b.Number(r, 1, r);
  }
  b.Eof();
  // The BIFF stream is stored as "Workbook" inside a compound file, which is what makes the bytes
  // an XLS file.
  const std::vector<uint8_t> bytes = tabrix::test_support::BuildCfb({{"Workbook", b.bytes}}).bytes;
  return std::string(bytes.begin(), bytes.end());
}

Lines XlsExpected() {
  Lines rows = {"0:1:" + kHeaderUtf8 + "|1:1:n"};
  for (uint16_t r = 1; r <= kXlsRows; ++r) {
    rows.push_back("0:1:" + XlsCells()[(r - 1) % XlsCells().size()].text + "|1:2:" + std::to_string(r));
  }
  return rows;
}

TEST(Utf16Text, XlsUnpairedSurrogatesReadAsReplacementOnEveryPath) {
  ExpectEveryPath(XlsFile(), "s.xls", kSheetNameUtf8, XlsExpected());
}

TEST(Utf16TextInterop, XlsReadsAsSheetJsReadsIt) {
  if (!HaveSheetJs()) GTEST_SKIP() << "node or SheetJS (tests/tools/install_npm.sh) is missing";
  const Lines expected = XlsExpected();
  Lines sheetjs = {kSheetNameUtf8};
  // The comparison covers the header plus one full cycle of the 7 cell kinds, eight rows in all,
  // and ReadWithSheetJs is asked for the same count.
  sheetjs.insert(sheetjs.end(), expected.begin(), expected.begin() + 1 + XlsCells().size());
  EXPECT_EQ(ReadWithSheetJs(XlsFile(), "s.xls", 1 + XlsCells().size()), sheetjs);
}

}  // namespace
