// Workbooks written by xlwt read cell for cell as xlrd 1.2 reads them, with
// the stream's sectors read from the file and sliced from a memory image;
// also with their cell records reordered as other producers write them.
#include <gtest/gtest.h>

#include "core/platform/file_stream.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_oracle.h"
#include "core/reader/xls/xls_workbook.h"

namespace tabrix::core::reader::xls {
namespace {

using namespace tabrix::test_support;

TEST(XlsInterop, XlwtWorkbooksReadAsXlrdReadsThem) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  ASSERT_FALSE(Fixtures().empty()) << "xlwt failed";
  for (const char* name : {"values.xls", "dates1904.xls", "tall.xls", "interleaved.xls", "formula_biff4.xls"}) {
    SCOPED_TRACE(name);
    const fs::path file = Fixtures() / name;
    const std::string expected = XlrdDump(file);
    ASSERT_GT(expected.size(), 20u) << expected;

    auto from_file = WorkbookStream::OpenStream(FileStream::OpenRead(file.string()), false);
    EXPECT_EQ(from_file->GetKind(), WorkbookStream::Kind::SourceSectors);
    EXPECT_EQ(Dump(*XlsWorkbook::Create(std::move(from_file), nullptr)), expected) << "file";
    const std::vector<uint8_t> bytes = tabrix::test::ReadFileBytes(file.string());
    auto from_memory = WorkbookStream::OpenMemory(bytes);
    EXPECT_EQ(from_memory->GetKind(), WorkbookStream::Kind::MemoryImage);
    EXPECT_EQ(Dump(*XlsWorkbook::Create(std::move(from_memory), nullptr)), expected) << "memory";
  }
}

}  // namespace
}  // namespace tabrix::core::reader::xls
