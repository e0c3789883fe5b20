// Workbooks written by xlwt walk to the same records through every road
// (sectors from a file, slices of an image in memory) as the Workbook bytes
// olefile extracts, held whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/platform/file_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/cfb/olefile_oracle.h"
#include "core/reader/xls/biff_cursor.h"
#include "core/reader/xls/workbook_stream.h"

namespace tabrix::core::reader::xls {
namespace {

namespace fs = std::filesystem;
using namespace tabrix::test_support;

// One walk's record types in order, every body joined into one buffer, and the position where the
// cursor stopped, so two walks compare as wholes.
struct Walk {
  std::vector<uint16_t> types;
  std::vector<uint8_t> bodies;
  int64_t end = 0;
};

// Reads records until TryReadRecord returns false, then takes the cursor's position. A stream that
// ends early or late therefore shows up in end even when the types and bodies match.
Walk WalkAll(WorkbookStream& stream) {
  Walk walk;
  BiffCursor cursor(stream);
  uint16_t type;
  std::span<const uint8_t> body;
  while (cursor.TryReadRecord(type, body)) {
    walk.types.push_back(type);
    walk.bodies.insert(walk.bodies.end(), body.begin(), body.end());
  }
  walk.end = cursor.Position();
  return walk;
}

TEST(BiffInterop, XlwtWorkbooksWalkAlikeOnEveryRoad) {
  if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  fs::path dir = XlwtFixtures();
  ASSERT_FALSE(dir.empty()) << "xlwt failed";
  for (const char* name : {"xlwt_small.xls", "xlwt_sheets.xls", "xlwt_difat.xls"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    int sector_size = 0;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> streams;
    // olefile's Workbook bytes, read whole, are the reference walk that every other road must
    // match.
    ASSERT_TRUE(OlefileStreams(file, sector_size, streams));
    // Each of these files holds exactly one stream, the Workbook.
    ASSERT_EQ(streams.size(), 1u);
    auto whole = WorkbookStream::FromBytes(streams[0].second);
    const Walk expected = WalkAll(*whole);
    // More than three records, so the comparison covers more than a bare BOF and EOF.
    ASSERT_GT(expected.types.size(), 3u);
    EXPECT_EQ(expected.types.front(), 0x0809);  // BOF of the globals

    auto from_file = WorkbookStream::OpenStream(FileStream::OpenRead(file.string()), false);
    EXPECT_EQ(from_file->GetKind(), WorkbookStream::Kind::SourceSectors);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto in_memory = WorkbookStream::OpenMemory(image);
    EXPECT_EQ(in_memory->GetKind(), WorkbookStream::Kind::MemoryImage);
    // Both roads are walked with the same helper as the reference and must agree on types, body
    // bytes and end position.
    for (WorkbookStream* stream : {from_file.get(), in_memory.get()}) {
      const Walk got = WalkAll(*stream);
      EXPECT_EQ(got.types, expected.types);
      // EXPECT_TRUE keeps gtest from printing both byte buffers in full on a mismatch.
      EXPECT_TRUE(got.bodies == expected.bodies);
      EXPECT_EQ(got.end, expected.end);
    }
  }
}

}  // namespace
}  // namespace tabrix::core::reader::xls
