#include "core/parser/sheet_pipeline_runner.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/parser/chunk_producer.h"
#include "core/platform/errors.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/reader/xlsx/xlsx_package.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/zip/zip_index.h"
#include "support/trickle_stream.h"

namespace {

using tabrix::core::ExcelLimitExceededException;
using tabrix::core::InvalidOperationException;
namespace ChunkProducer = tabrix::core::parser::ChunkProducer;
using tabrix::core::reader::RowAggregation;
using tabrix::core::parser::SheetChunk;
using tabrix::core::parser::SheetPipelineRunner;
using tabrix::core::parser::SheetPipelineSource;
using tabrix::core::parser::XlsxRowCutter;
using tabrix::core::reader::IExcelRowEnumerator;
using tabrix::core::reader::IExcelSheet;
using tabrix::core::reader::cell_model::Row;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsb::XlsbWorkbook;
using tabrix::core::reader::xlsx::XlsxWorkbook;
using tabrix::test::WorkbookRels;
namespace xlsb = tabrix::test::xlsb;

using Lines = std::vector<std::string>;

std::string Render(const Row& row) {
  std::string line;
  for (int32_t i = 0; i < row.Count(); ++i) {
    const auto cell = row.GetCell(i);
    if (i != 0) line += '|';
    line += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ":" + std::to_string(cell.Kind) + ":" +
            *cell.GetString();
  }
  return line;
}

RowAggregation<Lines> Collect() {
  RowAggregation<Lines> a;
  a.Seed = [] { return Lines(); };
  a.Accumulate = [](Lines& lines, const Row& row) { lines.push_back(Render(row)); };
  a.Combine = [](Lines&& earlier, Lines&& later) {
    earlier.insert(earlier.end(), later.begin(), later.end());
    return std::move(earlier);
  };
  return a;
}

Lines Sequential(const IExcelSheet& sheet, int32_t header_rows) {
  std::unique_ptr<IExcelRowEnumerator> rows = sheet.OpenRows();
  Lines lines;
  for (int32_t skipped = 0; rows->MoveNext();) {
    if (skipped < header_rows) {
      ++skipped;
      continue;
    }
    lines.push_back(Render(rows->CurrentRow()));
  }
  return lines;
}

std::string Worksheet(const std::string& prefix, const std::string& rows) {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  const std::string ns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "worksheet " + ns +
         "=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><" + p + "dimension ref=\"A1\"/><" + p +
         "sheetData>" + rows + "</" + p + "sheetData><" + p + "rowBreaks count=\"0\"/></" + p + "worksheet>";
}

// Packages stay alive as long as the test binary: a workbook over memory
// reads the bytes in place.
std::span<const uint8_t> Keep(std::vector<uint8_t> bytes) {
  static std::vector<std::unique_ptr<std::vector<uint8_t>>> kept;
  kept.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
  return *kept.back();
}

std::vector<uint8_t> XlsxPackage(const std::string& sheet_xml, bool corrupt_sheet_crc = false) {
  static const std::string kSst =
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"2\" uniqueCount=\"2\">"
      "<si><t>hello</t></si><si><t>w\xC3\xB6rld</t></si></sst>";
  static const std::string kStyles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs count=\"2\">"
      "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  std::vector<tabrix::test::ZipEntrySpec> entries;
  for (const auto& [name, data] :
       tabrix::test::PartList{{"xl/workbook.xml", tabrix::test::Workbook("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>")},
                              {"xl/_rels/workbook.xml.rels", WorkbookRels(1)},
                              {"xl/worksheets/sheet1.xml", sheet_xml},
                              {"xl/sharedStrings.xml", kSst},
                              {"xl/styles.xml", kStyles}}) {
    tabrix::test::ZipEntrySpec entry;
    entry.name = name;
    entry.data = data;
    entry.deflate = true;
    entry.corrupt_crc = corrupt_sheet_crc && name == "xl/worksheets/sheet1.xml";
    entries.push_back(std::move(entry));
  }
  return tabrix::test::BuildZip(entries);
}

// Rows of every cell shape: shared and inline strings, numbers, dates,
// booleans, rows without references and self-closed empty rows. With
// tricky set, comments and CDATA sections inside rows hold row start tags,
// so some cuts land inside them.
std::string XlsxRows(const std::string& prefix, int count, bool tricky) {
  const std::string p = prefix.empty() ? "" : prefix + ":";
  std::string rows;
  for (int r = 1; r <= count; ++r) {
    const std::string n = std::to_string(r);
    if (r % 97 == 0) {
      rows += "<" + p + "row r=\"" + n + "\"/>";
      continue;
    }
    rows += "<" + p + "row r=\"" + n + "\" spans=\"1:5\">";
    rows += "<" + p + "c r=\"A" + n + "\"><" + p + "v>" + n + "</" + p + "v></" + p + "c>";
    if (tricky && r % 3 == 0) rows += "<!-- <" + p + "row r=\"" + n + "\"> -->";
    rows += "<" + p + "c r=\"B" + n + "\" t=\"s\"><" + p + "v>" + std::to_string(r % 2) + "</" + p + "v></" + p + "c>";
    if (tricky && r % 5 == 0) {
      rows += "<" + p + "c r=\"C" + n + "\" t=\"inlineStr\"><" + p + "is><" + p + "t><![CDATA[<" + p + "row " + n +
              "]]></" + p + "t></" + p + "is></" + p + "c>";
    } else {
      rows += "<" + p + "c r=\"C" + n + "\" t=\"inlineStr\"><" + p + "is><" + p + "t>text " + n + "</" + p + "t></" +
              p + "is></" + p + "c>";
    }
    if (tricky && r % 7 == 0) rows += "<?pi <" + p + "row ?>";
    rows += "<" + p + "c r=\"D" + n + "\" s=\"1\"><" + p + "v>" + std::to_string(40000 + r) + "</" + p + "v></" + p + "c>";
    rows += "<" + p + "c t=\"b\"><" + p + "v>" + std::to_string(r % 2) + "</" + p + "v></" + p + "c>";
    rows += "</" + p + "row>";
  }
  return rows;
}

void ExpectSameAsSequential(const IExcelSheet& sheet, const std::vector<int32_t>& chunk_sizes) {
  for (int32_t header_rows : {0, 1, 2}) {
    const Lines expected = Sequential(sheet, header_rows);
    for (int32_t degree : {1, 2, 4, 8}) {
      for (int32_t chunk_size : chunk_sizes) {
        SCOPED_TRACE("header rows " + std::to_string(header_rows) + ", degree " + std::to_string(degree) +
                     ", chunks of " + std::to_string(chunk_size));
        std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(sheet);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(SheetPipelineRunner::Aggregate(*source, Collect(), header_rows, degree, chunk_size), expected);
      }
    }
  }
}

TEST(SheetPipeline, XlsxChunksGiveTheSequentialRows) {
  for (const std::string prefix : {"", "x"}) {
    SCOPED_TRACE("prefix '" + prefix + "'");
    auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet(prefix, XlsxRows(prefix, 600, false)))));
    ExpectSameAsSequential(*workbook->GetSheet(0), {64, 1000, 65536});
  }
}

// A cut inside a comment, CDATA section or processing instruction within a
// row leaves the chunk's last row short; the rest of the sheet is then parsed
// again from before that chunk, and no cell goes missing.
TEST(SheetPipeline, CutsInsideMarkupFallBackToATailParseWithoutLosingCells) {
  auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 400, true)))));
  ExpectSameAsSequential(*workbook->GetSheet(0), {48, 300, 4096});
}

// CDATA text holding row starts and the end of the sheet data is no place
// to cut: every chunk still ends at a real row, so no chunk comes back short
// and nothing falls back to the sequential tail (whose one state would hold
// every row after it).
TEST(SheetPipeline, CdataHoldingRowsAndTheSheetEndKeepsEveryChunkParallel) {
  std::string rows;
  for (int r = 1; r <= 300; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c>";
    if (r % 3 == 0) {
      rows += "<c r=\"B" + n + "\" t=\"inlineStr\"><is><t><![CDATA[a<row r=\"9\"><c r=\"A9\">b</sheetData>" +
              std::string("</worksheet>") + std::string(static_cast<size_t>(r % 40), 'c') + "]]></t></is></c>";
    }
    rows += "</row>";
    if (r % 10 == 0) rows += "<![CDATA[<row r=\"7\"></sheetData>]]>";
  }
  auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", rows))));
  const auto held = workbook->GetSheet(0);
  const IExcelSheet& sheet = *held;
  const Lines expected = Sequential(sheet, 1);
  ASSERT_EQ(expected.size(), 299u);
  EXPECT_EQ(expected[1], "0:2:3|1:1:a<row r=\"9\"><c r=\"A9\">b</sheetData></worksheet>ccc");
  for (int32_t degree : {2, 8}) {
    for (int32_t chunk_size : {64, 300, 1000}) {
      SCOPED_TRACE("degree " + std::to_string(degree) + ", chunks of " + std::to_string(chunk_size));
      std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(sheet);
      Lines lines;
      size_t largest = 0;
      SheetPipelineRunner::Run<Lines>(*source, Collect(), 1, degree, chunk_size, [&](Lines&& state) {
        largest = std::max(largest, state.size());
        lines.insert(lines.end(), state.begin(), state.end());
        return true;
      });
      EXPECT_EQ(lines, expected);
      // A tail state would hold nearly every row; a chunk holds at most what
      // fits in twice its size, and no row is shorter than 38 bytes.
      EXPECT_LE(largest, static_cast<size_t>(2 * chunk_size / 20 + 2));
    }
  }
}

std::string XlsbSheet(int rows) {
  std::string sheet = xlsb::Record(0x81, "");
  sheet += xlsb::Record(0x91, "");  // begin sheet data
  for (int r = 0; r < rows; ++r) {
    sheet += xlsb::RowHdr(static_cast<uint32_t>(r));
    if (r % 11 == 0) continue;  // a row without cells
    sheet += xlsb::Real(0, r + 0.5);
    sheet += xlsb::Str(1, u"text " + std::u16string(static_cast<size_t>(r % 9), u'x'));
    sheet += xlsb::Real(3, r * 2.0);
  }
  sheet += xlsb::EndSheetData();
  sheet += xlsb::Record(0x82, "");
  return sheet;
}

TEST(SheetPipeline, XlsbChunksGiveTheSequentialRows) {
  auto workbook = XlsbWorkbook::OpenMemory(Keep(xlsb::OneSheet(XlsbSheet(700))));
  ExpectSameAsSequential(*workbook->GetSheet(0), {40, 1000, 65536});
}

// Rows without cells where the part, a chunk or the header rows end: two
// bare row headers, a row header as the last record of a part without an
// end record, one right before the end record.
TEST(SheetPipeline, XlsbRowsWithoutCellsAtTheEdgesGiveTheSequentialRows) {
  const std::string sheets[] = {
      std::string(4, '\0'),
      xlsb::RowHdr(0) + xlsb::Real(0, 1) + xlsb::RowHdr(1),
      xlsb::RowHdr(0) + xlsb::RowHdr(1) + xlsb::Real(0, 2) + xlsb::RowHdr(2) + xlsb::EndSheetData(),
  };
  for (const std::string& sheet : sheets) {
    auto workbook = XlsbWorkbook::OpenMemory(Keep(xlsb::OneSheet(sheet)));
    ExpectSameAsSequential(*workbook->GetSheet(0), {16, 40});
  }
}

// Parts this large are inflated on a thread of their own at high degrees,
// ahead of the cutter; the rows must not change, cuts inside markup included.
TEST(SheetPipeline, PartsInflatedAheadOfTheCutterGiveTheSequentialRows) {
  auto xlsx = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 4000, true)))));
  ASSERT_GT(xlsx->GetSheetEntry(0), 524'288);
  ExpectSameAsSequential(*xlsx->GetSheet(0), {4096, 65536});
  auto xlsb = XlsbWorkbook::OpenMemory(Keep(xlsb::OneSheet(XlsbSheet(12000))));
  ASSERT_GT(xlsb->GetSheetEntry(0), 524'288);
  ExpectSameAsSequential(*xlsb->GetSheet(0), {4096, 65536});
}

// At high degrees a large part is inflated in pieces on several threads;
// with pieces of a few hundred bytes even these parts are cut into many,
// starting inside every kind of block.
TEST(SheetPipeline, PartsInflatedInPiecesGiveTheSequentialRows) {
  struct Restore {
    std::pair<int64_t, int64_t> previous = tabrix::core::reader::zip::SetParallelInflateSizes(1, 777);
    ~Restore() { tabrix::core::reader::zip::SetParallelInflateSizes(previous.first, previous.second); }
  } restore;
  auto xlsx = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 4000, true)))));
  ExpectSameAsSequential(*xlsx->GetSheet(0), {4096, 65536});
  auto xlsb = XlsbWorkbook::OpenMemory(Keep(xlsb::OneSheet(XlsbSheet(12000))));
  ExpectSameAsSequential(*xlsb->GetSheet(0), {4096});

  // A part whose CRC-32 does not match fails as the sequential read does.
  auto corrupt = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 3000, false)), true)));
  std::string sequential_error;
  try {
    Sequential(*corrupt->GetSheet(0), 0);
  } catch (const std::exception& e) {
    sequential_error = e.what();
  }
  ASSERT_FALSE(sequential_error.empty());
  for (int32_t degree : {1, 8}) {
    std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(*corrupt->GetSheet(0));
    try {
      SheetPipelineRunner::Aggregate(*source, Collect(), 0, degree, 4096);
      ADD_FAILURE() << "no failure at degree " << degree;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), sequential_error) << "degree " << degree;
    }
  }
}

TEST(SheetPipeline, SheetsEndingWithinTheHeaderRowsGiveTheSeed) {
  auto xlsb_book = XlsbWorkbook::OpenMemory(Keep(xlsb::OneSheet(XlsbSheet(2))));
  auto xlsx_book = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 2, false)))));
  for (const std::shared_ptr<IExcelSheet>& sheet : {xlsb_book->GetSheet(0), xlsx_book->GetSheet(0)}) {
    for (int32_t header_rows : {2, 3}) {
      std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(*sheet);
      ASSERT_NE(source, nullptr);
      RowAggregation<Lines> seeded = Collect();
      seeded.Seed = [] { return Lines{"seed"}; };
      EXPECT_EQ(SheetPipelineRunner::Aggregate(*source, seeded, header_rows, 4, 64), Lines{"seed"});
    }
  }
}

// The first failure in sheet order is the one raised, whichever chunk a
// worker finished first; the states of every other chunk are freed (the
// sanitizer build checks that nothing leaks).
TEST(SheetPipeline, TheFirstFailureInSheetOrderIsRaisedAndNothingLeaks) {
  auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 600, false)))));
  using Owned = std::unique_ptr<Lines>;
  RowAggregation<Owned> failing;
  failing.Seed = [] { return std::make_unique<Lines>(); };
  failing.Accumulate = [](Owned& lines, const Row& row) {
    const std::string line = Render(row);
    if (line.rfind("0:2:300|", 0) == 0) throw std::runtime_error("row 300");
    if (line.rfind("0:2:500|", 0) == 0) throw std::runtime_error("row 500");
    lines->push_back(line);
  };
  failing.Combine = [](Owned&& earlier, Owned&& later) {
    earlier->insert(earlier->end(), later->begin(), later->end());
    return std::move(earlier);
  };
  for (int32_t degree : {2, 8}) {
    std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(*workbook->GetSheet(0));
    try {
      SheetPipelineRunner::Aggregate(*source, failing, 0, degree, 256);
      ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "row 300");
    }
  }
}

TEST(SheetPipeline, StoppingAfterTheFirstStateEndsTheRun) {
  auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 600, false)))));
  std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(*workbook->GetSheet(0));
  int states = 0;
  SheetPipelineRunner::Run<Lines>(*source, Collect(), 0, 4, 128, [&](Lines&&) {
    ++states;
    return false;
  });
  EXPECT_EQ(states, 1);
  // The lease is given back: closing the workbook now closes its package.
  workbook->Dispose();
  EXPECT_THROW(source->AcquireLease(), tabrix::core::ObjectDisposedException);
}

TEST(SheetPipeline, AClosedWorkbookStartsNothing) {
  auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 10, false)))));
  std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(*workbook->GetSheet(0));
  workbook->Dispose();
  EXPECT_THROW(SheetPipelineRunner::Aggregate(*source, Collect(), 0, 4, 64), tabrix::core::ObjectDisposedException);
}

TEST(SheetPipeline, OnlyLargeXlsxAndXlsbPartsWithMoreThanOneThreadQualify) {
  // Padding inside the sheet data sets the part's exact size.
  const std::string head = Worksheet("", "");
  const auto sized = [&](size_t total) {
    const std::string rows = XlsxRows("", 3, false);
    std::string xml = Worksheet("", rows);
    xml.insert(xml.find("</sheetData>"), std::string(total - xml.size(), ' '));
    return XlsxWorkbook::OpenMemory(Keep(XlsxPackage(xml)));
  };
  auto small = sized(262'143);
  auto exact = sized(262'144);
  EXPECT_EQ(SheetPipelineSource::TryCreateParallel(*small->GetSheet(0), 8), nullptr);
  EXPECT_NE(SheetPipelineSource::TryCreateParallel(*exact->GetSheet(0), 2), nullptr);
  EXPECT_EQ(SheetPipelineSource::TryCreateParallel(*exact->GetSheet(0), 1), nullptr);
  EXPECT_EQ(SheetPipelineSource::TryCreateParallel(*exact->GetSheet(0), 0), nullptr);
  // A sheet value made by hand has no workbook to read.
  tabrix::core::reader::xlsx::XlsxSheet orphan;
  EXPECT_THROW(SheetPipelineSource::TryCreateParallel(orphan, 4), InvalidOperationException);
}

TEST(ChunkProducer, ARowLongerThanTheCellLimitFailsWithThatLimit) {
  std::string xml = Worksheet("", "<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c t=\"inlineStr\"><is><t>" +
                                      std::string(5000, 'y') + "</t></is></c></row><row r=\"3\"/>");
  tabrix::test::TrickleStream stream(std::move(xml), 100);
  XlsxRowCutter cutter("<row", "</sheetData");
  std::atomic<bool> cancel{false};
  int chunks = 0;
  try {
    ChunkProducer::Run(stream, cutter, 256, 4096, true, [&](SheetChunk&&) { return ++chunks > 0; }, cancel);
    ADD_FAILURE() << "no failure raised";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "MaxCellBytes");
    EXPECT_EQ(e.Limit(), 4096);
    EXPECT_EQ(e.Actual(), 8192);
  }
  EXPECT_EQ(chunks, 1);
}

// With only two processors the run still finishes: its threads are its own.
TEST(SheetPipeline, FinishesWithOnlyTwoProcessors) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  auto workbook = XlsxWorkbook::OpenMemory(Keep(XlsxPackage(Worksheet("", XlsxRows("", 600, false)))));
  const Lines expected = Sequential(*workbook->GetSheet(0), 0);
  for (int32_t degree : {2, 8, 64}) {
    std::unique_ptr<SheetPipelineSource> source = SheetPipelineSource::For(*workbook->GetSheet(0));
    EXPECT_EQ(SheetPipelineRunner::Aggregate(*source, Collect(), 0, degree, 64), expected);
  }
  sched_setaffinity(0, sizeof saved, &saved);
}

}  // namespace
