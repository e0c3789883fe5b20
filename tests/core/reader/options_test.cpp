/*
 * Tests reader options and error types. It checks the printed form of TabrixOptions and its nested
 * CSV options, and the equality rules. It also covers password handling, how sheet parallel
 * options resolve, and the messages and values carried by the limit and encryption exceptions.
 */
#include <gtest/gtest.h>

#include "core/cells/limit_guards.h"
#include "core/platform/errors.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/excel_password.h"
#include "core/reader/sheet_parallel_options.h"
#include "core/reader/tabrix_options.h"
#include "support/value_text.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;

namespace {

TEST(ReaderOptions, DefaultPrintedForm) {
  // The byte defaults are 512 MiB decompressed in total, 32 MiB per cell and 128 MiB of shared
  // strings; an unset password and unset Csv print as nothing.
  EXPECT_EQ(tabrix::test::ToString(TabrixOptions::Default()),
            "TabrixOptions { MaxTotalDecompressedBytes = 536870912, MaxCellBytes = 33554432, "
            "MaxSharedStringBytes = 134217728, MaxZipEntries = 65536, PrefetchDecompression = False, "
            "VerifyZipChecksums = True, InternStrings = False, Password = , "
            "VerifyEncryptedIntegrity = False, MaxPasswordSpinCount = 100000, Csv =  }");
}

TEST(ReaderOptions, PrintedFormHidesPasswordAndShowsCsv) {
  TabrixOptions o;
  // The password's text must never show in the printed form, which says only that one is set.
  o.Password = std::make_shared<ExcelPassword>("hunter2");
  o.Csv = csv::CsvReaderOptions::Default();
  o.Csv->Encoding = TextEncoding::Windows1252();
  std::string printed = tabrix::test::ToString(o);
  EXPECT_EQ(printed.find("hunter2"), std::string::npos);
  EXPECT_NE(printed.find("Password = ExcelPassword(set), "), std::string::npos);
  EXPECT_NE(printed.find("Csv = CsvReaderOptions { Delimiter = 44, Quote = 34, Encoding = windows-1252, "
                         "DetectEncodingFromByteOrderMark = True, SniffDialect = False } }"),
            std::string::npos);
  // Even an empty password prints as set, and it holds no code units.
  EXPECT_EQ(tabrix::test::ToString(ExcelPassword("")), "ExcelPassword(set)");
  EXPECT_TRUE(ExcelPassword("").CodeUnits().empty());
}

TEST(ReaderOptions, EqualityComparesPasswordHoldersByIdentityAndCsvByValue) {
  TabrixOptions a, b;
  EXPECT_EQ(a, b);
  a.Password = std::make_shared<ExcelPassword>("same");
  b.Password = std::make_shared<ExcelPassword>("same");
  EXPECT_NE(a, b);
  b.Password = a.Password;
  EXPECT_EQ(a, b);
  a.Csv = csv::CsvReaderOptions::Default();
  EXPECT_NE(a, b);
  b.Csv = csv::CsvReaderOptions::Default();
  EXPECT_EQ(a, b);
  b.Csv->MaxCellBytesOverride = 10;  // not printed, still compared
  EXPECT_NE(a, b);
  EXPECT_EQ(tabrix::test::ToString(*a.Csv), tabrix::test::ToString(*b.Csv));
}

TEST(ReaderOptions, PasswordFromNullIsAnArgumentError) {
  try {
    ExcelPassword::FromNullable(nullptr, 0);
    FAIL();
  } catch (const ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "password");
  }
  // A four-byte UTF-8 sequence is one character outside the basic plane, which UTF-16 stores as a
  // surrogate pair of 2 units.
  EXPECT_EQ(ExcelPassword("\xF0\x9F\x94\x91").CodeUnits().size(), 2u) << "counted in UTF-16 units";
}

TEST(ReaderOptions, SheetParallelOptionsResolve) {
  // Null resolves to the shared default instance itself, and valid options come back as the same
  // object, not a copy.
  EXPECT_EQ(&SheetParallelOptions::Resolve(nullptr), &SheetParallelOptions::Default());
  SheetParallelOptions both_negative{-2, -3};
  try {
    SheetParallelOptions::Resolve(&both_negative);
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "options");
    EXPECT_EQ(e.ActualValue(), "-2") << "the degree is checked first";
  }
  SheetParallelOptions header_negative{1, -3};
  EXPECT_THROW(SheetParallelOptions::Resolve(&header_negative), ArgumentOutOfRangeException);
  SheetParallelOptions ok{4, 1};
  EXPECT_EQ(&SheetParallelOptions::Resolve(&ok), &ok);
}

TEST(ReaderErrors, LimitMessagesAndGuards) {
  // The message follows the pattern of name, limit exceeded, actual, exceeds, limit.
  ExcelLimitExceededException e("MaxCellBytes", 33'554'432, 40'000'000);
  EXPECT_STREQ(e.what(), "MaxCellBytes limit exceeded: 40000000 exceeds 33554432.");
  try {
    // ThrowColumns(16384) reports an actual of 16385 against a limit of 16384, one more than its
    // argument.
    cells::LimitGuards::ThrowColumns(16384);
  } catch (const ExcelLimitExceededException& c) {
    EXPECT_EQ(c.LimitName(), "Columns");
    EXPECT_EQ(c.Limit(), 16384);
    EXPECT_EQ(c.Actual(), 16385);
  }
  try {
    // ThrowRows reports its argument unchanged as the actual count.
    cells::LimitGuards::ThrowRows(1'048'577);
  } catch (const ExcelLimitExceededException& r) {
    EXPECT_STREQ(r.what(), "Rows limit exceeded: 1048577 exceeds 1048576.");
  }
  try {
    cells::LimitGuards::ThrowCellTextTooLong(40000, "value");
  } catch (const ArgumentException& a) {
    EXPECT_STREQ(a.what(), "Cell text exceeds Excel's 32767-character limit (40000 chars).");
    EXPECT_EQ(a.ParamName(), "value");
  }
  ExcelEncryptionException enc(1, "The supplied password does not match this workbook.");
  const IOException& as_io = enc;  // callers handling I/O failures catch it too
  EXPECT_EQ(static_cast<const ExcelEncryptionException&>(as_io).Kind(), 1);
}

}  // namespace
