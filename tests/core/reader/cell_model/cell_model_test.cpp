/*
 * Tests for the row-building CellAccumulator and for the CellValues a Row hands out. Cells are
 * added to an accumulator, then handed to a Row through RowOf and read back with Row::GetCell, so
 * each test exercises both the accumulator and the value path. Together the tests cover how a
 * rewritten column replaces its cell and how rows get sorted, how text storage stays bounded,
 * column and byte limits, error and boolean texts, and raw byte formatting. They also cover bounds
 * checks on descriptors, interned and shared strings read from many threads, and dates from serial
 * numbers and from text.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/cell_model/cell_accumulator.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/reader_support.h"

namespace tabrix::core::reader::cell_model {
namespace {

// Views the string's characters as bytes without copying, so the view is only valid while the
// string lives.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The Row gets only the accumulator's used cells and row text; shared strings, their cache and the
// intern cache must be set on it separately, as the interned-string test does.
Row RowOf(const CellAccumulator& acc) {
  Row row;
  row.Cells = acc.UsedCells();
  row.RowText = acc.UsedText();
  return row;
}

// Runs the action and requires an ExcelLimitExceededException carrying this limit name, limit and
// actual value; a normal return is recorded with ADD_FAILURE so the remaining checks still run.
void ExpectLimit(const std::function<void()>& action, const std::string& name, int64_t limit,
                 int64_t actual) {
  try {
    action();
    ADD_FAILURE() << "expected the " << name << " limit";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), name);
    EXPECT_EQ(e.Limit(), limit);
    EXPECT_EQ(e.Actual(), actual);
  }
}

// A second add to a column keeps one cell for it with the latest style, so six adds over columns
// 5, 3 and 9 leave three cells. Adding column 3 after column 5 clears InOrder until OrderColumns
// sorts the cells.
TEST(CellAccumulator, AReplacedCellGoesAsItArrivesAndOrderColumnsSorts) {
  CellAccumulator acc(0, "MaxCellBytes");
  acc.AddBool(5, 0, true);
  acc.AddBool(3, 1, false);
  acc.AddError(3, 2, 0x2A);
  acc.AddBool(9, 3, true);
  acc.AddBool(5, 4, false);
  acc.AddBool(9, 5, false);
  EXPECT_FALSE(acc.InOrder);
  EXPECT_EQ(acc.UsedCells().size(), 3u);
  acc.OrderColumns();
  EXPECT_TRUE(acc.InOrder);
  auto cells = acc.UsedCells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].Column, 3);
  EXPECT_EQ(cells[0].Style, 2);
  // GetCell takes a position, not a column: after sorting, position 0 is column 3, whose last
  // write was error code 0x2A, read back as #N/A.
  EXPECT_EQ(*RowOf(acc).GetCell(0).GetString(), "#N/A");
  EXPECT_EQ(cells[1].Column, 5);
  EXPECT_EQ(cells[1].Style, 4);
  EXPECT_EQ(cells[2].Column, 9);
  EXPECT_EQ(cells[2].Style, 5);
  EXPECT_EQ(acc.LastColumn, 9);
  // Rewriting the last column keeps the row ascending.
  acc.Reset();
  // Here the columns arrive ascending and only the last one is rewritten, so InOrder stays true
  // and the second cell ends with style 2.
  acc.AddBool(1, 0, true);
  acc.AddBool(2, 1, true);
  acc.AddBool(2, 2, false);
  EXPECT_TRUE(acc.InOrder);
  ASSERT_EQ(acc.UsedCells().size(), 2u);
  EXPECT_EQ(acc.UsedCells()[1].Style, 2);
  // Reset keeps the arrays for the next row.
  const CellDesc* storage = acc.UsedCells().data();
  acc.Reset();
  acc.AddBool(7, 0, true);
  EXPECT_EQ(acc.UsedCells().data(), storage);
  EXPECT_EQ(acc.LastColumn, 7);
}

TEST(CellAccumulator, TextOfReplacedCellsDoesNotPileUp) {
  // Ten text cells, then a million rewrites of two of them in either order:
  // the row text stays near its live size and every text stays whole.
  CellAccumulator acc(1 << 20, "MaxCellBytes");
  auto add_text = [&acc](int32_t column, const std::string& text) {
    CellDesc cell;
    cell.Column = column;
    cell.TextOffset = acc.AppendText(Bytes(text));
    cell.TextLength = static_cast<int32_t>(text.size());
    cell.Kind = kCellString;
    acc.AppendCell(cell);
  };
  for (int32_t c = 0; c < 10; ++c) add_text(c, "column " + std::to_string(c));
  // longest records the peak TextLength over every rewrite. The bound of two 4096-byte blocks plus
  // slack shows that replaced text does not accumulate, since a million rewrites of about 20 bytes
  // each would otherwise reach roughly 20 MB.
  int64_t longest = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    add_text(i % 2 == 0 ? 7 : 2, "rewrite number " + std::to_string(i));
    longest = std::max<int64_t>(longest, acc.TextLength);
  }
  EXPECT_LE(longest, 2 * 4096 + 200);
  // Cells.size() is the array's capacity, not its live count, so staying at kInitialCells shows
  // that the rewrites never grew the array.
  EXPECT_EQ(acc.Cells.size(), static_cast<size_t>(CellAccumulator::kInitialCells));
  acc.OrderColumns();
  const Row row = RowOf(acc);
  ASSERT_EQ(row.Count(), 10);
  for (int32_t c = 0; c < 10; ++c) {
    // The loop's last index, 999999, is odd and so wrote column 2; the last even index, 999998,
    // wrote column 7.
    const std::string expected = c == 7 ? "rewrite number 999998" : c == 2 ? "rewrite number 999999" : "column " + std::to_string(c);
    EXPECT_EQ(*row.GetCell(c).GetString(), expected) << c;
  }
}

TEST(CellAccumulator, ErrorTextsAndBooleans) {
  struct Case {
    uint8_t code;
    const char* text;
  } cases[] = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
               {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"},    {0x01, "#ERR"}};
  CellAccumulator acc(0, "MaxCellBytes");
  int32_t column = 0;
  for (const Case& c : cases) acc.AddError(column++, 0, c.code);
  // The boolean lands at column 8, after the eight error cells, and reads back as the text 1 with
  // its own style 9.
  acc.AddBool(column, 9, true);
  Row row = RowOf(acc);
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(cases)); ++i) {
    CellValue cell = row.GetCell(i);
    EXPECT_EQ(cell.Kind, kCellError);
    EXPECT_EQ(*cell.GetString(), cases[i].text);
  }
  CellValue flag = row.GetCell(column);
  EXPECT_EQ(flag.Kind, kCellBoolean);
  EXPECT_EQ(flag.Style, 9);
  EXPECT_EQ(*flag.GetString(), "1");
}

TEST(CellAccumulator, LimitsOnColumnsAndGrowth) {
  CellAccumulator acc(0, "MaxCellBytes");
  acc.AddBool(16383, 0, true);
  // Valid columns run from 0 to 16383, and the reported actual is the one-based column: 16384
  // reports 16385, and -1 reports 0.
  ExpectLimit([&] { acc.AddBool(16384, 0, true); }, "Columns", 16384, 16385);
  ExpectLimit([&] { acc.AddBool(-1, 0, true); }, "Columns", 16384, 0);

  acc.Reset();
  for (int32_t c = 0; c < 33; ++c) acc.AddBool(c, 0, false);
  // The array starts with room for 32 cells, so the 33rd add forces a doubling to at least 64.
  EXPECT_GE(acc.Cells.size(), 64u) << "the 33rd cell doubles the array";

  CellAccumulator small(1024, "MaxCellBytes");
  for (int32_t c = 0; c < 32; ++c) small.AddBool(c, 0, true);
  // With a 1024-byte limit, 32 cells fit. The 33rd would double the array to 64 cells, reported as
  // 2048 bytes, which is 32 bytes a cell.
  ExpectLimit([&] { small.AddBool(32, 0, true); }, "MaxCellBytes", 1024, 2048);
  // The 5000-byte text is reported as 8192 rather than 5000, the grown buffer size that the limit
  // refuses.
  ExpectLimit([&] { small.AppendText(std::vector<uint8_t>(5000)); }, "MaxCellBytes", 1024, 8192);

  // Capacity hints stop at what the limit allows.
  CellAccumulator hinted(1024, "MaxCellBytes");
  // A hint of a million cells is capped to the 32 that the 1024-byte limit allows.
  hinted.EnsureCellCapacity(1'000'000);
  EXPECT_LE(hinted.Cells.size(), 32u);
  // Dispose is called twice to show a repeat call is harmless; afterwards the cell array is empty.
  hinted.Dispose();
  hinted.Dispose();
  EXPECT_EQ(hinted.Cells.size(), 0u);
}

TEST(CellValue, StringsNumbersAndRawBytes) {
  CellAccumulator acc(0, "MaxCellBytes");
  CellDesc number;
  number.Column = 0;
  number.Kind = kCellNumber;
  number.Number = 1.5;
  number.HasNumber = true;
  acc.AppendCell(number);
  CellDesc texted = number;  // a number that keeps its stored text wins with it
  texted.Column = 1;
  texted.TextOffset = acc.AppendText(Bytes("1.50"));
  texted.TextLength = 4;
  acc.AppendCell(texted);
  CellDesc bad;
  bad.Column = 2;
  bad.Kind = kCellString;
  // A lone \xE9 byte is not valid UTF-8: GetString replaces it with U+FFFD, while TryFormatUtf8
  // copies the stored bytes unchanged.
  bad.TextOffset = acc.AppendText(Bytes("a\xE9z"));
  bad.TextLength = 3;
  acc.AppendCell(bad);
  Row row = RowOf(acc);

  EXPECT_EQ(*row.GetCell(0).GetString(), "1.5");
  EXPECT_EQ(*row.GetCell(1).GetString(), "1.50");
  EXPECT_EQ(*row.GetCell(2).GetString(), "a\xEF\xBF\xBDz");

  uint8_t out[8];
  int32_t written = -1;
  ASSERT_TRUE(row.GetCell(2).TryFormatUtf8(out, written));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), "a\xE9z") << "bytes as stored";
  // A two-byte buffer cannot hold the three stored bytes, so the call fails and reports zero bytes
  // written.
  EXPECT_FALSE(row.GetCell(2).TryFormatUtf8(std::span<uint8_t>(out, 2), written));
  EXPECT_EQ(written, 0);
  ASSERT_TRUE(row.GetCell(0).TryFormatUtf8(out, written));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), "1.5");

  // A descriptor pointing past its region is refused, never read.
  CellDesc wild = bad;
  wild.Column = 3;
  // Offset 2 with length 100 runs past the end of the row text, so GetCell throws rather than
  // reading it; position 4 is past the four cells and also throws.
  wild.TextOffset = 2;
  wild.TextLength = 100;
  acc.AppendCell(wild);
  EXPECT_THROW(RowOf(acc).GetCell(3), IndexOutOfRangeException);
  EXPECT_THROW(RowOf(acc).GetCell(4), IndexOutOfRangeException);
}

TEST(CellValue, InternedAndSharedStringsAreOneObject) {
  const std::string blob = "alphabeta";
  // String i spans offsets[i] to offsets[i+1] of the blob, so string 0 is bytes 0 to 5 (alpha) and
  // string 1 is bytes 5 to 9 (beta).
  const int32_t offsets[] = {0, 5, 9};
  auto slots = ReaderSupport::NewSharedStringCache(offsets);
  Utf8StringCache intern;
  CellAccumulator acc(0, "MaxCellBytes");
  for (int32_t i = 0; i < 2; ++i) {
    SharedStringSpan span = ReaderSupport::GetSpan(offsets, i);
    CellDesc cell;
    cell.Column = i;
    cell.Kind = kCellString;
    cell.TextSource = kTextInSharedStrings;
    cell.TextOffset = span.Start;
    cell.TextLength = span.Length;
    cell.SharedStringIndex = span.Index;
    acc.AppendCell(cell);
  }
  CellDesc inline_text;
  inline_text.Column = 2;
  inline_text.Kind = kCellString;
  inline_text.TextOffset = acc.AppendText(Bytes("gamma"));
  inline_text.TextLength = 5;
  acc.AppendCell(inline_text);
  Row row = RowOf(acc);
  row.SharedStringCache = slots.get();
  row.SharedStrings = Bytes(blob);
  row.InternCache = &intern;

  // With InternCache set, two reads of the same inline text return one string object, not two
  // equal ones.
  EXPECT_EQ(row.GetCell(2).GetString().get(), row.GetCell(2).GetString().get());
  EXPECT_EQ(*row.GetCell(1).GetString(), "beta");

  // Threads racing on one slot all get the string published first.
  std::vector<const std::string*> seen(8);
  // The barrier releases all eight threads together so their first reads of shared string 0
  // overlap and race to fill its cache slot.
  std::barrier start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[t] = row.GetCell(0).GetString().get();
    });
  for (auto& th : threads) th.join();
  for (const std::string* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*seen[0], "alpha");
  EXPECT_EQ(row.GetCell(0).GetString().get(), seen[0]);
}

// Splits the ticks into whole days and milliseconds into the day. The days become year, month and
// day through era-based calendar arithmetic that starts each year in March, and hours, minutes,
// seconds and milliseconds are cut from the millisecond count.
std::string Format(const DateTime& dt) {
  // Civil date from ticks, independent of the code under test.
  int64_t days = dt.Ticks / kTicksPerDay;
  int64_t ms = (dt.Ticks % kTicksPerDay) / kTicksPerMillisecond;
  int64_t z = days - 719162 + 719468;  // days since 0000-03-01
  int64_t era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  char out[40];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", (long long)y,
                (long long)m, (long long)d, (long long)(ms / 3600000), (long long)(ms / 60000 % 60),
                (long long)(ms / 1000 % 60), (long long)(ms % 1000));
  return out;
}

TEST(CellValue, DateSerials) {
  // The fraction cases show rounding to the nearest millisecond: 1.4999 ms gives .001, 1.5001 ms
  // gives .002, and 0.4 ms before midnight stays on the same day at .000.
  struct Case {
    double serial;
    bool date1904;
    const char* expected;  // nullptr: out of range
  } cases[] = {
      {0, false, "1899-12-31 00:00:00.000"},
      {1, false, "1900-01-01 00:00:00.000"},
      {59, false, "1900-02-28 00:00:00.000"},
      {60, false, "1900-02-28 00:00:00.000"},  // the phantom 29 February
      {61, false, "1900-03-01 00:00:00.000"},
      {45352.75, false, "2024-03-01 18:00:00.000"},
      {0, true, "1904-01-01 00:00:00.000"},
      {1, true, "1904-01-02 00:00:00.000"},
      {61 + 1.4999 / 86'400'000, false, "1900-03-01 00:00:00.001"},
      {61 + 1.5001 / 86'400'000, false, "1900-03-01 00:00:00.002"},
      {61 - 0.4 / 86'400'000, false, "1900-03-01 00:00:00.000"},
      {1.0 / 3, false, "1899-12-31 08:00:00.000"},
      {-2.25, false, "1899-12-29 06:00:00.000"},  // day counted back, time forwards
      {2958465.9999999, false, "9999-12-31 23:59:59.991"},
      {2958466, false, nullptr},
      {2958465, true, nullptr},
      {-657434, false, "0100-01-02 00:00:00.000"},
      {-657435, false, nullptr},
      {-657436, false, nullptr},
      {NAN, false, nullptr},
  };
  for (const Case& c : cases) {
    // The date cell has no text, so only Number and HasNumber feed TryGetDateTime; a refused
    // serial must also leave dt at zero ticks.
    CellValue cell(kCellDate, {}, 0);
    cell.Number = c.serial;
    cell.HasNumber = true;
    DateTime dt;
    bool ok = cell.TryGetDateTime(c.date1904, dt);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.serial;
      EXPECT_EQ(dt.Ticks, 0);
    } else {
      ASSERT_TRUE(ok) << c.serial;
      EXPECT_EQ(Format(dt), c.expected) << c.serial << (c.date1904 ? " (1904)" : "");
    }
  }
}

TEST(CellValue, DateFromText) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"2024-01-31T08:00:00", "2024-01-31 08:00:00.000"},  // ISO wins over numbers
      {"45352.75", "2024-03-01 18:00:00.000"},
      {" 61 ", "1900-03-01 00:00:00.000"},  // the number fallback allows white space
      {"1e1", "1900-01-10 00:00:00.000"},
      {"abc", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // A string cell is tried as ISO date-time text first and then as a number serial, which the
    // cases here read in the 1900 system.
    CellValue cell(kCellString, Bytes(c.text), 0);
    DateTime dt;
    bool ok = cell.TryGetDateTime(false, dt);
    EXPECT_EQ(ok, c.expected != nullptr) << c.text;
    if (ok && c.expected) EXPECT_EQ(Format(dt), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tabrix::core::reader::cell_model
