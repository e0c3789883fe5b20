/*
 * Checks the typed column path end to end: a test Cell becomes a CellValue, ColumnBuilder::Append
 * converts it to the column's type or records a null, and TypedColumns::BuildTable merges one or
 * more BuilderSets into an xl_table that TypedApi::FreeTable releases. Around that path the tests
 * grow GrowableNativeBuffer past large sizes, back-fill and merge validity bitmaps at odd bit
 * offsets, and chain string offsets across builders. They also cover placed builders writing into
 * caller memory, and PartitionTable::Combine. ZoneGuard changes the process-wide TZ variable for
 * one test and puts it back on scope exit.
 */
#include "core/typed/column_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "core/reader/cell_model/cell_desc.h"
#include "core/typed/growable_native_buffer.h"
#include "core/typed/typed_api.h"
#include "core/typed/typed_columns.h"

namespace tabrix::core::typed {
namespace {

using core::reader::cell_model::CellValue;

// A cell as the readers deliver it: text, a binary number, or nothing.
struct Cell {
  // form picks which of the other fields Value reads; kind is the cell kind tag handed to
  // CellValue, so a number can be given a date kind to reach the serial-date conversions.
  enum Form { kText, kNumber, kEmpty } form;
  std::string text;
  double number = 0;
  uint8_t kind = core::reader::cell_model::kCellString;

  // Empty gives a default CellValue; a number gives an empty byte view with HasNumber and Number
  // set; text gives a byte view over text's own bytes.
  CellValue Value() const {
    if (form == kEmpty) return CellValue();
    if (form == kNumber) {
      CellValue v(kind, {}, 0);
      v.HasNumber = true;
      v.Number = number;
      return v;
    }
    return CellValue(kind, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0);
  }
};

// Aggregate order is form, text, number, kind, so Num skips text with {} and Empty keeps the
// string kind default.
Cell Text(std::string s) { return {Cell::kText, std::move(s)}; }
Cell Num(double n, uint8_t kind = core::reader::cell_model::kCellNumber) { return {Cell::kNumber, {}, n, kind}; }
Cell Empty() { return {Cell::kEmpty}; }

// Builds one single-row column and returns its record (freed by the caller).
xl_table OneValue(int32_t type, const Cell& cell, bool nullable, bool date1904, bool* appended) {
  // A single builder of the requested type and nullability, so Append's result alone decides
  // whether the table gets a row.
  BuilderSet set;
  set.emplace_back(type, nullable);
  CellValue value = cell.Value();
  *appended = set[0].Append(value, date1904);
  // BuildTable takes a list of set pointers plus a count that the parallel test varies from 1 to 4
  // while expecting the same table.
  BuilderSet* sets[] = {&set};
  return TypedColumns::BuildTable(sets, 1);
}

// converts false means a nullable column stores a null and a non-nullable one rejects the row;
// expected_float is read only for FLOAT64, and date1904 is passed straight to Append.
struct ScalarCase {
  const char* name;
  int32_t type;
  Cell cell;
  bool converts;
  int64_t expected;  // the value as an integer (floats compare separately)
  double expected_float = 0;
  bool date1904 = false;
};

// Reads row 0 at the width the type stores: one byte for BOOL, four for DATE, eight for every
// other type reaching it; FLOAT64 and STRING are compared elsewhere.
int64_t ValueAt(const xl_column& column) {
  switch (column.type) {
    case XL_TYPE_BOOL: return static_cast<const uint8_t*>(column.values)[0];
    case XL_TYPE_DATE: return static_cast<const int32_t*>(column.values)[0];
    default: return static_cast<const int64_t*>(column.values)[0];
  }
}

// Sets TZ for one scope and calls tzset so the C library's time conversions use the new zone, then
// restores the previous zone on destruction.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    // getenv's result is copied into old_ before setenv, because setenv may invalidate that
    // pointer; had_ separates an unset TZ from one set to an empty value.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    // Restores the copied zone, or unsets TZ when there was none, then tzset again so later tests
    // see the machine's zone.
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Large page-backed buffers once asked for huge pages over part of their
// mapping, which split it and made the next growth fail as out of memory.
TEST(GrowableNativeBuffer, PageBackedBuffersGrowPastHugePageSizes) {
  // Eight fresh buffers in a row, each mapped, grown and released, so any mapping trouble left
  // behind by the previous round shows up in the next.
  for (int round = 0; round < 8; ++round) {
    GrowableNativeBuffer<int64_t> buffer;
    buffer.UsePages();
    std::vector<int64_t> block(4096);
    for (int32_t i = 0; i < 4096; ++i) block[static_cast<size_t>(i)] = i;
    // 2048 appends of 4096 eight-byte values: 8,388,608 elements, 64 MiB.
    for (int32_t n = 0; n < 2048; ++n) buffer.Append(block.data(), 4096);  // 64 MiB
    ASSERT_EQ(buffer.Count(), 2048 * 4096);
    // The last append's block ends with 4095, so Back must read the final element after every
    // growth.
    EXPECT_EQ(buffer.Back(), 4095);
  }
}

// Large heap blocks grow by a copy of their own (shared heap) or by realloc
// (a mapping of their own, advised whole); two buffers growing in turn meet
// both, and every element must survive each move.
TEST(GrowableNativeBuffer, HeapBuffersKeepEveryElementWhileGrowingPastHugePageSizes) {
  // Both buffers are filled in the same loop, so their growths alternate instead of one finishing
  // before the other starts.
  GrowableNativeBuffer<int64_t> a;
  GrowableNativeBuffer<uint8_t> b;
  constexpr int64_t kRows = 6'000'000;  // 48 MiB and 6 MiB
  for (int64_t i = 0; i < kRows; ++i) {
    a.Add(i * 3);
    // i * 7 wraps modulo 256 in the byte buffer; the check applies the same cast.
    b.Add(static_cast<uint8_t>(i * 7));
  }
  ASSERT_EQ(a.Count(), kRows);
  ASSERT_EQ(b.Count(), kRows);
  // Mismatches are counted rather than asserted row by row, so a broken move reports once instead
  // of millions of times.
  int64_t wrong = 0;
  for (int64_t i = 0; i < kRows; ++i)
    wrong += (a.Pointer()[i] != i * 3) + (b.Pointer()[i] != static_cast<uint8_t>(i * 7));
  EXPECT_EQ(wrong, 0);
  // Detach hands the block to the caller, who releases it with std::free; the buffer no longer
  // owns it afterwards.
  int64_t* detached = a.Detach();
  EXPECT_EQ(detached[kRows - 1], (kRows - 1) * 3);
  std::free(detached);
}

// A claim past the part of a block made present so far must leave later
// appends growing the block when they reach its end, not writing past it.
TEST(GrowableNativeBuffer, AppendsAfterAClaimPastThePresentPartStillGrow) {
  GrowableNativeBuffer<int64_t> buffer;
  int64_t next = 0;
  while (buffer.Capacity() == 0 || !buffer.HasRoom(buffer.Capacity() - buffer.Count() + 1)) buffer.Add(next++);
  const int32_t n = buffer.Capacity() - buffer.Count() + 1;
  // Claim reserves n slots and returns the index of the first; the test writes them itself through
  // Pointer.
  const int32_t first = buffer.Claim(n);
  for (int32_t i = 0; i < n; ++i) buffer.Pointer()[first + i] = next++;
  // 600,000 further Adds run past the claimed end and must grow the buffer instead of writing past
  // it.
  for (int32_t i = 0; i < 600'000; ++i) buffer.Add(next++);
  ASSERT_EQ(buffer.Count(), next);
  int64_t wrong = 0;
  // next was counted up through the adds, the claimed slots and the later adds, so each element
  // must equal its index.
  for (int64_t i = 0; i < next; ++i) wrong += buffer.Pointer()[i] != i;
  EXPECT_EQ(wrong, 0);
}

TEST(ColumnBuilder, ConvertsEachTypeAsSpecified) {
  // Worked values: DATE counts days from 1970-01-01, so serial 59 (1900-02-28) is -25509 and
  // serial 60 gives the same day; 1904 serial 0 is -24107; 3/15/2024 reads month first as 19797.
  // TIME is microseconds since midnight, so 0.5 is 43,200,000,000 and -0.25 wraps to 0.75 of a
  // day. TIMESTAMP is microseconds since the epoch: "-0130" adds 1h30, 5,400,000,000; -0.5 µs
  // truncates to 0; serial 25569.5 is 1970-01-01 noon.
  const std::vector<ScalarCase> cases = {
      {"int from binary 3.0", XL_TYPE_INT64, Num(3.0), true, 3},
      {"int text 3.0", XL_TYPE_INT64, Text("3.0"), false, 0},
      {"int text 3.5", XL_TYPE_INT64, Text("3.5"), false, 0},
      {"int binary 2.5", XL_TYPE_INT64, Num(2.5), false, 0},
      {"int text -12", XL_TYPE_INT64, Text("-12"), true, -12},
      {"int text padded +7", XL_TYPE_INT64, Text(" +7 "), true, 7},
      {"int max", XL_TYPE_INT64, Text("9223372036854775807"), true, INT64_MAX},
      {"int min", XL_TYPE_INT64, Text("-9223372036854775808"), true, INT64_MIN},
      {"int past max", XL_TYPE_INT64, Text("9223372036854775808"), false, 0},
      {"int binary 2^63", XL_TYPE_INT64, Num(9223372036854775808.0), false, 0},
      {"int binary -2^63", XL_TYPE_INT64, Num(-9223372036854775808.0), true, INT64_MIN},
      {"int empty", XL_TYPE_INT64, Empty(), false, 0},
      {"int inner space", XL_TYPE_INT64, Text("1 2"), false, 0},
      {"float thousands", XL_TYPE_FLOAT64, Text("1,234.5"), true, 0, 1234.5},
      {"float exponent", XL_TYPE_FLOAT64, Text("1.5e3"), true, 0, 1500},
      {"float binary", XL_TYPE_FLOAT64, Num(2.25), true, 0, 2.25},
      {"float padded", XL_TYPE_FLOAT64, Text(" -0.5 "), true, 0, -0.5},
      {"float leading comma", XL_TYPE_FLOAT64, Text(",5"), false, 0},
      {"float comma in fraction", XL_TYPE_FLOAT64, Text("1.2,5"), false, 0},
      // A comma groups thousands or the text is no number: a decimal comma
      // must never read as another number.
      {"float groups", XL_TYPE_FLOAT64, Text("12,345,678"), true, 0, 12345678},
      {"float signed groups", XL_TYPE_FLOAT64, Text(" -1,000.25 "), true, 0, -1000.25},
      {"float groups then exponent", XL_TYPE_FLOAT64, Text("1,234e2"), true, 0, 123400},
      {"float decimal comma", XL_TYPE_FLOAT64, Text("0,5"), false, 0},
      {"float decimal comma 12,5", XL_TYPE_FLOAT64, Text("12,5"), false, 0},
      {"float four after comma", XL_TYPE_FLOAT64, Text("1,2345"), false, 0},
      {"float double comma", XL_TYPE_FLOAT64, Text("1,,2"), false, 0},
      {"float trailing comma", XL_TYPE_FLOAT64, Text("5,"), false, 0},
      {"float four before comma", XL_TYPE_FLOAT64, Text("1234,567"), false, 0},
      {"float short middle group", XL_TYPE_FLOAT64, Text("1,23,456"), false, 0},
      {"float decimal comma with point", XL_TYPE_FLOAT64, Text("1,23.5"), false, 0},
      {"float sign then comma", XL_TYPE_FLOAT64, Text("-,123"), false, 0},
      {"float european groups", XL_TYPE_FLOAT64, Text("1.234,5"), false, 0},
      {"int groups", XL_TYPE_INT64, Text("1,234"), false, 0},
      {"int decimal comma", XL_TYPE_INT64, Text("0,5"), false, 0},
      {"int trailing comma", XL_TYPE_INT64, Text("5,"), false, 0},
      {"float empty", XL_TYPE_FLOAT64, Empty(), false, 0},
      {"float word", XL_TYPE_FLOAT64, Text("abc"), false, 0},
      {"bool true", XL_TYPE_BOOL, Text("true"), true, 1},
      {"bool 0", XL_TYPE_BOOL, Text("0"), true, 0},
      {"bool number 1", XL_TYPE_BOOL, Num(1), true, 1},
      {"bool yes", XL_TYPE_BOOL, Text("yes"), false, 0},
      {"date serial 59", XL_TYPE_DATE, Num(59, core::reader::cell_model::kCellDate), true, -25509},
      {"date serial 60", XL_TYPE_DATE, Num(60, core::reader::cell_model::kCellDate), true, -25509},
      {"date serial 1904", XL_TYPE_DATE, Num(0, core::reader::cell_model::kCellDate), true, -24107, 0, true},
      {"date iso with time", XL_TYPE_DATE, Text("2024-02-29T13:00:00"), true, 19782},
      {"date invariant text", XL_TYPE_DATE, Text("3/15/2024"), true, 19797},
      {"date zoned takes the utc date", XL_TYPE_DATE, Text("2024-01-01T23:30:00-02:00"), true, 19724},
      {"date zulu", XL_TYPE_DATE, Text("2024-01-01T00:30:00Z"), true, 19723},
      {"date word", XL_TYPE_DATE, Text("soon"), false, 0},
      {"time half day", XL_TYPE_TIME, Num(0.5), true, 43'200'000'000},
      {"time rounds to a full day", XL_TYPE_TIME, Num(0.99999999999999), true, 0},
      {"time numeric text", XL_TYPE_TIME, Text("0.25"), true, 21'600'000'000},
      {"time clock text", XL_TYPE_TIME, Text("12:30"), true, 45'000'000'000},
      {"time negative serial counts forwards", XL_TYPE_TIME, Num(-0.25), true, 64'800'000'000},
      {"time empty", XL_TYPE_TIME, Empty(), false, 0},
      {"timestamp iso", XL_TYPE_TIMESTAMP, Text("1970-01-01T00:00:01"), true, 1'000'000},
      {"timestamp zulu", XL_TYPE_TIMESTAMP, Text("1970-01-01T00:00:01Z"), true, 1'000'000},
      {"timestamp offset", XL_TYPE_TIMESTAMP, Text("1970-01-01T02:00:00+02:00"), true, 0},
      {"timestamp compact offset", XL_TYPE_TIMESTAMP, Text("1970-01-01 00:00:00 -0130"), true, 5'400'000'000},
      {"timestamp bad offset", XL_TYPE_TIMESTAMP, Text("1970-01-01T00:00:00+15:00"), false, 0},
      {"timestamp truncates toward zero", XL_TYPE_TIMESTAMP, Text("1969-12-31T23:59:59.9999995"), true, 0},
      {"timestamp serial", XL_TYPE_TIMESTAMP, Num(25569.5, core::reader::cell_model::kCellDate), true, 43'200'000'000},
      {"timestamp word", XL_TYPE_TIMESTAMP, Text("later"), false, 0},
  };
  // Nothing may depend on the machine's zone: run far from UTC.
  ZoneGuard zone("Pacific/Kiritimati");
  // SCOPED_TRACE tags every failure with the case name, since all cases share one loop.
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs once non-nullable and once nullable, because a failed conversion behaves
    // differently in the two.
    for (bool nullable : {false, true}) {
      bool appended = false;
      xl_table table = OneValue(c.type, c.cell, nullable, c.date1904, &appended);
      const xl_column& column = table.columns[0];
      if (c.converts) {
        EXPECT_TRUE(appended);
        ASSERT_EQ(table.row_count, 1);
        // A converted single row leaves no bitmap even in a nullable column; a bitmap appears only
        // once a null is recorded.
        EXPECT_EQ(column.validity, nullptr);
        if (c.type == XL_TYPE_FLOAT64)
          EXPECT_EQ(static_cast<const double*>(column.values)[0], c.expected_float);
        else
          EXPECT_EQ(ValueAt(column), c.expected);
      } else if (nullable) {
        EXPECT_TRUE(appended);
        ASSERT_EQ(table.row_count, 1);
        // A failed conversion in a nullable column still appends: validity bit 0 and a zero in the
        // value slot.
        ASSERT_NE(column.validity, nullptr);
        EXPECT_EQ(column.validity[0], 0);
        if (c.type == XL_TYPE_FLOAT64)
          EXPECT_EQ(static_cast<const double*>(column.values)[0], 0.0);
        else
          EXPECT_EQ(ValueAt(column), 0);
      } else {
        // A non-nullable column rejects the row: Append returns false and the table has no rows.
        EXPECT_FALSE(appended);
        EXPECT_EQ(table.row_count, 0);
      }
      // Each table is freed inside the loop, so the 2 × case-count tables never pile up.
      TypedApi::FreeTable(&table);
    }
  }
}

TEST(ColumnBuilder, StringColumnsCopyTextFormatNumbersAndNeverHoldNulls) {
  BuilderSet set;
  set.emplace_back(XL_TYPE_STRING, true);
  // A binary number, an empty cell, six bytes of UTF-8 text and a date-kind number; every one must
  // append as text.
  const Cell cells[] = {Num(12.5), Empty(), Text("h\xC3\xA9llo"), Num(3, core::reader::cell_model::kCellDate)};
  // Each Value is a temporary that lasts only until Append returns.
  for (const Cell& cell : cells) ASSERT_TRUE(set[0].Append(cell.Value(), false));
  BuilderSet* sets[] = {&set};
  xl_table table = TypedColumns::BuildTable(sets, 1);
  const xl_column& column = table.columns[0];
  // The column is nullable yet the empty cell became an empty string, so no bitmap exists.
  EXPECT_EQ(column.validity, nullptr);
  const int32_t* offsets = static_cast<const int32_t*>(column.values);
  std::vector<int32_t> got(offsets, offsets + 5);
  // Offsets run "12.5" to 4, empty stays 4, the six text bytes reach 10, and "3" ends at 11: one
  // more offset than rows.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 4, 4, 10, 11}));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(column.data), static_cast<size_t>(column.data_len)),
            "12.5h\xC3\xA9llo3");
  TypedApi::FreeTable(&table);
}

TEST(ColumnBuilder, BackFillsValidityAtTheFirstNull) {
  BuilderSet set;
  set.emplace_back(XL_TYPE_INT64, true);
  ColumnBuilder& b = set[0];
  // Eight valid rows fill exactly one bitmap byte, but none is kept until needed.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(b.Append(Num(i).Value(), false));
  EXPECT_TRUE(b.Validity().empty());  // no bitmap until a null arrives
  ASSERT_TRUE(b.Append(Empty().Value(), false));
  ASSERT_TRUE(b.Append(Num(9).Value(), false));
  ASSERT_TRUE(b.Append(Num(10).Value(), false));
  // The null at row 8 back-fills 0xFF for rows 0–7; row 8 is clear and rows 9 and 10 set bits 1
  // and 2, giving 0x06.
  EXPECT_EQ(std::vector<uint8_t>(b.Validity().begin(), b.Validity().end()),
            (std::vector<uint8_t>{0xFF, 0x06}));

  // A first null in the middle of a byte back-fills the partial byte too.
  BuilderSet late;
  late.emplace_back(XL_TYPE_DATE, true);
  // Eleven valid dates, rows 0–10; row 11 is text no date parser accepts, so it becomes the first
  // null.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(late[0].Append(Num(100 + i, core::reader::cell_model::kCellDate).Value(), false));
  ASSERT_TRUE(late[0].Append(Text("never").Value(), false));
  // Rows 8–10 are bits 0–2 of the second byte, 0x07, set at back-fill time although that byte was
  // only partly filled.
  EXPECT_EQ(std::vector<uint8_t>(late[0].Validity().begin(), late[0].Validity().end()),
            (std::vector<uint8_t>{0xFF, 0x07}));

  BuilderSet* sets[] = {&set};
  xl_table table = TypedColumns::BuildTable(sets, 1);
  const xl_column& column = table.columns[0];
  ASSERT_NE(column.validity, nullptr);
  // The host gets a copy; the builder's own bitmap stays with the builder.
  EXPECT_NE(column.validity, b.Validity().data());
  EXPECT_EQ(column.validity[0], 0xFF);
  EXPECT_EQ(column.validity[1], 0x06);
  // The null row's value slot holds 0; row 10 keeps its own value.
  EXPECT_EQ(static_cast<const int64_t*>(column.values)[8], 0);
  EXPECT_EQ(static_cast<const int64_t*>(column.values)[10], 10);
  TypedApi::FreeTable(&table);
}

// Reference bitmap of the concatenated rows.
std::vector<uint8_t> ReferenceBits(const std::vector<std::vector<bool>>& parts) {
  std::vector<bool> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  std::vector<uint8_t> bytes(std::max<size_t>(1, (all.size() + 7) / 8), 0);
  for (size_t r = 0; r < all.size(); ++r)
    if (all[r]) bytes[r / 8] = static_cast<uint8_t>(bytes[r / 8] | (1u << (r % 8)));
  return bytes;
}

TEST(ColumnBuilder, MergesValidityAtOddBitOffsets) {
  // A fixed seed keeps the random null pattern the same on every run.
  std::mt19937 rng(7);
  // Part sizes chosen so later parts start at every bit position of a byte.
  const std::vector<std::vector<int>> layouts = {
      {3, 5, 7, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {9, 0, 13}, {8, 8, 3}, {5, 11, 2, 17}, {0, 0, 4}};
  for (const auto& layout : layouts) {
    // Bit p of null_mask lets part p contain nulls; every subset of parts is tried.
    for (int null_mask = 0; null_mask < (1 << layout.size()); ++null_mask) {
      std::vector<BuilderSet> sets(layout.size());
      std::vector<std::vector<bool>> expected(layout.size());
      for (size_t p = 0; p < layout.size(); ++p) {
        sets[p].emplace_back(XL_TYPE_FLOAT64, true);
        for (int r = 0; r < layout[p]; ++r) {
          // In a part allowed nulls, about one row in three (rng() % 3 == 0) is empty.
          bool has = !(null_mask & (1 << p)) || rng() % 3 != 0;
          ASSERT_TRUE(sets[p][0].Append(has ? Num(r).Value() : Empty().Value(), false));
          expected[p].push_back(has);
        }
      }
      std::vector<BuilderSet*> pointers;
      for (auto& s : sets) pointers.push_back(&s);
      xl_table table = TypedColumns::BuildTable(pointers, 1);
      std::vector<uint8_t> want = ReferenceBits(expected);
      // any_null comes from the rows actually made, since a masked part can still draw no nulls.
      bool any_null = false;
      for (const auto& p : expected)
        for (bool v : p) any_null |= !v;
      const xl_column& column = table.columns[0];
      if (!any_null) {
        // With no null in any part, the merged column has no bitmap.
        EXPECT_EQ(column.validity, nullptr);
      } else {
        ASSERT_NE(column.validity, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(column.validity, column.validity + want.size()), want)
            << "layout of " << layout.size() << " parts, mask " << null_mask;
      }
      TypedApi::FreeTable(&table);
    }
  }
}

// Appending parts to a builder one after another gives the table a merge of
// the same parts gives, for every type, parts starting at every bit of a
// byte, and with and without nulls; a cleared builder is as good as new. So
// does claiming room for every part in order and filling the rooms last
// part first, as parallel copies may.
TEST(ColumnBuilder, AppendingPartsInTurnMatchesTheirMerge) {
  const std::vector<std::vector<int>> layouts = {{3, 5, 7, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {9, 0, 13}, {0, 4, 8}};
  // Value bytes per row, one entry per type in enum order from XL_TYPE_STRING, whose entry is the
  // int32 offset width.
  const size_t widths[] = {4, 8, 8, 1, 4, 8, 8};
  for (const auto& layout : layouts) {
    // The low bit of mode chooses claim-and-fill over AppendFrom; the remaining bits are the null
    // mask, so both ways meet every mask.
    for (int mode = 0; mode < 2 * (1 << layout.size()); ++mode) {
      const int null_mask = mode >> 1;
      const bool claimed = mode & 1;
      SCOPED_TRACE("layout of " + std::to_string(layout.size()) + " parts, mask " + std::to_string(null_mask) +
                   (claimed ? ", claimed then filled backwards" : ""));
      auto fill = [&](BuilderSet& set, size_t p) {
        for (int r = 0; r < layout[p]; ++r) {
          // Parts in the mask keep only rows with r % 3 == 1; values p * 100 + r make each part's
          // rows distinct.
          const bool has = !(null_mask & (1 << p)) || r % 3 == 1;
          for (ColumnBuilder& b : set)
            ASSERT_TRUE(b.Append(has ? Num(static_cast<double>(p * 100 + r)).Value() : Empty().Value(), false));
        }
      };
      std::vector<BuilderSet> merged(layout.size()), appended(layout.size());
      for (size_t p = 0; p < layout.size(); ++p) {
        for (int32_t type = XL_TYPE_STRING; type <= XL_TYPE_TIMESTAMP; ++type) {
          merged[p].emplace_back(type, true);
          appended[p].emplace_back(type, true);
        }
        fill(merged[p], p);
        // Rows and a null that Clear must forget.
        for (ColumnBuilder& b : appended[p]) {
          // A stale text row and a null go in first, so after Clear any leftover row, offset or
          // bitmap would show up in the comparison.
          ASSERT_TRUE(b.Append(Text("stale").Value(), false));
          ASSERT_TRUE(b.Append(Empty().Value(), false));
          b.Clear();
        }
        fill(appended[p], p);
      }
      if (!claimed) {
        // Parts 1 onwards are appended in order onto part 0's builders, column by column.
        for (size_t p = 1; p < layout.size(); ++p)
          for (size_t c = 0; c < appended[0].size(); ++c) appended[0][c].AppendFrom(appended[p][c]);
      } else {
        std::vector<std::vector<ColumnBuilder::Room>> rooms(layout.size());
        for (size_t p = 1; p < layout.size(); ++p)
          for (size_t c = 0; c < appended[0].size(); ++c) rooms[p].push_back(appended[0][c].ClaimFor(appended[p][c]));
        // Filled last part first; with size_t, the loop ends after p reaches 1 and decrements to
        // 0.
        for (size_t p = layout.size() - 1; p >= 1; --p)
          for (size_t c = 0; c < appended[0].size(); ++c) appended[0][c].FillFrom(appended[p][c], rooms[p][c]);
      }
      std::vector<BuilderSet*> pointers;
      for (auto& set : merged) pointers.push_back(&set);
      BuilderSet* one[] = {&appended[0]};
      xl_table want = TypedColumns::BuildTable(pointers, 1);
      xl_table got = TypedColumns::BuildTable(one, 1);
      ASSERT_EQ(got.row_count, want.row_count);
      for (int c = 0; c < 7; ++c) {
        const xl_column& x = want.columns[c];
        const xl_column& y = got.columns[c];
        // String columns carry one offset more than rows, so one extra width is compared.
        const size_t n = static_cast<size_t>(x.length) + (c == XL_TYPE_STRING ? 1 : 0);
        EXPECT_EQ(std::memcmp(x.values, y.values, n * widths[c]), 0) << "type " << c;
        // Both tables must agree on whether a bitmap exists before its bytes are compared.
        ASSERT_EQ(x.validity == nullptr, y.validity == nullptr) << "type " << c;
        if (x.validity != nullptr)
          EXPECT_EQ(std::memcmp(x.validity, y.validity, static_cast<size_t>((x.length + 7) / 8)), 0) << "type " << c;
        ASSERT_EQ(x.data_len, y.data_len);
        if (x.data_len > 0) EXPECT_EQ(std::memcmp(x.data, y.data, static_cast<size_t>(x.data_len)), 0);
      }
      TypedApi::FreeTable(&want);
      TypedApi::FreeTable(&got);
    }
  }
}

TEST(ColumnBuilder, BitHelpersStayInsideTheDestination) {
  // The last source byte would straddle past the end if unchecked.
  uint8_t dst[2] = {0, 0};
  // Nine bits: all eight of the first byte plus bit 0 of the second.
  const uint8_t src[2] = {0xFF, 0x01};  // 9 bits
  // Writing nine bits from bit 7 covers dst bit 7 and all of dst[1], which ends exactly at the
  // two-byte limit.
  CopyValidityBits(dst, sizeof dst, 7, src, 9);
  EXPECT_EQ(dst[0], 0x80);
  EXPECT_EQ(dst[1], 0xFF);
  uint8_t set[3] = {0, 0, 0};
  // Bits 3 to 20: 0xF8 in byte 0, 0xFF in byte 1 and bits 0–4 of byte 2, 0x1F.
  SetValidityBits(set, sizeof set, 3, 18);
  EXPECT_EQ(set[0], 0xF8);
  EXPECT_EQ(set[1], 0xFF);
  EXPECT_EQ(set[2], 0x1F);
}

TEST(ColumnBuilder, MergedStringOffsetsRunOnAcrossBuilders) {
  // 5 rows ending at offset 40, an empty set, then 3 rows.
  std::vector<BuilderSet> sets(3);
  for (auto& s : sets) s.emplace_back(XL_TYPE_STRING, false);
  const char* first[] = {"aaaaaaaa", "bbbbbbbb", "cccccccc", "dddddddd", "eeeeeeee"};
  for (const char* t : first) ASSERT_TRUE(sets[0][0].Append(Text(t).Value(), false));
  for (const char* t : {"x", "", "yz"}) ASSERT_TRUE(sets[2][0].Append(Text(t).Value(), false));
  std::vector<BuilderSet*> pointers = {&sets[0], &sets[1], &sets[2]};
  xl_table table = TypedColumns::BuildTable(pointers, 1);
  const xl_column& column = table.columns[0];
  ASSERT_EQ(column.length, 8);
  const int32_t* offsets = static_cast<const int32_t*>(column.values);
  // The empty middle set adds no offsets; the third set's ends 1, 1 and 3 are shifted by 40 to
  // give 41, 41 and 43.
  EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 9), (std::vector<int32_t>{0, 8, 16, 24, 32, 40, 41, 41, 43}));
  EXPECT_EQ(column.data_len, 43);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(column.data) + 40, 3), "xyz");
  TypedApi::FreeTable(&table);

  // Offsets past int32 cannot be represented: a failure, not a wrap.
  const int32_t big[] = {INT32_MAX - 10};
  const int32_t more[] = {20};
  // Each run lists end offsets; the merge shifts the second run by the first run's last end, and
  // INT32_MAX - 10 + 20 cannot fit in int32.
  const OffsetRun runs[] = {{big, 1}, {more, 1}};
  // One offset per listed end plus the leading 0.
  ASSERT_EQ(MergedOffsetCount(runs), 3u);
  int32_t out[3];
  EXPECT_THROW(MergeOffsets(runs, out), core::OverflowException);
}

// Placed builders write into the caller's block (string offsets counted from
// their own bytes, the leading 0 left to the caller); one that gets more rows
// than placed moves them into a block of its own, and merging placed and
// plain builders gives the table of plain ones.
TEST(ColumnBuilder, PlacedBuildersWriteIntoTheCallersBlockUntilTheyOverflow) {
  int64_t ints[4] = {};
  // -1 marks slots the builders must leave alone: ends[0] is the leading 0 the caller writes
  // itself.
  int32_t ends[5] = {-1, -1, -1, -1, -1};
  // Six bytes: placed gets the first two, spilled the next three, and text[5] stays outside both.
  uint8_t text[6] = {};
  BuilderSet placed, spilled, plain;
  for (BuilderSet* set : {&placed, &spilled, &plain}) {
    set->emplace_back(XL_TYPE_INT64, true);
    set->emplace_back(XL_TYPE_STRING, false);
  }
  // Two int rows into ints; the string builder gets two row ends in ends + 1, two bytes of room
  // and text.
  placed[0].Place(ints, 2);
  placed[1].Place(ends + 1, 2, 2, text);
  spilled[0].Place(ints + 2, 2);
  spilled[1].Place(ends + 3, 2, 3, text + 2);
  const auto append = [](BuilderSet& set, const Cell& number, const char* text) {
    ASSERT_TRUE(set[0].Append(number.Value(), false));
    ASSERT_TRUE(set[1].Append(Text(text).Value(), false));
  };
  // "x" is no integer, so placed row 1 is a null and ints[1] keeps 0.
  append(placed, Text("7"), "ab");
  append(placed, Text("x"), "");
  // Three rows for room for two: spilled moves everything into its own storage, and its placed
  // pointers read null.
  for (const char* t : {"c", "de", "fgh"}) append(spilled, Text("5"), t);
  append(plain, Text("9"), "ij");

  EXPECT_EQ(placed[0].PlacedValues(), ints);
  EXPECT_EQ(placed[1].PlacedValues(), ends + 1);
  EXPECT_EQ(spilled[0].PlacedValues(), nullptr);
  EXPECT_EQ(spilled[1].PlacedValues(), nullptr);
  EXPECT_EQ(ints[0], 7);
  EXPECT_EQ(ints[1], 0);
  // "ab" ends at 2 and the empty string also at 2, counted from placed's own bytes; ends[0] is
  // untouched.
  EXPECT_EQ(std::vector<int32_t>(ends, ends + 3), (std::vector<int32_t>{-1, 2, 2}));
  EXPECT_EQ(placed[1].PlacedStringData(), text);
  EXPECT_EQ(spilled[1].PlacedStringData(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), 2), "ab");
  // "c", "de" and "fgh" make six bytes, more than the three placed bytes, so they sit in the
  // builder's own StringData.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(spilled[1].StringData().data()), 6), "cdefgh");
  // Nothing past the room the builder was given.
  EXPECT_EQ(text[5], 0);

  std::vector<BuilderSet*> sets = {&placed, &spilled, &plain};
  // Placed, spilled and plain sets merge into one table with the second argument at 2.
  xl_table table = TypedColumns::BuildTable(sets, 2);
  ASSERT_EQ(table.row_count, 6);
  const auto* values = static_cast<const int64_t*>(table.columns[0].values);
  EXPECT_EQ(std::vector<int64_t>(values, values + 6), (std::vector<int64_t>{7, 0, 5, 5, 5, 9}));
  ASSERT_NE(table.columns[0].validity, nullptr);
  // Rows 0 and 2–5 are valid and row 1 is null: 0b111101, 0x3D.
  EXPECT_EQ(table.columns[0].validity[0], 0x3D);
  const auto* offsets = static_cast<const int32_t*>(table.columns[1].values);
  // Offsets continue across sets: placed ends 2, 2; spilled 3, 5, 8; plain 10.
  EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 7), (std::vector<int32_t>{0, 2, 2, 3, 5, 8, 10}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.columns[1].data), 10), "abcdefghij");
  TypedApi::FreeTable(&table);
  // Called after the table is built, for the placed, spilled and plain sets alike.
  for (BuilderSet* set : sets) TypedColumns::DisposeBuilders(*set);
}

TEST(ColumnBuilder, TablesOfZeroRowsOwnMinimalBlocks) {
  BuilderSet set;
  // One nullable builder per type, 7 in all, with no rows appended.
  for (int32_t type = XL_TYPE_STRING; type <= XL_TYPE_TIMESTAMP; ++type) set.emplace_back(type, true);
  BuilderSet* sets[] = {&set};
  xl_table table = TypedColumns::BuildTable(sets, 1);
  ASSERT_EQ(table.column_count, 7);
  EXPECT_EQ(table.row_count, 0);
  for (int32_t c = 0; c < 7; ++c) {
    const xl_column& column = table.columns[c];
    EXPECT_EQ(column.type, c);
    EXPECT_EQ(column.length, 0);
    // Even with no rows every column gets a values block; a string column's holds the single
    // leading offset 0.
    EXPECT_NE(column.values, nullptr);
    EXPECT_EQ(column.validity, nullptr);
    if (c == XL_TYPE_STRING) {
      EXPECT_EQ(static_cast<const int32_t*>(column.values)[0], 0);
      EXPECT_NE(column.data, nullptr);
      EXPECT_EQ(column.data_len, 0);
    } else {
      // Only string columns have a data block; every other type leaves data null.
      EXPECT_EQ(column.data, nullptr);
    }
  }
  TypedApi::FreeTable(&table);
  // FreeTable clears columns, which makes the second call below a no-op instead of a double
  // release.
  EXPECT_EQ(table.columns, nullptr);
  TypedApi::FreeTable(&table);  // a zeroed table is left alone
}

TEST(ColumnBuilder, ParallelMergeMatchesSequentialMerge) {
  // Parts of 10, 13 and 16 rows; part p is null where r % 4 == p, so the nulls fall differently in
  // each part.
  auto fill = [](std::vector<BuilderSet>& sets) {
    for (int p = 0; p < 3; ++p) {
      BuilderSet& s = sets[static_cast<size_t>(p)];
      for (int32_t type = XL_TYPE_STRING; type <= XL_TYPE_TIMESTAMP; ++type) s.emplace_back(type, true);
      for (int r = 0; r < 10 + p * 3; ++r)
        for (ColumnBuilder& b : s) ASSERT_TRUE(b.Append(r % 4 == p ? Empty().Value() : Num(r).Value(), false));
    }
  };
  std::vector<BuilderSet> a(3), b(3);
  // a and b are filled the same way so each build gets its own sets.
  fill(a);
  fill(b);
  std::vector<BuilderSet*> pa = {&a[0], &a[1], &a[2]}, pb = {&b[0], &b[1], &b[2]};
  xl_table one = TypedColumns::BuildTable(pa, 1);
  // The same parts merged with the count argument at 4 must give byte-identical values and bitmaps
  // and the same data lengths.
  xl_table many = TypedColumns::BuildTable(pb, 4);
  ASSERT_EQ(one.row_count, many.row_count);
  const size_t widths[] = {4, 8, 8, 1, 4, 8, 8};
  for (int c = 0; c < 7; ++c) {
    const xl_column& x = one.columns[c];
    const xl_column& y = many.columns[c];
    size_t n = static_cast<size_t>(x.length) + (c == XL_TYPE_STRING ? 1 : 0);
    EXPECT_EQ(std::memcmp(x.values, y.values, n * widths[c]), 0) << c;
    if (x.validity != nullptr) {
      ASSERT_NE(y.validity, nullptr);
      EXPECT_EQ(std::memcmp(x.validity, y.validity, static_cast<size_t>((x.length + 7) / 8)), 0);
    }
    EXPECT_EQ(x.data_len, y.data_len);
  }
  TypedApi::FreeTable(&one);
  TypedApi::FreeTable(&many);
}

TEST(PartitionTable, CombineKeepsTheFirstFailureInFoldOrder) {
  // Field names match what the PartitionTable constructor reads from each entry of the span.
  struct Spec {
    int32_t Type;
    bool Nullable;
  };
  const Spec specs[] = {{XL_TYPE_INT64, false}, {XL_TYPE_INT64, false}};
  auto make = [&](int32_t failed) {
    auto p = std::make_unique<PartitionTable>(std::span<const Spec>(specs));
    // -1 means no column failed; any other value is the index of the failing column.
    p->FailedColumn = failed;
    return p;
  };
  // Folding (none, 1) then 0 keeps 1: the first failure in fold order wins over a later one.
  auto folded = PartitionTable::Combine(PartitionTable::Combine(make(-1), make(1)), make(0));
  EXPECT_EQ(folded->FailedColumn, 1);
  auto ok = PartitionTable::Combine(PartitionTable::Combine(make(-1), make(-1)), make(-1));
  EXPECT_EQ(ok->FailedColumn, -1);
  // Each combined partition keeps its own BuilderSet, so three partitions give three sets.
  EXPECT_EQ(ok->Sets.size(), 3u);
}

}  // namespace
}  // namespace tabrix::core::typed
