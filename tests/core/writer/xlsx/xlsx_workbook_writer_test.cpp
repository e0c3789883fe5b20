/*
 * Checks XlsxWorkbookWriter end to end. The tests pin the exact parts and archive order of the ZIP
 * package and how styles, shared strings, the 1904 option and sheet names reshape those parts.
 * They also pin the message for each misuse, the Excel row and column limits, and how Dispose
 * behaves on complete, empty and failed writers. Packages go to a file or a MemoryStream and are
 * read back through Python's zipfile, which also checks CRCs. FailingStream throws IOException
 * from a chosen write onward and counts writes, bytes and disposals.
 */
#include "core/writer/xlsx/xlsx_workbook_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/writer/cell_style.h"
#include "core/writer/xlsx/calendar.h"
#include "support/temp_dir.h"

namespace tabrix::core::writer::xlsx {
namespace {

using test::Date;
using test::TempDir;

// An output that fails every write from a chosen one on.
class FailingStream final : public Stream {
 public:
  // fail_from counts writes from zero: 0 fails the first write, and n lets n writes through.
  explicit FailingStream(int fail_from) : fail_from_(fail_from) {}
  ~FailingStream() override { Dispose(); }
  bool CanWrite() const override { return true; }
  void Write(std::span<const uint8_t> buffer) override {
    // The post-increment also counts failing writes, while bytes only grows for accepted ones.
    if (writes++ >= fail_from_) throw IOException("No space left on device.");
    bytes += buffer.size();
  }
  int writes = 0;
  size_t bytes = 0;

 protected:
  // Only counts calls, so a test can check that the writer disposed its output exactly once.
  void DisposeCore() noexcept override { ++disposals; }

 public:
  int disposals = 0;

 private:
  int fail_from_;
};

using Build = std::function<void(XlsxWorkbookWriter&)>;

// End followed by Dispose is the normal completion. build may leave its last sheet open, and End
// must then finish it.
void WriteFile(const std::string& path, const XlsxWriterOptions& options, const Build& build) {
  std::shared_ptr<Stream> file = FileStream::Create(path);
  XlsxWorkbookWriter writer(file, false, options);
  build(writer);
  writer.End();
  writer.Dispose();
}

// Entry names in archive order with their texts, as Python's zipfile sees them.
std::vector<std::pair<std::string, std::string>> ReadEntries(const std::string& path) {
  TempDir dir;
  // Names and contents are printed as hex so spaces and binary bytes survive the whitespace-split
  // reading below. testzip returns a name on a bad CRC, and the failing assert then gives a
  // non-zero exit.
  int rc = test::RunPython(dir, R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename.encode().hex(), z.read(i).hex())
)PY", path);
  EXPECT_EQ(rc, 0) << test::ReadText(dir / "stderr.txt");
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream lines(test::ReadText(dir / "stdout.txt"));
  auto unhex = [](const std::string& hex) {
    std::string out;
    // Two hex digits at a time become one byte, and an odd trailing digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  // Each output line yields one name and contents pair, kept in archive order.
  std::string name, data;
  while (lines >> name >> data) entries.emplace_back(unhex(name), unhex(data));
  return entries;
}

// Returns the first entry with that name. A missing entry records a failure and yields an empty
// string, so the caller's comparison fails instead of crashing.
std::string EntryText(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
  for (const auto& [n, text] : entries) {
    if (n == name) return text;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// What follows the worksheet start tag.
std::string SheetBody(const std::string& part) {
  // The xmlns:r value ends with relationships", which closes the worksheet start tag. The marker
  // plus its quote and > is 15 characters, so the body starts right after it. With no match the
  // whole part comes back.
  size_t at = part.find("relationships\">");
  return at == std::string::npos ? part : part.substr(at + 15);
}

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// Default options and one integer cell. Even with no date written, styles.xml holds format 14 and
// its xf at index 1. workbook.xml's sheet gets rId2 because rId1 is taken by the styles
// relationship.
TEST(XlsxWorkbookWriterTest, OneCellWorkbookHasExactlyTheseParts) {
  TempDir dir;
  std::string path = dir / "one.xlsx";
  WriteFile(path, {}, [](XlsxWorkbookWriter& w) {
    auto sheet = w.AddSheet("Data");
    auto row = sheet->StartRow();
    row->Write(int64_t{42});
    row->Dispose();
  });
  auto entries = ReadEntries(path);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.first);
  // The worksheet entry precedes all fixed parts, and [Content_Types].xml is last.
  EXPECT_EQ(names, (std::vector<std::string>{"xl/worksheets/sheet1.xml", "_rels/.rels", "xl/styles.xml",
                                             "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                             "[Content_Types].xml"}));
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  EXPECT_EQ(EntryText(entries, "xl/worksheets/sheet1.xml"),
            std::string(kDecl) + "<worksheet xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                "\"><sheetData><row><c><v>42</v></c></row></sheetData></worksheet>");
  EXPECT_EQ(EntryText(entries, "_rels/.rels"),
            std::string(kDecl) +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                "</Relationships>");
  EXPECT_EQ(EntryText(entries, "xl/styles.xml"),
            std::string(kDecl) + "<styleSheet xmlns=\"" + ns +
                "\"><numFmts count=\"1\"><numFmt numFmtId=\"14\" formatCode=\"mm-dd-yy\"/></numFmts>"
                "<fonts count=\"1\"><font/></fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/>"
                "</fill><fill><patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border/>"
                "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                "</cellStyleXfs><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                "xfId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                "applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
  EXPECT_EQ(EntryText(entries, "xl/workbook.xml"),
            std::string(kDecl) + "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId2\"/></sheets></workbook>");
  EXPECT_EQ(EntryText(entries, "xl/_rels/workbook.xml.rels"),
            std::string(kDecl) +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>"
                "<Relationship Id=\"rId2\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                "</Relationships>");
  EXPECT_EQ(EntryText(entries, "[Content_Types].xml"),
            std::string(kDecl) +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                "<Override PartName=\"/xl/styles.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
                "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                "</Types>");
}

// Two styled sheets, shared strings and the 1904 option together add the sharedStrings part,
// workbookPr, extra formats, fonts and xfs, and a cols element.
TEST(XlsxWorkbookWriterTest, SharedStringsStylesDatesAndNamesShapeTheParts) {
  TempDir dir;
  std::string path = dir / "parts.xlsx";
  XlsxWriterOptions options;
  options.UseSharedStrings = true;
  options.Date1904 = true;
  WriteFile(path, options, [](XlsxWorkbookWriter& w) {
    // Style ids start at 2 because xfs 0 and 1 are the defaults. The expected fonts show the
    // second CellStyle field selecting bold (fontId 1) and the third italic (fontId 2). Custom
    // formats get numFmtId 164 and up, and their codes are XML-escaped.
    EXPECT_EQ(w.AddStyle(CellStyle{std::nullopt, true, false}), 2);
    EXPECT_EQ(w.AddStyle(CellStyle{"0.00", false, false}), 3);
    EXPECT_EQ(w.AddStyle(CellStyle{"\"q\"&<0>", false, true}), 4);
    auto first = w.AddSheet("A&B");
    // Set out of order, the column styles still appear sorted in cols with 1-based min and max:
    // column 0 becomes min="1".
    first->SetColumnStyle(3, 4);
    first->SetColumnStyle(0, 2);
    auto row = first->StartRow();
    // Shared strings: "x" gets index 0 and "y" index 1, and the later "x" reuses 0, giving count 3
    // and uniqueCount 2. The null string writes a bare <c/>, and column 0's style 2 shows on the
    // string cell.
    row->WriteString("x");
    row->WriteString(std::nullopt);
    row->WriteString("y");
    // In the 1904 system these dates are serials 1 and 2. The one in column 3 takes that column's
    // style 4, while the one in column 4 falls back to default date style 1.
    row->WriteDateOnly(Date(1904, 1, 2));
    row->WriteDateOnly(Date(1904, 1, 3));
    // Half a day of ticks writes 0.5 with no s attribute, since column 5 has no style.
    row->WriteTimeSpan(TimeSpan{kTicksPerDay / 2});
    row->WriteString("x");
    row->Dispose();
    // Once a row has started, column styles are refused.
    EXPECT_THROW(first->SetColumnStyle(1, 2), InvalidOperationException);
    first->End();
    // A sheet ended with no rows still gets its own part with an empty sheetData.
    w.AddSheet("Empty")->End();
  });
  auto entries = ReadEntries(path);
  // Eight entries: two worksheets, the shared strings part and the five fixed parts, with shared
  // strings right after styles.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[2].first, "_rels/.rels");
  EXPECT_EQ(entries[3].first, "xl/styles.xml");
  EXPECT_EQ(entries[4].first, "xl/sharedStrings.xml");
  EXPECT_EQ(SheetBody(EntryText(entries, "xl/worksheets/sheet1.xml")),
            "<cols><col min=\"1\" max=\"1\" style=\"2\"/><col min=\"4\" max=\"4\" style=\"4\"/></cols><sheetData>"
            "<row><c s=\"2\" t=\"s\"><v>0</v></c><c/><c t=\"s\"><v>1</v></c><c s=\"4\"><v>1</v></c>"
            "<c s=\"1\"><v>2</v></c><c><v>0.5</v></c><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
  EXPECT_EQ(SheetBody(EntryText(entries, "xl/worksheets/sheet2.xml")), "<sheetData></sheetData></worksheet>");
  std::string styles = EntryText(entries, "xl/styles.xml");
  EXPECT_NE(styles.find("<numFmts count=\"3\"><numFmt numFmtId=\"14\" formatCode=\"mm-dd-yy\"/>"
                        "<numFmt numFmtId=\"164\" formatCode=\"0.00\"/>"
                        "<numFmt numFmtId=\"165\" formatCode=\"&quot;q&quot;&amp;&lt;0&gt;\"/></numFmts>"
                        "<fonts count=\"3\"><font/><font><b/></font><font><i/></font></fonts>"),
            std::string::npos)
      << styles;
  EXPECT_NE(styles.find("<cellXfs count=\"5\">"), std::string::npos);
  EXPECT_NE(styles.find("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
                        "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                        "applyNumberFormat=\"1\"/><xf numFmtId=\"165\" fontId=\"2\" fillId=\"0\" borderId=\"0\" "
                        "xfId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\"/></cellXfs>"),
            std::string::npos)
      << styles;
  EXPECT_NE(EntryText(entries, "xl/sharedStrings.xml").find("count=\"3\" uniqueCount=\"2\""), std::string::npos);
  std::string workbook = EntryText(entries, "xl/workbook.xml");
  // date1904 adds workbookPr before sheets, and the sheet name is escaped inside its attribute.
  // sheetId counts from 1 and relationship ids from rId2, so the second sheet is rId3.
  EXPECT_NE(workbook.find("relationships\"><workbookPr date1904=\"1\"/><sheets>"
                          "<sheet name=\"A&amp;B\" sheetId=\"1\" r:id=\"rId2\"/>"
                          "<sheet name=\"Empty\" sheetId=\"2\" r:id=\"rId3\"/></sheets>"),
            std::string::npos)
      << workbook;
  std::string rels = EntryText(entries, "xl/_rels/workbook.xml.rels");
  // The shared strings relationship has the fixed id rIdShared, so worksheet ids stay numbered as
  // without it.
  EXPECT_NE(rels.find("Target=\"styles.xml\"/><Relationship Id=\"rIdShared\" "), std::string::npos);
  EXPECT_NE(rels.find("<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/></Relationships>"),
            std::string::npos);
  EXPECT_NE(EntryText(entries, "[Content_Types].xml").find("<Override PartName=\"/xl/sharedStrings.xml\""),
            std::string::npos);
}


// The bytes written to the MemoryStream are never read back by callers of this helper.
std::unique_ptr<XlsxWorkbookWriter> MemoryWriter(XlsxWriterOptions options = {}) {
  return std::make_unique<XlsxWorkbookWriter>(std::make_shared<MemoryStream>(), false, options);
}

// Each case runs on a fresh writer, so one misuse cannot leave state for the next, and the exact
// message text must match.
TEST(XlsxWorkbookWriterTest, MisuseIsRefusedWithTheSharedMessages) {
  struct Case {
    const char* name;
    std::function<void(XlsxWorkbookWriter&)> act;
    std::string message;
  };
  const std::string disposed_row = messages::ObjectDisposed("XlsxRowWriter");
  // The cases cover ordering rules (one open sheet, one open row, column styles before any row)
  // and names (case-insensitive duplicates, forbidden characters). They also cover use after End
  // or after a failed End, and refused values: DateOnly 693,593 falls before the epoch, and 32,768
  // characters is one over the limit.
  const Case cases[] = {
      {"sheet while a sheet is open", [](auto& w) { w.AddSheet("a"); w.AddSheet("b"); },
       "The previous XlsxSheetWriter must be ended before adding a new sheet."},
      {"duplicate name in other case", [](auto& w) { w.AddSheet("Data")->End(); w.AddSheet("DATA"); },
       "A sheet named 'DATA' already exists in this workbook."},
      {"bad name", [](auto& w) { w.AddSheet("a/b"); }, "Sheet names cannot contain : \\ / ? * [ or ]."},
      {"row while a row is open", [](auto& w) { auto s = w.AddSheet("a"); s->StartRow(); s->StartRow(); },
       "The previous XlsxRowWriter must be disposed before starting a new row."},
      {"sheet end while a row is open", [](auto& w) { auto s = w.AddSheet("a"); s->StartRow(); s->End(); },
       "The active XlsxRowWriter must be disposed before ending the sheet."},
      {"column style after a disposed row",
       [](auto& w) { auto s = w.AddSheet("a"); s->StartRow()->Dispose(); s->SetColumnStyle(0, 1); },
       "SetColumnStyle/SetColumnWidth must be called before the first row is started."},
      {"column style of an unknown style", [](auto& w) { w.AddSheet("a")->SetColumnStyle(0, 2); },
       messages::ArgumentOutOfRange("styleId")},
      {"write after the row ended",
       [](auto& w) { auto r = w.AddSheet("a")->StartRow(); r->Dispose(); r->WriteBoolean(true); }, disposed_row},
      {"row on an ended sheet", [](auto& w) { auto s = w.AddSheet("a"); s->End(); s->StartRow(); },
       messages::ObjectDisposed("XlsxSheetWriter")},
      {"end without sheets", [](auto& w) { w.End(); }, "An XLSX workbook must contain at least one sheet."},
      {"end twice", [](auto& w) { w.AddSheet("a"); w.End(); w.End(); }, messages::ObjectDisposed("XlsxWorkbookWriter")},
      {"sheet after end", [](auto& w) { w.AddSheet("a"); w.End(); w.AddSheet("b"); },
       messages::ObjectDisposed("XlsxWorkbookWriter")},
      {"sheet after a failed end", [](auto& w) { try { w.End(); } catch (...) {} w.AddSheet("b"); },
       messages::ObjectDisposed("XlsxWorkbookWriter")},
      {"non-finite number", [](auto& w) { w.AddSheet("a")->StartRow()->Write(std::nan("")); },
       "Cannot write non-finite value 'NaN' to a spreadsheet cell."},
      {"date before the epoch", [](auto& w) { w.AddSheet("a")->StartRow()->WriteDateOnly(DateOnly{693'593}); },
       "Dates before the workbook epoch cannot be written to Excel."},
      {"text over the cell limit", [](auto& w) { w.AddSheet("a")->StartRow()->WriteString(std::string(32'768, 'x')); },
       "Cell text exceeds Excel's 32767-character limit (32768 chars)."},
  };
  for (const Case& c : cases) {
    auto writer = MemoryWriter();
    try {
      c.act(*writer);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      // Catching std::exception compares only messages, not exception types.
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

// 16,383 empty cells fill columns 0 to 16,382. The refused NaN does not use a column, so the
// integer lands in 16,383, the last one. The next write is refused with Actual 16,385, a 1-based
// column count, and the row still disposes normally.
TEST(XlsxWorkbookWriterTest, CellErrorsLeaveTheRowUsableAndTheColumnWhereItWas) {
  auto writer = MemoryWriter();
  auto row = writer->AddSheet("a")->StartRow();
  for (int i = 0; i < 16'383; ++i) row->Write(std::optional<int64_t>{});
  EXPECT_THROW(row->Write(std::nan("")), ArgumentException);
  row->Write(int64_t{1});
  try {
    row->WriteBoolean(true);
    FAIL();
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "Columns");
    EXPECT_EQ(e.Actual(), 16'385);
  }
  row->Dispose();
  writer->Dispose();
}

TEST(XlsxWorkbookWriterTest, TheRowAfterTheLastRowIsRefusedAndTheSheetStillEnds) {
  TempDir dir;
  std::string path = dir / "rows.xlsx";
  WriteFile(path, {}, [](XlsxWorkbookWriter& w) {
    auto sheet = w.AddSheet("a");
    // Exactly 1,048,576 rows are allowed; the next StartRow is refused with Actual 1,048,577. End
    // in WriteFile still succeeds, and the package has its six entries.
    for (int i = 0; i < 1'048'576; ++i) sheet->StartRow()->Dispose();
    try {
      sheet->StartRow();
      FAIL();
    } catch (const ExcelLimitExceededException& e) {
      EXPECT_EQ(e.LimitName(), "Rows");
      EXPECT_EQ(e.Limit(), 1'048'576);
      EXPECT_EQ(e.Actual(), 1'048'577);
    }
  });
  EXPECT_EQ(ReadEntries(path).size(), 6u);
}

TEST(XlsxWorkbookWriterTest, DisposeCompletesOrAbandonsAsTheStateRequires) {
  TempDir dir;
  {
    // Dispose without End writes the same complete package.
    XlsxWorkbookWriter writer(FileStream::Create(dir / "disposed.xlsx"), false, {});
    auto row = writer.AddSheet("a")->StartRow();
    row->WriteString("kept");
    row->Dispose();
    // Disposing with a sheet still open completes the package, and a second Dispose is accepted.
    writer.Dispose();
    writer.Dispose();
  }
  auto entries = ReadEntries(dir / "disposed.xlsx");
  ASSERT_EQ(entries.size(), 6u);
  // entries[0] is the worksheet, and the text went there as an inline string.
  EXPECT_NE(entries[0].second.find("<t>kept</t>"), std::string::npos);

  auto empty = std::make_shared<MemoryStream>();
  {
    // A writer with no sheets is disposed without the error that End gives.
    XlsxWorkbookWriter writer(empty, true, {});
    writer.Dispose();
  }
  // No entries: just the end-of-central-directory record.
  EXPECT_EQ(empty->Bytes().size(), 22u);
}

TEST(XlsxWorkbookWriterTest, AFailingOutputFaultsTheWriterAndDisposeAbandons) {
  // Rows fail while the sheet's part is being flushed.
  {
    // With fail_from 0 every write fails, so the first time the writer pushes data to the output
    // it throws.
    auto output = std::make_shared<FailingStream>(0);
    XlsxWorkbookWriter writer(output, false, {});
    auto sheet = writer.AddSheet("a");
    bool failed = false;
    // Rows go in until a row's Dispose throws. 200,000 rows of ten doubles bound the loop, and
    // ASSERT_TRUE below fails if nothing was ever pushed out.
    for (int i = 0; i < 200'000 && !failed; ++i) {
      auto row = sheet->StartRow();
      for (int c = 0; c < 10; ++c) row->Write(static_cast<double>(i) * 1.37 + c);
      try {
        row->Dispose();
      } catch (const IOException& e) {
        EXPECT_STREQ(e.what(), "No space left on device.");
        failed = true;
      }
    }
    ASSERT_TRUE(failed);
    // After the failure the sheet, AddSheet and End all report the writer as disposed. Dispose
    // still does not throw and disposes the output exactly once, and IsFailed stays true.
    EXPECT_THROW(sheet->StartRow(), ObjectDisposedException);
    EXPECT_THROW(writer.AddSheet("b"), ObjectDisposedException);
    EXPECT_THROW(writer.End(), ObjectDisposedException);
    EXPECT_NO_THROW(writer.Dispose());
    EXPECT_EQ(output->disposals, 1);
    EXPECT_TRUE(writer.IsFailed());
  }
  // The sheet's entry fails only when End closes it.
  {
    auto output = std::make_shared<FailingStream>(0);
    XlsxWorkbookWriter writer(output, false, {});
    // One small row causes no write to the output until End closes the sheet's entry, which
    // throws. Dispose afterwards is quiet and disposes the output once.
    auto row = writer.AddSheet("a")->StartRow();
    row->WriteString("x");
    row->Dispose();
    EXPECT_THROW(writer.End(), IOException);
    EXPECT_NO_THROW(writer.Dispose());
    EXPECT_EQ(output->disposals, 1);
  }
}

}  // namespace
}  // namespace tabrix::core::writer::xlsx
