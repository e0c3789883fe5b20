#include "core/parser/row_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/reader/xlsb/xlsb_records.h"

namespace {

using tabrix::core::parser::XlsbRowCutter;
using tabrix::core::parser::XlsxRowCutter;
using tabrix::test::xlsb::Record;

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(XlsxRowCutter, CutsAtTheLastRealRowStartOrTheEndOfTheSheetData) {
  struct Case {
    const char* name;
    std::string data;
    const char* row_token;
    const char* end_token;
    int32_t cut;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XlsxRowCutter cutter(c.row_token, c.end_token);
    bool end = !c.end;
    EXPECT_EQ(cutter.FindCut(Bytes(c.data), end), c.cut);
    EXPECT_EQ(end, c.end);
  }
}

TEST(XlsbRowCutter, CutsOnlyAtCompleteRowHeadersAsBytesArrive) {
  std::string sheet = Record(0x81, "");  // begin sheet (two-byte type)
  std::vector<int32_t> rows;
  for (int r = 0; r < 4; ++r) {
    rows.push_back(static_cast<int32_t>(sheet.size()));
    sheet += Record(0, std::string(17, 'r'));
    sheet += Record(2, std::string(300, 'c'));  // a cell with a two-byte size
  }
  const int32_t data_end = static_cast<int32_t>(sheet.size());
  sheet += Record(146, "");

  // Offered one byte more each time, as a growing buffer would; the cut is
  // always the last row header seen complete, never past an unfinished record.
  XlsbRowCutter cutter;
  int32_t previous = -1;
  for (size_t n = 1; n <= sheet.size(); ++n) {
    bool end = false;
    const int32_t cut = cutter.FindCut(Bytes(sheet).first(n), end);
    if (end) {
      EXPECT_EQ(n, sheet.size());
      EXPECT_EQ(cut, data_end + 3);  // the end record has a two-byte type
      break;
    }
    if (cut >= 0) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), cut), rows.end()) << n;
      // A header counts once its whole record is there.
      EXPECT_LE(static_cast<size_t>(cut) + 19, n);
    }
    EXPECT_GE(cut, previous);
    previous = cut;
  }

  // After a cut the walk goes on from where it stopped, now relative to the cut.
  XlsbRowCutter after;
  bool end = false;
  const std::string first_part = sheet.substr(0, static_cast<size_t>(rows[2]) + 5);
  EXPECT_EQ(after.FindCut(Bytes(first_part), end), rows[1]);
  after.Consume(rows[1]);
  EXPECT_EQ(after.FindCut(Bytes(sheet).subspan(static_cast<size_t>(rows[1]), static_cast<size_t>(data_end - rows[1])), end),
            rows[3] - rows[1]);
  EXPECT_FALSE(end);
}

TEST(XlsbRowCutter, ARecordLongerThanTheBufferWaitsForMoreBytes) {
  // The third record declares 0x0FFFFFFF bytes, the largest a size can say.
  std::string data = Record(0, "") + Record(0, "") + "\x02\xFF\xFF\xFF\x7F" + std::string(8, 'x');
  XlsbRowCutter cutter;
  bool end = true;
  EXPECT_EQ(cutter.FindCut(Bytes(data), end), 2);
  EXPECT_FALSE(end);
}

}  // namespace
