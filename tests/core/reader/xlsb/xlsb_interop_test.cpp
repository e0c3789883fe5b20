// The same workbook written by SheetJS as XLSX and as XLSB (with and without
// a shared-string table; tests/data/xlsb/make_fixtures.js) reads identically,
// cell for cell, through both readers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/reader/file_byte_source.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/zip/zip_index.h"

using tabrix::core::reader::FileByteSource;
using tabrix::core::reader::IExcelWorkbook;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsb::XlsbWorkbook;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using tabrix::core::reader::zip::ZipIndex;
using tabrix::test::xlsb::ReadRows;

namespace {

std::string DataPath(const char* name) { return std::string(TABRIX_TEST_DATA) + "/xlsb/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sheets as "name|visibility" lines, each followed by its rows.
std::vector<std::string> Render(const IExcelWorkbook& wb) {
  std::vector<std::string> out;
  out.push_back(wb.IsDate1904() ? "1904" : "1900");
  for (int32_t i = 0; i < wb.SheetCount(); ++i) {
    const auto sheet = wb.GetSheet(i);
    out.push_back(sheet->Name() + "|" + std::to_string(static_cast<int>(sheet->Visibility())));
    auto rows = sheet->OpenRows();
    for (std::string& row : ReadRows(*rows)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

TEST(XlsbInteropTest, SheetJsXlsbReadsAsItsXlsxTwin) {
  const std::vector<uint8_t> xlsx = ReadFile(DataPath("sheetjs.xlsx"));
  ASSERT_FALSE(xlsx.empty());
  const std::vector<std::string> expected = Render(*XlsxWorkbook::OpenMemory(xlsx));
  ASSERT_GT(expected.size(), 150u);
  // Spot checks, so the two readers cannot agree on something wrong.
  EXPECT_EQ(expected[1], "Data|0");
  EXPECT_EQ(expected[2], "0:1:name|1:1:count|2:1:ratio|3:1:flag|4:1:when|5:1:note|6:1:big|7:1:cents");
  EXPECT_EQ(expected[3], "0:1:plain|4:3:34700|5:1:repeat|6:2:1099511627776|7:2:0");
  EXPECT_EQ(expected[6], "0:1:emoji \U0001F600|1:2:-174|2:2:50.610832497492474|3:4:0|4:3:35889.125|"
                         "6:2:-2147483651|7:2:0.21");
  EXPECT_EQ(expected[expected.size() - 5], "1:6:#DIV/0!|25:2:42");
  EXPECT_EQ(expected[expected.size() - 4], "27:1:far");
  EXPECT_EQ(expected[expected.size() - 3], "Hidden|1");

  for (const char* name : {"sheetjs_sst.xlsb", "sheetjs_inline.xlsb"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> xlsb = ReadFile(DataPath(name));
    ASSERT_FALSE(xlsb.empty());
    EXPECT_EQ(Render(*XlsbWorkbook::OpenMemory(xlsb)), expected);
    // From a file the shared strings are streamed rather than read whole.
    TabrixOptions options;
    auto from_file = XlsbWorkbook::Create(ZipIndex::Open(FileByteSource::Open(DataPath(name)), options), options);
    EXPECT_EQ(Render(*from_file), expected);
  }
}
