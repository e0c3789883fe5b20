// Compound files are judged by what independent readers (olefile, the npm cfb
// package) and our own reader make of them, plus the sector map fields whose
// values the layout fixes.
#include "core/writer/xls/ole_compound_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_container.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/cfb/olefile_oracle.h"
#include "support/temp_dir.h"

namespace tabrix::core::writer::xls {
namespace {

namespace fs = std::filesystem;
using reader::cfb::CfbContainer;
using test_support::MessageOf;

// Deterministic bytes from a linear congruential step, taking bits 16 to 23; a distinct seed per
// stream makes swapped or mixed-up streams show.
std::vector<uint8_t> Pattern(int64_t n, uint32_t seed) {
  std::vector<uint8_t> out(static_cast<size_t>(n));
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

struct Named {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Each spec declares exactly its stream's byte count. Its body captures the stream by reference,
// so specs must be written before streams goes away, as happens here.
std::vector<uint8_t> WriteContainer(const std::vector<Named>& streams) {
  std::vector<CfbStreamSpec> specs;
  for (const Named& s : streams) {
    specs.push_back({s.name, static_cast<int64_t>(s.bytes.size()), [&s](Stream& out) { out.Write(s.bytes); }});
  }
  MemoryStream output;
  OleCompoundWriter::Write(output, specs);
  return output.TakeBytes();
}

uint32_t U32(const std::vector<uint8_t>& file, size_t offset) {
  uint32_t v;
  std::memcpy(&v, file.data() + offset, 4);
  return v;
}
// The 512-byte header comes first, so sector k starts at 512 * (k + 1).
size_t Sector(uint32_t k) { return 512 * (static_cast<size_t>(k) + 1); }
// A directory entry's field at offset within entry index of the directory starting at sector dir.
uint32_t EntryU32(const std::vector<uint8_t>& file, uint32_t dir, size_t index, size_t offset) {
  // Entries are 128 bytes, four to a sector; an index of 4 or more lands in the following sector,
  // so this assumes the directory's sectors are contiguous.
  return U32(file, Sector(dir) + 128 * index + offset);
}

bool HaveNpmCfb() {
  // Both the installed cfb module and a node on the path are needed; otherwise the npm checks are
  // skipped.
  return fs::exists(fs::path(TABRIX_SOURCE_DIR) / "tests/tools/node_modules/cfb") && std::system("node -v >/dev/null 2>&1") == 0;
}

// The npm cfb package's streams of a file, by name; false when it failed.
bool NpmCfbStreams(const fs::path& file, const fs::path& outdir, std::vector<Named>& streams) {
  fs::create_directories(outdir);
  std::string script = (fs::path(TABRIX_SOURCE_DIR) / "tests/core/writer/xls/cfb_dump.js").string();
  std::string command = "node " + script + " " + file.string() + " " + outdir.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // The dump writes a manifest of index-tab-name lines and each stream's bytes to index.bin;
  // reading stops at the first empty line.
  std::ifstream manifest(outdir / "streams.txt");
  streams.clear();
  for (std::string name; std::getline(manifest, name) && !name.empty();) {
    size_t tab = name.find('\t');
    std::string index = name.substr(0, tab);
    streams.push_back({name.substr(tab + 1), test::ReadFileBytes((outdir / (index + ".bin")).string())});
  }
  return true;
}

void ExpectReadersAgree(const std::vector<Named>& streams, const std::vector<uint8_t>& file, const test::TempDir& dir,
                        const std::string& tag) {
  // Our own reader.
  auto container = CfbContainer::OpenMemory(file);
  for (const Named& s : streams) {
    SCOPED_TRACE("our reader, " + s.name);
    EXPECT_TRUE(container->ReadStream(s.name) == s.bytes);
  }
  fs::path path = dir.path() / (tag + ".cfb");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // olefile and npm cfb run only where installed, while our reader is checked every time.
  if (test_support::HaveDebianPython()) {
    int sector_size = 0;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> seen;
    ASSERT_TRUE(test_support::OlefileStreams(path, sector_size, seen)) << "olefile refused " << tag;
    EXPECT_EQ(sector_size, 512);
    ASSERT_EQ(seen.size(), streams.size());
    // olefile reports each stream by directory entry number; entry 0 is the root, so entry i + 1
    // must hold the i-th input stream.
    for (const auto& [sid, bytes] : seen) {
      ASSERT_GE(sid, 1u);
      ASSERT_LE(sid, streams.size());
      SCOPED_TRACE("olefile, " + streams[sid - 1].name);
      EXPECT_TRUE(bytes == streams[sid - 1].bytes);
    }
  }
  if (HaveNpmCfb()) {
    std::vector<Named> seen;
    ASSERT_TRUE(NpmCfbStreams(path, dir.path() / (tag + "_npm"), seen)) << "npm cfb refused " << tag;
    ASSERT_EQ(seen.size(), streams.size());
    for (const Named& s : streams) {
      SCOPED_TRACE("npm cfb, " + s.name);
      // npm cfb streams are matched by name, since their order is not relied on.
      auto found = std::find_if(seen.begin(), seen.end(), [&](const Named& n) { return n.name == s.name; });
      ASSERT_NE(found, seen.end());
      EXPECT_TRUE(found->bytes == s.bytes);
    }
  }
}

// Expected header and directory fields for one layout. A file_size of 0 skips the size check, and
// the last four fields describe the root entry and each stream's start sector or mini sector.
struct LayoutCase {
  const char* tag;
  std::vector<std::pair<std::string, int64_t>> streams;
  size_t file_size;
  uint32_t fat;
  uint32_t difat;
  uint32_t directory;
  uint32_t mini_fat;      // header's first mini FAT sector
  uint32_t root_start;
  uint32_t root_size;
  std::vector<uint32_t> starts;  // per stream, in input order
  uint32_t root_child;    // entry number
};

constexpr uint32_t kEnd = OleCompoundWriter::kEndOfChain;

TEST(OleCompoundWriter, LayoutsAtTheBoundarySizesReadBackEverywhere) {
  // 4096 bytes go to regular sectors: header plus FAT, directory and eight data sectors make 5632.
  // 4095 bytes go to the mini stream, whose 64-byte units round the root to 4096 at sector 3 after
  // the mini FAT at 2, 12 sectors in all. In three_streams, minis of 10 and 70 bytes take 64 and
  // 128 for a root size of 192, and alpha's 5000 bytes start at sector 4, after the one-sector
  // root stream.
  const std::vector<LayoutCase> cases = {
      {"regular_4096", {{"Workbook", 4096}}, 5632, 1, 0, 1, kEnd, kEnd, 0, {2}, 1},
      {"mini_4095", {{"Workbook", 4095}}, 6144, 1, 0, 1, 2, 3, 4096, {0}, 1},
      {"encryptor_shape",
       {{"EncryptionInfo", 1000}, {"EncryptedPackage", 10000}},
       512 * 26, 1, 0, 1, 2, 3, 1024, {0, 5}, 1},
      {"three_streams", {{"Zed", 10}, {"alpha", 5000}, {"B", 70}}, 512 * 15, 1, 0, 1, 2, 3, 192, {0, 4, 1}, 3},
      {"four_streams", {{"a1", 1}, {"b22", 4096}, {"c", 64}, {"D", 65}}, 0, 1, 0, 1, 3, 4, 256, {0, 5, 1, 2}, 3},
      {"one_byte", {{"x", 1}}, 0, 1, 0, 1, 2, 3, 64, {0}, 1},
      {"name_31", {{std::string(31, 'N'), 600}}, 0, 1, 0, 1, 2, 3, 640, {0}, 1},
  };
  test::TempDir dir;
  uint32_t seed = 1;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.tag);
    std::vector<Named> streams;
    // seed runs on across cases so no two streams share bytes.
    for (const auto& [name, size] : c.streams) streams.push_back({name, Pattern(size, seed++)});
    std::vector<uint8_t> file = WriteContainer(streams);
    if (c.file_size != 0) EXPECT_EQ(file.size(), c.file_size);
    EXPECT_EQ(file.size() % 512, 0u);
    // Header fields: FAT sector count at 44, DIFAT sector count at 72, first directory sector at
    // 48 and first mini FAT sector at 60. Directory entries hold the start at 116, the size at 120
    // and the child at 76.
    EXPECT_EQ(U32(file, 44), c.fat);
    EXPECT_EQ(U32(file, 72), c.difat);
    EXPECT_EQ(U32(file, 48), c.directory);
    EXPECT_EQ(U32(file, 60), c.mini_fat);
    EXPECT_EQ(EntryU32(file, c.directory, 0, 116), c.root_start);
    EXPECT_EQ(EntryU32(file, c.directory, 0, 120), c.root_size);
    EXPECT_EQ(EntryU32(file, c.directory, 0, 76), c.root_child);
    for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(EntryU32(file, c.directory, i + 1, 116), c.starts[i]);
    ExpectReadersAgree(streams, file, dir, c.tag);
  }
}

TEST(OleCompoundWriter, ShorterNamesComeFirstInTheSiblingChainThenNamesIgnoringCase) {
  std::vector<Named> streams = {{"bb", Pattern(5, 1)}, {"B_", Pattern(5, 2)}, {"Ba", Pattern(5, 3)}, {"c", Pattern(5, 4)}};
  std::vector<uint8_t> file = WriteContainer(streams);
  // c (4) is shortest; then BA < BB < B_ once upper-cased, though 'b' > '_' as it stands.
  std::vector<uint32_t> chain;
  // Walks from the root's child down each right sibling at 72. Every entry must lack a left
  // sibling at 68 and be black at byte 67, so the tree is a right-leaning chain.
  for (uint32_t e = EntryU32(file, 1, 0, 76); e != OleCompoundWriter::kNoStream; e = EntryU32(file, 1, e, 72)) {
    // Caps the walk at five entries so a cyclic chain fails instead of looping.
    ASSERT_LT(chain.size(), 5u);
    chain.push_back(e);
    EXPECT_EQ(EntryU32(file, 1, e, 68), OleCompoundWriter::kNoStream);
    EXPECT_EQ(file[Sector(1) + 128 * e + 67], 1);  // black
  }
  EXPECT_EQ(chain, (std::vector<uint32_t>{4, 3, 1, 2}));
  // Unused entries of the last directory sector have no siblings or child.
  for (size_t off : {68u, 72u, 76u}) EXPECT_EQ(EntryU32(file, 1, 7, off), OleCompoundWriter::kNoStream);
  EXPECT_EQ(U32(file, 48), 1u);
  EXPECT_EQ(U32(file, 60), 3u);  // two directory sectors for five entries
}

TEST(OleCompoundWriter, AStreamPastOneHundredAndNineFatSectorsIsListedThroughADifatSector) {
  // 7 MiB is 14336 data sectors. 113 FAT sectors map 14464 sectors, room for those, the DIFAT
  // sector and the directory, while 112 would map only 14336.
  const int64_t size = 7 * 1024 * 1024;
  std::vector<Named> streams = {{"Workbook", Pattern(size, 9)}};
  std::vector<uint8_t> file = WriteContainer(streams);
  EXPECT_EQ(U32(file, 44), 113u);
  EXPECT_EQ(U32(file, 68), 113u);
  EXPECT_EQ(U32(file, 72), 1u);
  // The header holds the first 109 FAT sector numbers, so the DIFAT sector at 113 lists the other
  // four, 109 to 112, and leaves its remaining slots free.
  for (uint32_t i = 0; i < 109; ++i) ASSERT_EQ(U32(file, 76 + 4 * i), i);
  const size_t difat = Sector(113);
  for (uint32_t e = 0; e < 127; ++e) {
    EXPECT_EQ(U32(file, difat + 4 * e), e < 4 ? 109 + e : OleCompoundWriter::kFreeSect) << e;
  }
  // The DIFAT sector's last four bytes link to the next DIFAT sector; end of chain marks this as
  // the only one.
  EXPECT_EQ(U32(file, difat + 508), kEnd);
  // FAT entries of the DIFAT sector and of a FAT sector.
  EXPECT_EQ(U32(file, Sector(0) + 4 * 113), OleCompoundWriter::kDifSect);
  EXPECT_EQ(U32(file, Sector(0) + 4 * 112), OleCompoundWriter::kFatSect);
  test::TempDir dir;
  ExpectReadersAgree(streams, file, dir, "difat");
}

TEST(OleCompoundWriter, SmallestStreamNeedingADifatSector) {
  // With one directory sector, 109 FAT sectors map 13952 sectors. 13842 data sectors plus the
  // directory and the FAT itself fill them exactly, and one more needs a 110th FAT sector, beyond
  // the header's 109 slots.
  for (int64_t sectors : {13842, 13843}) {
    SCOPED_TRACE(sectors);
    CfbStreamSpec spec{"W", sectors * 512, [&](Stream& out) {
                         std::vector<uint8_t> block(512, 7);
                         for (int64_t i = 0; i < sectors; ++i) out.Write(block);
                       }};
    MemoryStream output;
    OleCompoundWriter::Write(output, std::span<const CfbStreamSpec>(&spec, 1));
    std::vector<uint8_t> file = output.TakeBytes();
    EXPECT_EQ(U32(file, 72), sectors == 13843 ? 1u : 0u);
    auto container = CfbContainer::OpenMemory(file);
    EXPECT_EQ(container->ReadStream("W").size(), static_cast<size_t>(sectors * 512));
  }
}

TEST(OleCompoundWriter, WorkbookOverloadPadsToWholeSectorsAndAtLeastTheCutoff) {
  struct Case {
    int32_t length;
    size_t stream_size;
  };
  // The Workbook overload rounds up to whole 512-byte sectors with a 4096-byte floor: 0 gives
  // 4096, 5000 gives 5120 and 8193 gives 17 sectors, 8704.
  for (Case c : {Case{0, 4096}, Case{5000, 5120}, Case{4096, 4096}, Case{8193, 8704}}) {
    SCOPED_TRACE(c.length);
    std::vector<uint8_t> body = Pattern(c.length, 3);
    MemoryStream output;
    OleCompoundWriter::Write(output, c.length, [&](Stream& out) { out.Write(body); });
    std::vector<uint8_t> file = output.TakeBytes();
    auto container = CfbContainer::OpenMemory(file);
    std::vector<uint8_t> stream = container->ReadStream("Workbook");
    ASSERT_EQ(stream.size(), c.stream_size);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), stream.begin()));
    // Padding past the body is zero.
    EXPECT_TRUE(std::all_of(stream.begin() + c.length, stream.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(U32(file, 60), kEnd);  // never a mini stream
  }
}

TEST(OleCompoundWriter, InvalidListsFailBeforeAnythingIsWritten) {
  auto noop = [](Stream&) {};
  struct Case {
    std::vector<CfbStreamSpec> specs;
    std::string message;
    std::string param;
  };
  // The huge case asks for 2^31 sectors of 512 bytes. Each case must throw ArgumentException
  // naming the parameter and leave output empty.
  std::vector<Case> cases = {
      {{}, "A CFB container needs at least one stream.", "streams"},
      {{{"A", 10, noop}, {"Empty", 0, noop}, {"Neg", -1, noop}}, "Stream 'Empty' must have a positive size.", "streams"},
      {{{std::string(32, 'x'), 10, noop}},
       "CFB stream name '" + std::string(32, 'x') + "' exceeds 31 characters.", "name"},
      {{{"Huge", (int64_t{1} << 31) * 512, noop}},
       "The CFB container would need more sectors than [MS-CFB] can address.", "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryStream output;
    try {
      OleCompoundWriter::Write(output, c.specs);
      ADD_FAILURE() << "no exception";
    } catch (const ArgumentException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.ParamName(), c.param);
    }
    EXPECT_EQ(output.Length(), 0);
  }
}

TEST(OleCompoundWriter, ABodyThatWritesOtherThanItsDeclaredSizeFails) {
  struct Case {
    int64_t declared;
    size_t written;
    std::string message;
  };
  // An overrun is reported as "at least" the first count past the declared size, an underrun as
  // the exact count written.
  std::vector<Case> cases = {
      {100, 99, "Stream 'S' was declared as 100 bytes but its body wrote 99."},
      {100, 101, "Stream 'S' was declared as 100 bytes but its body wrote at least 101."},
      {5000, 4999, "Stream 'S' was declared as 5000 bytes but its body wrote 4999."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.written, 1);
    std::vector<CfbStreamSpec> specs = {{"S", c.declared, [&](Stream& out) { out.Write(bytes); }}};
    MemoryStream output;
    EXPECT_EQ(MessageOf<InvalidOperationException>([&] { OleCompoundWriter::Write(output, specs); }), c.message);
  }
  // The workbook overload holds the caller to its length too.
  MemoryStream output;
  std::vector<uint8_t> bytes(10, 1);
  // Length 11 is padded to a declared 4096, the writer adding 4085 zero bytes; the body's 10 bytes
  // bring the total to 4095, one short.
  EXPECT_EQ(MessageOf<InvalidOperationException>(
                [&] { OleCompoundWriter::Write(output, 11, [&](Stream& out) { out.Write(bytes); }); }),
            "Stream 'Workbook' was declared as 4096 bytes but its body wrote 4095.");
}

}  // namespace
}  // namespace tabrix::core::writer::xls
