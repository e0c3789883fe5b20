// XLS workbooks are judged by what xlrd and our own reader read back, by an
// INDEX/DBCELL checker of our own (no reader verifies those offsets), and by
// the records whose exact form the format fixes.
#include "core/writer/xls/xls_workbook_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <tuple>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/platform/utf8.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_oracle.h"
#include "core/reader/xls/xls_workbook.h"
#include "core/writer/xls/biff_stream.h"
#include "support/temp_dir.h"

namespace tabrix::core::writer::xls {
namespace {

using namespace tabrix::test_support;
using reader::xls::WorkbookStream;
using reader::xls::XlsWorkbook;

// Builds a whole workbook in memory and returns the file's bytes, taken after Dispose has written
// it. Dispose also finishes a sheet left open, which several tests rely on by never calling End.
std::vector<uint8_t> Build(const std::function<void(XlsWorkbookWriter&)>& fill, bool date1904 = false) {
  auto output = std::make_shared<MemoryStream>();
  XlsWorkbookWriter writer(output, XlsWriterOptions{date1904}, true);
  fill(writer);
  writer.Dispose();
  return output->TakeBytes();
}

// Each row must be disposed before the next StartRow or End; the misuse test shows both refuse an
// undisposed row.
void Row(ISheetWriter& sheet, const std::function<void(IRowWriter&)>& cells) {
  auto row = sheet.StartRow();
  cells(*row);
  row->Dispose();
}

std::string HexOf(const void* p, size_t n) { return Hex(static_cast<const uint8_t*>(p), n); }
std::string HexText(std::string_view s) { return HexOf(s.data(), s.size()); }
// Hex of the double's 8 bytes in memory, so expected numbers match bit for bit rather than by
// printed decimals; 0.1 * 3 and 0.3 give different strings.
std::string Num(double v) { return HexOf(&v, 8); }

// Our own reader's dump uses the same line format as XlrdDump, so one expected string serves both
// readers.
std::string OurDump(const std::vector<uint8_t>& file) {
  return Dump(*XlsWorkbook::Create(WorkbookStream::OpenMemory(file), nullptr));
}

// xlrd runs as a separate process on a path, so the bytes go to a file in dir first.
std::string SaveAndDumpWithXlrd(const std::vector<uint8_t>& file, const tabrix::test::TempDir& dir,
                                const std::string& name) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return XlrdDump(path);
}

// "" when equal, else the first line that differs on each side (dumps of long
// texts are too long to print whole).
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  size_t a = 0;
  size_t e = 0;
  // Walks both texts one line at a time, in step.
  while (true) {
    size_t a_end = actual.find('\n', a);
    size_t e_end = expected.find('\n', e);
    std::string_view al = std::string_view(actual).substr(a, a_end == std::string::npos ? std::string::npos : a_end - a);
    std::string_view el =
        std::string_view(expected).substr(e, e_end == std::string::npos ? std::string::npos : e_end - e);
    // Stops at the first differing line or when either side reaches its last line. In that second
    // case the two lines may be equal, but the result is still non-empty, so extra or missing
    // lines fail too.
    if (al != el || a_end == std::string::npos || e_end == std::string::npos) {
      return "actual: " + std::string(al.substr(0, 200)) + " | expected: " + std::string(el.substr(0, 200));
    }
    a = a_end + 1;
    e = e_end + 1;
  }
}

std::string Utf8Of(char32_t c) {
  std::string s;
  core::utf8::AppendScalar(s, c);
  return s;
}

TEST(XlsWorkbookWriter, TypedValuesReadBackByXlrdAndOurReader) {
  // Written twice below, so the two uses share one SST entry.
  const std::string long300(300, 'L');
  const std::string latin = "caf" + Utf8Of(0xE9);
  // U+0080 and U+20AC need 16-bit storage, and U+1F600 becomes a surrogate pair.
  const std::string wide = "x" + Utf8Of(0x80) + Utf8Of(0x20AC) + Utf8Of(0x1F600);
  std::string split;  // 16-bit, long enough to cross a CONTINUE boundary
  // 5000 characters of 2 bytes each make 10000 bytes, more than one 8224-byte record holds.
  for (int i = 0; i < 5000; ++i) split += Utf8Of(0x3042 + i % 50);
  // 32767 is the longest text accepted; the misuse test shows 32768 refused.
  const std::string max_text(32767, 'm');
  struct Case {
    std::function<void(IRowWriter&)> write;
    std::string expected;  // the dump's cell lines without the column
  };
  // Some numbers sit at the edge of the 30-bit signed integer range: -536870911 inside and
  // 536870913 outside. Others sit near it once scaled by 100: 1234567.89 × 100 = 123456789 fits,
  // while 5368709.12 × 100 = 536870912 is one past it. Each must still read back bit for bit. 2^53
  // is exact as a double. DateOnly 738949 is serial 45356, so day 693593 is serial 0. A quarter
  // day adds .25, and a TimeSpan of 1.5 days reads back as a plain number, not a date.
  const std::vector<Case> cases = {
      {[](IRowWriter& r) { r.Write(1.0); }, "n\t" + Num(1.0)},
      {[](IRowWriter& r) { r.Write(0.1 * 3); }, "n\t" + Num(0.1 * 3)},
      {[](IRowWriter& r) { r.Write(1e10); }, "n\t" + Num(1e10)},
      {[](IRowWriter& r) { r.Write(0.01); }, "n\t" + Num(0.01)},
      {[](IRowWriter& r) { r.Write(1234567.89); }, "n\t" + Num(1234567.89)},
      {[](IRowWriter& r) { r.Write(5368709.12); }, "n\t" + Num(5368709.12)},
      {[](IRowWriter& r) { r.Write(-536870911.0); }, "n\t" + Num(-536870911.0)},
      {[](IRowWriter& r) { r.Write(536870913.0); }, "n\t" + Num(536870913.0)},
      {[](IRowWriter& r) { r.Write(int64_t{-42}); }, "n\t" + Num(-42.0)},
      {[](IRowWriter& r) { r.Write(int64_t{1} << 53); }, "n\t" + Num(9007199254740992.0)},
      {[](IRowWriter& r) { r.Write(std::numeric_limits<double>::min()); }, "n\t" + Num(std::numeric_limits<double>::min())},
      {[](IRowWriter& r) { r.WriteBoolean(true); }, "b\t1"},
      {[](IRowWriter& r) { r.WriteBoolean(false); }, "b\t0"},
      {[](IRowWriter& r) { r.WriteString("abc"); }, "s\t" + HexText("abc")},
      {[&](IRowWriter& r) { r.WriteString(latin); }, "s\t" + HexText(latin)},
      {[&](IRowWriter& r) { r.WriteString(wide); }, "s\t" + HexText(wide)},
      {[](IRowWriter& r) { r.WriteString(std::string(255, 'a')); }, "s\t" + HexText(std::string(255, 'a'))},
      {[](IRowWriter& r) { r.WriteString(std::string(256, 'b')); }, "s\t" + HexText(std::string(256, 'b'))},
      {[&](IRowWriter& r) { r.WriteString(long300); }, "s\t" + HexText(long300)},
      {[&](IRowWriter& r) { r.WriteString(long300); }, "s\t" + HexText(long300)},
      {[&](IRowWriter& r) { r.WriteString(split); }, "s\t" + HexText(split)},
      {[&](IRowWriter& r) { r.WriteString(max_text); }, "s\t" + HexText(max_text)},
      {[](IRowWriter& r) {
         // 0xFF is not valid UTF-8; the expected text shows it replaced by U+FFFD.
         const uint8_t bad[] = {'a', 0xFF, 'b'};
         r.WriteUtf8(bad);
       },
       "s\t" + HexText("a" + Utf8Of(0xFFFD) + "b")},
      {[](IRowWriter& r) { r.WriteDateOnly(DateOnly{738'949}); }, "d\t" + Num(45356.0)},
      {[](IRowWriter& r) { r.WriteDateTime(DateTime{int64_t{738'949} * kTicksPerDay + kTicksPerDay / 4}); },
       "d\t" + Num(45356.25)},
      {[](IRowWriter& r) { r.WriteTimeSpan(TimeSpan{kTicksPerDay * 3 / 2}); }, "n\t" + Num(1.5)},
  };
  // Each case has its own row with column 0 left empty, so every value lands in column 1 and each
  // row starts with a gap.
  auto file = Build([&](XlsWorkbookWriter& wb) {
    auto sheet = wb.AddSheet("Values");
    for (const Case& c : cases) {
      Row(*sheet, [&](IRowWriter& r) {
        r.Write(std::optional<double>{});  // a gap in column 0
        c.write(r);
      });
    }
    // An empty row. It is written as one BLANK, checked below, but the dumps give it no line, so
    // the expected text skips that row index.
    Row(*sheet, [](IRowWriter&) {});
    // Runs of RK numbers, gaps and mixed records in one row.
    Row(*sheet, [](IRowWriter& r) {
      r.Write(1.0);
      r.Write(2.0);
      r.Write(3.0);
      r.WriteString("t");
      r.Write(4.5);
      // A null boolean leaves column 5 empty, so 4.5 and 6.0 are not adjacent.
      r.WriteBoolean(std::optional<bool>{});
      r.Write(6.0);
    });
    sheet->End();
  });
  // The W line carries the 1904 flag, as StylesDatesAnd1904 shows. The S line holds the sheet name
  // in hex and the row count: the cases plus the empty row and the row of runs.
  std::string expected = "W\t0\t1\nS\t" + HexText("Values") + "\t0\t" + std::to_string(cases.size() + 2) + "\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    expected += "R\t" + std::to_string(i) + "\nC\t1\t" + cases[i].expected + "\n";
  }
  expected += "R\t" + std::to_string(cases.size() + 1) + "\n";
  expected += "C\t0\tn\t" + Num(1) + "\nC\t1\tn\t" + Num(2) + "\nC\t2\tn\t" + Num(3) + "\nC\t3\ts\t" + HexText("t") +
              "\nC\t4\tn\t" + Num(4.5) + "\nC\t6\tn\t" + Num(6) + "\n";

  EXPECT_EQ(FirstDifference(OurDump(file), expected), "");
  EXPECT_EQ(CheckSheetIndexes(WorkbookStreamOf(file)), "");
  if (HaveDebianPython()) {
    tabrix::test::TempDir dir;
    EXPECT_EQ(FirstDifference(SaveAndDumpWithXlrd(file, dir, "values.xls"), expected), "");
  }

  // The row of runs: one MULRK for columns 0-2, LABEL, RK, RK (the gap breaks the run).
  std::vector<uint8_t> stream = WorkbookStreamOf(file);
  // SubstreamAt(stream, 0) is the globals; SheetOffsets gives where each sheet's substream starts.
  std::vector<BiffRecord> sheet = SubstreamAt(stream, SheetOffsets(stream)[0]);
  std::vector<uint16_t> runs_row;
  for (const BiffRecord& r : sheet) {
    // Offset 0 of a cell record is its row.
    if (IsCellRecord(r.type) && r.U16(0) == cases.size() + 1) runs_row.push_back(r.type);
    if (r.type == 0x00BD) {
      // 24 bytes are the row and first column (4), three XF and value pairs of 6 each (18), and
      // the last column (2). That last column, at offset 22, is 2.
      EXPECT_EQ(r.payload.size(), 24u);
      EXPECT_EQ(r.U16(22), 2);
    }
  }
  EXPECT_EQ(runs_row, (std::vector<uint16_t>{0x00BD, 0x0204, 0x027E, 0x027E}));
  // The empty row is one BLANK at column 0 with XF 16.
  for (const BiffRecord& r : sheet) {
    if (IsCellRecord(r.type) && r.U16(0) == cases.size()) {
      EXPECT_EQ(r.type, 0x0201);
      // Offset 2 holds the column and offset 4 the XF.
      EXPECT_EQ(r.U16(2), 0);
      EXPECT_EQ(r.U16(4), 16);
    }
  }
  // Long texts share one SST entry; short ones stay inline.
  std::vector<BiffRecord> sst = OfType(SubstreamAt(stream, 0), 0x00FC);
  ASSERT_EQ(sst.size(), 1u);
  EXPECT_EQ(sst[0].U32(0), 5u);  // total uses
  EXPECT_EQ(sst[0].U32(4), 4u);  // distinct
  EXPECT_FALSE(OfType(SubstreamAt(stream, 0), 0x003C).empty());  // CONTINUE
  EXPECT_EQ(OfType(SubstreamAt(stream, 0), 0x00FF).size(), 1u);   // EXTSST
}

TEST(XlsWorkbookWriter, EmojiTextsAcrossEveryContinueBoundaryReadBackByXlrd) {
  // The first text fills the SST record up to a room of 3 to 10 bytes, so
  // the emoji texts after it start, and cross their CONTINUE boundaries, at
  // every offset. xlrd decodes each record's piece of a text on its own.
  std::string mixed;
  // Every seventh scalar is U+20AC, one 16-bit unit, among surrogate pairs. This shifts where
  // within a character each record break falls.
  for (int i = 0; i < 4200; ++i) mixed += Utf8Of(i % 7 == 3 ? 0x20AC : 0x1F600);
  std::string smileys;
  for (int i = 0; i < 4200; ++i) smileys += Utf8Of(0x1F600);
  tabrix::test::TempDir dir;
  for (int room = 3; room <= 10; ++room) {
    SCOPED_TRACE(room);
    // 8224 bytes of record payload, less the 8 bytes of SST counts and the 3-byte text header,
    // leaves exactly room bytes after the first text. For room 3 that text is 8210 'f's.
    const std::vector<std::string> texts = {std::string(8224 - 8 - 3 - room, 'f'), mixed, smileys};
    auto file = Build([&](XlsWorkbookWriter& wb) {
      auto sheet = wb.AddSheet("E");
      for (const std::string& text : texts) Row(*sheet, [&](IRowWriter& r) { r.WriteString(text); });
      sheet->End();
    });
    // Three rows, one text each, in column 0.
    std::string expected = "W\t0\t1\nS\t" + HexText("E") + "\t0\t3\n";
    for (size_t i = 0; i < texts.size(); ++i) {
      expected += "R\t" + std::to_string(i) + "\nC\t0\ts\t" + HexText(texts[i]) + "\n";
    }
    EXPECT_EQ(FirstDifference(OurDump(file), expected), "");
    if (HaveDebianPython()) {
      EXPECT_EQ(FirstDifference(SaveAndDumpWithXlrd(file, dir, "emoji" + std::to_string(room) + ".xls"), expected), "");
    }
  }
}

TEST(XlsWorkbookWriter, StylesDatesAnd1904) {
  tabrix::test::TempDir dir;
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904);
    int32_t fixed = -1;
    int32_t iso = -1;
    auto file = Build(
        [&](XlsWorkbookWriter& wb) {
          // AddStyle returns a style index. The XF checks below show index 2 ending up as XF 18
          // and index 3 as XF 19.
          fixed = wb.AddStyle(CellStyle{"0.00", false, false});
          iso = wb.AddStyle(CellStyle{"yyyy-mm-dd", true, false});
          auto sheet = wb.AddSheet("S");
          // Column styles must be set before the first row is started.
          sheet->SetColumnStyle(1, fixed);
          sheet->SetColumnStyle(2, iso);
          Row(*sheet, [](IRowWriter& r) {
            // Column 0 has no style, yet its date gets XF 17, whose format 14 is the built-in date
            // format.
            r.WriteDateOnly(DateOnly{738'949});
            r.Write(2.5);
            r.WriteDateOnly(DateOnly{738'949});
          });
        },
        date1904);
    EXPECT_EQ(fixed, 2);
    EXPECT_EQ(iso, 3);
    // In the 1904 date system serials are 1462 days smaller.
    const double serial = date1904 ? 45356.0 - 1462 : 45356.0;
    std::string expected = std::string("W\t") + (date1904 ? "1" : "0") + "\t1\nS\t" + HexText("S") + "\t0\t1\nR\t0\n" +
                           "C\t0\td\t" + Num(serial) + "\nC\t1\tn\t" + Num(2.5) + "\nC\t2\td\t" + Num(serial) + "\n";
    EXPECT_EQ(OurDump(file), expected);
    if (HaveDebianPython()) EXPECT_EQ(SaveAndDumpWithXlrd(file, dir, "styles.xls"), expected);

    std::vector<uint8_t> stream = WorkbookStreamOf(file);
    std::vector<BiffRecord> globals = SubstreamAt(stream, 0);
    // Custom formats are numbered from 164, in the order AddStyle received them.
    std::vector<BiffRecord> formats = OfType(globals, 0x041E);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].U16(0), 164);
    EXPECT_EQ(formats[1].U16(0), 165);
    std::vector<BiffRecord> xfs = OfType(globals, 0x00E0);
    // Twenty XFs, of which the last three are the cell XFs checked further down.
    ASSERT_EQ(xfs.size(), 20u);
    EXPECT_EQ(xfs[17].U16(2), 14);
    EXPECT_EQ(xfs[18].U16(2), 164);
    EXPECT_EQ(xfs[19].U16(2), 165);
    // Record 0x0022 carries the date system as 0 or 1.
    EXPECT_EQ(OfType(globals, 0x0022)[0].U16(0), date1904 ? 1 : 0);
    std::vector<BiffRecord> sheet = SubstreamAt(stream, SheetOffsets(stream)[0]);
    std::vector<uint16_t> cell_xfs;
    for (const BiffRecord& r : sheet) {
      // In RK and NUMBER records the XF is at offset 4.
      if (r.type == 0x027E || r.type == 0x0203) cell_xfs.push_back(r.U16(4));
      if (r.type == 0x00BD) {
        // In a MULRK the XFs sit every 6 bytes from offset 4; k + 2 < size stops before the
        // trailing last-column field.
        for (size_t k = 4; k + 2 < r.payload.size(); k += 6) cell_xfs.push_back(r.U16(k));
      }
    }
    EXPECT_EQ(cell_xfs, (std::vector<uint16_t>{17, 18, 19}));
    // One COLINFO per styled column. The first is column 1, carrying the XF 18 of the "0.00"
    // style.
    std::vector<BiffRecord> colinfo = OfType(sheet, 0x007D);
    ASSERT_EQ(colinfo.size(), 2u);
    EXPECT_EQ(colinfo[0].U16(0), 1);
    EXPECT_EQ(colinfo[0].U16(4), 2158);
    EXPECT_EQ(colinfo[0].U16(6), 18);
  }
}

TEST(XlsWorkbookWriter, BlocksOfThirtyTwoRowsPassTheIndexChecker) {
  // Row counts around the 32-row block: none, one, exactly one block, one past it, and several
  // blocks.
  for (int rows : {0, 1, 32, 33, 100}) {
    SCOPED_TRACE(rows);
    auto file = Build([&](XlsWorkbookWriter& wb) {
      auto sheet = wb.AddSheet("S");
      for (int r = 0; r < rows; ++r) {
        Row(*sheet, [&](IRowWriter& w) {
          // Each row holds r % 7 numbers and, every third row, a text of r * 5 characters (empty
          // for row 0), so rows vary in width and record mix.
          for (int c = 0; c < r % 7; ++c) w.Write(r * 0.37 + c);
          if (r % 3 == 0) w.WriteString(std::string(r * 5, 'z'));
        });
      }
      sheet->End();
      // The second sheet is left open; Build's Dispose ends it.
      auto second = wb.AddSheet("T");
      Row(*second, [](IRowWriter& w) { w.Write(1.0); });
    });
    std::vector<uint8_t> stream = WorkbookStreamOf(file);
    EXPECT_EQ(CheckSheetIndexes(stream), "");
    // Globals, then the substreams back to back; only the first sheet is selected.
    std::vector<uint32_t> offsets = SheetOffsets(stream);
    ASSERT_EQ(offsets.size(), 2u);
    // Each substream ends with a 4-byte record without payload, so the next substream starts right
    // after it, with no gap.
    EXPECT_EQ(offsets[0], SubstreamAt(stream, 0).back().offset + 4);
    EXPECT_EQ(offsets[1], SubstreamAt(stream, offsets[0]).back().offset + 4);
    EXPECT_EQ(OfType(SubstreamAt(stream, offsets[0]), 0x023E)[0].U16(0), 0x06B6);
    EXPECT_EQ(OfType(SubstreamAt(stream, offsets[1]), 0x023E)[0].U16(0), 0x00B6);
    EXPECT_EQ(OfType(SubstreamAt(stream, 0), 0x003D)[0].U16(10), 0);  // WINDOW1 active sheet
    // The stream is padded to whole 512-byte sectors and never falls below 4096 bytes; the
    // empty-sheet test lands exactly on 4096.
    EXPECT_EQ(stream.size() % 512, 0u);
    EXPECT_GE(stream.size(), 4096u);
  }
}

TEST(XlsWorkbookWriter, RowsPastTheLimitContinueOnNamedSheets) {
  struct Case {
    std::vector<std::string> before;  // sheets with one row, added first
    std::string base;
    std::vector<std::string> expected_names;
  };
  const std::string emoji = Utf8Of(0x1F600);
  const std::string a26(26, 'a');
  // The generated number starts at the continuation's position among the sheets (second gives
  // "(2)", fifth gives "(5)") and steps past names already taken, compared without case. "data
  // (3)" therefore pushes it to "(4)". In the emoji case the base is 29 units (26 + a pair + 'b').
  // A 27-unit cut would split the pair, so it drops to 26.
  const std::vector<Case> cases = {
      {{}, "Data", {"Data", "Data (2)"}},
      {{"One", "Two", "Three"}, "Data", {"One", "Two", "Three", "Data", "Data (5)"}},
      // A user's sheet already has the generated name: the number steps on.
      {{"Data (2)"}, "Data", {"Data (2)", "Data", "Data (3)"}},
      {{"data (3)"}, "Data", {"data (3)", "Data", "Data (4)"}},
      // The base is cut so the whole name is 31 characters, never inside a surrogate pair.
      {{}, std::string(31, 'x'), {std::string(31, 'x'), std::string(27, 'x') + " (2)"}},
      {{}, a26 + emoji + "b", {a26 + emoji + "b", a26 + " (2)"}},
  };
  tabrix::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    auto file = Build([&](XlsWorkbookWriter& wb) {
      for (const std::string& name : c.before) {
        auto sheet = wb.AddSheet(name);
        Row(*sheet, [](IRowWriter& w) { w.Write(7.0); });
        sheet->End();
      }
      auto sheet = wb.AddSheet(c.base);
      // 70,000 rows are more than the 65,536 rows a BIFF8 sheet holds, so the writer must open the
      // continuation.
      for (int r = 0; r < 70'000; ++r) Row(*sheet, [&](IRowWriter& w) { w.Write(static_cast<double>(r)); });
      sheet->End();
      // The generated name is taken.
      EXPECT_EQ(MessageOf<InvalidOperationException>([&] { wb.AddSheet(c.expected_names.back()); }),
                "A sheet named '" + c.expected_names.back() + "' already exists in this workbook.");
    });
    std::vector<uint8_t> stream = WorkbookStreamOf(file);
    EXPECT_EQ(CheckSheetIndexes(stream), "");
    auto workbook = XlsWorkbook::Create(WorkbookStream::OpenMemory(file), nullptr);
    ASSERT_EQ(workbook->SheetCount(), static_cast<int32_t>(c.expected_names.size()));
    for (size_t i = 0; i < c.expected_names.size(); ++i) EXPECT_EQ(workbook->GetSheet(i)->Name(), c.expected_names[i]);
    std::vector<BiffRecord> tabid = OfType(SubstreamAt(stream, 0), 0x013D);
    // TABID holds 2 bytes per sheet, continuation included.
    EXPECT_EQ(tabid[0].payload.size(), 2 * c.expected_names.size());
    // The continuation holds rows 65,536 on, from its own row 0.
    auto rows = workbook->GetSheet(static_cast<int32_t>(c.expected_names.size()) - 1)->OpenRows();
    int count = 0;
    double first = -1;
    while (rows->MoveNext()) {
      // The continuation's first row must hold the value written at row 65,536.
      if (count++ == 0) first = rows->CurrentRow().Cells[0].Number;
    }
    EXPECT_EQ(count, 70'000 - 65'536);
    EXPECT_EQ(first, 65'536.0);
    // Only the first case is also read by xlrd, compared against our own dump.
    if (&c == &cases.front() && HaveDebianPython()) {
      EXPECT_EQ(FirstDifference(SaveAndDumpWithXlrd(file, dir, "tall.xls"), OurDump(file)), "");
    }
  }
}

TEST(XlsWorkbookWriter, LibreOfficeConvertsTheWorkbookToTheSameCsv) {
  if (!tabrix::test::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  tabrix::test::TempDir dir;
  const std::string long_text = std::string(290, 'w') + Utf8Of(0x20AC);
  auto file = Build([&](XlsWorkbookWriter& wb) {
    auto sheet = wb.AddSheet("LO");
    Row(*sheet, [&](IRowWriter& r) {
      r.WriteString("a,b \"q\"");
      r.Write(int64_t{-123456789});
      r.Write(0.1);
      r.Write(0.1 * 3);
      r.WriteBoolean(true);
      // A null text leaves column 5 empty.
      r.WriteString(std::nullopt);
      r.WriteString("caf" + Utf8Of(0xE9) + " " + Utf8Of(0x65E5));
      r.WriteString(long_text);
    });
    // An empty row still has eight empty fields in the CSV, the width of the widest row.
    Row(*sheet, [](IRowWriter&) {});
    Row(*sheet, [](IRowWriter& r) {
      // A null number leaves column 0 empty, so 1, 2 and 3 fill columns 1 to 3.
      r.Write(std::optional<int64_t>{});
      r.Write(1.0);
      r.Write(2.0);
      r.Write(3.0);
    });
  });
  const std::string path = dir / "lo.xls";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // HOME points at the temp dir so LibreOffice keeps its profile there. The filter options ask for
  // comma separators, double quotes and UTF-8.
  std::string cmd = "cd " + dir.path().string() + " && HOME=" + dir.path().string() +
                    " timeout 300 soffice --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76 " + path +
                    " > soffice.log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << tabrix::test::ReadText(dir / "soffice.log");
  // Calc keeps an XLS boolean as the number 1 (xlrd above reads it as a boolean).
  EXPECT_EQ(tabrix::test::ReadText(dir / "lo.csv"),
            "\"a,b \"\"q\"\"\",-123456789,0.1,0.3,1,,caf\xC3\xA9 \xE6\x97\xA5," + long_text +
                "\n,,,,,,,\n,1,2,3,,,,\n");
}

TEST(XlsWorkbookWriter, MisuseIsRefusedWithTheWritersMessages) {
  auto output = std::make_shared<MemoryStream>();
  XlsWorkbookWriter wb(output, XlsWriterOptions{}, true);
  // Sheet A stays open, so adding B must fail.
  auto sheet = wb.AddSheet("A");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { wb.AddSheet("B"); }),
            "The previous XlsSheetWriter must be ended before adding a new sheet.");
  auto row = sheet->StartRow();
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { sheet->StartRow(); }),
            "The previous XlsRowWriter must be disposed before starting a new row.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { sheet->End(); }),
            "The active XlsRowWriter must be disposed before ending the sheet.");
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { sheet->SetColumnStyle(0, 0); }),
            "SetColumnStyle/SetColumnWidth must be called before the first row is started.");
  // 255 gaps plus 1.0 fill columns 0 to 255, all 256.
  for (int c = 0; c < 255; ++c) row->Write(std::optional<double>{});
  row->Write(1.0);
  const std::string columns = "BIFF8 worksheets are limited to 256 columns.";
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { row->Write(2.0); }), columns);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { row->Write(std::optional<double>{}); }), columns);
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { row->WriteString("x"); }), columns);
  row->WriteString(std::nullopt);  // a null text moves without a check
  row->Dispose();
  row = sheet->StartRow();
  // A fresh row, counting columns from 0 again.
  EXPECT_EQ(MessageOf<ArgumentException>([&] { row->Write(std::nan("")); }),
            "Cannot write non-finite value 'NaN' to a spreadsheet cell.");
  EXPECT_EQ(MessageOf<ArgumentException>([&] { row->WriteString(std::string(32768, 'q')); }),
            "Cell text exceeds Excel's 32767-character limit (32768 chars).");
  EXPECT_EQ(static_cast<XlsRowWriter&>(*row).Column(), 0);  // failed writes take no column
  row->Dispose();
  // A second Dispose is accepted; only writing after it fails.
  row->Dispose();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { row->Write(1.0); }),
            "Cannot access a disposed object: XlsRowWriter.");
  sheet->End();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { sheet->End(); }),
            "Cannot access a disposed object: XlsSheetWriter.");
  // Once A is ended a new sheet may be added; End then writes the file.
  wb.AddSheet("B")->End();
  wb.End();
  EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { wb.End(); }),
            "Cannot access a disposed object: XlsWorkbookWriter.");
  // Dispose after End writes no more bytes.
  const int64_t written = output->Length();
  wb.Dispose();
  EXPECT_EQ(output->Length(), written);
}

TEST(XlsWorkbookWriter, AWorkbookWithoutSheetsWritesNothingOnDisposeAndFailsAnExplicitEnd) {
  auto output = std::make_shared<MemoryStream>();
  {
    XlsWorkbookWriter wb(output, XlsWriterOptions{}, true);
    // Dispose of a writer without sheets writes nothing and throws nothing.
    wb.Dispose();
  }
  EXPECT_EQ(output->Length(), 0);
  XlsWorkbookWriter wb(output, XlsWriterOptions{}, true);
  // An explicit End without sheets throws and leaves the writer faulted.
  EXPECT_EQ(MessageOf<InvalidOperationException>([&] { wb.End(); }), "A workbook must contain at least one sheet.");
  EXPECT_TRUE(wb.IsFaulted());
}

// Accepts writes until a byte budget is spent, then fails every write.
class FailingStream final : public Stream {
 public:
  explicit FailingStream(int64_t budget) : budget_(budget) {}
  bool CanWrite() const override { return true; }
  void Write(std::span<const uint8_t> buffer) override {
    // A write larger than what is left fails whole, without spending any budget.
    if (static_cast<int64_t>(buffer.size()) > budget_) throw IOException("disk full");
    budget_ -= static_cast<int64_t>(buffer.size());
  }
  // Counts DisposeCore calls, so a test can see the stream closed exactly once.
  int disposals = 0;

 protected:
  void DisposeCore() noexcept override { ++disposals; }

 private:
  int64_t budget_;
};

TEST(XlsWorkbookWriter, AFailingOutputFaultsTheWriterAndIsClosedOnce) {
  // Budget 0 fails the very first write; 3000 lets part of the file out first.
  for (int64_t budget : {int64_t{0}, int64_t{3000}}) {
    SCOPED_TRACE(budget);
    auto output = std::make_shared<FailingStream>(budget);
    // With false the writer disposes the output itself, as the disposal count confirms.
    XlsWorkbookWriter wb(output, XlsWriterOptions{}, false);
    auto sheet = wb.AddSheet("S");
    // The sheet is never ended, so Dispose has to end it and write the file, which is where the
    // stream fails.
    for (int r = 0; r < 100; ++r) Row(*sheet, [&](IRowWriter& w) { w.Write(r * 0.5); });
    EXPECT_EQ(MessageOf<IOException>([&] { wb.Dispose(); }), "disk full");
    EXPECT_TRUE(wb.IsFaulted());
    EXPECT_EQ(output->disposals, 1);
    // A faulted workbook has disposed its sheet writer as well.
    EXPECT_EQ(MessageOf<ObjectDisposedException>([&] { sheet->StartRow(); }),
              "Cannot access a disposed object: XlsSheetWriter.");
    // A second Dispose neither throws nor closes the stream again.
    wb.Dispose();
    EXPECT_EQ(output->disposals, 1);
  }
}

TEST(XlsWorkbookWriter, AnEmptySheetStillHasItsSubstream) {
  // The sheet gets no rows and is never ended; Dispose ends it.
  auto file = Build([](XlsWorkbookWriter& wb) { wb.AddSheet("Empty"); });
  std::vector<uint8_t> stream = WorkbookStreamOf(file);
  EXPECT_EQ(CheckSheetIndexes(stream), "");
  std::vector<BiffRecord> sheet = SubstreamAt(stream, SheetOffsets(stream)[0]);
  std::vector<uint16_t> types;
  for (const BiffRecord& r : sheet) types.push_back(r.type);
  // The fixed record list of a sheet without cells, from BOF (0x0809) to EOF (0x000A), with the
  // INDEX (0x020B) second.
  EXPECT_EQ(types, (std::vector<uint16_t>{0x0809, 0x020B, 0x000D, 0x000C, 0x000F, 0x0011, 0x0010, 0x005F, 0x002A,
                                          0x002B, 0x0082, 0x0080, 0x0225, 0x0081, 0x0055, 0x0200, 0x023E, 0x000A}));
  // A single empty sheet fits within the 4096-byte minimum.
  EXPECT_EQ(stream.size(), 4096u);
}

// Cell records past a few MiB move to an unnamed file in $TMPDIR between rows;
// a spill that cannot open its file fails that StartRow and keeps every byte,
// so the caller can carry on once the directory is there.
TEST(XlsWorkbookWriter, ASheetPastTheSpillThresholdReadsBackAndASpillFailureIsReported) {
  tabrix::test::TempDir dir;
  // The old value is restored after the build, or TMPDIR is removed if it was unset.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  // A directory that does not exist, so the first spill cannot open its file.
  const std::string missing = dir / "missing";
  ::setenv("TMPDIR", missing.c_str(), 1);
  constexpr int kRows = 30'000;  // about 11 MiB of NUMBER records: three spills
  constexpr int kColumns = 20;
  std::string failure;
  auto file = Build([&](XlsWorkbookWriter& wb) {
    auto sheet = wb.AddSheet("Big");
    for (int r = 0; r < kRows; ++r) {
      std::shared_ptr<IRowWriter> row;
      try {
        row = sheet->StartRow();
      } catch (const IOException& e) {
        // TMPDIR then points at a real directory and StartRow is retried. The later checks show no
        // row was lost.
        failure = e.what();
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        row = sheet->StartRow();
      }
      // These values need full doubles, so each becomes a NUMBER record. Each is distinct enough
      // to be found in the dump by its hex.
      for (int c = 0; c < kColumns; ++c) row->Write(r + c / 7.0 + 0.123456789);
      row->Dispose();
    }
  });
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_NE(failure.find(missing), std::string::npos) << failure;
  EXPECT_EQ(CheckSheetIndexes(WorkbookStreamOf(file)), "");
  const std::string ours = OurDump(file);
  // The last value written and the first both have to be in the dump.
  EXPECT_NE(ours.find(Num(kRows - 1 + (kColumns - 1) / 7.0 + 0.123456789)), std::string::npos);
  EXPECT_NE(ours.find(Num(0.123456789)), std::string::npos);
  // xlrd must read exactly what our own reader reads.
  EXPECT_EQ(FirstDifference(ours, SaveAndDumpWithXlrd(file, dir, "big.xls")), "");
}

// Stopped sheets move their rest to the one spill file once the rests kept in
// memory pass the threshold: a tall sheet that spilled and handed over to its
// continuation, small sheets kept in memory and mid-sized ones spilled whole
// at their end must each read back from their own range, every value in place.
TEST(XlsWorkbookWriter, StoppedSheetsShareOneSpillFileAndEachReadsBackItsOwnCells) {
  struct Spec {
    std::string name;
    int rows;
    int columns;
  };
  // Tall runs past 65,536 rows, so it continues on a second sheet; Small stays tiny and the three
  // Mid sheets hold 88,000 cells each.
  const std::vector<Spec> specs = {
      {"Tall", 68'000, 4}, {"Small", 10, 3}, {"MidA", 4'400, 20}, {"MidB", 4'400, 20}, {"MidC", 4'400, 20}};
  // The sheet index times 1e6 keeps every sheet's values apart, so rows read from another sheet's
  // range count as wrong.
  auto value = [](size_t sheet, int r, int c) { return static_cast<double>(sheet) * 1e6 + r + c / 7.0 + 0.5; };
  auto file = Build([&](XlsWorkbookWriter& wb) {
    for (size_t s = 0; s < specs.size(); ++s) {
      auto sheet = wb.AddSheet(specs[s].name);
      for (int r = 0; r < specs[s].rows; ++r) {
        Row(*sheet, [&](IRowWriter& w) {
          for (int c = 0; c < specs[s].columns; ++c) w.Write(value(s, r, c));
        });
      }
      sheet->End();
    }
  });
  EXPECT_EQ(CheckSheetIndexes(WorkbookStreamOf(file)), "");
  auto workbook = XlsWorkbook::Create(WorkbookStream::OpenMemory(file), nullptr);
  // Five specs make six sheets, because Tall continues on a second one.
  ASSERT_EQ(workbook->SheetCount(), 6);
  // Sheet in the file, the spec it holds rows of, and its first row there.
  const std::vector<std::tuple<int32_t, size_t, int>> parts = {{0, 0, 0}, {1, 0, 65'536}, {2, 1, 0},
                                                               {3, 2, 0}, {4, 3, 0},      {5, 4, 0}};
  // Tall's rows from 65,536 are in file sheet 1, so each later spec sits one sheet further on.
  for (const auto& [index, s, first_row] : parts) {
    SCOPED_TRACE(workbook->GetSheet(index)->Name());
    auto rows = workbook->GetSheet(index)->OpenRows();
    int r = first_row;
    int wrong = 0;
    for (; rows->MoveNext(); ++r) {
      const auto& cells = rows->CurrentRow().Cells;
      // A row with the wrong number of cells counts once and is not compared cell by cell.
      if (static_cast<int>(cells.size()) != specs[s].columns) {
        ++wrong;
        continue;
      }
      for (int c = 0; c < specs[s].columns; ++c) wrong += cells[c].Number != value(s, r, c) ? 1 : 0;
    }
    // r ends one past the last row read. That is 65,536 for Tall's first part and the spec's row
    // count otherwise; for the continuation that is 68,000, since it starts at 65,536.
    EXPECT_EQ(r, index == 0 ? 65'536 : specs[s].rows);
    EXPECT_EQ(wrong, 0);
  }
  if (HaveDebianPython()) {
    tabrix::test::TempDir dir;
    EXPECT_EQ(FirstDifference(SaveAndDumpWithXlrd(file, dir, "stopped.xls"), OurDump(file)), "");
  }
}

}  // namespace
}  // namespace tabrix::core::writer::xls
