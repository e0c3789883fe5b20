/*
 * Builds compound files around serialized BIFF records and checks that a BiffCursor reads them
 * back exactly, however the WorkbookStream is opened. Serialize writes each record as a
 * little-endian type and size followed by its body, SampleRecords supplies bodies of many sizes,
 * and BuildCfb puts the bytes in a Workbook stream, optionally interleaved with a filler stream.
 * OpenBy opens that image from a seekable MemoryStream, a ForwardOnlyStream or memory, and
 * ExpectRecords walks a cursor over the result. Other tests damage the container or cut the stream
 * and check the exception types and messages, the cursor's position and which input streams end up
 * disposed.
 */
#include "core/reader/xls/biff_cursor.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cfb/cfb_image.h"
#include "core/reader/cfb/message_of.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xls/workbook_stream.h"

namespace tabrix::core::reader::xls {
namespace {

using test_support::BuildCfb;
using test_support::CfbImage;
using test_support::PatternBytes;
using test_support::MessageOf;

// One record as the tests write it: a 16-bit type and a body that must fit a 16-bit size.
struct Record {
  uint16_t type;
  std::vector<uint8_t> body;
};

std::vector<uint8_t> Serialize(const std::vector<Record>& records) {
  std::vector<uint8_t> out;
  for (const Record& r : records) {
    uint16_t size = static_cast<uint16_t>(r.body.size());
    // Each header is four bytes, type then size, low byte first; bodies are kept at 65535 bytes or
    // less so the size fits.
    out.insert(out.end(), {uint8_t(r.type), uint8_t(r.type >> 8), uint8_t(size), uint8_t(size >> 8)});
    out.insert(out.end(), r.body.begin(), r.body.end());
  }
  return out;
}

// Bodies of every size class: empty, tiny, around a sector, and the largest
// BIFF allows (which crosses a 64 KiB window); an SST followed by CONTINUEs.
std::vector<Record> SampleRecords() {
  std::vector<Record> records = {{0x0809, PatternBytes(16, 1)}};
  uint32_t seed = 2;
  // Each size gets its own type, 0x202 upward, and its own pattern seed, so a body read back from
  // the wrong record does not match.
  for (size_t size : {0, 1, 3, 511, 512, 513, 4095, 4096, 8224, 65535, 20, 700}) {
    records.push_back({static_cast<uint16_t>(0x200 + seed), PatternBytes(size, seed)});
    ++seed;
  }
  records.push_back({0x00FC, PatternBytes(8224, 40)});
  records.push_back({0x003C, PatternBytes(8224, 41)});
  records.push_back({0x003C, PatternBytes(300, 42)});
  // 300 short records of 14 to 63 bytes, each with a different seed, put many headers inside
  // single sectors.
  for (int i = 0; i < 300; ++i) records.push_back({0x0203, PatternBytes(14 + i % 50, 100 + i)});
  records.push_back({0x000A, {}});
  return records;
}

// A stream that can only be read forward, as a host pipe would be.
class ForwardOnlyStream final : public Stream {
 public:
  // bytes_ is declared before inner_, so it already holds the moved bytes when inner_ is built
  // from it.
  explicit ForwardOnlyStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), inner_(bytes_) {}
  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override {
    ThrowIfDisposed();
    // Each Read returns at most 777 bytes, so a reader must keep reading to fill a header or body.
    return inner_.Read(buffer.first(std::min<size_t>(buffer.size(), 777)));
  }

 private:
  std::vector<uint8_t> bytes_;
  MemoryStream inner_;
};

enum class Road { SeekableStream, ForwardOnly, Memory };

// The false passed to OpenStream makes the WorkbookStream dispose the input along with itself, as
// OwnershipOfTheInputStream shows.
std::unique_ptr<WorkbookStream> OpenBy(Road road, const std::vector<uint8_t>& image,
                                       const TabrixOptions& options = TabrixOptions::Default()) {
  switch (road) {
    case Road::SeekableStream:
      return WorkbookStream::OpenStream(std::make_shared<MemoryStream>(image), false, options);
    case Road::ForwardOnly:
      return WorkbookStream::OpenStream(std::make_shared<ForwardOnlyStream>(image), false, options);
    case Road::Memory:
      return WorkbookStream::OpenMemory(image, options);
  }
  return nullptr;
}

void ExpectRecords(WorkbookStream& stream, const std::vector<Record>& expected) {
  BiffCursor cursor(stream);
  // The cursor's length must equal the stream's before any record is read.
  EXPECT_EQ(cursor.Length(), stream.Length());
  uint16_t type;
  std::span<const uint8_t> body;
  for (size_t i = 0; i < expected.size(); ++i) {
    // PeekType must report the next type without consuming it, since TryReadRecord then returns
    // that same record.
    ASSERT_EQ(cursor.PeekType(), expected[i].type) << i;
    ASSERT_TRUE(cursor.TryReadRecord(type, body)) << i;
    ASSERT_EQ(type, expected[i].type) << i;
    ASSERT_TRUE(std::equal(body.begin(), body.end(), expected[i].body.begin(), expected[i].body.end())) << i;
  }
  // At the end PeekType gives -1 and TryReadRecord returns false rather than throwing.
  EXPECT_EQ(cursor.PeekType(), -1);
  EXPECT_FALSE(cursor.TryReadRecord(type, body));
}

TEST(BiffCursor, WalksEveryRecordWhateverTheSectorsAndTheRoad) {
  const auto records = SampleRecords();
  const auto stream_bytes = Serialize(records);
  for (int shift : {9, 12}) {
    // Interleaving with a filler stream makes every sector boundary of the
    // Workbook stream a jump, so bodies straddle non-consecutive sectors.
    for (bool interleave : {false, true}) {
      CfbImage image = BuildCfb({{"Workbook", stream_bytes}, {"Filler", PatternBytes(200000, 9)}},
                                {shift, interleave});
      for (Road road : {Road::SeekableStream, Road::ForwardOnly, Road::Memory}) {
        SCOPED_TRACE(::testing::Message() << "shift " << shift << " interleave " << interleave
                                          << " road " << static_cast<int>(road));
        auto stream = OpenBy(road, image.bytes);
        // Opening from memory yields a MemoryImage stream; both stream roads yield SourceSectors.
        EXPECT_EQ(stream->GetKind(), road == Road::Memory ? WorkbookStream::Kind::MemoryImage
                                                          : WorkbookStream::Kind::SourceSectors);
        EXPECT_EQ(stream->Length(), static_cast<int64_t>(stream_bytes.size()));
        ExpectRecords(*stream, records);
      }
    }
  }
}

TEST(BiffCursor, StreamsBelowTheCutoffAreHeldAsBytes) {
  std::vector<Record> records = {{0x0809, PatternBytes(16, 1)}, {0x0085, PatternBytes(30, 2)}};
  while (Serialize(records).size() < 4095 - 14) records.push_back({0x0203, PatternBytes(10, 3)});
  auto bytes = Serialize(records);
  bytes.resize(4095, 0);  // a trailing padding run of zero-type empty records
  // 4095 bytes must be held as ContiguousBytes and 4096 as a MemoryImage, and both must read back
  // the same records.
  for (size_t size : {size_t{4095}, size_t{4096}}) {
    auto padded = bytes;
    padded.resize(size, 0);
    CfbImage image = BuildCfb({{"Workbook", padded}});
    auto stream = OpenBy(Road::Memory, image.bytes);
    EXPECT_EQ(stream->GetKind(), size < 4096 ? WorkbookStream::Kind::ContiguousBytes
                                             : WorkbookStream::Kind::MemoryImage);
    BiffCursor cursor(*stream);
    uint16_t type;
    std::span<const uint8_t> body;
    for (const Record& r : records) {
      ASSERT_TRUE(cursor.TryReadRecord(type, body));
      EXPECT_EQ(type, r.type);
      EXPECT_TRUE(std::equal(body.begin(), body.end(), r.body.begin(), r.body.end()));
    }
  }
}

TEST(BiffCursor, ACutRecordEndsTheWalkAndLeavesThePosition) {
  // The third record starts past the cutoff, so every cut below leaves a
  // stream that is read by sectors as well as one held as bytes.
  const std::vector<Record> records = {
      {0x0203, PatternBytes(4500, 1)}, {0x0809, PatternBytes(16, 2)}, {0x0204, PatternBytes(5000, 3)}};
  const auto whole = Serialize(records);
  // The third record starts after the first (4 + 4500 bytes) and the second (4 + 16 bytes), at
  // offset 4524.
  const int64_t third = 4504 + 20;
  struct Case {
    const char* what;
    int64_t keep;  // bytes of the stream kept
  };
  // The cuts leave the third header and all but one body byte, the header alone, and three header
  // bytes.
  for (Case c : {Case{"body cut by one byte", static_cast<int64_t>(whole.size()) - 1},
                 Case{"header only", third + 4}, Case{"three header bytes", third + 3}}) {
    CfbImage image = BuildCfb({{"Workbook", whole}});
    // Writes c.keep into the stream size field at byte 120 of the second directory entry, so the
    // container reports the shortened length.
    image.PutU64(image.DirectoryEntryOffset(1) + 120, static_cast<uint64_t>(c.keep));
    std::vector<std::unique_ptr<WorkbookStream>> streams;
    // The cut bytes are also given directly, so FromBytes is checked alongside the two opened
    // roads.
    streams.push_back(WorkbookStream::FromBytes({whole.begin(), whole.begin() + c.keep}));
    streams.push_back(OpenBy(Road::SeekableStream, image.bytes));
    streams.push_back(OpenBy(Road::Memory, image.bytes));
    for (auto& stream : streams) {
      SCOPED_TRACE(::testing::Message() << c.what << " kind " << static_cast<int>(stream->GetKind()));
      ASSERT_EQ(stream->Length(), c.keep);
      BiffCursor cursor(*stream);
      uint16_t type;
      std::span<const uint8_t> body;
      ASSERT_TRUE(cursor.TryReadRecord(type, body));
      ASSERT_TRUE(cursor.TryReadRecord(type, body));
      EXPECT_EQ(cursor.Position(), third);
      // A whole header is enough for PeekType to report 0x0204; with three bytes it reports -1.
      EXPECT_EQ(cursor.PeekType(), c.keep - third >= 4 ? 0x0204 : -1);
      // The failed read clears type and body and leaves the position at the start of the cut
      // record.
      EXPECT_FALSE(cursor.TryReadRecord(type, body));
      EXPECT_EQ(type, 0);
      EXPECT_TRUE(body.empty());
      EXPECT_EQ(cursor.Position(), third);
    }
  }
}

TEST(BiffCursor, PositionCanBeSetBackAndPastTheEnd) {
  const auto records = SampleRecords();
  CfbImage image = BuildCfb({{"Workbook", Serialize(records)}, {"Filler", PatternBytes(9000, 2)}}, {9, true});
  auto stream = OpenBy(Road::SeekableStream, image.bytes);
  BiffCursor cursor(*stream);
  uint16_t type;
  std::span<const uint8_t> body;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(cursor.TryReadRecord(type, body));
  // The offset of the eleventh record, saved to come back to it.
  const int64_t tenth = cursor.Position();
  ASSERT_TRUE(cursor.TryReadRecord(type, body));
  std::vector<uint8_t> first(body.begin(), body.end());
  cursor.SetPosition(0);
  ASSERT_TRUE(cursor.TryReadRecord(type, body));
  EXPECT_EQ(type, 0x0809);
  cursor.SetPosition(tenth);
  ASSERT_TRUE(cursor.TryReadRecord(type, body));
  EXPECT_TRUE(std::equal(body.begin(), body.end(), first.begin(), first.end()));
  // A position past the end is accepted; reads there fail and PeekType gives -1 without throwing,
  // while a negative position throws.
  cursor.SetPosition(stream->Length() + 100);
  EXPECT_FALSE(cursor.TryReadRecord(type, body));
  EXPECT_EQ(cursor.PeekType(), -1);
  EXPECT_THROW(cursor.SetPosition(-1), ArgumentOutOfRangeException);
  cursor.Dispose();
  EXPECT_THROW(cursor.PeekType(), ObjectDisposedException);
}

TEST(WorkbookStream, FindsBookAndRefusesWhatItCannotRead) {
  const auto bytes = Serialize(SampleRecords());
  // A stream named BOOK is found as well as one named Workbook.
  CfbImage book = BuildCfb({{"BOOK", bytes}});
  EXPECT_EQ(OpenBy(Road::Memory, book.bytes)->Length(), static_cast<int64_t>(bytes.size()));

  struct Case {
    const char* what;
    std::function<void(CfbImage&)> damage;
    const char* message;
  };
  std::vector<Case> cases = {
      {"no workbook stream", [](CfbImage& m) { m.bytes[m.DirectoryEntryOffset(1)] = 'X'; },
       "The OLE document does not contain a Workbook stream."},
      {"size past the container", [](CfbImage& m) { m.PutU64(m.DirectoryEntryOffset(1) + 120, 1ull << 31); },
       "The OLE Workbook stream size exceeds the container."},
      {"chain ends early", [](CfbImage& m) { m.SetFat(m.stream_start[0] + 3, -2); },
       "The OLE Workbook chain ended early."},
      {"chain leaves the FAT", [](CfbImage& m) { m.SetFat(m.stream_start[0] + 3, 0x7FFFFF00); },
       "Invalid OLE FAT chain."},
      {"not a compound file", [](CfbImage& m) { m.bytes[0] = 'P'; },
       "The stream is not an OLE compound document."},
  };
  for (const Case& c : cases) {
    for (Road road : {Road::SeekableStream, Road::Memory}) {
      SCOPED_TRACE(::testing::Message() << c.what << " road " << static_cast<int>(road));
      CfbImage image = BuildCfb({{"Workbook", bytes}});
      c.damage(image);
      // Both roads must throw InvalidDataException with the same message for the same damage.
      EXPECT_EQ(MessageOf<InvalidDataException>([&] { OpenBy(road, image.bytes); }), c.message);
    }
  }

  TabrixOptions options;
  // A limit of 4096 bytes is below the serialized size, so opening from memory throws, naming the
  // limit and the full stream size.
  options.MaxTotalDecompressedBytes = 4096;
  CfbImage image = BuildCfb({{"Workbook", bytes}});
  try {
    OpenBy(Road::Memory, image.bytes, options);
    FAIL() << "no exception";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "MaxTotalDecompressedBytes");
    EXPECT_EQ(e.Actual(), static_cast<int64_t>(bytes.size()));
  }
}

TEST(WorkbookStream, SectorsPastTheFileFailWhenReadNotBefore) {
  // The FAT may name a sector the file does not have; the list is built, and
  // the read that reaches it fails without touching memory outside the file.
  const auto records = SampleRecords();
  CfbImage image = BuildCfb({{"Workbook", Serialize(records)}});
  const int32_t file_sectors = static_cast<int32_t>(image.bytes.size() / image.sector_size);
  // The link after sector stream_start + 60 now names a sector past the file's end, whose FAT
  // entry leads back to stream_start + 61, so the chain keeps its length and only one sector lies
  // outside the file.
  image.SetFat(image.stream_start[0] + 60, file_sectors + 5);
  // bytes[44] is the header's count of FAT sectors; times entries per sector it gives the FAT's
  // size, which must cover the new sector for SetFat to write it.
  ASSERT_LT(file_sectors + 5, image.sector_size / 4 * image.bytes[44]);
  image.SetFat(file_sectors + 5, image.stream_start[0] + 61);

  // Opening succeeds by both roads; memory fails with InvalidDataException once the walk reaches
  // the missing sector, sectors with EndOfStreamException.
  auto in_memory = OpenBy(Road::Memory, image.bytes);
  EXPECT_EQ(MessageOf<InvalidDataException>([&] { ExpectRecords(*in_memory, records); }),
            "The OLE sector chain points past the end of the buffer.");
  auto by_sectors = OpenBy(Road::SeekableStream, image.bytes);
  EXPECT_THROW(ExpectRecords(*by_sectors, records), EndOfStreamException);
}

TEST(WorkbookStream, OwnershipOfTheInputStream) {
  CfbImage image = BuildCfb({{"Workbook", Serialize(SampleRecords())}});
  auto forward = std::make_shared<ForwardOnlyStream>(image.bytes);
  // With true, the discarded WorkbookStream is destroyed at once yet the input stays open.
  WorkbookStream::OpenStream(forward, true);
  EXPECT_FALSE(forward->IsDisposed());
  forward = std::make_shared<ForwardOnlyStream>(image.bytes);
  // With false, resetting the workbook stream disposes the input.
  WorkbookStream::OpenStream(forward, false).reset();
  EXPECT_TRUE(forward->IsDisposed());

  // A seekable stream left open survives the workbook stream; an owned one
  // is disposed with it, and also when opening fails.
  auto seekable = std::make_shared<MemoryStream>(image.bytes);
  WorkbookStream::OpenStream(seekable, true).reset();
  EXPECT_FALSE(seekable->IsDisposed());
  WorkbookStream::OpenStream(seekable, false).reset();
  EXPECT_TRUE(seekable->IsDisposed());
  // 600 zero bytes are not a compound file, so opening throws, and the owned stream is still
  // disposed.
  auto junk = std::make_shared<MemoryStream>(std::vector<uint8_t>(600, 0));
  EXPECT_THROW(WorkbookStream::OpenStream(junk, false), InvalidDataException);
  EXPECT_TRUE(junk->IsDisposed());
}

}  // namespace
}  // namespace tabrix::core::reader::xls
