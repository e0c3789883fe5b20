// xl_infer_schema and xl_free_schema over workbooks written by independent
// tools: openpyxl for XLSX, and SheetJS writing one sheet as XLSX, XLSB and
// XLS, which must all give the same schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::RunPython;
using tabrix::test::TempDir;

struct Column {
  std::optional<std::string> name;
  int32_t type;
  bool nullable;
  bool operator==(const Column&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Column& c) {
  return out << "{" << c.name.value_or("(none)") << ", " << c.type << ", " << c.nullable << "}";
}

std::string LastError() {
  int32_t length = 0;
  const uint8_t* bytes = xl_last_error_ptr(&length);
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

int64_t Open(const std::string& path) {
  int64_t handle = 0;
  int32_t status = xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &handle);
  EXPECT_EQ(status, XL_OK) << path << ": " << LastError();
  return handle;
}

// The schema as plain values, checking the shape every entry must have.
std::vector<Column> Infer(int64_t workbook, int32_t sheet, int32_t header_row, int32_t flags,
                          int32_t sample_size = 100) {
  xl_schema schema;
  int32_t status = xl_infer_schema(workbook, sheet, header_row, sample_size, flags, &schema);
  EXPECT_EQ(status, XL_OK) << LastError();
  std::vector<Column> columns;
  if (status != XL_OK) return columns;
  EXPECT_EQ(schema.columns == nullptr, schema.count == 0);
  for (int32_t i = 0; i < schema.count; ++i) {
    const xl_column_spec& e = schema.columns[i];
    EXPECT_EQ(e.index, i);
    Column c{std::nullopt, e.type, e.nullable == 1};
    EXPECT_TRUE(e.nullable == 0 || e.nullable == 1);
    if (e.name_count == 0) {
      EXPECT_EQ(e.names, nullptr);
      EXPECT_EQ(e.name_lens, nullptr);
    } else {
      EXPECT_EQ(e.name_count, 1);
      c.name = std::string(e.names[0], static_cast<size_t>(e.name_lens[0]));
    }
    columns.push_back(c);
  }
  xl_free_schema(&schema);
  EXPECT_EQ(schema.columns, nullptr);
  EXPECT_EQ(schema.count, 0);
  return columns;
}

constexpr char kOpenpyxlScript[] = R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["  Amount ", 2024, None, "\u00c7af\u00e9!", "codes"])
ws.append([10, "a", None, 1.5, "1"])
ws.append([20, "b", None, 2.5, "2"])
# A formula openpyxl never calculated: its cell is written with an empty value.
ws.append(["=A2+A3", None, None, 3.25, "3"])
wb.create_sheet("Empty")
wb.save(sys.argv[1])
)";

class SchemaApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    path_ = *dir_ / "openpyxl.xlsx";
    ready_ = RunPython(*dir_, kOpenpyxlScript, path_) == 0;
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "openpyxl is not available";
  }
  static TempDir* dir_;
  static std::string path_;
  static bool ready_;
};
TempDir* SchemaApi::dir_ = nullptr;
std::string SchemaApi::path_;
bool SchemaApi::ready_ = false;

TEST_F(SchemaApi, InfersOpenpyxlSheet) {
  int64_t wb = Open(path_);
  std::vector<Column> with_header = {
      {"Amount", XL_TYPE_INT64, true},  // the uncached formula is a gap, not a number
      {"2024", XL_TYPE_STRING, true},
      {std::nullopt, XL_TYPE_STRING, true},
      {"\xC3\x87" "af\xC3\xA9!", XL_TYPE_FLOAT64, false},  // 5 characters, 7 bytes
      {"codes", XL_TYPE_STRING, false},
  };
  EXPECT_EQ(Infer(wb, 0, 1, 0), with_header);
  with_header[4].type = XL_TYPE_INT64;
  EXPECT_EQ(Infer(wb, 0, 1, XL_INFER_PARSE_TEXT), with_header);

  // Without a header the header texts are data, and no entry has a name.
  std::vector<Column> no_header = Infer(wb, 0, 0, 0);
  ASSERT_EQ(no_header.size(), 5u);
  for (const Column& c : no_header) EXPECT_EQ(c.name, std::nullopt);
  EXPECT_EQ(no_header[0], (Column{std::nullopt, XL_TYPE_STRING, true}));
  // A sample of one row sees neither the gap nor the missing text.
  EXPECT_EQ(Infer(wb, 0, 1, 0, 1)[1], (Column{"2024", XL_TYPE_STRING, false}));

  EXPECT_TRUE(Infer(wb, 1, 0, 0).empty());
  xl_close(wb);
}

TEST_F(SchemaApi, ArgumentsAndHeaderErrors) {
  int64_t wb = Open(path_);
  struct Case {
    int64_t workbook;
    int32_t sheet, header_row, sample_size, flags;
    int32_t status;
    const char* message;
  };
  std::vector<Case> cases = {
      {wb + 1000, 0, -1, 0, 2, XL_E_HANDLE, ""},
      {wb, 0, 0, 10, 2, XL_E_ARGUMENT, "flags has unknown bits: 0x2."},
      {wb, 0, 0, 10, -1, XL_E_ARGUMENT, "flags has unknown bits: 0xFFFFFFFF."},
      {wb, 0, -1, 0, 0, XL_E_ARGUMENT, "header_row must be 0 (no header) or a positive row number; got -1."},
      {wb, 0, 0, 0, 1, XL_E_ARGUMENT, "sample_size must be positive; got 0."},
      {wb, -1, 0, 10, 0, XL_E_ARGUMENT, "sheet must be a zero-based index; got -1."},
      {wb, 0, 5, 10, 0, XL_E_ARGUMENT, "sheet has fewer than 5 row(s); cannot resolve header_row."},
      {wb, 1, 1, 10, 0, XL_E_ARGUMENT, "sheet has fewer than 1 row(s); cannot resolve header_row."},
  };
  for (const Case& c : cases) {
    xl_schema schema;
    std::memset(&schema, 0xAB, sizeof(schema));
    EXPECT_EQ(xl_infer_schema(c.workbook, c.sheet, c.header_row, c.sample_size, c.flags, &schema), c.status)
        << c.message;
    EXPECT_EQ(LastError(), c.message);
    EXPECT_EQ(schema.columns, nullptr);
    EXPECT_EQ(schema.count, 0);
  }
  xl_schema schema;
  EXPECT_EQ(xl_infer_schema(wb, 7, 0, 10, 0, &schema), XL_E_FAILED);
  EXPECT_NE(LastError(), "");
  EXPECT_EQ(xl_infer_schema(wb, 0, 0, 10, 0, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "");

  xl_free_schema(nullptr);
  xl_schema zeroed{};
  xl_free_schema(&zeroed);
  EXPECT_EQ(zeroed.columns, nullptr);
  xl_close(wb);
}

// One logical sheet, three formats, one writer that is not ours.
constexpr char kSheetJsScript[] = R"(
const path = require("path");
const XLSX = require(process.argv[2]);
const out = process.argv[3];
const rows = [["id", " name ", "price", "flag", "when", "mixed", "sparse"]];
for (let r = 0; r < 8; ++r) {
  rows.push([r + 1, "n" + r, r + 0.25, r % 2 === 0, new Date(Date.UTC(2020, r, 3)),
             r === 4 ? "five" : r, r % 3 === 0 ? r * 10 : null]);
}
const ws = XLSX.utils.aoa_to_sheet(rows, { cellDates: true, dateNF: "yyyy-mm-dd" });
ws["H5"] = { t: "e", v: 0x07 };
ws["!ref"] = "A1:H9";
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, ws, "Data");
for (const [type, ext] of [["xlsx", "xlsx"], ["xlsb", "xlsb"], ["biff8", "xls"]])
  XLSX.writeFile(wb, path.join(out, "sheet." + ext), { bookType: type });
)";

TEST(SchemaApiFormats, SameSheetAsXlsxXlsbAndXlsGivesOneSchema) {
  std::string module = std::string(TABRIX_SOURCE_DIR) + "/tests/tools/node_modules/xlsx";
  if (!tabrix::test::HaveCommand("node") || !std::filesystem::exists(module))
    GTEST_SKIP() << "SheetJS is not installed (tests/tools/install_npm.sh)";
  TempDir dir;
  tabrix::test::WriteFileBytes(dir / "make.js", kSheetJsScript);
  std::string command = "node " + (dir / "make.js") + " " + module + " " + dir.path().string() + " 2> " +
                        (dir / "stderr.txt");
  ASSERT_EQ(std::system(command.c_str()), 0) << tabrix::test::ReadText(dir / "stderr.txt");
  const std::vector<Column> expected = {
      {"id", XL_TYPE_INT64, false},     {"name", XL_TYPE_STRING, false}, {"price", XL_TYPE_FLOAT64, false},
      {"flag", XL_TYPE_BOOL, false},    {"when", XL_TYPE_DATE, false},   {"mixed", XL_TYPE_STRING, false},
      {"sparse", XL_TYPE_INT64, true},  {std::nullopt, XL_TYPE_STRING, true},
  };
  for (const char* ext : {"xlsx", "xlsb", "xls"}) {
    SCOPED_TRACE(ext);
    int64_t wb = Open(dir / (std::string("sheet.") + ext));
    if (wb == 0) continue;
    EXPECT_EQ(Infer(wb, 0, 1, 0), expected);
    EXPECT_EQ(Infer(wb, 0, 1, XL_INFER_PARSE_TEXT), expected);
    xl_close(wb);
  }
}

}  // namespace
