// The same workbook written by SheetJS as XLSX and as XLSB (with and without
// a shared-string table; tests/data/xlsb/make_fixtures.js) reads identically,
// cell for cell, through the C interface: opened from memory (shared strings
// read whole) and from a file (streamed), detected or named, and drained with
// each of the row exports.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/reader/xlsb/xlsb_records.h"
#include "tabrix.h"

namespace {

// TABRIX_TEST_DATA is a compile-time path to the test data directory.
std::string DataPath(const char* name) { return std::string(TABRIX_TEST_DATA) + "/xlsb/" + name; }

// A missing file yields an empty vector, which each test rejects with ASSERT_FALSE.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// memcpy reads an unaligned 32-bit value in host byte order.
int32_t I32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One row blob as "column:kind:text" cells joined by '|'; returns its size.
size_t AppendBlob(const uint8_t* p, std::string& line) {
  // Cell layout: column, kind and byte length as 32-bit values, followed by length bytes of text.
  // The result counts the leading 4-byte cell count.
  const int32_t count = I32(p);
  size_t at = 4;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = I32(p + at + 8);
    if (i != 0) line += '|';
    line += std::to_string(I32(p + at)) + ":" + std::to_string(I32(p + at + 4)) + ":" +
            std::string(reinterpret_cast<const char*>(p + at + 12), static_cast<size_t>(length));
    at += 12 + static_cast<size_t>(length);
  }
  return at;
}

// The three row exports under test: per-row copy into a caller buffer, a view over library-owned
// cells, and one blob with all rows.
enum class Drain { Next, View, ReadAll };

// The workbook's date system, then per sheet "name|visibility" and its rows.
std::vector<std::string> Render(int64_t wb, Drain drain) {
  std::vector<std::string> out;
  int32_t flag = -1;
  int32_t count = 0;
  // 1904 is the only nonzero outcome, so any nonzero flag renders as "1904".
  EXPECT_EQ(xl_is_date1904(wb, &flag), 0);
  EXPECT_EQ(xl_sheet_count(wb, &count), 0);
  out.push_back(flag ? "1904" : "1900");
  for (int32_t s = 0; s < count; ++s) {
    uint8_t name[64];
    int32_t name_len = 0;
    int32_t visibility = -1;
    EXPECT_EQ(xl_sheet_name_at(wb, s, name, sizeof name, &name_len), 0);
    EXPECT_EQ(xl_sheet_visibility_at(wb, s, &visibility), 0);
    out.push_back(std::string(reinterpret_cast<char*>(name), static_cast<size_t>(name_len)) + "|" +
                  std::to_string(visibility));
    int64_t cursor = 0;
    EXPECT_EQ(xl_rows_open(wb, s, &cursor), 0);
    // Starts deliberately small so wide rows exercise the -2 path. That path reports the needed
    // size in length, and the row is fetched again into a resized buffer.
    std::vector<uint8_t> buffer(16);
    int32_t length = 0;
    if (drain == Drain::Next) {
      for (;;) {
        int32_t status = xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
        if (status == -2) {
          buffer.resize(static_cast<size_t>(length));
          status = xl_rows_next(cursor, buffer.data(), length, &length);
        }
        // -1 marks the end of the sheet's rows.
        if (status == -1) break;
        EXPECT_EQ(status, 0);
        std::string line;
        // The blob's parsed size must equal the length the library reported.
        EXPECT_EQ(AppendBlob(buffer.data(), line), static_cast<size_t>(length));
        out.push_back(std::move(line));
      }
    } else if (drain == Drain::View) {
      xl_row_view view{};
      while (xl_rows_next_view(cursor, &view) == 0) {
        std::string line;
        for (int32_t i = 0; i < view.cell_count; ++i) {
          const xl_cell& c = view.cells[i];
          if (i != 0) line += '|';
          line += std::to_string(c.column) + ":" + std::to_string(c.kind) + ":" +
                  std::string(c.text, static_cast<size_t>(c.length));
        }
        out.push_back(std::move(line));
      }
    } else {
      // A null buffer returns -2 together with the full blob size, letting the second call fit
      // exactly.
      EXPECT_EQ(xl_rows_read_all_blob(cursor, nullptr, 0, &length), -2);
      buffer.resize(static_cast<size_t>(length));
      EXPECT_EQ(xl_rows_read_all_blob(cursor, buffer.data(), length, &length), 0);
      // Blob layout: row count, then per row its 4-byte size followed by a row blob in the
      // AppendBlob format.
      const int32_t rows = I32(buffer.data());
      size_t at = 4;
      for (int32_t r = 0; r < rows; ++r) {
        const int32_t size = I32(buffer.data() + at);
        std::string line;
        EXPECT_EQ(AppendBlob(buffer.data() + at + 4, line), static_cast<size_t>(size));
        at += 4 + static_cast<size_t>(size);
        out.push_back(std::move(line));
      }
    }
    EXPECT_EQ(xl_rows_close(cursor), 0);
  }
  // Render closes the workbook, so every handle passed in is used up.
  EXPECT_EQ(xl_close(wb), 0);
  return out;
}

int64_t OpenMemory(const std::vector<uint8_t>& bytes, int32_t format) {
  int64_t wb = 0;
  // A null options pointer is passed for every open in this file.
  EXPECT_EQ(xl_open_memory(bytes.data(), static_cast<int32_t>(bytes.size()), format, nullptr, &wb), 0);
  return wb;
}

}  // namespace

TEST(XlsbInteropTest, SheetJsXlsbReadsAsItsXlsxTwin) {
  const std::vector<uint8_t> xlsx = ReadFile(DataPath("sheetjs.xlsx"));
  ASSERT_FALSE(xlsx.empty());
  // The XLSX reading is the reference that each XLSB reading must match line for line.
  const std::vector<std::string> expected = Render(OpenMemory(xlsx, XL_FORMAT_XLSX), Drain::Next);
  ASSERT_GT(expected.size(), 150u);
  // Spot checks, so the two readers cannot agree on something wrong.
  EXPECT_EQ(expected[0], "1900");
  EXPECT_EQ(expected[1], "Data|0");
  EXPECT_EQ(expected[2], "0:1:name|1:1:count|2:1:ratio|3:1:flag|4:1:when|5:1:note|6:1:big|7:1:cents");
  EXPECT_EQ(expected[3], "0:1:plain|4:3:34700|5:1:repeat|6:2:1099511627776|7:2:0");
  EXPECT_EQ(expected[6], "0:1:emoji \U0001F600|1:2:-174|2:2:50.610832497492474|3:4:0|4:3:35889.125|"
                         "6:2:-2147483651|7:2:0.21");
  // Counting from the end, the lines before the hidden sheet's header belong to the preceding
  // sheet.
  EXPECT_EQ(expected[expected.size() - 5], "1:6:#DIV/0!|25:2:42");
  EXPECT_EQ(expected[expected.size() - 4], "27:1:far");
  EXPECT_EQ(expected[expected.size() - 3], "Hidden|1");

  for (const char* name : {"sheetjs_sst.xlsb", "sheetjs_inline.xlsb"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> xlsb = ReadFile(DataPath(name));
    ASSERT_FALSE(xlsb.empty());
    // Each file is checked three ways: detected from memory with per-row copies, named from memory
    // with views, and detected from disk with the whole blob.
    EXPECT_EQ(Render(OpenMemory(xlsb, XL_FORMAT_AUTO), Drain::Next), expected);
    EXPECT_EQ(Render(OpenMemory(xlsb, XL_FORMAT_XLSB), Drain::View), expected);
    const std::string path = DataPath(name);
    int64_t wb = 0;
    ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_AUTO, nullptr, &wb), 0);
    EXPECT_EQ(Render(wb, Drain::ReadAll), expected);
  }
}

TEST(XlsbInteropTest, TruncatedSheetFailsThroughTheCursor) {
  using namespace tabrix::test::xlsb;
  // The trailing two bytes start a record of type 5 with a 16-byte size but no body.
  const std::vector<uint8_t> package =
      OneSheet(RowHdr(0) + Real(0, 1) + RowHdr(1) + Real(0, 2) + Bytes("\x05\x10", 2));
  const int64_t wb = OpenMemory(package, XL_FORMAT_AUTO);
  int64_t cursor = 0;
  ASSERT_EQ(xl_rows_open(wb, 0, &cursor), 0);
  uint8_t buffer[64];
  int32_t length = 0;
  // The first row is complete, so it is returned before the truncation is noticed.
  ASSERT_EQ(xl_rows_next(cursor, buffer, sizeof buffer, &length), 0);
  std::string line;
  AppendBlob(buffer, line);
  EXPECT_EQ(line, "0:2:1");
  // The cut lies inside the second row, which fails as a whole.
  EXPECT_EQ(xl_rows_next(cursor, buffer, sizeof buffer, &length), -5);
  int32_t message_length = 0;
  // The message is read through the library's last-error pointer and length, not a terminated
  // string.
  const uint8_t* message = xl_last_error_ptr(&message_length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message), static_cast<size_t>(message_length)),
            "Truncated XLSB worksheet stream: 2 trailing byte(s) do not form a complete record.");
  EXPECT_EQ(xl_rows_close(cursor), 0);
  EXPECT_EQ(xl_close(wb), 0);
}
