// Every stream of compound files written by independent tools (xlwt, the npm
// cfb package) must read byte for byte as olefile reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/platform/file_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/cfb/cfb_image.h"
#include "core/reader/cfb/olefile_oracle.h"

namespace tabrix::core::reader::cfb {
namespace {

namespace fs = std::filesystem;
using namespace tabrix::test_support;

class CfbInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test is skipped, not failed, when the interpreter the oracle needs is absent.
    if (!HaveDebianPython()) GTEST_SKIP() << "needs " << kDebianPython;
  }

  // Compares every stream olefile lists with what the container reads, both
  // whole and through a view read in odd-sized pieces.
  static void ExpectSameAsOlefile(const fs::path& file, int32_t expected_sector_size) {
    SCOPED_TRACE(file.filename().string());
    // olefile's dump fills this, and each pair in streams holds a directory index and olefile's
    // bytes for that stream.
    int sector_size = 0;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> streams;
    ASSERT_TRUE(OlefileStreams(file, sector_size, streams)) << "olefile failed";
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(sector_size, expected_sector_size);
    auto container = CfbContainer::Open(FileStream::OpenRead(file.string()));
    EXPECT_EQ(container->SectorSize(), sector_size);
    for (const auto& [sid, expected] : streams) {
      // The index comes from olefile, so it is checked against this container's entry count before
      // it is used.
      ASSERT_LT(sid, container->Entries().size());
      const auto& entry = container->Entries()[sid];
      SCOPED_TRACE(entry.Name);
      EXPECT_EQ(entry.ObjectType, CfbContainer::kStream);
      EXPECT_TRUE(container->ReadStream(entry) == expected);
      auto view = container->OpenStreamView(entry);
      std::vector<uint8_t> got;
      // 1021 divides none of 64, 512 or 4096, so successive reads start and end inside sectors and
      // cross their boundaries. The loop stops on the first zero-byte read and keeps only the n
      // bytes each read filled.
      std::vector<uint8_t> piece(1021);
      for (size_t n; (n = view->Read(piece)) != 0;) got.insert(got.end(), piece.begin(), piece.begin() + n);
      EXPECT_TRUE(got == expected);
    }
  }
};

TEST_F(CfbInterop, XlwtWorkbooksIncludingADifatChain) {
  fs::path dir = XlwtFixtures();
  ASSERT_FALSE(dir.empty()) << "xlwt failed";
  // xlwt_difat.xls has over 109 FAT sectors, so its list of FAT sectors continues past the header
  // into a DIFAT chain.
  for (const char* name : {"xlwt_small.xls", "xlwt_sheets.xls", "xlwt_difat.xls"}) {
    ExpectSameAsOlefile(dir / name, 512);
  }
}

TEST_F(CfbInterop, NpmCfbFilesWithMiniStreamsAndStorages) {
  fs::path data = fs::path(TABRIX_TEST_DATA) / "cfb";
  for (const char* name : {"npm_cfb_mixed.cfb", "npm_cfb_mini_only.cfb"}) {
    ExpectSameAsOlefile(data / name, 512);
  }
  // Names are found ignoring case inside storages too, and decoded from UTF-16.
  auto container = CfbContainer::Open(FileStream::OpenRead((data / "npm_cfb_mixed.cfb").string()));
  CfbContainer::DirectoryEntry entry;
  EXPECT_TRUE(container->TryFindStream("DONNÉES", entry));
  EXPECT_EQ(entry.Size, 700);
  EXPECT_TRUE(container->TryFindStream("workbook", entry));
  EXPECT_EQ(entry.Size, 9000);
}

TEST_F(CfbInterop, LargeSectorImagesReadAsOlefileReadsThem) {
  std::vector<CfbStreamSpec> specs = {{"Workbook", PatternBytes(50000, 1)},
                                      {"Small", PatternBytes(3000, 2)},
                                      {"Filler", PatternBytes(9000, 3)}};
  // Shift 12 gives 4096-byte sectors and shift 9 gives 512, checked below as 1 << shift. Each size
  // is built with and without the interleave option.
  for (int shift : {12, 9}) {
    for (bool interleave : {false, true}) {
      auto image = BuildCfb(specs, {shift, interleave});
      // Names such as built_12_i.cfb keep the four images apart in the scratch folder.
      fs::path file = OracleScratch() / ("built_" + std::to_string(shift) + (interleave ? "_i" : "") + ".cfb");
      // The unnamed ofstream is closed at the end of this statement, so the bytes are on disk
      // before olefile reads the file.
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
      ExpectSameAsOlefile(file, 1 << shift);
    }
  }
}

}  // namespace
}  // namespace tabrix::core::reader::cfb
