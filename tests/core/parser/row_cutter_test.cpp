/*
 * Tests for the two row cutters, which choose where a buffer of sheet data may be split into
 * chunks that each begin at a real row. XlsxRowCutter scans XML text for the row token, skipping
 * any hidden inside CDATA sections, comments and processing instructions, and reports when the
 * sheet data ends. It is tested through FindCut on fixed buffers and through ChunkProducer::Run
 * over a trickling stream, where buffers grow and are cut and shifted. XlsbRowCutter walks binary
 * records and cuts only at a row header whose whole record has arrived. Between calls it keeps its
 * place, and Consume moves that place by the length cut off.
 */
#include "core/parser/row_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/parser/chunk_producer.h"
#include "core/reader/xlsb/xlsb_records.h"
#include "support/trickle_stream.h"

namespace {

namespace ChunkProducer = tabrix::core::parser::ChunkProducer;
using tabrix::core::parser::SheetChunk;
using tabrix::core::parser::XlsbRowCutter;
using tabrix::core::parser::XlsxRowCutter;
using tabrix::test::xlsb::Record;

// Views the string's bytes in place, so the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A cut is the offset of the last real row start, or -1 when there is none yet. The first case
// shows the count: "<row r=\"1\">" is 11 bytes and "</row>" is 6, so the second row starts at 17.
TEST(XlsxRowCutter, CutsAtTheLastRealRowStartOrTheEndOfTheSheetData) {
  struct Case {
    const char* name;
    std::string data;
    const char* row_token;
    const char* end_token;
    // The offset FindCut must return; -1 asks for more bytes.
    int32_t cut;
    // Whether FindCut must report the end of the sheet data.
    bool end;
  };
  const std::vector<Case> cases = {
      {"last row start", "<row r=\"1\"></row><row r=\"2\"><c", "<row", "</sheetData", 17, false},
      {"tab and slash end the name", "<row></row><row\t/><row/>", "<row", "</sheetData", 18, false},
      {"only at offset 0: grow", "<row r=\"1\"><c r=\"A1\"><v>1</v></c>", "<row", "</sheetData", -1, false},
      {"longer names are no rows", "<row></row><rowBreaks/><rows>", "<row", "</sheetData", -1, false},
      {"token at the very end waits", "<row></row><row", "<row", "</sheetData", -1, false},
      {"end token keeps itself", "<row></row><row></row></sheetData><x/>", "<row", "</sheetData", 33, true},
      {"end without any row start", "</row></sheetData>", "<row", "</sheetData", 17, true},
      {"prefixed tokens", "<x:row></x:row><x:row>", "<x:row", "</x:sheetData", 15, false},
      // CDATA text holds markup as it stands: none of it starts a row or
      // ends the sheet data.
      {"row start in a section", "<row></row><row><c><v><![CDATA[<row r=\"9\">]]></v></c>", "<row", "</sheetData", 11,
       false},
      {"row end and start in a section", "<row></row><row><c><f><![CDATA[</row><row>]]></f>", "<row", "</sheetData",
       11, false},
      {"end only in a section", "<row></row><row><c><v><![CDATA[</sheetData>]]></v></c>", "<row", "</sheetData", 11,
       false},
      {"end after a section holding one", "<row><c><v><![CDATA[</sheetData>]]></v></c></row></sheetData>", "<row",
       "</sheetData", 60, true},
      {"unended section", "<row></row><row><c><v><![CDATA[<row r=\"9\"></sheetData><row>", "<row", "</sheetData",
       11, false},
      {"section closing at the very end", "<row></row><row><![CDATA[<row>]]", "<row", "</sheetData", 11, false},
      {"opener cut off at the end", "<row></row><row><![CDA", "<row", "</sheetData", 11, false},
      {"brackets that open nothing", "<row>[[</row><row r=\"2\">[<![CDATA<row>[<row>", "<row", "</sheetData", 39,
       false},
      {"row right after a section", "<row><![CDATA[<row>]]></row><row r=\"2\">", "<row", "</sheetData", 28, false},
      {"an opener inside a section", "<row><![CDATA[<![CDATA[<row>]]><row>", "<row", "</sheetData", 31, false},
      {"sections only around rows: grow", "<row><![CDATA[<row>]]><![CDATA[<row>]]>", "<row", "</sheetData", -1,
       false},
      {"prefixed in a section", "<x:row></x:row><x:row><![CDATA[<x:row></x:sheetData>]]>", "<x:row",
       "</x:sheetData", 15, false},
      // Comments and processing instructions hide markup as sections do, and
      // each ends only at its own closer.
      {"row start in a comment", "<row></row><row><!-- <row r=\"9\"> --><c/>", "<row", "</sheetData", 11, false},
      {"row start in a processing instruction", "<row></row><row><?x <row r=\"9\">?>", "<row", "</sheetData", 11,
       false},
      {"a processing instruction ends at its closer", "<row></row><row><?x > <row r=\"9\"> ?>", "<row",
       "</sheetData", 11, false},
      {"end only in a comment", "<row></row><row><!-- </sheetData> -->", "<row", "</sheetData", 11, false},
      {"section opener in a comment", "<row></row><!-- <![CDATA[ --><row r=\"2\">", "<row", "</sheetData", 29,
       false},
      {"comment opener in a section", "<row><![CDATA[<!--]]><row r=\"2\"><?x <row> ?>", "<row", "</sheetData", 21,
       false},
      {"unended comment", "<row></row><row><!-- <row></sheetData>", "<row", "</sheetData", 11, false},
      {"comment opener cut off at the end", "<row></row><row><!-", "<row", "</sheetData", 11, false},
      {"prefixed in a processing instruction", "<x:row></x:row><x:row><?x <x:row></x:sheetData>?>", "<x:row",
       "</x:sheetData", 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XlsxRowCutter cutter(c.row_token, c.end_token);
    // Preset to the opposite of the expected value, so the check below proves FindCut sets end in
    // both directions.
    bool end = !c.end;
    // When the end is found, the cut is just past the end token without its closing '>'. In "end
    // token keeps itself", two empty rows take 22 bytes and "</sheetData" 11 more, giving 33.
    EXPECT_EQ(cutter.FindCut(Bytes(c.data), end), c.cut);
    EXPECT_EQ(end, c.end);
  }
}

// Driven by the producer over every first buffer size and several read sizes,
// so buffers grow, end inside sections and tokens, and are cut and shifted
// at every place: every chunk must start at a real row, every real row must
// start a chunk for some buffer size, and the chunks must hold the sheet
// data up to its real end.
TEST(XlsxRowCutter, ChunksStartAtRealRowsWhereverBuffersEnd) {
  // Each test input is built from whole rows and a tail, so every true cut point is known in
  // advance.
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // each begins with a real row start
    // Bytes after the last row, which may hold the real end token.
    std::string tail;
    const char* prefix;
    // Whether a real end token follows the rows; when it is hidden in a section or comment, the
    // chunks run to the end of the input.
    bool ends;
  };
  const std::string cell = "<c><v>1</v></c>";
  const std::vector<Case> cases = {
      {"row starts in inline text",
       {"<row r=\"1\"><c t=\"inlineStr\"><is><t><![CDATA[a<row r=\"9\"><c><v>9</v></c></row>b]]></t></is></c></row>",
        "<row r=\"2\">" + cell + "</row>",
        "<row r=\"3\"><c t=\"inlineStr\"><is><t><![CDATA[<row>]]></t></is></c><c><v><![CDATA[<row>]]></v></c></row>",
        "<row r=\"4\"/>"},
       "</sheetData></worksheet>",
       "",
       true},
      {"cells and rows closed in a formula",
       {"<row r=\"1\"><c><f><![CDATA[\"</c></row><row r=\"9\">\"]]></f><v>3</v></c></row>",
        "<row r=\"2\"><c t=\"str\"><f>x</f><v><![CDATA[</v></c></row><row>]]></v></c></row>",
        "<row r=\"3\">" + cell + "</row>"},
       "</sheetData>",
       "",
       true},
      {"the end of the sheet data in a section",
       {"<row r=\"1\"><c t=\"str\"><v><![CDATA[</c></row></sheetData></worksheet>]]></v></c></row>",
        "<row r=\"2\">" + cell + "<![CDATA[</sheetData>]]></row><![CDATA[<row></sheetData>]]>",
        "<row r=\"3\">" + cell + "</row>"},
       "</sheetData><extLst/></worksheet>",
       "",
       true},
      {"sections holding openers and brackets",
       {"<row r=\"1\"><c t=\"str\"><v><![CDATA[<![CDATA[<row>]]]]><![CDATA[>]]></v></c></row>",
        "<row r=\"2\"><c t=\"str\"><v><![CDATA[]]]><![CDATA[]>]]></v></c></row>",
        "<row r=\"3\"/>"},
       "</sheetData>",
       "",
       true},
      {"an unended section runs to the end",
       {"<row r=\"1\">" + cell + "</row>", "<row r=\"2\">" + cell + "</row>",
        "<row r=\"3\"><c t=\"str\"><v><![CDATA[<row r=\"4\">" + cell + "</row></sheetData></worksheet>"},
       "",
       "",
       false},
      {"comments and processing instructions",
       {"<row r=\"1\"><!-- <![CDATA[ --><c><v>1</v></c></row>",
        "<row r=\"2\"><?x </row><row r=\"9\">?>" + cell + "</row><!-- </sheetData> -->",
        "<row r=\"3\"><c t=\"str\"><v><![CDATA[<!-- <?]]></v></c></row><? <row> ?>",
        "<row r=\"4\"><?x > <row r=\"9\"> ?><!---->" + cell + "</row>"},
       "</sheetData>",
       "",
       true},
      {"an unended comment runs to the end",
       {"<row r=\"1\">" + cell + "</row>", "<row r=\"2\">" + cell + "</row>",
        "<row r=\"3\"><!-- <row r=\"4\">" + cell + "</row></sheetData></worksheet>"},
       "",
       "",
       false},
      {"prefixed tokens",
       {"<x:row r=\"1\"><x:c t=\"str\"><x:v><![CDATA[<x:row></x:sheetData>]]></x:v></x:c></x:row>",
        "<x:row r=\"2\"/>", "<x:row r=\"3\"><x:c><x:v><![CDATA[</x:row><x:row>]]></x:v></x:c></x:row>"},
       "</x:sheetData>",
       "x:",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    std::vector<int32_t> starts;
    for (const std::string& row : c.rows) {
      // The first row begins at 0 with no cut before it, so only later row offsets are recorded as
      // valid cut points.
      if (!data.empty()) starts.push_back(static_cast<int32_t>(data.size()));
      data += row;
    }
    const std::string end_token = std::string("</") + c.prefix + "sheetData";
    // With a real end, the joined chunks stop right after the end token, without its '>', as
    // FindCut cuts there. Otherwise they hold every byte, tail included.
    const std::string expected = c.ends ? data + end_token : data + c.tail;
    data += c.tail;
    // Marks which row starts served as a cut under some size and step.
    std::vector<bool> used(starts.size(), false);
    // Read sizes of 1, 5 and the whole input, so reads end at different places from the buffer
    // edges.
    for (size_t step : {size_t{1}, size_t{5}, data.size()}) {
      // Every first buffer size from one byte to one past the input, so a buffer edge falls on
      // every byte.
      for (int32_t size = 1; size <= static_cast<int32_t>(data.size()) + 1; ++size) {
        tabrix::test::TrickleStream stream(Bytes(data), step);
        XlsxRowCutter cutter(std::string("<") + c.prefix + "row", end_token);
        std::string joined;
        const std::atomic<bool> cancel{false};
        ChunkProducer::Run(
            stream, cutter, size, 0, false,
            [&](SheetChunk&& chunk) {
              // Every chunk after the first must begin at a recorded row start. Its offset is the
              // length already joined.
              if (!joined.empty()) {
                const auto at = std::find(starts.begin(), starts.end(), static_cast<int32_t>(joined.size()));
                if (at == starts.end()) {
                  ADD_FAILURE() << "cut at " << joined.size() << " with size " << size << " step " << step;
                } else {
                  used[static_cast<size_t>(at - starts.begin())] = true;
                }
              }
              // Only the first Length bytes of the buffer belong to the chunk.
              joined.append(reinterpret_cast<const char*>(chunk.Buffer.data()), static_cast<size_t>(chunk.Length));
              return true;
            },
            cancel);
        ASSERT_EQ(joined, expected) << "size " << size << " step " << step;
      }
    }
    // A row start that no size or step ever cut at would mean the cutter skips real rows.
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(used[i]) << "row start " << starts[i] << " never cut";
  }
}

TEST(XlsbRowCutter, CutsOnlyAtCompleteRowHeadersAsBytesArrive) {
  std::string sheet = Record(0x81, "");  // begin sheet (two-byte type)
  std::vector<int32_t> rows;
  for (int r = 0; r < 4; ++r) {
    rows.push_back(static_cast<int32_t>(sheet.size()));
    // A row header with a 17-byte payload. Its one type byte and one size byte make the record 19
    // bytes, the figure checked below.
    sheet += Record(0, std::string(17, 'r'));
    // The 300-byte payload needs a two-byte size, so size decoding across more than one byte is
    // tested.
    sheet += Record(2, std::string(300, 'c'));  // a cell with a two-byte size
  }
  // Row data ends here; the record appended next marks the end of the sheet data.
  const int32_t data_end = static_cast<int32_t>(sheet.size());
  sheet += Record(146, "");

  // Offered one byte more each time, as a growing buffer would; the cut is
  // always the last row header seen complete, never past an unfinished record.
  XlsbRowCutter cutter;
  // Starts at -1, which is what FindCut returns before any row header is complete.
  int32_t previous = -1;
  for (size_t n = 1; n <= sheet.size(); ++n) {
    bool end = false;
    // Each call sees a prefix one byte longer, on the same cutter, so its kept place is tested
    // too.
    const int32_t cut = cutter.FindCut(Bytes(sheet).first(n), end);
    if (end) {
      EXPECT_EQ(n, sheet.size());
      // Like the XLSX end token, the cut goes past the end record. With two type bytes and one
      // size byte for the empty payload, that is data_end + 3.
      EXPECT_EQ(cut, data_end + 3);  // the end record has a two-byte type
      break;
    }
    if (cut >= 0) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), cut), rows.end()) << n;
      // A header counts once its whole record is there.
      EXPECT_LE(static_cast<size_t>(cut) + 19, n);
    }
    // As bytes arrive the cut may stay put or move forward, never back.
    EXPECT_GE(cut, previous);
    previous = cut;
  }

  // After a cut the walk goes on from where it stopped, now relative to the cut.
  XlsbRowCutter after;
  bool end = false;
  // Ends 5 bytes into the third row header, short of its 19 bytes. So the last complete header is
  // rows[1].
  const std::string first_part = sheet.substr(0, static_cast<size_t>(rows[2]) + 5);
  EXPECT_EQ(after.FindCut(Bytes(first_part), end), rows[1]);
  // Tells the cutter that rows[1] bytes were cut off, so later offsets count from the cut.
  after.Consume(rows[1]);
  // This buffer starts at the cut and stops at data_end, before the end record. The cut comes back
  // relative to it, and end stays false.
  EXPECT_EQ(after.FindCut(Bytes(sheet).subspan(static_cast<size_t>(rows[1]), static_cast<size_t>(data_end - rows[1])), end),
            rows[3] - rows[1]);
  EXPECT_FALSE(end);
}

TEST(XlsbRowCutter, ARecordLongerThanTheBufferWaitsForMoreBytes) {
  // The third record declares 0x0FFFFFFF bytes, the largest a size can say.
  std::string data = Record(0, "") + Record(0, "") + "\x02\xFF\xFF\xFF\x7F" + std::string(8, 'x');
  XlsbRowCutter cutter;
  // Preset to true so the check proves FindCut clears it.
  bool end = true;
  // The second row header at offset 2 is complete. The walk stops at the record whose declared
  // length runs past the buffer, and does not fail.
  EXPECT_EQ(cutter.FindCut(Bytes(data), end), 2);
  EXPECT_FALSE(end);
}

}  // namespace
