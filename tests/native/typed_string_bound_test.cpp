// A typed table's strings are bounded: cells that all repeat one large shared
// string ask for a table thousands of times the file's size, and every typed
// path refuses it at the bound instead of building it. Rows keep coming.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/reader/xlsx/xlsx_package.h"
#include "support/last_error.h"
#include "tabrix.h"

namespace {

using tabrix::test::LastError;

// 4,000 rows of 3 cells, each cell the same 65,536-byte string, comes to 786,432,000 bytes of text
// once every copy is made.
constexpr int kRows = 4'000;
constexpr int kColumns = 3;
constexpr size_t kStringBytes = 64 * 1024;
// 32 << 20 is 33,554,432 bytes. The whole table's text is about 23 times that, while a 50-row
// batch holds 3 × 50 × 65,536 = 9,830,400 bytes and stays under it.
constexpr int64_t kBound = 32 << 20;

// kRows x kColumns cells, every one the same shared string of kStringBytes:
// under 200 KB of package for about 790 MB of table.
std::vector<uint8_t> AmplifyingPackage(size_t string_bytes = kStringBytes) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Every cell is t="s" with value 0, so all 12,000 cells point at the first and only shared
  // string; cell references run from A1 to C4000.
  std::string sheet = "<worksheet xmlns=\"" + main + "\"><sheetData>";
  for (int r = 1; r <= kRows; ++r) {
    sheet += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < kColumns; ++c)
      sheet += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  // The workbook's relationships tie rId1 to the sheet and rId2 to the shared-string part, so the
  // reader resolves the index 0 in every cell against the single <si>.
  tabrix::test::PartList parts = {
      {"xl/workbook.xml", tabrix::test::Workbook("<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>")},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "</Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/sharedStrings.xml", "<sst xmlns=\"" + main + "\" count=\"1\" uniqueCount=\"1\"><si><t>" +
                                   std::string(string_bytes, 'x') + "</t></si></sst>"},
  };
  return tabrix::test::BuildPackage(parts);
}

int64_t Open(const std::vector<uint8_t>& package, int64_t bound) {
  xl_open_options options{};
  options.struct_size = sizeof(options);
  options.max_total_decompressed_bytes = bound;
  int64_t workbook = 0;
  // A bound of 0 passes no options at all, so the library's own default applies; the roomy
  // workbook at the end is opened this way.
  EXPECT_EQ(xl_open_memory(package.data(), static_cast<int32_t>(package.size()), XL_FORMAT_XLSX,
                           bound == 0 ? nullptr : &options, &workbook),
            XL_OK)
      << LastError();
  return workbook;
}

std::vector<xl_column_spec> StringSpecs() {
  std::vector<xl_column_spec> specs(kColumns);
  // No names, so each spec picks column c by its index and reads it as a string.
  for (int c = 0; c < kColumns; ++c) specs[c] = {nullptr, nullptr, 0, c, XL_TYPE_STRING, 0};
  return specs;
}

// The refusal must carry both the option's name and its number, so a caller can tell which limit
// to raise and to what.
void ExpectBoundMessage(const std::string& message) {
  EXPECT_NE(message.find(std::to_string(kBound)), std::string::npos) << message;
  EXPECT_NE(message.find("max_total_decompressed_bytes"), std::string::npos) << message;
}

TEST(TypedStringBound, SharedStringAmplificationIsRefusedAtTheBoundOnEveryPath) {
  const std::vector<uint8_t> package = AmplifyingPackage();
  // The package stays small while the table it describes is huge; this ratio is the amplification
  // being refused.
  ASSERT_LT(package.size(), 200'000u);
  const int64_t workbook = Open(package, kBound);
  const std::vector<xl_column_spec> specs = StringSpecs();
  for (int32_t degree : {1, 8}) {
    SCOPED_TRACE("degree " + std::to_string(degree));
    xl_table table;
    // Filling the table with 0xAB bytes first shows that a failed parse sets columns and row_count
    // itself rather than leaving whatever the caller passed in.
    std::memset(&table, 0xAB, sizeof table);
    EXPECT_EQ(xl_parse_typed(workbook, 0, specs.data(), kColumns, 0, degree, &table), XL_E_FAILED);
    ExpectBoundMessage(LastError());
    EXPECT_EQ(table.columns, nullptr);
    EXPECT_EQ(table.row_count, 0);
    ArrowArray array{};
    ArrowSchema schema{};
    EXPECT_EQ(xl_parse_arrow(workbook, 0, specs.data(), kColumns, 0, degree, &array, &schema), XL_E_FAILED);
    ExpectBoundMessage(LastError());
    // A refused Arrow parse leaves release NULL, so the caller has nothing to release.
    EXPECT_EQ(array.release, nullptr);
  }

  // The bound is per table: batches under it come, one past it is refused.
  int64_t reader = 0;
  // With 50-row batches, each batch's three columns total 9,830,400 bytes, under kBound, so the
  // reader yields them.
  ASSERT_EQ(xl_typed_reader_open(workbook, 0, specs.data(), kColumns, 0, 50, &reader), XL_OK) << LastError();
  xl_table batch{};
  ASSERT_EQ(xl_typed_reader_next(reader, &batch), XL_OK) << LastError();
  EXPECT_EQ(batch.row_count, 50);
  // Column 2 holds 50 copies of the string: 50 × 65,536 = 3,276,800 bytes.
  EXPECT_EQ(batch.columns[2].data_len, static_cast<int64_t>(50 * kStringBytes));
  xl_free_table(&batch);
  xl_typed_reader_close(reader);
  ASSERT_EQ(xl_typed_reader_open(workbook, 0, specs.data(), kColumns, 0, 0, &reader), XL_OK) << LastError();
  // With a batch size of 0, the first batch is refused at the bound instead of being built.
  EXPECT_EQ(xl_typed_reader_next(reader, &batch), XL_E_FAILED);
  ExpectBoundMessage(LastError());
  xl_typed_reader_close(reader);
  ArrowArrayStream stream{};
  ASSERT_EQ(xl_parse_arrow_stream(workbook, 0, specs.data(), kColumns, 0, 0, &stream), XL_OK) << LastError();
  ArrowArray next{};
  // The Arrow stream opens without complaint; the refusal shows up only at get_next, as a nonzero
  // code, with the text coming from get_last_error.
  EXPECT_EQ(stream.get_next(&stream, &next), 5);
  ExpectBoundMessage(stream.get_last_error(&stream));
  stream.release(&stream);

  // Rows lend the text: every row comes.
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), XL_OK);
  xl_row_view view;
  int rows = 0;
  while (xl_rows_next_view(cursor, &view) == XL_OK) rows += view.cell_count == kColumns;
  EXPECT_EQ(rows, kRows);
  xl_rows_close(cursor);
  xl_close(workbook);

  // Under a bound that holds the table (the default), it is built.
  const int64_t roomy = Open(AmplifyingPackage(1024), 0);
  // One string column, index 1, under the default bound: 4,000 × 1,024 = 4,096,000 bytes of text,
  // all built.
  const xl_column_spec one = {nullptr, nullptr, 0, 1, XL_TYPE_STRING, 0};
  for (int32_t degree : {1, 8}) {
    xl_table table{};
    ASSERT_EQ(xl_parse_typed(roomy, 0, &one, 1, 0, degree, &table), XL_OK) << LastError();
    EXPECT_EQ(table.columns[0].data_len, int64_t{kRows} * 1024);
    xl_free_table(&table);
  }
  xl_close(roomy);
}

}  // namespace
