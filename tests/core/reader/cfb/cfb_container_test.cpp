/*
 * Tests the compound-file container reader against images that BuildCfb builds in memory. BuildCfb
 * returns both the bytes and the sector numbers needed to damage them. Most tests build a valid
 * image from SampleStreams, change header fields, FAT links or directory entries, and open it with
 * OpenMemory or Open. They then compare either the bytes read back or the exact exception message.
 * RunDamageTable runs a table of such damages, each on a fresh image. The later tests cut the file
 * short by chosen byte counts to check which reads must still succeed and which must fail.
 */
#include "core/reader/cfb/cfb_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_image.h"
#include "core/reader/cfb/message_of.h"
#include "support/value_text.h"

namespace tabrix::core::reader::cfb {
namespace {

using test_support::BuildCfb;
using test_support::CfbImage;
using test_support::CfbLayout;
using test_support::CfbStreamSpec;
using test_support::PatternBytes;
using test_support::SetStreamSizeHighHalf;
using test_support::MessageOf;

// Drains a stream from its current position in reads of chunk bytes until Read returns 0. Only the
// first n bytes of each read are appended, so a short read near the end adds no leftover bytes
// from the previous pass.
std::vector<uint8_t> ReadAll(Stream& stream, size_t chunk) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(chunk);
  for (size_t n; (n = stream.Read(buffer)) != 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  return out;
}

// The sizes straddle the 4096-byte cutoff: 4095 and 100 go into the mini stream, while 4096, 10000
// and 70000 take regular sectors. "Storage" has object type 1, so it gets a directory entry and no
// data. The order matters: tests address entry 1 as Workbook, entry 3 as Edge4095 and specs[5] as
// Other.
std::vector<CfbStreamSpec> SampleStreams() {
  return {{"Workbook", PatternBytes(10000, 1)},
          {"Small", PatternBytes(100, 2)},
          {"Edge4095", PatternBytes(4095, 3)},
          {"Edge4096", PatternBytes(4096, 4)},
          {"Storage", {}, 1},
          {"Other", PatternBytes(70000, 5)}};
}

TEST(CfbContainer, ReadsEveryStreamAcrossSectorSizesAndLayouts) {
  // shift gives the sector size as a power of two (9 for 512, 12 for 4096). interleave alternates
  // the regular streams' sectors. difat_sector moves every FAT sector number into DIFAT sectors.
  // difat_holes leaves that many leading header slots free.
  struct Case {
    int shift;
    bool interleave;
    bool difat_sector;
    int difat_holes;
  };
  for (Case c : {Case{9, false, false, 0}, Case{9, true, false, 3}, Case{10, false, true, 0},
                 Case{11, true, false, 0}, Case{12, false, false, 0}, Case{12, true, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << "shift " << c.shift << " interleave " << c.interleave
                                    << " difat " << c.difat_sector);
    auto specs = SampleStreams();
    CfbImage image = BuildCfb(specs, {c.shift, c.interleave, c.difat_sector, c.difat_holes});
    auto container = CfbContainer::OpenMemory(image.bytes);
    EXPECT_EQ(container->SectorSize(), 1 << c.shift);
    // BuildCfb always writes the root as entry 0, before the streams.
    EXPECT_EQ(container->Entries()[0].ObjectType, CfbContainer::kRootStorage);
    for (const auto& spec : specs) {
      // Only type 2 entries carry data; the empty storage is skipped here and in the other loops
      // below.
      if (spec.object_type != 2) continue;
      SCOPED_TRACE(spec.name);
      EXPECT_EQ(container->ReadStream(spec.name), spec.data);
      auto view = container->OpenStreamView(spec.name);
      EXPECT_EQ(view->Length(), static_cast<int64_t>(spec.data.size()));
      // Reads within a sector, and reads spanning runs of consecutive and
      // interleaved sectors.
      for (size_t chunk : {333, 5000, 70000}) {
        // Each pass rewinds first, because ReadAll leaves the view at the end.
        view->SetPosition(0);
        EXPECT_EQ(ReadAll(*view, chunk), spec.data) << "chunk " << chunk;
      }
      // Below the cutoff a stream comes from the mini stream as a copy.
      bool regular = dynamic_cast<CfbContainer::CfbStreamView*>(view.get()) != nullptr;
      // Edge4095 must come back as some other Stream type, and Edge4096, the smallest regular
      // stream, as a CfbStreamView.
      EXPECT_EQ(regular, spec.data.size() >= 4096);
    }
  }
}

TEST(CfbContainer, FindsStreamsIgnoringCaseButNeverStorages) {
  CfbImage image = BuildCfb(SampleStreams());
  auto container = CfbContainer::OpenMemory(image.bytes);
  CfbContainer::DirectoryEntry entry;
  // Lookup ignores case: "WORKBOOK" finds the entry, which keeps its stored spelling and its start
  // sector from the image.
  ASSERT_TRUE(container->TryFindStream("WORKBOOK", entry));
  EXPECT_EQ(entry, (CfbContainer::DirectoryEntry{"Workbook", 2, image.stream_start[0], 10000}));
  EXPECT_EQ(tabrix::test::ToString(entry), "DirectoryEntry { Name = Workbook, ObjectType = 2, StartSector = " +
                                  std::to_string(image.stream_start[0]) + ", Size = 10000 }");
  // A storage is never returned, even when the name matches, and a failed lookup leaves entry
  // equal to a default DirectoryEntry.
  EXPECT_FALSE(container->TryFindStream("storage", entry));
  EXPECT_EQ(entry, CfbContainer::DirectoryEntry{});
  // The root entry has type 5 and is refused like a storage.
  EXPECT_FALSE(container->TryFindStream("Root Entry", entry));
  // ReadStream and OpenStreamView give the same sentence, with the requested name quoted, whether
  // the entry is a storage or absent.
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { container->ReadStream("Storage"); }),
            "The OLE document does not contain a 'Storage' stream.");
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { container->OpenStreamView("Nope"); }),
            "The OLE document does not contain a 'Nope' stream.");
}

// Each case damages a valid image and names the sentence the reader must give.
struct Damage {
  // Label shown through SCOPED_TRACE when the case fails.
  const char* what;
  // Edits the freshly built image in place before it is opened.
  std::function<void(CfbImage&)> apply;
  // Exact message the InvalidDataException must carry.
  const char* message;
};

// Every case rebuilds the image with the given layout, so damages never accumulate across cases.
// Opening and the use callback both run inside MessageOf, so the expected sentence is compared
// whether the throw comes from OpenMemory or from use.
void RunDamageTable(const std::vector<Damage>& cases, CfbLayout layout,
                    const std::function<void(CfbContainer&)>& use) {
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    CfbImage image = BuildCfb(SampleStreams(), layout);
    d.apply(image);
    EXPECT_EQ(MessageOf<InvalidDataException>([&] {
                auto container = CfbContainer::OpenMemory(image.bytes);
                use(*container);
              }),
              d.message);
  }
}

TEST(CfbContainer, RefusesDamagedHeadersAndChainsWithTheirSentences) {
  const char* kNotOle = "The stream is not an OLE compound document.";
  const char* kOutside = "The OLE compound file references a sector outside the container.";
  // Header offsets follow BuildCfb: 30 sector shift, 32 mini sector shift, 44 FAT sector count, 48
  // first directory sector, 56 mini cutoff, 60 first mini FAT sector, 64 mini FAT count, 72 DIFAT
  // count, and 76 the first header DIFAT slot. The case "more FAT sectors than listed" adds one to
  // the low byte of the count, which holds the whole count in these small images.
  std::vector<Damage> cases = {
      {"511 bytes", [](CfbImage& m) { m.bytes.resize(511); }, kNotOle},
      {"wrong signature", [](CfbImage& m) { m.bytes[7] = 0; }, kNotOle},
      {"sector shift 8", [](CfbImage& m) { m.PutU16(30, 8); }, "Unsupported OLE sector size."},
      {"sector shift 13", [](CfbImage& m) { m.PutU16(30, 13); }, "Unsupported OLE sector size."},
      {"mini sector shift 7", [](CfbImage& m) { m.PutU16(32, 7); }, "Unsupported OLE sector size."},
      {"mini cutoff 4095", [](CfbImage& m) { m.PutU32(56, 4095); }, "Unsupported OLE mini stream cutoff."},
      {"negative FAT count", [](CfbImage& m) { m.PutU32(44, 0x80000000u); },
       "The OLE FAT sector count is out of range."},
      {"FAT count past the file", [](CfbImage& m) { m.PutU32(44, 100000); },
       "The OLE FAT sector count is out of range."},
      {"DIFAT count past the file", [](CfbImage& m) { m.PutU32(72, 100000); },
       "The OLE FAT sector count is out of range."},
      {"mini FAT count negative", [](CfbImage& m) { m.PutU32(64, 0xFFFFFFFFu); },
       "The OLE FAT sector count is out of range."},
      {"more FAT sectors than listed", [](CfbImage& m) { m.PutU32(44, m.bytes[44] + 1); }, "The OLE DIFAT is incomplete."},
      {"FAT sector past the end", [](CfbImage& m) { m.PutU32(76, 5000); }, kOutside},
      {"no directory", [](CfbImage& m) { m.PutU32(48, 0xFFFFFFFEu); }, "The OLE directory is empty."},
      {"directory name length 66", [](CfbImage& m) { m.PutU16(m.DirectoryEntryOffset(2) + 64, 66); },
       "The OLE directory entry name length is out of range."},
      {"directory chain loops", [](CfbImage& m) { m.SetFat(m.directory_start, m.directory_start); },
       "OLE FAT chain contains a cycle."},
      {"directory chain through a free sector",
       [](CfbImage& m) {
         // With no interleaving, sector 0 is Workbook's first sector. Linking the directory into
         // it and then marking it free (-1) sends the chain through a free sector.
         m.SetFat(m.directory_start, 0);
         m.SetFat(0, -1);
       },
       "Invalid OLE FAT sector reference."},
      {"directory chain into a FAT sector", [](CfbImage& m) { m.SetFat(m.directory_start, m.first_fat_sector); },
       "Invalid OLE FAT sector reference."},
      // A FAT entry can name a sector the file does not have; the walk stops
      // there instead of counting it towards an allocation.
      {"directory chain past the end of the file",
       [](CfbImage& m) {
         // bytes.size() / sector_size counts the header block as well, so the result equals
         // SectorCount(), one past the last sector. For example, a file of 10 blocks has sectors 0
         // to 8, and beyond is 9.
         int32_t beyond = static_cast<int32_t>(m.bytes.size() / m.sector_size);
         m.SetFat(m.directory_start, beyond);
         // Linking on from beyond makes the FAT describe a longer chain, all of it past the end.
         m.SetFat(beyond, beyond + 1);
       },
       kOutside},
  };
  // The use callback does nothing, so every damage in this table must fail inside OpenMemory
  // itself.
  RunDamageTable(cases, {}, [](CfbContainer&) {});
}

TEST(CfbContainer, ChainPastTheEndOfAFileWithLargeSectorsFailsBeforeAllocating) {
  // One FAT sector of 4096 bytes can describe a 4 MiB chain; the file holds a
  // few sectors only. Every sector past the end stops the walk at once.
  CfbImage image = BuildCfb({{"Workbook", PatternBytes(5000, 7)}}, {12});
  // Excluding the header block, this is the number of sectors, and so the first sector number with
  // nothing behind it.
  const int32_t file_sectors = static_cast<int32_t>(image.bytes.size() / image.sector_size);
  image.SetFat(image.directory_start, file_sectors);
  // A 4096-byte FAT sector has 1024 entries; linking entries file_sectors to 1022 makes a chain
  // running up to sector 1023.
  for (int32_t s = file_sectors; s < 1023; ++s) image.SetFat(s, s + 1);
  // Only opening runs here, so the directory chain is walked and refused during OpenMemory.
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { CfbContainer::OpenMemory(image.bytes); }),
            "The OLE compound file references a sector outside the container.");

  // The same for a stream's own chain.
  image = BuildCfb({{"Workbook", PatternBytes(5000, 7)}}, {12});
  // Workbook's 5000 bytes span two 4096-byte sectors. Redirecting its first link past the end
  // leaves opening intact, and only reading the stream fails.
  image.SetFat(image.stream_start[0], file_sectors + 3);
  auto container = CfbContainer::OpenMemory(image.bytes);
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { container->ReadStream("Workbook"); }),
            "The OLE compound file references a sector outside the container.");
}

TEST(CfbContainer, StreamChainsAndSizesAreChecked) {
  // Builds a use callback that reads one named stream in full.
  auto read = [](const char* name) { return [name](CfbContainer& c) { c.ReadStream(name); }; };
  const int32_t kWorkbookFirst = 0;  // the first stream's first sector
  // Within a 128-byte directory entry, offset 116 holds the start sector and 120 the 8-byte size.
  // A start sector far beyond the FAT is expected to report a cycle, not an outside sector.
  RunDamageTable(
      {
          {"size past the container", [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(1) + 120, 0x7FFFFFFF); },
           "The OLE 'Workbook' stream size exceeds the container."},
          {"negative size", [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(1) + 120, ~0ull); },
           "The OLE 'Workbook' stream size exceeds the container."},
          {"loop", [&](CfbImage& m) { m.SetFat(kWorkbookFirst + 1, kWorkbookFirst); },
           "OLE FAT chain contains a cycle."},
          {"start beyond the FAT", [](CfbImage& m) { m.PutU32(m.DirectoryEntryOffset(1) + 116, 0x7FFFFFF0); },
           "OLE FAT chain contains a cycle."},
      },
      {}, read("Workbook"));
  // With 4096-byte sectors (version 4) all 64 bits of a size count.
  RunDamageTable({{"high half of the size",
                   [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(1) + 120, (1ull << 40) | 5000); },
                   "The OLE 'Workbook' stream size exceeds the container."}},
                 {12}, read("Workbook"));
  // The third stream sits in mini sectors 2 to 65.
  auto mini_fat = [](CfbImage& m, int index, uint32_t value) {
    // Mini FAT entries are 4 bytes each, counted from the start of the mini FAT's first sector;
    // index is a mini sector number.
    m.PutU32(m.SectorOffset(m.mini_fat_start) + 4 * index, value);
  };
  // Small's 100 bytes take mini sectors 0 and 1, so Edge4095 starts at 2. Pointing entry 3 back to
  // 2 loops, and entry 2 set to 100000 leaves the mini FAT. A root size of 64 covers one mini
  // sector, far less than Edge4095's 64.
  RunDamageTable(
      {
          {"mini chain loops", [&](CfbImage& m) { mini_fat(m, 3, 2); }, "Invalid OLE mini FAT chain."},
          {"mini start past the mini stream",
           [](CfbImage& m) { m.PutU32(m.DirectoryEntryOffset(3) + 116, 100000); }, "Invalid OLE mini sector chain."},
          {"mini chain leaves the mini FAT", [&](CfbImage& m) { mini_fat(m, 2, 100000); },
           "Invalid OLE mini sector chain."},
          {"root size 0", [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(0) + 120, 0); },
           "The OLE mini stream is missing."},
          {"no mini FAT", [](CfbImage& m) { m.PutU32(60, 0xFFFFFFFEu); }, "The OLE mini stream is missing."},
          {"root size above int32", [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(0) + 120, 1ull << 31); },
           "The OLE root entry size exceeds the container."},
          {"small stream larger than the mini stream",
           [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(0) + 120, 64); }, "Invalid OLE mini stream size."},
      },
      {}, read("Edge4095"));
}

TEST(CfbContainer, AVersion3FileReadsOnlyTheLowHalfOfAStreamSize) {
  // Older writers left the high half of a size uninitialised in files of
  // 512-byte sectors; every stream, regular or small, reads as written.
  const std::vector<CfbStreamSpec> streams = SampleStreams();
  CfbImage image = BuildCfb(streams);
  for (const CfbStreamSpec& spec : streams) {
    // 0xCCCCCCCC in the upper four bytes would make each 64-bit size far exceed the file; with
    // 512-byte sectors the reader must ignore that half.
    if (spec.object_type == 2) ASSERT_TRUE(SetStreamSizeHighHalf(image.bytes, spec.name, 0xCCCCCCCCu)) << spec.name;
  }
  auto container = CfbContainer::OpenMemory(image.bytes);
  for (const CfbStreamSpec& spec : streams) {
    if (spec.object_type != 2) continue;
    SCOPED_TRACE(spec.name);
    CfbContainer::DirectoryEntry entry;
    ASSERT_TRUE(container->TryFindStream(spec.name, entry));
    // The reported size is the low half alone.
    EXPECT_EQ(entry.Size, static_cast<int64_t>(spec.data.size()));
    EXPECT_EQ(container->ReadStream(spec.name), spec.data);
  }
}

TEST(CfbContainer, AChainThatLoopsInsideTheDeclaredSizeIsACycleForViewsToo) {
  // Sector 3 of the Workbook chain points back to its first sector: the
  // declared 10,000 bytes would otherwise be "read" from sectors 0 to 3 again.
  auto view = [](CfbContainer& c) { c.OpenStreamView("Workbook"); };
  // With 512-byte sectors and no interleaving, Workbook holds sectors 0 to 19 (10000 / 512 rounded
  // up). Linking sector 3 back to 0 closes a loop after four sectors.
  RunDamageTable({{"loop inside the size", [](CfbImage& m) { m.SetFat(3, 0); }, "OLE FAT chain contains a cycle."}},
                 {}, view);
}

// Counts the bytes read through it.
class CountingStream final : public Stream {
 public:
  // Forwards every Stream call to a MemoryStream over the given bytes.
  explicit CountingStream(std::span<const uint8_t> bytes) : inner_(bytes) {}
  bool CanRead() const override { return true; }
  bool CanSeek() const override { return true; }
  int64_t Length() override { return inner_.Length(); }
  int64_t Position() override { return inner_.Position(); }
  void SetPosition(int64_t p) override { inner_.SetPosition(p); }
  int64_t Seek(int64_t o, SeekOrigin origin) override { return inner_.Seek(o, origin); }
  // Adds the count Read returns, not the buffer length, so BytesRead counts bytes actually
  // delivered.
  size_t Read(std::span<uint8_t> buffer) override {
    size_t n = inner_.Read(buffer);
    read_ += n;
    return n;
  }
  size_t BytesRead() const { return read_; }

 private:
  MemoryStream inner_;
  size_t read_ = 0;
};

TEST(CfbContainer, ManySmallStreamsReadTheMiniStreamOnce) {
  std::vector<CfbStreamSpec> streams;
  // Every stream holds 3000 bytes, below 4096, so all 60 live in the mini stream, at 47 mini
  // sectors each.
  for (int i = 0; i < 60; ++i) streams.push_back({"S" + std::to_string(i), PatternBytes(3000, i)});
  CfbImage image = BuildCfb(streams);
  CountingStream counting(image.bytes);
  // Open reads through the counting stream, so every byte the container pulls from the file is
  // counted.
  auto container = CfbContainer::Open(counting);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(container->ReadStream("S" + std::to_string(i)), PatternBytes(3000, i));
    EXPECT_EQ(ReadAll(*container->OpenStreamView("S" + std::to_string(i)), 999), PatternBytes(3000, i));
  }
  // Refetching the mini stream for each of the 120 reads would multiply the byte count; the bound
  // is twice the file size.
  EXPECT_LT(counting.BytesRead(), 2 * image.bytes.size());
}

TEST(CfbContainer, ShortChainsReadShortOrFailAsTheCallerAsked) {
  // Regular chain cut after two sectors: a whole read gives what the chain
  // holds, a view cannot be built.
  CfbImage image = BuildCfb({{"Workbook", PatternBytes(10000, 9)}});
  // Marking Workbook's second sector as end of chain (-2) leaves two 512-byte sectors, 1024 bytes,
  // of the declared 10000.
  image.SetFat(image.stream_start[0] + 1, -2);
  auto container = CfbContainer::OpenMemory(image.bytes);
  // The whole read returns the short result without throwing; only the view refuses the chain.
  auto bytes = container->ReadStream("Workbook");
  auto expected = PatternBytes(10000, 9);
  expected.resize(1024);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { container->OpenStreamView("Workbook"); }),
            "The OLE Workbook chain ended early.");

  // Mini chain cut after the first mini sector: the rest reads as zeros.
  image = BuildCfb({{"Small", PatternBytes(200, 4)}});
  // The first mini FAT entry ends Small's chain after mini sector 0. Only 64 of the 200 bytes then
  // come from the chain, and the rest of the declared size reads as zeros.
  image.PutU32(image.SectorOffset(image.mini_fat_start), 0xFFFFFFFEu);
  container = CfbContainer::OpenMemory(image.bytes);
  expected = PatternBytes(200, 4);
  std::fill(expected.begin() + 64, expected.end(), 0);
  EXPECT_EQ(container->ReadStream("Small"), expected);
}

TEST(CfbContainer, ReadLimitIsNamedMaxBytes) {
  CfbImage image = BuildCfb(SampleStreams());
  auto container = CfbContainer::OpenMemory(image.bytes);
  try {
    // A limit one byte below Workbook's 10000 bytes must throw, with the limit and the actual size
    // reported.
    container->ReadStream("Workbook", 9999);
    FAIL() << "no exception";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "maxBytes");
    EXPECT_EQ(e.Limit(), 9999);
    EXPECT_EQ(e.Actual(), 10000);
  }
  // A limit equal to the size passes, so only a size above the limit throws.
  EXPECT_EQ(container->ReadStream("Workbook", 10000).size(), 10000u);
}

TEST(CfbContainer, ViewSeeksLikeAStreamAndOutlivesTheFat) {
  auto specs = SampleStreams();
  // Interleaved 512-byte sectors make Other's chain non-consecutive, so the view's reads must hop
  // between sectors.
  CfbImage image = BuildCfb(specs, {9, true});
  MemoryStream file{std::span<const uint8_t>(image.bytes)};
  std::unique_ptr<Stream> view;
  {
    auto container = CfbContainer::Open(file);
    // Lowercase "other" finds Other, since lookup ignores case.
    view = container->OpenStreamView("other");
    // After ReleaseFat the container refuses ReadStream. The view opened earlier keeps working
    // after the container is destroyed at the end of this block.
    container->ReleaseFat();
    EXPECT_THROW(container->ReadStream("Workbook"), InvalidOperationException);
  }
  const auto& data = specs[5].data;
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    // Positions run up to 10 bytes past the end, and lengths from 1 to 3000; the fixed seed makes
    // every run the same.
    int64_t at = rng() % (data.size() + 10);
    size_t n = 1 + rng() % 3000;
    view->Seek(at, SeekOrigin::Begin);
    std::vector<uint8_t> got(n);
    size_t read = view->Read(got);
    // At or past the end nothing is read; otherwise the smaller of the request and what is left.
    // For example, at 69000 a request of 2000 gives 1000.
    size_t want = at >= static_cast<int64_t>(data.size()) ? 0 : std::min<size_t>(n, data.size() - at);
    ASSERT_EQ(read, want) << at;
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + read, data.begin() + std::min<int64_t>(at, data.size())));
  }
  // Seeking past the end is allowed and returns the new position; a read from there returns 0.
  EXPECT_EQ(view->Seek(5, SeekOrigin::End), static_cast<int64_t>(data.size()) + 5);
  std::vector<uint8_t> one(1);
  EXPECT_EQ(view->Read(one), 0u);
  // A negative position is refused two ways: Seek throws IOException, and SetPosition throws
  // ArgumentOutOfRangeException naming "value".
  EXPECT_EQ(MessageOf<IOException>([&] { view->Seek(-1, SeekOrigin::Begin); }),
            "An attempt was made to move the position before the beginning of the stream.");
  try {
    view->SetPosition(-1);
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "value");
  }
  // The view is read-only, and once disposed it refuses reads.
  EXPECT_THROW(view->Write(one), NotSupportedException);
  view->Dispose();
  EXPECT_THROW(view->Read(one), ObjectDisposedException);
}

// Some producers end the file right after the last byte in use, inside the
// last sector. Whatever that sector holds, the file reads as long as nothing
// needs a byte past the end; one byte less and what needs it fails.
TEST(CfbContainer, ALastSectorCutShortReadsWhileEveryNeededByteIsThere) {
  const char* kOutside = "The OLE compound file references a sector outside the container.";
  // Follows FAT links while they are non-negative, so it stops at end-of-chain or any other
  // special value and returns the chain's last sector.
  auto last_of_chain = [](const CfbImage& m, int32_t s) {
    while (m.GetFat(s) >= 0) s = m.GetFat(s);
    return s;
  };
  struct Case {
    const char* what;
    std::function<int32_t(const CfbImage&)> sector;  // moved to the end; -1: the FAT, already last
    std::function<int64_t(int32_t)> needed;          // bytes of that sector in use, by sector size
    std::function<void(CfbContainer&)> probe;        // what needs the byte before them
    const char* message;
  };
  // Each needed value is the used length minus the offset of the last sector, total - (total - 1)
  // / ss * ss. With 512-byte sectors, Workbook gives 10000 - 19 * 512 = 272. The directory's 896
  // bytes give 896 - 512 = 384, and the mini stream's 4223 give 4223 - 8 * 512 = 127.
  const auto read = [](const char* name) { return [name](CfbContainer& c) { c.ReadStream(name); }; };
  // Entry 6 ends the directory; the mini stream ends with the last of Edge4095's
  // 64 mini sectors (2 to 65), 63 bytes into it; the mini FAT has 66 entries.
  const std::vector<Case> cases = {
      {"a stream's last sector", [&](const CfbImage& m) { return last_of_chain(m, m.stream_start[0]); },
       [](int32_t ss) { return 10000 - (10000 - 1) / ss * ss; }, read("Workbook"), kOutside},
      {"the directory's last sector", [&](const CfbImage& m) { return last_of_chain(m, m.directory_start); },
       [](int32_t ss) { return 7 * 128 - (7 * 128 - 1) / ss * ss; }, read("Other"),
       "The OLE document does not contain a 'Other' stream."},
      {"the mini stream's last sector", [&](const CfbImage& m) { return last_of_chain(m, m.root_start); },
       [](int32_t ss) { return (65 * 64 + 63) - (65 * 64 + 63 - 1) / ss * ss; }, read("Edge4095"), kOutside},
      {"the mini FAT", [](const CfbImage& m) { return m.mini_fat_start; }, [](int32_t) { return 66 * 4; },
       read("Edge4095"), kOutside},
      {"the FAT", [](const CfbImage&) { return -1; }, nullptr, [](CfbContainer&) {}, kOutside},
  };
  const auto specs = SampleStreams();
  for (int shift : {9, 12}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", sector shift " << shift);
      CfbImage image = BuildCfb(specs, {shift});
      const int32_t ss = image.sector_size;
      const int32_t sector = c.sector(image);
      // A sector of -1 means the FAT, which BuildCfb already writes last, so nothing moves.
      if (sector >= 0) image.MoveSectorToEnd(sector);
      // The entries of the last FAT sector reach as far as the file's last sector.
      const int64_t fat_bytes = 4 * int64_t{image.SectorCount()};
      const int64_t needed = c.needed ? c.needed(ss) : fat_bytes - (fat_bytes - 1) / ss * ss;
      // The needed bytes must end inside the last sector, so that each kept length cuts that
      // sector short.
      ASSERT_LT(needed, ss);
      // Length of the file without its last sector.
      const size_t whole = image.bytes.size() - static_cast<size_t>(ss);
      // Keeping exactly the needed bytes, one more, or all but one byte of the sector must each
      // read every stream in full, both whole and through a view.
      for (int64_t keep : {needed, needed + 1, int64_t{ss} - 1}) {
        SCOPED_TRACE(keep);
        const std::vector<uint8_t> cut(image.bytes.begin(), image.bytes.begin() + static_cast<int64_t>(whole) + keep);
        auto container = CfbContainer::OpenMemory(cut);
        for (const auto& spec : specs) {
          if (spec.object_type != 2) continue;
          EXPECT_EQ(container->ReadStream(spec.name), spec.data) << spec.name;
          EXPECT_EQ(ReadAll(*container->OpenStreamView(spec.name), 5000), spec.data) << spec.name;
        }
      }
      // One byte fewer removes a byte the probe needs. In the directory case, that byte belongs to
      // the last entry, so Other (entry 6) reads as absent rather than as a short file.
      const std::vector<uint8_t> short_by_one(image.bytes.begin(),
                                              image.bytes.begin() + static_cast<int64_t>(whole) + needed - 1);
      EXPECT_EQ(MessageOf<InvalidDataException>([&] {
                  auto container = CfbContainer::OpenMemory(short_by_one);
                  c.probe(*container);
                }),
                c.message);
    }
  }
}

TEST(CfbContainer, AViewNeedingBytesPastACutLastSectorFailsAsAShortFile) {
  CfbImage image = BuildCfb({{"Workbook", PatternBytes(10000, 1)}});
  int32_t last = image.stream_start[0];
  while (image.GetFat(last) >= 0) last = image.GetFat(last);
  // Moving Workbook's last sector to the end lets the resize below cut into it.
  image.MoveSectorToEnd(last);
  // Workbook's last sector uses 10000 % 512 = 272 bytes; this keeps 271 of them, losing its final
  // byte.
  image.bytes.resize(image.bytes.size() - 512 + 10000 % 512 - 1);
  auto container = CfbContainer::OpenMemory(image.bytes);
  // The view still opens, because its chain and size are intact.
  auto view = container->OpenStreamView("Workbook");
  std::vector<uint8_t> head(9000);
  // The first 9000 bytes lie in whole sectors and read in full.
  EXPECT_EQ(view->Read(head), head.size());
  // Reading on reaches the missing byte and throws EndOfStreamException, not InvalidDataException.
  EXPECT_EQ(MessageOf<EndOfStreamException>([&] { ReadAll(*view, 5000); }), "Unable to read beyond the end of the stream.");
}

TEST(CfbContainer, TruncatedFilesFailAsInvalidDataOrEndOfStream) {
  // Cuts at every 509th byte, so sectors are cut anywhere; any other failure escapes.
  auto specs = SampleStreams();
  CfbImage image = BuildCfb(specs);
  // Cuts start at the full length and step down by 509. Since 509 does not divide 512, the cuts
  // land at changing offsets within sectors. Every cut keeps more than 512 bytes, so the 512-byte
  // header is always present. Each image must either read all streams or throw one of the two
  // caught types.
  for (size_t cut = image.bytes.size(); cut > 512; cut -= 509) {
    std::vector<uint8_t> truncated(image.bytes.begin(), image.bytes.begin() + cut);
    try {
      auto container = CfbContainer::OpenMemory(truncated);
      for (const auto& spec : specs) {
        if (spec.object_type == 2) container->ReadStream(spec.name);
      }
    } catch (const InvalidDataException&) {
    } catch (const EndOfStreamException&) {
    }
  }
}

}  // namespace
}  // namespace tabrix::core::reader::cfb
