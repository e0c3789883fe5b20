// Column specs as the typed exports take them: the copy of the host's
// records, the checks and their exact sentences, header matching, and the
// freeing of tables.
#include "core/typed/typed_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/platform/errors.h"
#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/schema/fake_rows.h"

namespace tabrix::core::typed {
namespace {

using core::reader::cell_model::kCellNumber;
using core::reader::cell_model::kCellString;
using test::FakeRows;

// Builds a spec matched by header names, leaving Index at its default; the type is 0 unless given.
NativeColumnSpec ByName(std::vector<std::string> names, int32_t type = 0) {
  NativeColumnSpec s;
  s.Names = std::move(names);
  s.Type = type;
  return s;
}

NativeColumnSpec ByIndex(int32_t index, int32_t type = 0) {
  NativeColumnSpec s;
  s.Index = index;
  s.Type = type;
  return s;
}

TEST(ColumnSpecs, ReadSpecsCopiesRecordsAndRefusesBadOnes) {
  const char* names[2] = {"Qty", "Amo\xff"};
  int32_t lens[2] = {3, 4};
  // The record fields are, in order, names, their byte lengths, name count, index, type and
  // nullable; the asserts show a nullable of 5 reads as true, and the invalid byte in "Amo\xff"
  // comes back as EF BF BD.
  xl_column_spec specs[2] = {{names, lens, 2, 7, 2, 5}, {nullptr, nullptr, 0, 3, 1, 0}};
  std::vector<NativeColumnSpec> out;
  ASSERT_TRUE(TypedApi::ReadSpecs(specs, 2, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Names, (std::vector<std::string>{"Qty", "Amo\xEF\xBF\xBD"}));
  EXPECT_EQ(out[0].Index, 7);
  EXPECT_EQ(out[0].Type, 2);
  EXPECT_TRUE(out[0].Nullable);
  EXPECT_TRUE(out[1].Names.empty());
  EXPECT_EQ(out[1].Index, 3);
  EXPECT_FALSE(out[1].Nullable);

  // Each refusal is in the second record, so the first one's copy must not leak out.
  struct Case {
    const char* what;
    xl_column_spec bad;
  };
  // 131,068 bytes is the longest name accepted and 131,069 the first refused.
  int32_t too_long[1] = {131'069};
  int32_t negative[1] = {-1};
  int32_t longest[1] = {131'068};
  const char* one[1] = {"x"};
  std::vector<Case> cases = {
      {"33 names", {names, lens, 33, 0, 0, 0}},
      {"negative name_count", {names, lens, -1, 0, 0, 0}},
      {"NULL names", {nullptr, lens, 1, 0, 0, 0}},
      {"NULL name_lens", {names, nullptr, 1, 0, 0, 0}},
      {"name of 131,069 bytes", {one, too_long, 1, 0, 0, 0}},
      {"negative name length", {one, negative, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    xl_column_spec pair[2] = {specs[0], c.bad};
    EXPECT_FALSE(TypedApi::ReadSpecs(pair, 2, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // The length limit is checked before the bytes are read, so a long one is
  // only read when it is within the limit.
  std::string big(131'068, 'a');
  const char* big_name[1] = {big.c_str()};
  xl_column_spec at_limit = {big_name, longest, 1, 0, 0, 0};
  // The name at the limit is copied whole, all 131,068 bytes.
  ASSERT_TRUE(TypedApi::ReadSpecs(&at_limit, 1, out));
  EXPECT_EQ(out[0].Names[0].size(), 131'068u);

  // A null name pointer with a positive length is not a false result but an ArgumentNullException.
  const char* null_name[1] = {nullptr};
  xl_column_spec null_spec = {null_name, lens, 1, 0, 0, 0};
  EXPECT_THROW(TypedApi::ReadSpecs(&null_spec, 1, out), core::ArgumentNullException);
}

TEST(ColumnSpecs, ValidationMessages) {
  struct Case {
    std::vector<NativeColumnSpec> specs;
    int32_t header_row;
    const char* message;  // nullptr: valid
  };
  // The first spec is also bad in index and type, yet the header_row sentence wins, so header_row
  // is checked first; a blank name is refused even when it is the second of two names.
  std::vector<Case> cases = {
      {{}, 1, "xl_parse_typed requires at least one column spec."},
      {{ByIndex(-5, 9)}, -1, "header_row must be 0 (no header) or a positive row number; got -1."},
      {{ByIndex(0), ByIndex(-1)}, 0, "a column spec with no name must have a non-negative index; got -1."},
      {{ByName({"Amount", "Sum"})}, 0,
       "column \"Amount\" is name-based, but header_row is 0 (no header row to match it against)."},
      {{ByName({"Amount", " \t\xE3\x80\x80"})}, 2, "a name-based column spec cannot have a blank name."},
      {{ByName({""})}, 1, "a name-based column spec cannot have a blank name."},
      {{ByIndex(0, 7)}, 0, "column spec has unknown type 7."},
      {{ByIndex(0, -1)}, 0, "column spec has unknown type -1."},
      // The first failing spec decides, and a name-based spec's index is free.
      {{ByIndex(0, 9), ByIndex(-1)}, 0, "column spec has unknown type 9."},
      {{ByName({"A"}, 6), ByIndex(3, 5)}, 1, nullptr},
      {{[] { auto s = ByName({"A"}); s.Index = -4; return s; }()}, 1, nullptr},
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows that a valid set clears the message to the empty string rather
    // than leaving it as passed in.
    std::string message = "stale";
    bool ok = TypedApi::ValidateSpecs(c.specs, c.header_row, message);
    if (c.message == nullptr) {
      EXPECT_TRUE(ok) << message;
      EXPECT_EQ(message, "");
    } else {
      EXPECT_FALSE(ok) << c.message;
      EXPECT_EQ(message, c.message);
    }
  }
}

// ResolveColumns reads down to header_row and maps each spec to a column: names match with
// surrounding blanks trimmed and case ignored, the numeric cell 2024 matches " 2024 ", and an
// index spec keeps its index even past the last header cell.
TEST(ColumnSpecs, HeaderMatching) {
  // Row 1 is a title; row 2 the header: blanks around Amount, a numeric 2024,
  // Quantity left of Qty, an empty <c></c> cell in column 5.
  auto sheet = [] {
    return FakeRows({{{0, kCellString, "Title"}},
                     {{0, kCellString, "  Amount\t"},
                      {1, kCellNumber, "", true, 2024.0},
                      {2, kCellString, "Quantity"},
                      {3, kCellString, "QTY"},
                      {5, kCellNumber, ""}},
                     {{0, kCellNumber, "1"}}});
  };
  struct Case {
    std::vector<NativeColumnSpec> specs;
    std::vector<int32_t> columns;
    const char* message;
  };
  // Tracing the second case: the first spec tries "Qty" before "Quantity", and "Qty" meets QTY in
  // column 3, so it gets 3 though Quantity is further left in column 2; the second spec also lands
  // on 3, so specs may share a column.
  std::vector<Case> cases = {
      {{ByName({"amount"}), ByName({" 2024 "}), ByIndex(9)}, {0, 1, 9}, nullptr},
      // Earlier names win over cells further left; the leftmost equal cell wins.
      {{ByName({"Qty", "Quantity"}), ByName({"nothing", "qty"}), ByName({"Quantity", "Qty"})}, {3, 3, 2}, nullptr},
      {{ByName({"amount"}), ByName({"Price ", "Cost"})}, {}, "no column header matches any of \"Price \", \"Cost\"."},
  };
  for (const Case& c : cases) {
    FakeRows rows = sheet();
    std::vector<int32_t> map;
    std::string message;
    bool ok = TypedApi::ResolveColumns(rows, c.specs, 2, map, message);
    if (c.message == nullptr) {
      ASSERT_TRUE(ok) << message;
      EXPECT_EQ(map, c.columns);
      // On success the title and header rows have been consumed, so reading resumes at the first
      // data row.
      EXPECT_EQ(rows.RowsRead(), 2u) << "left on the header row";
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(message, c.message);
    }
  }

  FakeRows rows = sheet();
  std::vector<int32_t> map;
  std::string message;
  // With header_row 0 index specs map straight through, duplicates included, and no row is read.
  EXPECT_TRUE(TypedApi::ResolveColumns(rows, {ByIndex(4), ByIndex(4)}, 0, map, message));
  EXPECT_EQ(map, (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(rows.RowsRead(), 0u) << "no header row: the rows are untouched";

  // Header row 4 of a three-row sheet fails with a sentence naming the requested row.
  EXPECT_FALSE(TypedApi::ResolveColumns(rows, {ByName({"Amount"})}, 4, map, message));
  EXPECT_EQ(message, "sheet has fewer than 4 row(s); cannot resolve header_row; got 4.");
}

// The number in the message is the spec's position, not its index: position 1 holds index 12,
// labelled "12", while a name-based spec is labelled with its names joined by " / ".
TEST(ColumnSpecs, ConversionFailureLabels) {
  std::vector<NativeColumnSpec> specs = {ByIndex(0), ByIndex(12), ByName({"Qty", "Quantity"})};
  EXPECT_EQ(TypedApi::ConversionFailureMessage(specs, 2),
            "column 2 (\"Qty / Quantity\") has a value that failed to convert and is not nullable.");
  EXPECT_EQ(TypedApi::ConversionFailureMessage(specs, 1),
            "column 1 (\"12\") has a value that failed to convert and is not nullable.");
}

TEST(ColumnSpecs, FreeTableReleasesEveryBlockOnceAndZeroes) {
  xl_table table{};
  table.column_count = 2;
  table.row_count = 3;
  table.columns = static_cast<xl_column*>(TypedApi::NativeAlloc(2 * sizeof(xl_column)));
  // Zeroing first leaves each pointer not set below null, beside a zero-byte block and filled
  // ones.
  std::memset(table.columns, 0, 2 * sizeof(xl_column));
  table.columns[0].values = TypedApi::NativeAlloc(16);
  table.columns[0].data = static_cast<uint8_t*>(TypedApi::NativeAlloc(0));
  table.columns[1].values = TypedApi::NativeAlloc(24);
  table.columns[1].validity = static_cast<uint8_t*>(TypedApi::NativeAlloc(1));
  xl_free_table(&table);
  EXPECT_EQ(table.columns, nullptr);
  EXPECT_EQ(table.column_count, 0);
  EXPECT_EQ(table.row_count, 0);
  xl_free_table(&table);  // a second call finds a zeroed record
  xl_free_table(nullptr);
}

}  // namespace
}  // namespace tabrix::core::typed
