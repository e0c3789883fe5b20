// Sheets that write the same cells over and over, in row order and out of
// it: the last record of a cell wins, as xlrd reads them, and memory stays
// with the distinct cells however many records rewrite them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "core/reader/cfb/cfb_image.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_oracle.h"
#include "core/reader/xls/xls_records.h"
#include "core/reader/xls/xls_row_enumerator.h"

namespace tabrix::core::reader {
namespace {

using namespace tabrix::test_support;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPlainHeap = false;
#else
constexpr bool kPlainHeap = true;
#endif
#else
constexpr bool kPlainHeap = true;
#endif

// A compound file with one sheet whose records the function writes.
std::vector<uint8_t> XlsFile(const std::function<void(BiffBuilder&)>& sheet) {
  BiffBuilder b;
  b.Bof(0x0005);
  for (int i = 0; i < 16; ++i) b.Xf(0);
  const size_t at = b.BoundSheet("Sheet1");
  b.Eof();
  b.Patch32(at, static_cast<uint32_t>(b.Size()));
  b.Bof(0x0010);
  sheet(b);
  b.Eof();
  return BuildCfb({{"Workbook", b.bytes}}).bytes;
}

void Label(BiffBuilder& b, uint16_t row, uint16_t col, const std::string& text) {
  b.Add(0x0204, Body().U16(row).U16(col).U16(15).U16(static_cast<uint32_t>(text.size())).U8(0).Raw(text));
}

double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string name = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024.0;
  }
  return -1;
}

TEST(XlsRewrittenCells, TheLastRecordOfACellWinsAsXlrdReadsItWithinTheMemoryOfTheDistinctCells) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  const std::string padding(200, 'x');
  struct Case {
    const char* name;
    std::function<void(BiffBuilder&)> sheet;
  } cases[] = {
      {"a row rewritten by MULRK records, in row order",
       [](BiffBuilder& b) {
         for (uint32_t k = 0; k < 1000; ++k) {
           Body mulrk;
           mulrk.U16(0).U16(0);
           for (int c = 0; c < 256; ++c) mulrk.U16(15).U32((k + static_cast<uint32_t>(c)) << 2 | 2);
           b.Add(0x00BD, mulrk.U16(255));
         }
         b.Number(1, 3, 7);
       }},
      {"A2 once, then A1 a million times: gathered",
       [](BiffBuilder& b) {
         b.Number(1, 0, -1);
         for (int k = 0; k < 1'000'000; ++k) b.Number(0, 0, k);
       }},
      {"text and numbers taking turns in two cells of one row",
       [&padding](BiffBuilder& b) {
         for (int k = 0; k < 150'000; ++k) {
           Label(b, 0, static_cast<uint16_t>(k % 2), padding + std::to_string(k));
           b.Number(0, static_cast<uint16_t>(1 - k % 2), k);
         }
         Label(b, 0, 1, "last");
       }},
      {"text rewritten out of row order: gathered",
       [&padding](BiffBuilder& b) {
         Label(b, 2, 0, "below");
         for (int k = 0; k < 300'000; ++k) Label(b, static_cast<uint16_t>(k % 2), 1, padding + std::to_string(k));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = XlsFile(c.sheet);
    const fs::path path = OracleScratch() / "rewritten.xls";
    tabrix::test::WriteFileBytes(path.string(), std::string(bytes.begin(), bytes.end()));
    const std::string expected = XlrdDump(path);
    // The peak is measured from here: the file is already in memory.
    const bool peak_reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const double before = StatusMiB("VmRSS");
    // Sliced in place, so the file is not copied.
    const std::string read = Dump(*xls::XlsWorkbook::Create(xls::WorkbookStream::OpenMemory(bytes), nullptr));
    const double peak = StatusMiB("VmHWM");
    EXPECT_EQ(read, expected);
    // Holding every record would take 40 bytes or more per record, well past
    // this bound for each of these files.
    if (kPlainHeap && peak_reset && before > 0) EXPECT_LT(peak - before, 16.0) << bytes.size() << " bytes";
  }
}

// Gathered text past 2 GiB (about 5 GB of memory at its peak, a minute or
// more): run with
// TABRIX_LARGE_TESTS set.
TEST(XlsRewrittenCells, GatheredTextPastTwoGiBReadsWhole) {
  if (std::getenv("TABRIX_LARGE_TESTS") == nullptr) GTEST_SKIP() << "set TABRIX_LARGE_TESTS to run";
  // LABEL records of 65,000 one-byte characters above 0x7F, two UTF-8 bytes
  // each, in descending rows so the sheet is gathered.
  constexpr int kRecords = 17'000;
  constexpr uint16_t kChars = 65'000;
  BiffBuilder b;
  b.Bof(0x0005);
  const size_t at = b.BoundSheet("Sheet1");
  b.Eof();
  b.Patch32(at, static_cast<uint32_t>(b.Size()));
  b.Bof(0x0010);
  b.bytes.reserve(b.bytes.size() + size_t{kRecords} * (13 + kChars) + 64);
  for (int k = 0; k < kRecords; ++k) {
    const std::string mark = std::to_string(k) + ":";
    std::string text = mark + std::string(kChars - mark.size(), '\xE9');
    Label(b, static_cast<uint16_t>(kRecords - k), 0, text);
  }
  b.Eof();
  auto workbook = xls::XlsWorkbook::Create(xls::WorkbookStream::FromBytes(std::move(b.bytes)), nullptr);
  auto rows = workbook->GetSheet(0)->OpenRows();
  int k = kRecords;
  while (rows->MoveNext()) {
    --k;
    const cell_model::Row row = rows->CurrentRow();
    ASSERT_EQ(row.Count(), 1);
    const std::string mark = std::to_string(k) + ":";
    const cell_model::CellDesc& cell = row.Cells[0];
    ASSERT_EQ(cell.TextLength, static_cast<int32_t>(mark.size() + 2 * (kChars - mark.size()))) << k;
    const std::string_view text(reinterpret_cast<const char*>(row.RowText.data()) + cell.TextOffset,
                                static_cast<size_t>(cell.TextLength));
    ASSERT_EQ(text.substr(0, mark.size()), mark);
    ASSERT_EQ(text.substr(text.size() - 2), "\xC3\xA9");
  }
  EXPECT_EQ(k, 0);
}

TEST(XlsRewrittenCells, GatheredTextOffsetsPassFourGiB) {
  xls::XlsWorkbook::Enumerator::GatheredCell cell{};
  for (uint64_t offset : {uint64_t{0}, uint64_t{0x7FFFFFFF}, uint64_t{0x80000000}, uint64_t{0xFFFFFFFF},
                          uint64_t{0x100000001}, uint64_t{0x3'4567'89AB}}) {
    cell.SetTextOffset(offset);
    EXPECT_EQ(cell.TextOffset(), offset);
  }
}

}  // namespace
}  // namespace tabrix::core::reader
