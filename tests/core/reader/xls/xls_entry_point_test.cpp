// The XLS road through the entry point and the C interface: detection by
// signature, the named format by path, stream and memory, and row blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/open/excel.h"
#include "core/platform/file_stream.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/cfb/cfb_image.h"
#include "core/reader/xls/xls_oracle.h"
#include "core/reader/xls/xls_records.h"
#include "tabrix.h"

namespace tabrix::core::reader {
namespace {

using namespace tabrix::test_support;
namespace Excel = open::Excel;

// Each of path, memory and stream is tried twice: with Unknown, where the format is found from the
// bytes' signature, and with Xls named outright. Every dump must equal xlrd's.
TEST(XlsEntryPoint, EveryRoadReadsAsXlrdReads) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  ASSERT_FALSE(Fixtures().empty()) << "xlwt failed";
  const std::string path = (Fixtures() / "values.xls").string();
  const std::string expected = XlrdDump(path);
  const std::vector<uint8_t> bytes = tabrix::test::ReadFileBytes(path);
  for (ExcelFileFormat format : {ExcelFileFormat::Unknown, ExcelFileFormat::Xls}) {
    SCOPED_TRACE(static_cast<int>(format));
    EXPECT_EQ(Dump(*Excel::Open(path, format, nullptr)), expected) << "path";
    // The memory road reads the same bytes from a MemoryByteSource, with no file behind it.
    EXPECT_EQ(Dump(*Excel::Open(std::make_shared<byte_sources::MemoryByteSource>(bytes), format, nullptr)), expected) << "memory";
    // Each format gets a stream of its own, opened afresh from the path.
    std::shared_ptr<Stream> stream(FileStream::OpenRead(path));
    EXPECT_EQ(Dump(*Excel::Open(stream, format, false, nullptr)), expected) << "stream";
  }
}

// Every road to a workbook: by path, from memory and from a stream.
std::string DumpEveryRoad(const std::vector<uint8_t>& bytes, const std::string& name) {
  // The bytes go to a scratch file, so the path and stream roads read exactly what the memory road
  // is given.
  const fs::path path = OracleScratch() / name;
  tabrix::test::WriteFileBytes(path.string(), std::string(bytes.begin(), bytes.end()));
  // A road that throws yields "failed: " and the message in its place, so one failure shows beside
  // the other roads instead of ending the test.
  auto dump = [](const std::function<std::shared_ptr<IExcelWorkbook>()>& open) {
    try {
      return Dump(*open());
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  };
  const std::string by_path = dump([&] { return Excel::Open(path.string(), ExcelFileFormat::Unknown, nullptr); });
  const std::string by_memory = dump([&] {
    return Excel::Open(std::make_shared<byte_sources::MemoryByteSource>(bytes), ExcelFileFormat::Unknown, nullptr);
  });
  const std::string by_stream = dump([&] {
    return Excel::Open(std::shared_ptr<Stream>(FileStream::OpenRead(path.string())), ExcelFileFormat::Unknown, false,
                       nullptr);
  });
  // One labelled line per road, so a single comparison checks all three.
  return "path: " + by_path + "\nmemory: " + by_memory + "\nstream: " + by_stream;
}

// Files whose last sector is cut short after its last byte in use, as some
// producers write them: they read like the whole file, and a byte less of
// what is in use still fails.
TEST(XlsEntryPoint, ALastSectorCutAfterItsLastByteInUseReadsOnEveryRoad) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  ASSERT_FALSE(Fixtures().empty()) << "xlwt failed";
  // xlwt writes the directory last: the root and the Workbook entry, then two unused ones.
  const std::string path = (Fixtures() / "values.xls").string();
  const std::string expected = XlrdDump(path);
  std::vector<uint8_t> bytes = tabrix::test::ReadFileBytes(path);
  // A compound-file directory entry is 128 bytes, so cutting 256 drops the two unused entries xlwt
  // writes last and nothing in use.
  bytes.resize(bytes.size() - 256);
  EXPECT_EQ(DumpEveryRoad(bytes, "cut_directory.xls"),
            "path: " + expected + "\nmemory: " + expected + "\nstream: " + expected);

  // The Workbook stream's last sector at the end of the file.
  BiffBuilder b;
  b.Bof(0x0005).Xf(0);
  const size_t offset = b.BoundSheet("Cut");
  b.Eof();
  // The sheet's offset is the globals' size, which is where its BOF is written next.
  b.Patch32(offset, static_cast<uint32_t>(b.Size()));
  b.Bof(0x0010);
  // 400 rows of two NUMBER records of 18 bytes each. Here b.Size() comes to 14489 bytes, 153 of
  // them in the stream's last 512-byte sector.
  for (uint16_t row = 0; row < 400; ++row) b.Number(row, 0, row * 0.5).Number(row, 3, -row);
  b.Eof();
  // A stream that filled its last sector exactly would leave nothing to cut after its last byte.
  ASSERT_NE(b.Size() % 512, 0u);
  CfbImage image = BuildCfb({{"Workbook", b.bytes}});
  const std::string whole = DumpEveryRoad(image.bytes, "whole.xls");
  ASSERT_EQ(whole.find("failed"), std::string::npos) << whole;
  // Follows the FAT chain from the stream's first sector until the next entry is negative, which
  // marks the chain's end.
  int32_t last = image.stream_start[0];
  while (image.GetFat(last) >= 0) last = image.GetFat(last);
  // With that sector last in the file, cutting the file's tail cuts only that sector.
  image.MoveSectorToEnd(last);
  // Keeps b.Size() % 512 bytes of the last sector. With 153 bytes in use, 359 bytes go, and the
  // read must still equal the whole file's.
  image.bytes.resize(image.bytes.size() - 512 + b.Size() % 512);
  EXPECT_EQ(DumpEveryRoad(image.bytes, "cut_workbook.xls"), whole);
  // With one byte in use gone, each road must now fail; the memory road reports its own message.
  image.bytes.pop_back();
  EXPECT_EQ(DumpEveryRoad(image.bytes, "cut_short.xls"),
            "path: failed: Unable to read beyond the end of the stream.\n"
            "memory: failed: The OLE sector chain points past the end of the buffer.\n"
            "stream: failed: Unable to read beyond the end of the stream.");
}

// Reads one row blob: an int32 cell count, then for each cell an int32 column, kind and length,
// followed by that many text bytes. A 16-byte buffer is tried first. Status -2 means it is too
// small and length holds the size needed, so the call is repeated with that size. Any other
// non-zero status comes back as the single item "status N".
std::vector<std::string> NextRow(int64_t cursor) {
  std::vector<uint8_t> buffer(16);
  int32_t length = 0;
  int32_t status = xl_rows_next(cursor, buffer.data(), static_cast<int32_t>(buffer.size()), &length);
  if (status == -2) {
    buffer.resize(static_cast<size_t>(length));
    status = xl_rows_next(cursor, buffer.data(), length, &length);
  }
  if (status != 0) return {"status " + std::to_string(status)};
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, buffer.data() + at, 4);
    return v;
  };
  std::vector<std::string> cells;
  size_t at = 4;
  // The count comes from the first four bytes and cells start at offset 4; each cell advances by
  // its 12-byte header plus its text.
  for (int32_t i = 0; i < i32(0); ++i) {
    const int32_t column = i32(at), kind = i32(at + 4), len = i32(at + 8);
    cells.push_back(std::to_string(column) + ":" + std::to_string(kind) + ":" +
                    std::string(reinterpret_cast<const char*>(buffer.data()) + at + 12, static_cast<size_t>(len)));
    at += 12 + static_cast<size_t>(len);
  }
  return cells;
}

// The last error's text comes as a pointer and length; a null pointer yields an empty string.
std::string LastError() {
  int32_t length = 0;
  const uint8_t* text = xl_last_error_ptr(&length);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

TEST(XlsEntryPoint, CInterfaceReadsXlwtFiles) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  ASSERT_FALSE(Fixtures().empty()) << "xlwt failed";
  const std::string path = (Fixtures() / "values.xls").string();
  // Both automatic detection and the named XLS format.
  for (int32_t format : {XL_FORMAT_AUTO, XL_FORMAT_XLS}) {
    SCOPED_TRACE(format);
    int64_t workbook = 0;
    ASSERT_EQ(xl_open_file(path.data(), static_cast<int32_t>(path.size()), format, nullptr, &workbook), 0)
        << LastError();
    int32_t count = 0, visibility = -1;
    ASSERT_EQ(xl_sheet_count(workbook, &count), 0);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(xl_sheet_visibility_at(workbook, 2, &visibility), 0);
    EXPECT_EQ(visibility, 1);
    int64_t cursor = 0;
    ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), 0);
    // Items are column:kind:text, and the blob carries numbers as text, so row 0's cells read as
    // "0".
    EXPECT_EQ(NextRow(cursor), (std::vector<std::string>{"0:2:0", "1:2:0", "3:2:0"}));
    EXPECT_EQ(NextRow(cursor), (std::vector<std::string>{"0:2:1", "1:2:1", "4:2:-1"}));
    ASSERT_EQ(xl_close(workbook), 0);  // the cursor keeps reading
    // Rows 2 to 23 are skipped to reach row 24, whose cells are of kind 4; row 25's first cell
    // follows with kind 3.
    for (int i = 2; i < 24; ++i) NextRow(cursor);
    EXPECT_EQ(NextRow(cursor), (std::vector<std::string>{"0:4:1", "1:4:0"}));
    EXPECT_EQ(NextRow(cursor)[0], "0:3:40025");
    for (int i = 0; i < 2; ++i) NextRow(cursor);
    // Status -1 marks that the cursor has no more rows.
    EXPECT_EQ(NextRow(cursor), std::vector<std::string>{"status -1"});
    ASSERT_EQ(xl_rows_close(cursor), 0);
  }
  const std::string dates = (Fixtures() / "dates1904.xls").string();
  int64_t workbook = 0;
  int32_t flag = 0;
  // dates1904.xls uses the 1904 date system, so the flag reads 1.
  ASSERT_EQ(xl_open_file(dates.data(), static_cast<int32_t>(dates.size()), XL_FORMAT_XLS, nullptr, &workbook), 0);
  ASSERT_EQ(xl_is_date1904(workbook, &flag), 0);
  EXPECT_EQ(flag, 1);
  xl_close(workbook);
}

// Older writers left the high half of a stream size uninitialised in
// version 3 compound files; xlrd reads only the low half, and so do we.
TEST(XlsEntryPoint, GarbageInTheHighHalfOfTheWorkbookSizeReadsAsXlrdReadsIt) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  for (int rows : {3, 400}) {  // held in the mini stream, and in sectors of its own
    SCOPED_TRACE(rows);
    int64_t writer = 0;
    // The library's own writer builds a one-sheet workbook in memory, giving a version 3 file
    // whose size field can then be spoiled.
    ASSERT_EQ(xl_open_write_handle_to_memory(XL_FORMAT_XLS, nullptr, &writer), XL_OK) << LastError();
    ASSERT_EQ(xl_start_sheet(writer, "Data", 4), XL_OK);
    for (int r = 0; r < rows; ++r) {
      ASSERT_EQ(xl_start_row(writer), XL_OK);
      const std::string text = "row " + std::to_string(r);
      ASSERT_EQ(xl_write_string(writer, text.data(), static_cast<int32_t>(text.size())), XL_OK);
      ASSERT_EQ(xl_write_float64(writer, r + 0.5), XL_OK);
      ASSERT_EQ(xl_end_row(writer), XL_OK);
    }
    ASSERT_EQ(xl_end_sheet(writer), XL_OK);
    xl_buffer buffer{};
    ASSERT_EQ(xl_write_handle_bytes(writer, &buffer), XL_OK) << LastError();
    // Copied out before xl_free_buffer releases the writer's buffer.
    std::vector<uint8_t> bytes(buffer.data, buffer.data + buffer.len);
    xl_free_buffer(&buffer);
    xl_close_write_handle(writer);
    ASSERT_EQ(bytes[30], 9);  // 512-byte sectors: version 3
    // Puts a pattern in the high 32 bits of the Workbook entry's stream size; a reader that takes
    // only the low half still sees the true size.
    ASSERT_TRUE(SetStreamSizeHighHalf(bytes, "Workbook", 0xA5A5A5A5u));
    const fs::path path = OracleScratch() / "high_half.xls";
    tabrix::test::WriteFileBytes(path.string(), std::string(bytes.begin(), bytes.end()));
    const std::string expected = XlrdDump(path);
    // A failing xlrd would make the comparison below meaningless.
    ASSERT_NE(expected, "xlrd failed");
    EXPECT_EQ(DumpEveryRoad(bytes, "high_half_roads.xls"),
              "path: " + expected + "\nmemory: " + expected + "\nstream: " + expected);
  }
}

// A report sheet that embeds a chart after its row 7, as spreadsheet
// programs write it: the chart's substream between the sheet's records.
TEST(XlsEntryPoint, SheetWithAnEmbeddedChartReadsAsXlrdReadsIt) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  BiffBuilder b;
  b.Bof(0x0005).Xf(0);  // xlrd wants an XF for every cell's style
  const size_t offset = b.BoundSheet("Report");
  b.Eof();
  b.Patch32(offset, static_cast<uint32_t>(b.Size()));
  b.Bof(0x0010);
  for (uint16_t row = 0; row < 12; ++row) {
    // Column 1 holds row / 4, so row 7 gives 1.75.
    b.Number(row, 0, row).Number(row, 1, row / 4.0);
    if (row != 7) continue;
    // The chart's substream, with its own BOF and EOF, sits after row 7's two cells and before row
    // 8's.
    b.Bof(0x0020).Add(0x1002, Body().U32(0).U32(0).U32(0).U32(0));
    b.Add(0x1033, Body()).Add(0x1034, Body()).Eof();
  }
  b.Eof();
  const CfbImage image = BuildCfb({{"Workbook", b.bytes}});
  const fs::path path = OracleScratch() / "embedded_chart.xls";
  tabrix::test::WriteFileBytes(path.string(), std::string(image.bytes.begin(), image.bytes.end()));
  // The path road through Excel::Open, checked against xlrd's reading of the same file.
  EXPECT_EQ(Dump(*Excel::Open(path.string(), ExcelFileFormat::Unknown, nullptr)), XlrdDump(path));

  int64_t workbook = 0, cursor = 0;
  // The same image through the C interface's memory road.
  ASSERT_EQ(xl_open_memory(image.bytes.data(), static_cast<int32_t>(image.bytes.size()), XL_FORMAT_AUTO, nullptr,
                           &workbook),
            0)
      << LastError();
  ASSERT_EQ(xl_rows_open(workbook, 0, &cursor), 0);
  for (int row = 0; row < 7; ++row) NextRow(cursor);
  // Row 7 keeps both cells though the chart's records follow them, and row 8 reads right after.
  EXPECT_EQ(NextRow(cursor), (std::vector<std::string>{"0:2:7", "1:2:1.75"}));
  EXPECT_EQ(NextRow(cursor), (std::vector<std::string>{"0:2:8", "1:2:2"}));
  for (int row = 9; row < 12; ++row) NextRow(cursor);
  // Rows 9 to 11 are read past, then the cursor reports no more rows.
  EXPECT_EQ(NextRow(cursor), std::vector<std::string>{"status -1"});
  xl_rows_close(cursor);
  xl_close(workbook);
}

}  // namespace
}  // namespace tabrix::core::reader
