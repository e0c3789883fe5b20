// Every stream of compound files written by independent tools (xlwt, the npm
// cfb package) must read byte for byte as olefile reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/platform/file_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/cfb/cfb_image.h"

namespace tabrix::core::reader::cfb {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";
const fs::path kOracle = fs::path(TABRIX_SOURCE_DIR) / "tests/core/reader/cfb/olefile_oracle.py";

std::vector<uint8_t> Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RunOracle(const std::string& args) {
  std::string command = std::string(kPython) + " " + kOracle.string() + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class CfbInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("tabrix_cfb_interop_" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override {
    if (!fs::exists(kPython)) GTEST_SKIP() << "needs " << kPython;
  }

  // Compares every stream olefile lists with what the container reads, both
  // whole and through a view read in odd-sized pieces.
  static void ExpectSameAsOlefile(const fs::path& file, int32_t expected_sector_size) {
    SCOPED_TRACE(file.filename().string());
    fs::path dump = root_ / (file.filename().string() + ".dump");
    ASSERT_TRUE(RunOracle("dump " + file.string() + " " + dump.string())) << "olefile failed";
    std::ifstream manifest(dump / "streams.txt");
    int32_t sector_size = 0;
    manifest >> sector_size;
    auto container = CfbContainer::Open(FileStream::OpenRead(file.string()));
    EXPECT_EQ(container->SectorSize(), sector_size);
    EXPECT_EQ(sector_size, expected_sector_size);
    size_t compared = 0;
    for (size_t sid, size; manifest >> sid >> size;) {
      ASSERT_LT(sid, container->Entries().size());
      const auto& entry = container->Entries()[sid];
      SCOPED_TRACE(entry.Name);
      std::vector<uint8_t> expected = Slurp(dump / (std::to_string(sid) + ".bin"));
      ASSERT_EQ(expected.size(), size);
      EXPECT_EQ(entry.ObjectType, CfbContainer::kStream);
      EXPECT_TRUE(container->ReadStream(entry) == expected);
      auto view = container->OpenStreamView(entry);
      std::vector<uint8_t> got;
      std::vector<uint8_t> piece(1021);
      for (size_t n; (n = view->Read(piece)) != 0;) got.insert(got.end(), piece.begin(), piece.begin() + n);
      EXPECT_TRUE(got == expected);
      ++compared;
    }
    EXPECT_GT(compared, 0u);
  }

  static fs::path root_;
};

fs::path CfbInterop::root_;

TEST_F(CfbInterop, XlwtWorkbooksIncludingADifatChain) {
  fs::path dir = root_ / "xlwt";
  fs::create_directories(dir);
  ASSERT_TRUE(RunOracle("xlwt " + dir.string())) << "xlwt failed";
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
  using test_support::PatternBytes;
  std::vector<test_support::CfbStreamSpec> specs = {{"Workbook", PatternBytes(50000, 1)},
                                                     {"Small", PatternBytes(3000, 2)},
                                                     {"Filler", PatternBytes(9000, 3)}};
  for (int shift : {12, 9}) {
    for (bool interleave : {false, true}) {
      auto image = test_support::BuildCfb(specs, {shift, interleave});
      fs::path file = root_ / ("built_" + std::to_string(shift) + (interleave ? "_i" : "") + ".cfb");
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.bytes.data()),
                                                  static_cast<std::streamsize>(image.bytes.size()));
      ExpectSameAsOlefile(file, 1 << shift);
    }
  }
}

}  // namespace
}  // namespace tabrix::core::reader::cfb
