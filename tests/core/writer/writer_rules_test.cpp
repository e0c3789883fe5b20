/*
 * Tests the writer's rule checks. They cover Excel date serials at the edges of the 1900 and 1904
 * systems and their refusals, and durations turned into days. They also cover the exact errors,
 * and their order, that the sheet, row, column and cell checks raise. The CellStyle value
 * semantics are checked, and so is FailureCleanup swallowing what a disposal throws. Day and At
 * turn calendar dates into the DateTime and DateOnly values that the conversions take.
 */
#include <gtest/gtest.h>

#include <string>
#include <memory>
#include <unordered_set>

#include "core/platform/errors.h"
#include "core/reader/cfb/message_of.h"

#include "core/cells/excel_date_serial.h"
#include "core/writer/cell_style.h"
#include "core/writer/failure_cleanup.h"
#include "core/writer/sheet_guard.h"
#include "core/writer/writer_validation.h"

namespace tabrix::core::writer {
namespace {

// Day number of a proleptic Gregorian date (days since 0001-01-01).
int32_t Day(int y, int m, int d) {
  // Days before each month in a common year.
  static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t yy = y - 1;
  // Counts the days in all earlier years, leap days included, then the earlier months and days.
  // For 1900-01-01: 1899*365 + 474 - 18 + 4 = 693595.
  int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400 + kBefore[m - 1] + d - 1;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The leap day counts only for dates after February.
  if (leap && m > 2) ++days;
  return static_cast<int32_t>(days);
}

DateTime At(int y, int m, int d, int64_t ticks_of_day = 0, DateTimeKind kind = DateTimeKind::Unspecified) {
  // Converts the day number to ticks, then adds the time of day.
  return DateTime{Day(y, m, d) * kTicksPerDay + ticks_of_day, kind};
}

constexpr int64_t kHour = kTicksPerDay / 24;

// In the 1900 system 1900-02-28 is 59 and 1900-03-01 is 61, so serial 60 is skipped. The 1904
// system puts its day 0 at 1904-01-01, 1462 days later.
TEST(ExcelDateSerial, SerialsAtTheEdgesOfBothSystems) {
  struct Case {
    int y, m, d;
    bool date1904;
    double serial;
  } cases[] = {
      {1899, 12, 31, false, 0}, {1900, 1, 1, false, 1},   {1900, 2, 28, false, 59}, {1900, 3, 1, false, 61},
      {2024, 2, 29, false, 45351}, {9999, 12, 31, false, 2958465}, {1904, 1, 1, true, 0}, {1904, 1, 2, true, 1},
      {2024, 2, 29, true, 45351 - 1462},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cells::ExcelDateSerial::ToSerial(At(c.y, c.m, c.d), c.date1904), c.serial) << c.y << "-" << c.m << "-" << c.d;
    // A DateOnly must give the same serial as a midnight DateTime.
    EXPECT_EQ(cells::ExcelDateSerial::ToSerial(DateOnly{Day(c.y, c.m, c.d)}, c.date1904), c.serial);
  }
  // The kind does not change the serial, and noon adds exactly half a day.
  for (auto kind : {DateTimeKind::Unspecified, DateTimeKind::Utc, DateTimeKind::Local}) {
    EXPECT_EQ(cells::ExcelDateSerial::ToSerial(At(1900, 1, 1, 12 * kHour, kind), false), 1.5);
  }
}

TEST(ExcelDateSerial, RefusesDatesBeforeTheEpoch) {
  struct Case {
    DateTime value;
    bool date1904;
    const char* actual;
  } cases[] = {
      {At(1899, 12, 30), false, "-1"},
      {At(1903, 12, 31), true, "-1"},
      {At(1899, 12, 29, 12 * kHour), false, "-2.5"},  // OLE form: -1 whole, +0.5 fraction
      {DateTime{0}, false, "-1"},                     // the first instant counts as 0
      {DateTime{6 * kHour}, false, "-0.75"},          // a bare time lands on 1899-12-30
  };
  // Each refusal names the parameter "oadate" and carries the computed value as text.
  for (const auto& c : cases) {
    try {
      cells::ExcelDateSerial::ToSerial(c.value, c.date1904);
      FAIL() << c.actual;
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_STREQ(e.what(), "Dates before the workbook epoch cannot be written to Excel.");
      EXPECT_EQ(e.ParamName(), "oadate");
      EXPECT_EQ(e.ActualValue(), c.actual);
    }
  }
  // Years 1 to 99 have no OLE Automation value.
  EXPECT_THROW(cells::ExcelDateSerial::ToSerial(At(99, 12, 31), false), OverflowException);
  EXPECT_THROW(cells::ExcelDateSerial::ToSerial(At(1, 1, 2), false), OverflowException);
  EXPECT_EQ(cells::ExcelDateSerial::ToOADate(At(100, 1, 1).Ticks), -657434.0);
  // A day number no date has is refused instead of overflowing the ticks.
  EXPECT_THROW(cells::ExcelDateSerial::ToSerial(DateOnly{cells::ExcelDateSerial::kMaxDayNumber + 1}, false),
               ArgumentOutOfRangeException);
  // Even the largest int32 day number is refused with an argument error rather than overflowing.
  EXPECT_THROW(cells::ExcelDateSerial::ToSerial(DateOnly{INT32_MAX}, false), ArgumentOutOfRangeException);
}

TEST(ExcelDateSerial, TimeSpansAreDays) {
  // A duration is its ticks divided by a day's ticks, so 36 hours gives 1.5; negative spans stay
  // negative.
  EXPECT_EQ(cells::ExcelDateSerial::FromTimeSpan(TimeSpan{36 * kHour}), 1.5);
  EXPECT_EQ(cells::ExcelDateSerial::FromTimeSpan(TimeSpan{-6 * kHour}), -0.25);
  EXPECT_EQ(cells::ExcelDateSerial::FromTimeSpan(TimeSpan{0}), 0.0);
}

// Length is counted in UTF-16 units, not bytes: an emoji counts 2 and é counts 1. Length is
// checked first, then the forbidden characters, then apostrophes at either end, then control
// characters; the cases with two faults show this order. DEL and U+0085 are accepted.
TEST(WriterValidation, SheetNameRulesApplyInOrder) {
  const char* kLength = "Sheet names must be 1 to 31 characters.";
  const char* kChars = "Sheet names cannot contain : \\ / ? * [ or ].";
  const char* kApostrophe = "Sheet names cannot begin or end with an apostrophe.";
  const char* kControl = "Sheet names cannot contain control characters, U+FFFE or U+FFFF.";
  struct Case {
    std::string name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"A", nullptr},
      {std::string(31, 'x'), nullptr},
      {"inner space", nullptr},
      {"it's", nullptr},
      {"del\x7F and \xC2\x85", nullptr},
      {std::string(15, 'x') + "\xF0\x9F\x98\x80", nullptr},  // 17 UTF-16 units
      {std::string(30, 'x') + "\xC3\xA9", nullptr},          // 31 units, 32 bytes
      {"", kLength},
      {std::string(32, 'x'), kLength},
      {std::string(30, 'x') + "\xF0\x9F\x98\x80", kLength},  // 32 UTF-16 units
      {"a:b", kChars},
      {"a\\b", kChars},
      {"[", kChars},
      {"'", kApostrophe},
      {"'lead", kApostrophe},
      {"trail'", kApostrophe},
      {"'[", kChars},
      {"tab\there", kControl},
      {"x\xEF\xBF\xBE", kControl},
      {"x\xEF\xBF\xBF", kControl},
      {"'\t'", kApostrophe},
      {std::string(32, '['), kLength},
  };
  // A case without an error must pass. Any other case must throw ArgumentException with that exact
  // message and the parameter name "name".
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(WriterValidation::ValidateSheetName(c.name)) << c.name;
      continue;
    }
    try {
      WriterValidation::ValidateSheetName(c.name);
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const ArgumentException& e) {
      EXPECT_STREQ(e.what(), c.error) << c.name;
      EXPECT_EQ(e.ParamName(), "name");
    }
  }
}

using test_support::MessageOf;

// Checks come in this order: ended writer, bad name, sheet still open, duplicate name. Duplicates
// are found without regard to case, beyond ASCII too. A refused add records nothing, so "Other"
// can be added later and the count ends at 3.
TEST(WriterValidation, AddingSheetsChecksStateNameOpenSheetThenDuplicates) {
  SheetNameSet names;
  auto add = [&](std::string_view name, bool ended, bool active) {
    // The two type names only appear in the error messages.
    WriterValidation::CheckAddSheet(name, ended, "XlsxWorkbookWriter", active, "XlsxSheetWriter", names);
  };
  add("Data", false, false);
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { add("Other", true, false); }),
            "Cannot access a disposed object: XlsxWorkbookWriter.");
  // An ended writer is reported before a bad name, a bad name before the open sheet.
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { add("", true, true); }),
            "Cannot access a disposed object: XlsxWorkbookWriter.");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { add("a:b", false, true); }), "Sheet names cannot contain : \\ / ? * [ or ].");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { add("Other", false, true); }),
            "The previous XlsxSheetWriter must be ended before adding a new sheet.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { add("DATA", false, false); }),
            "A sheet named 'DATA' already exists in this workbook.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { add("data", false, false); }),
            "A sheet named 'data' already exists in this workbook.");
  add("Other", false, false);
  // Case folding reaches beyond ASCII.
  add("\xC3\xA9t\xC3\xA9", false, false);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { add("\xC3\x89T\xC3\x89", false, false); }),
            "A sheet named '\xC3\x89T\xC3\x89' already exists in this workbook.");
  EXPECT_EQ(names.Count(), 3u);
}

TEST(WriterValidation, RowAndSheetLifecycleMessages) {
  auto start = [](SheetState s, bool open) {
    WriterValidation::CheckStartRow(s, open, "XlsbSheetWriter", "XlsbRowWriter");
  };
  auto end = [](SheetState s, bool open) {
    WriterValidation::CheckEndSheet(s, open, "XlsbSheetWriter", "XlsbRowWriter");
  };
  // A row may start, and a sheet may end, only when no row is open. An ended sheet reports itself
  // as disposed.
  EXPECT_NO_THROW(start(SheetState::NoRowStarted, false));
  EXPECT_NO_THROW(start(SheetState::RowsStarted, false));
  EXPECT_NO_THROW(end(SheetState::RowsStarted, false));
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { start(SheetState::RowsStarted, true); }),
            "The previous XlsbRowWriter must be disposed before starting a new row.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { end(SheetState::RowsStarted, true); }),
            "The active XlsbRowWriter must be disposed before ending the sheet.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { start(SheetState::Ended, false); }),
            "Cannot access a disposed object: XlsbSheetWriter.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { end(SheetState::Ended, false); }),
            "Cannot access a disposed object: XlsbSheetWriter.");

  // Column styles and widths are allowed only before the first row.
  EXPECT_NO_THROW(SheetGuard::CheckColumnStyle(SheetState::NoRowStarted, "XlsSheetWriter"));
  EXPECT_EQ(MessageOf<InvalidOperationException>(
                [&] { SheetGuard::CheckColumnStyle(SheetState::RowsStarted, "XlsSheetWriter"); }),
            "SetColumnStyle/SetColumnWidth must be called before the first row is started.");
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { SheetGuard::CheckColumnStyle(SheetState::Ended, "XlsSheetWriter"); }),
            "Cannot access a disposed object: XlsSheetWriter.");

  // Both limits are exclusive upper bounds: column 16384 with a limit of 16384, and style 3 with a
  // count of 3, are out of range. A nonzero column marks the cases where the column is the bad
  // argument.
  for (auto [column, style] : {std::pair{-1, 0}, std::pair{16'384, 0}, std::pair{0, -1}, std::pair{0, 3}}) {
    try {
      WriterValidation::CheckColumnStyleArguments(column, 16'384, style, 3);
      ADD_FAILURE() << column << "," << style;
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.ParamName(), column != 0 ? "columnIndex" : "styleId");
    }
  }
  EXPECT_NO_THROW(WriterValidation::CheckColumnStyleArguments(16'383, 16'384, 2, 3));
}

TEST(WriterValidation, CellWritesCheckDisposalThenTheColumnLimit) {
  // Disposal is checked before the column limit. The message turns the zero-based index 16384 into
  // column 16385.
  EXPECT_NO_THROW(WriterValidation::CheckCellWrite(false, "XlsxRowWriter", 16'383, 16'384));
  EXPECT_EQ(MessageOf<ObjectDisposedException>([] { WriterValidation::CheckCellWrite(true, "XlsxRowWriter", 16'384, 16'384); }),
            "Cannot access a disposed object: XlsxRowWriter.");
  try {
    WriterValidation::CheckCellWrite(false, "XlsxRowWriter", 16'384, 16'384);
    FAIL();
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_STREQ(e.what(), "Columns limit exceeded: 16385 exceeds 16384.");
  }
}

TEST(CellStyle, ValueSemanticsAndPrintedForm) {
  CellStyle general;
  CellStyle date{"yyyy-mm-dd hh:mm:ss", false, false};
  CellStyle date_bold{"yyyy-mm-dd hh:mm:ss", true, false};
  CellStyle upper{"YYYY-MM-DD HH:MM:SS", false, false};
  CellStyle empty_format{"", false, false};
  // Number formats compare with case, so the upper-case format is a different style.
  EXPECT_EQ(date, (CellStyle{"yyyy-mm-dd hh:mm:ss", false, false}));
  EXPECT_NE(date, date_bold);
  EXPECT_NE(date, upper);
  // A default style does not equal one with an empty format, yet both print the same. The set
  // shows that hashing agrees with equality: six entries with one duplicate leave five.
  EXPECT_NE(general, empty_format);
  std::unordered_set<CellStyle> set = {general, date, date_bold, upper, empty_format, date};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(general.ToString(), "CellStyle { NumberFormat = , Bold = False, Italic = False }");
  EXPECT_EQ((CellStyle{"hh:mm:ss", true, true}).ToString(), "CellStyle { NumberFormat = hh:mm:ss, Bold = True, Italic = True }");
}

struct Throws {
  int disposed = 0;
  // Counts each call, then throws, so the test can see that the cleanup called it once and
  // swallowed the error.
  void Dispose() {
    ++disposed;
    throw IOException("disk full");
  }
};

TEST(FailureCleanup, SwallowsWhatDisposalRaises) {
  Throws t;
  FailureCleanup::Dispose(&t);
  // A null pointer is ignored.
  FailureCleanup::Dispose(static_cast<Throws*>(nullptr));
  auto owned = std::make_unique<Throws>();
  FailureCleanup::Dispose(owned);
  EXPECT_EQ(t.disposed, 1);
  // The unique_ptr still owns its object after cleanup, so the count can be read through it.
  EXPECT_EQ(owned->disposed, 1);
}

}  // namespace
}  // namespace tabrix::core::writer
