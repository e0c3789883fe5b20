// Column types and nullability out of sampled cells, and the header step.
#include "core/reader/schema/schema_inference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "core/platform/errors.h"
#include "core/reader/schema/cell_int64.h"
#include "core/reader/schema/fake_rows.h"
#include "support/value_text.h"

namespace tabrix::core::reader::schema {
namespace {

using test::FakeCell;
using test::FakeRows;
using T = ExcelColumnType;

// Each helper builds a cell in column 0, because every inference case is a one-column sheet.
FakeCell S(std::string text) { return {0, cell_model::kCellString, std::move(text)}; }
FakeCell N(std::string text) { return {0, cell_model::kCellNumber, std::move(text)}; }  // XLSX keeps the text
FakeCell F(double value) { return {0, cell_model::kCellNumber, "", true, value}; }      // XLSB and XLS keep the double
// A date carries its serial only as the double, with no text.
FakeCell D(double serial) { return {0, cell_model::kCellDate, "", true, serial}; }
// A boolean carries its value as the text 1 or 0.
FakeCell B(bool value) { return {0, cell_model::kCellBoolean, value ? "1" : "0"}; }
// One error cell turns the whole column to String, as the one-error case expects.
FakeCell E() { return {0, cell_model::kCellError, "#DIV/0!"}; }
// An empty-kind cell with no text is present but counts as a null, just as a missing cell does.
FakeCell Csv() { return {0, cell_model::kCellEmpty, ""}; }

TEST(SchemaInference, ColumnObservations) {
  struct Case {
    const char* what;
    std::vector<std::optional<FakeCell>> cells;  // one per row; nullopt is a blank cell
    T parsed;    // with text parsing
    T unparsed;  // without
    bool nullable;
  };
  // The empty optional stands for a row with no cell at all in column 0.
  const std::optional<FakeCell> blank;
  std::vector<Case> cases = {
      {"integer texts", {S("1"), S("2"), S("3")}, T::Int64Column, T::StringColumn, false},
      {"decimal texts", {S("1.5"), S("2")}, T::Float64Column, T::StringColumn, false},
      {"empty fraction", {S("5."), S("-.5")}, T::Float64Column, T::StringColumn, false},
      {"leading zero", {S("1"), S("007")}, T::StringColumn, T::StringColumn, false},
      {"signed leading zero", {S("-0123")}, T::StringColumn, T::StringColumn, false},
      {"exponent", {S("1e5")}, T::StringColumn, T::StringColumn, false},
      // No comma text is a number to the sample: decimal commas must never
      // type a column whose values would then read as other numbers.
      {"decimal commas", {S("0,5"), S("12,5")}, T::StringColumn, T::StringColumn, false},
      {"misplaced commas", {S("1,2345"), S("1,,2"), S("5,")}, T::StringColumn, T::StringColumn, false},
      {"grouped thousands", {S("1,234.5"), S("12,345,678")}, T::StringColumn, T::StringColumn, false},
      {"plus sign", {S("+5"), S("-7")}, T::Int64Column, T::StringColumn, false},
      {"past int64", {S("9223372036854775808")}, T::StringColumn, T::StringColumn, false},
      {"int64 minimum", {S("-9223372036854775808")}, T::Int64Column, T::StringColumn, false},
      {"20 significant digits", {S("12345678901234567890.5")}, T::StringColumn, T::StringColumn, false},
      {"19 digits after zeros", {S("0.0000001234567890123456789")}, T::Float64Column, T::StringColumn, false},
      {"bools and 0/1 texts", {B(true), S("0"), S("1")}, T::BoolColumn, T::StringColumn, false},
      {"bools and a 2", {B(true), S("0"), S("2")}, T::StringColumn, T::StringColumn, false},
      {"bools and 0/1 numbers", {B(false), N("1"), N("0")}, T::BoolColumn, T::StringColumn, false},
      {"true/false texts", {S("true"), S("false")}, T::BoolColumn, T::StringColumn, false},
      {"True is text", {S("True")}, T::StringColumn, T::StringColumn, false},
      {"whole doubles", {F(1.0), F(2.0)}, T::Int64Column, T::Int64Column, false},
      {"a fraction", {F(1.0), F(2.5)}, T::Float64Column, T::Float64Column, false},
      {"beyond int64 as double", {F(1e20)}, T::Float64Column, T::Float64Column, false},
      {"number text 1.0", {N("1"), N("1.0")}, T::Float64Column, T::Float64Column, false},
      {"dates with time", {D(45000), D(45000.75)}, T::TimestampColumn, T::TimestampColumn, false},
      {"whole-day dates", {D(45000), D(60)}, T::DateColumn, T::DateColumn, false},
      {"ISO date text", {S("2024-01-01")}, T::DateColumn, T::StringColumn, false},
      {"ISO timestamp text", {S("2024-01-01 12:00:00")}, T::TimestampColumn, T::StringColumn, false},
      {"both ISO texts", {S("2024-01-01"), S("2024-01-01T12:00:00")}, T::TimestampColumn, T::StringColumn, false},
      {"dates and numbers", {D(45000), F(3)}, T::StringColumn, T::StringColumn, false},
      {"one error", {F(1), E(), F(2)}, T::StringColumn, T::StringColumn, false},
      {"number and word", {F(1), S("n/a")}, T::StringColumn, T::StringColumn, false},
      {"a blank row", {F(1), blank, F(2)}, T::Int64Column, T::Int64Column, true},
      {"an empty CSV field", {S("1"), Csv(), S("2")}, T::Int64Column, T::StringColumn, true},
      // <c></c> and openpyxl's <v/>: no value, so a gap and not a number.
      {"XLSX number without text", {N("4"), N(""), N("5")}, T::Int64Column, T::Int64Column, true},
      {"XLSX date without text", {D(45000), {{0, cell_model::kCellDate, ""}}}, T::DateColumn, T::DateColumn, true},
      {"only empty cells", {N(""), Csv()}, T::StringColumn, T::StringColumn, true},
  };
  for (const Case& c : cases) {
    for (bool parse_text : {true, false}) {
      std::vector<std::vector<FakeCell>> rows;
      // A blank case becomes an empty row, so the column is absent there and turns nullable.
      for (const auto& cell : c.cells) rows.push_back(cell ? std::vector<FakeCell>{*cell} : std::vector<FakeCell>{});
      FakeRows enumerator(std::move(rows));
      // Header row 0 asks for no header, and a sample of 100 covers every case's rows.
      std::vector<ExcelColumnSchema> schema = SchemaInference::Infer(enumerator, 0, 100, parse_text);
      ASSERT_EQ(schema.size(), 1u) << c.what;
      EXPECT_EQ(schema[0].Type, parse_text ? c.parsed : c.unparsed)
          << c.what << (parse_text ? " (parsing text): " : ": ") << tabrix::test::ToString(schema[0].Type);
      EXPECT_EQ(schema[0].IsNullable, c.nullable) << c.what;
    }
  }
}

// Header row 1 is the first row. With a sample of 2, only rows 2 and 3 are typed, so row 4's
// string in column 6 is never read and column 6 stays Bool.
TEST(SchemaInference, HeaderNamesAndColumnsAcrossTheSample) {
  FakeRows rows({{{0, cell_model::kCellString, "  Name\xE3\x80\x80"},
                  {1, cell_model::kCellNumber, "", true, 42.0},
                  {2, cell_model::kCellString, " \t "},
                  {4, cell_model::kCellString, "Last"}},
                 {{0, cell_model::kCellString, "a"}, {1, cell_model::kCellNumber, "1"}},
                 {{0, cell_model::kCellString, "b"}, {1, cell_model::kCellNumber, "2"}, {6, cell_model::kCellBoolean, "1"}},
                 {{0, cell_model::kCellString, "c"}, {6, cell_model::kCellString, "outside the sample"}}});
  std::vector<ExcelColumnSchema> schema = SchemaInference::Infer(rows, 1, 2, false);
  // Names are trimmed, including the non-ASCII bytes trailing Name, and a whitespace-only header
  // gives no name. The numeric header 42.0 is written as 42. Columns run up to the highest index
  // seen, with gaps filled as nameless nullable String. Column 4 has a name but is nullable
  // because no sampled row holds it.
  std::vector<ExcelColumnSchema> expected = {
      {0, "Name", T::StringColumn, false},
      {1, "42", T::Int64Column, false},
      {2, std::nullopt, T::StringColumn, true},
      {3, std::nullopt, T::StringColumn, true},
      {4, "Last", T::StringColumn, true},
      {5, std::nullopt, T::StringColumn, true},
      {6, std::nullopt, T::BoolColumn, true},
  };
  EXPECT_EQ(schema, expected);
  EXPECT_EQ(rows.RowsRead(), 3u) << "the sample stops after sample_size rows";
  EXPECT_EQ(tabrix::test::ToString(schema[1]), "ExcelColumnSchema { Index = 1, Name = 42, Type = Int64Column, IsNullable = False }");
}

// When the header is the last row, nothing is sampled. Every column, the gap included, comes back
// as non-nullable String, unlike the nullable gaps when sample rows exist. An empty sheet with no
// header row gives an empty schema.
TEST(SchemaInference, HeaderWithoutDataRows) {
  // The first row is empty and the second is the header, so header_row counts from 1.
  FakeRows rows({{}, {{0, cell_model::kCellString, "a"}, {2, cell_model::kCellString, "c"}}});
  std::vector<ExcelColumnSchema> expected = {{0, "a", T::StringColumn, false},
                                             {1, std::nullopt, T::StringColumn, false},
                                             {2, "c", T::StringColumn, false}};
  EXPECT_EQ(SchemaInference::Infer(rows, 2, 10, true), expected);
  FakeRows empty({});
  EXPECT_TRUE(SchemaInference::Infer(empty, 0, 10, true).empty());
}

// A header row beyond the sheet's row count raises ArgumentException with that count in its
// message. A negative header row or a sample size of 0 raises ArgumentOutOfRangeException. Each
// exception reports its parameter name.
TEST(SchemaInference, ArgumentErrors) {
  FakeRows rows({{{0, cell_model::kCellString, "a"}}, {{0, cell_model::kCellString, "b"}}});
  try {
    // Only two rows exist, so header row 3 has nothing to read.
    SchemaInference::Infer(rows, 3, 10, false);
    FAIL() << "a header row past the end";
  } catch (const ArgumentException& e) {
    EXPECT_STREQ(e.what(), "sheet has fewer than 3 row(s); cannot resolve header_row; got 3.");
    EXPECT_EQ(e.ParamName(), "headerRow");
  }
  try {
    SchemaInference::Infer(rows, -1, 10, false);
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "headerRow");
  }
  try {
    SchemaInference::Infer(rows, 0, 0, false);
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "sampleSize");
  }
}

// TryGetInt64 reads a string cell's text or a number cell's double. Text may carry surrounding
// whitespace and one sign, but no decimal point. A double must be whole and within int64: -2^63 is
// exact and fits, while +2^63, the nearest double above INT64_MAX, is refused.
TEST(SchemaInference, Int64OfCells) {
  struct Case {
    cell_model::CellValue cell;
    bool ok;
    int64_t value;
  };
  auto text = [](const char* t) {
    return cell_model::CellValue(cell_model::kCellString, {reinterpret_cast<const uint8_t*>(t), std::strlen(t)}, 0);
  };
  auto number = [](double v) {
    cell_model::CellValue c;
    c.Kind = cell_model::kCellNumber;
    c.HasNumber = true;
    c.Number = v;
    return c;
  };
  std::vector<Case> cases = {
      {text("-123456789012345678"), true, -123456789012345678},
      {text(" +42\t"), true, 42},
      {text("9223372036854775807"), true, INT64_MAX},
      {text("9223372036854775808"), false, 0},
      {text("+-1"), false, 0},
      {text("-"), false, 0},
      {text("1.0"), false, 0},
      {text(""), false, 0},
      {number(-9223372036854775808.0), true, INT64_MIN},
      {number(9223372036854775808.0), false, 0},
      {number(3.0), true, 3},
      {number(2.5), false, 0},
      {number(std::nan("")), false, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each call starts from -1, and the value is compared only on success, so nothing is assumed
    // about it after a refusal.
    int64_t value = -1;
    EXPECT_EQ(TryGetInt64(cases[i].cell, value), cases[i].ok) << i;
    if (cases[i].ok) EXPECT_EQ(value, cases[i].value) << i;
  }
}

}  // namespace
}  // namespace tabrix::core::reader::schema
