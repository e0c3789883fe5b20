/*
 * Tests XLSB workbook opening on binary workbook, styles, table and shared-string parts built byte
 * by byte. Each test packs its parts with BuildPackage and checks what XlsbWorkbook::OpenMemory
 * makes of them. It checks the sheet list and its visibility, the date-style flags and the 1904
 * flag, the table metadata, and the open-time limits on shared strings. It also checks that an
 * enumerator opened before Dispose keeps reading. The small builders below write the style, table
 * and table-column records the cases need.
 */
#include "core/reader/xlsb/xlsb_workbook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "support/value_text.h"

using tabrix::core::ExcelLimitExceededException;
using tabrix::core::InvalidDataException;
using tabrix::core::ObjectDisposedException;
using tabrix::core::reader::ExcelSheetVisibility;
using tabrix::core::reader::IExcelSheet;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsb::XlsbSheet;
using tabrix::core::reader::xlsb::XlsbWorkbook;
using namespace tabrix::test::xlsb;
using tabrix::test_support::MessageOf;

namespace {

// A number-format record: a two-byte id, then the format code as a wide string.
Bytes Fmt(uint16_t id, const std::u16string& code) {
  Bytes b;
  U16(b, id);
  Wide(b, code);
  return Record(44, b);
}
// Sixteen bytes with the number-format id at offset 2 and every other field zero.
Bytes Xf(uint16_t format) {
  Bytes b;
  U16(b, 0);
  U16(b, format);
  return Record(47, b + Bytes(12, '\0'));
}

Bytes BeginList(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, uint32_t id, const std::u16string& name,
                bool null_name = false) {
  Bytes b;
  // The fields are written in the order first row, last row, first column, last column, so c1
  // comes after r2 even though the parameters list it first. Then come a zero, the id, 1 and 0,
  // and 32 zero bytes before the two strings.
  for (uint32_t v : {r1, r2, c1, c2, 0u, id, 1u, 0u}) U32(b, v);
  b += Bytes(32, '\0');
  if (null_name) {
    NullWide(b);
  } else {
    Wide(b, u"internal");
  }
  Wide(b, name);
  return Record(343, b);
}
// Twenty-four zero bytes, then the column's name and its caption.
Bytes ListCol(const std::u16string& name, const std::u16string& caption) {
  Bytes b(24, '\0');
  Wide(b, name);
  Wide(b, caption);
  return Record(347, b);
}
Bytes StyleClient(const std::u16string& name) {
  Bytes b(2, '\0');
  Wide(b, name);
  return Record(513, b);
}

// Links rId1 in sheet1's relationships to tables/table1.bin, so the table part belongs to sheet
// "Data".
const char* kSheetRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
    "Target=\"../tables/table1.bin\"/></Relationships>";

}  // namespace

TEST(XlsbWorkbookTest, SheetsInRecordOrderWithVisibility) {
  Bytes workbook = WbProp(0);
  workbook += BundleSheet(0, u"rId1", u"First");
  workbook += BundleSheet(1, u"rId9", u"Dangling");  // no such relationship
  workbook += BundleSheet(2, u"rId2", u"Tr\u00e8s cach\u00e9");
  workbook += BundleSheet(1, u"rId3", u"Hidden");
  // State 3 is none of the three states the other records use, and the sheet still reads as
  // Visible.
  workbook += BundleSheet(3, u"rId4", u"first");
  workbook += Record(156, Bytes(11, '\0'));                  // too short
  workbook += Record(156, Bytes(8, '\0') + U32Bytes(40));  // relationship id cut
  const auto package = BuildPackage({{"xl/workbook.bin", workbook}, {"xl/_rels/workbook.bin.rels", WorkbookBinRels(4)}});
  auto wb = XlsbWorkbook::OpenMemory(package);
  // The seven records give four sheets. The dangling relationship and the two short records are
  // dropped.
  ASSERT_EQ(wb->SheetCount(), 4);
  const std::vector<std::pair<std::string, ExcelSheetVisibility>> expected = {
      {"First", ExcelSheetVisibility::Visible},
      {"Tr\u00e8s cach\u00e9", ExcelSheetVisibility::VeryHidden},
      {"Hidden", ExcelSheetVisibility::Hidden},
      {"first", ExcelSheetVisibility::Visible}};
  for (int i = 0; i < 4; ++i) {
    const XlsbSheet sheet = wb->GetXlsbSheet(i);
    EXPECT_EQ(sheet.Index(), i);
    EXPECT_EQ(sheet.Name(), expected[i].first);
    EXPECT_EQ(sheet.Visibility(), expected[i].second);
  }
  // Entry 1 is the sheet with rId2, which WorkbookBinRels maps to sheet2.bin.
  EXPECT_EQ(wb->SheetEntries()[1].PartName, "xl/worksheets/sheet2.bin");
  EXPECT_EQ(tabrix::test::ToString(wb->GetXlsbSheet(0)),
            "XlsbSheet { Index = 0, Name = First, Visibility = Visible, IsDate1904 = False }");

  std::shared_ptr<IExcelSheet> found;
  // Lookup ignores case, also for È and É. "FIRST" matches both First and first and returns index
  // 0.
  ASSERT_TRUE(wb->TryGetSheet("FIRST", &found));
  EXPECT_EQ(found->Index(), 0);
  ASSERT_TRUE(wb->TryGetSheet("TR\u00c8S CACH\u00c9", &found));
  EXPECT_EQ(found->Index(), 1);
  EXPECT_FALSE(wb->TryGetSheet("Dangling", &found));
  // A failed lookup leaves the out-parameter null.
  EXPECT_EQ(found, nullptr);
  // The worksheet parts were never written.
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { wb->OpenRows(2); }), "Worksheet part not found: xl/worksheets/sheet3.bin");
}

TEST(XlsbWorkbookTest, PackagesWithoutSheets) {
  const Bytes one = BundleSheet(0, u"rId1", u"S");
  // Each package lacks a usable sheet and fails at open with the same message. The null case
  // writes state 0, a relationship id of length 0xFFFFFFFF and an empty name.
  const std::vector<std::pair<const char*, PartList>> cases = {
      {"no workbook part", {{"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)}}},
      {"no relationships", {{"xl/workbook.bin", one}}},
      {"null relationship id",
       {{"xl/workbook.bin", Record(156, Bytes(8, '\0') + "\xFF\xFF\xFF\xFF" + "\0\0\0\0")},
        {"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)}}},
      {"truncated record", {{"xl/workbook.bin", one.substr(0, one.size() - 1)},
                            {"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)}}},
  };
  for (const auto& [what, parts] : cases) {
    SCOPED_TRACE(what);
    const auto package = BuildPackage(parts);
    try {
      XlsbWorkbook::OpenMemory(package);
      FAIL() << "opened";
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "The workbook contains no sheets.");
    }
  }
}

TEST(XlsbWorkbookTest, DateStylesAndTheDateSystem) {
  Bytes styles = Xf(14);  // a cell style XF outside the cell XF list
  styles += Fmt(14, u"0.00");  // id 14 redefined as no date
  styles += Fmt(164, u"[Red]\"d\"0");
  styles += Fmt(165, u"yyyy-mm-dd");
  styles += Record(44, Bytes("\xA6\x00\x01\x00", 4));  // too short: records nothing
  styles += Record(617, U32Bytes(6));
  // The records of type 617 and 618 bound the XF list that DateStyles follows, with one flag per
  // XF. Format 0 is no date, 14 is no date as redefined, 22 is a built-in date, 164 is no date
  // because its d is quoted, 165 is a date, and the two-byte record is no date.
  styles += Xf(0) + Xf(14) + Xf(22) + Xf(164) + Xf(165) + Record(47, Bytes(2, '\0'));
  styles += Record(618, {});
  // An XF after the 618 record adds no flag.
  styles += Xf(165);

  Bytes workbook = Record(153, Bytes("\x01\x00", 2));  // too short: passed over
  // WbProp(0x01) turns on the 1904 system, and the later 0x00 record does not clear it.
  workbook += WbProp(0x01) + WbProp(0x00) + BundleSheet(0, u"rId1", u"S");
  Bytes sheet = RowHdr(0);
  // Styles 0 to 6 give one cell each. Only styles 2 and 4 read as dates (kind 3), and style 6,
  // past the list, reads as a number.
  for (uint32_t s = 0; s < 7; ++s) sheet += Real(s, 3.5, s);
  const auto package = BuildPackage({{"xl/workbook.bin", workbook},
                                {"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)},
                                {"xl/styles.bin", styles},
                                {"xl/worksheets/sheet1.bin", sheet}});
  auto wb = XlsbWorkbook::OpenMemory(package);
  EXPECT_TRUE(wb->IsDate1904());
  EXPECT_TRUE(wb->GetXlsbSheet(0).IsDate1904());
  EXPECT_EQ(std::vector<bool>(wb->DateStyles().begin(), wb->DateStyles().end()),
            (std::vector<bool>{false, false, true, false, true, false}));
  auto rows = wb->OpenRows(0);
  EXPECT_EQ(ReadRows(*rows), std::vector<std::string>{"0:2:3.5|1:2:3.5|2:3:3.5|3:2:3.5|4:3:3.5|5:2:3.5|6:2:3.5"});

  // Without a styles part nothing is a date.
  auto plain = XlsbWorkbook::OpenMemory(OneSheet(RowHdr(0) + Real(0, 1, 14)));
  EXPECT_TRUE(plain->DateStyles().empty());
  EXPECT_FALSE(plain->IsDate1904());
}

TEST(XlsbWorkbookTest, TableParts) {
  Bytes table = BeginList(0, 0, 0, 0, 9, u"Replaced");
  // Range B2:D5 comes from zero-based rows 1 to 4 and columns 1 to 3. The name is the second
  // string, so a null first string is accepted.
  table += BeginList(1, 1, 4, 3, 3, u"Sales", true);  // the later one counts
  table += ListCol(u"a", u"");
  table += ListCol(u"", u"Caption");
  table += ListCol(u"c", u"C\u00e9" + std::u16string(1, 0xDC00));  // an unpaired surrogate reads as U+FFFD
  table += StyleClient(u"TableStyleMedium2");
  const auto package = BuildPackage({{"xl/workbook.bin", BundleSheet(0, u"rId1", u"Data")},
                                {"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)},
                                {"xl/worksheets/sheet1.bin", RowHdr(0)},
                                {"xl/worksheets/_rels/sheet1.bin.rels", kSheetRels},
                                {"xl/tables/table1.bin", table}});
  auto wb = XlsbWorkbook::OpenMemory(package);
  ASSERT_EQ(wb->Tables().size(), 1u);
  const auto& t = wb->Tables()[0];
  EXPECT_EQ(t.Name(), "Sales");
  EXPECT_EQ(t.SheetName(), "Data");
  EXPECT_EQ(t.Range(), "B2:D5");
  // A column reads as its caption when it has one, otherwise as its name.
  EXPECT_EQ(t.Columns(), (std::vector<std::string>{"a", "Caption", "C\u00e9\uFFFD"}));
  EXPECT_EQ(t.StyleName().value_or("-"), "TableStyleMedium2");

  // Builds the same package around the given table part and returns the message of the
  // InvalidDataException thrown on opening it.
  const auto open_with = [](const Bytes& part) {
    const auto bad = BuildPackage({{"xl/workbook.bin", BundleSheet(0, u"rId1", u"Data")},
                              {"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)},
                              {"xl/worksheets/sheet1.bin", RowHdr(0)},
                              {"xl/worksheets/_rels/sheet1.bin.rels", kSheetRels},
                              {"xl/tables/table1.bin", part}});
    return MessageOf<InvalidDataException>([&] { XlsbWorkbook::OpenMemory(bad); });
  };
  EXPECT_EQ(open_with(ListCol(u"a", u"")), "A table part has no BrtBeginList record.");
  // The fixed fields are eight four-byte values and 32 zero bytes, 64 in all, and the first string
  // needs at least 4 more bytes. So 67 bytes is one short.
  EXPECT_EQ(open_with(Record(343, Bytes(67, '\0'))), "A table part has a truncated BrtBeginList record.");
  // The column name claims 2 units, which is 4 bytes, but only 2 bytes follow.
  EXPECT_EQ(open_with(BeginList(1, 1, 4, 1, 3, u"T") + Record(347, Bytes(24, '\0') + U32Bytes(2) + "ab")),
            "A table part has a truncated BrtBeginListCol record.");
  EXPECT_EQ(open_with(BeginList(1, 1, 4, 1, 3, u"T") + Record(513, Bytes("\0\0\x05\0\0\0", 6))),
            "A table part has a truncated BrtTableStyleClient record.");
  // A message quotes the name as UTF-8 too.
  EXPECT_EQ(open_with(BeginList(1, 1, 1048576, 1, 3, u"T" + std::u16string(1, 0xD800)) + ListCol(u"a", u"")),
            "Table 'T\uFFFD' is malformed: its range lies outside the sheet.");
}

TEST(XlsbWorkbookTest, SharedStringsLoadAtOpenUnderTheirLimits) {
  Bytes sst;
  // Each record is 6008 bytes: a type byte, two size bytes, and a 6005-byte body of one zero byte,
  // a four-byte length and 6000 bytes of text. The part is 18024 bytes.
  for (int i = 0; i < 3; ++i) sst += Record(19, Bytes(1, '\0') + WideBytes(std::u16string(3000, u'q')));
  const auto package = OneSheet(RowHdr(0), {{"xl/sharedStrings.bin", sst}});
  const auto failure = [&](const TabrixOptions& options) {
    try {
      XlsbWorkbook::OpenMemory(package, &options);
    } catch (const ExcelLimitExceededException& e) {
      // Actual is the size of the whole shared-strings part in both failures.
      EXPECT_EQ(e.Actual(), static_cast<int64_t>(sst.size()));
      return e.LimitName();
    }
    return std::string("(no failure)");
  };
  TabrixOptions options;
  options.MaxSharedStringBytes = 10000;
  EXPECT_EQ(failure(options), "MaxSharedStringBytes");
  options.MaxSharedStringBytes = 0;
  options.MaxTotalDecompressedBytes = 4000;  // the workbook-level parts fit, the strings do not
  EXPECT_EQ(failure(options), "MaxTotalDecompressedBytes");
  options.MaxTotalDecompressedBytes = 0;
  // With both limits at zero, the same package opens.
  EXPECT_EQ(failure(options), "(no failure)");
  auto wb = XlsbWorkbook::OpenMemory(OneSheet(RowHdr(0)));
  // Without a shared-strings part, the offset list still holds one entry.
  EXPECT_EQ(wb->SharedStringOffsets().size(), 1u);
}

TEST(XlsbWorkbookTest, OpenEnumeratorOutlivesTheWorkbook) {
  Bytes sheet;
  for (uint32_t r = 0; r < 2000; ++r) sheet += RowHdr(r) + Isst(0, r % 2);
  Bytes sst = Record(19, Bytes(1, '\0') + std::string("\x02\0\0\0h\0i\0", 8)) + Record(19, Bytes(1, '\0') + std::string("\x01\0\0\0z\0", 6));
  const auto package = OneSheet(sheet, {{"xl/sharedStrings.bin", sst}});
  auto wb = XlsbWorkbook::OpenMemory(package);
  auto rows = wb->OpenRows(0);
  // After Dispose, sheet and row requests throw, but SheetCount still answers.
  wb->Dispose();
  EXPECT_THROW(wb->GetSheet(0), ObjectDisposedException);
  EXPECT_THROW(wb->OpenRows(0), ObjectDisposedException);
  EXPECT_EQ(wb->SheetCount(), 1);
  wb.reset();
  // The enumerator opened before Dispose still reads all 2000 rows and their shared strings after
  // the last workbook reference is gone. Even rows give "hi" and odd rows "z".
  const std::vector<std::string> read = ReadRows(*rows);
  ASSERT_EQ(read.size(), 2000u);
  EXPECT_EQ(read[0], "0:1:hi");
  EXPECT_EQ(read[1999], "0:1:z");
}
