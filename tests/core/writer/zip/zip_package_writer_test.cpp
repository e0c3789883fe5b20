/*
 * Tests ZipPackageWriter end to end. Entries are opened, written in pieces and closed through
 * ZipEntryStream or the ZipEntryWriter helpers, and Finish writes the central directory and end
 * records. The bytes are then checked with Python's zipfile through InspectWithPython and with
 * unzip and zipinfo. A ProbeStream output records every write, seek and flush, can refuse seeking,
 * can claim a large starting offset, and can fail chosen writes. This lets the tests pin down
 * header flags, data descriptors, ZIP64 escapes, write sizes, patching seeks, call-order errors
 * and recovery through Abandon.
 */
#include "core/writer/zip/zip_package_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/writer/zip/probe_stream.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_entry_writer.h"
#include "core/writer/zip/zip_readback.h"

namespace tabrix::core::writer::zip {
namespace {

using test::InspectedArchive;
using test::InspectWithPython;
using test::ProbeStream;
using test::RunQuiet;
using test::ScratchDir;

// Views the string's bytes without copying, so the string must outlive the span.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Worksheet rows much like the XLSX writer produces: shared-string, number
// and inline-string cells with growing row numbers.
std::vector<uint8_t> SheetXml(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet><sheetData>";
  for (int row = 1; xml.size() < size; ++row) {
    std::string r = std::to_string(row);
    xml += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(rng() % 500) + "</v></c><c r=\"B" +
           r + "\"><v>" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "</v></c><c r=\"C" + r +
           "\" t=\"inlineStr\"><is><t>item " + std::to_string(rng() % 997) + "</t></is></c></row>";
  }
  xml.resize(size);
  return {xml.begin(), xml.end()};
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// zlib's CRC-32, started from 0, gives an independent value to compare with the writer's CRCs.
uint32_t ZlibCrc(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
}

struct EntryPlan {
  std::string name;
  std::vector<uint8_t> data;
};

// Writes the entry in uneven pieces so slices and flushes fall everywhere.
void WriteInPieces(ZipEntryStream& entry, std::span<const uint8_t> data) {
  // Piece sizes cycle through this list, and the last piece is shortened to what remains.
  static constexpr size_t kPieces[] = {1, 7, 4096, 65'536, 300'000, 1'500'000};
  for (size_t i = 0, k = 0; i < data.size(); ++k) {
    size_t n = std::min(kPieces[k % std::size(kPieces)], data.size() - i);
    entry.Write(data.subspan(i, n));
    i += n;
  }
}

// The expected deflate option bits 1-2 of the flags: 6 for Fastest, 2 for SmallestSize, and 0 for
// every other level, including NoCompression.
uint16_t LevelBits(CompressionLevel level) {
  return level == CompressionLevel::Fastest ? 6 : level == CompressionLevel::SmallestSize ? 2 : 0;
}

TEST(ZipPackageWriter, PackagesAtEveryLevelReadBackWithZipfileAndUnzip) {
  std::vector<EntryPlan> plans = {
      {"[Content_Types].xml", SheetXml(700, 1)},
      {"xl/worksheets/sheet1.xml", SheetXml(3'000'000, 2)},
      {"xl/media/noise.bin", RandomBytes(200'000, 3)},
      {"empty.txt", {}},
      {"xl/d\xC3\xA9j\xC3\xA0/\xE5\x90\x8D\xE5\x89\x8D.xml", SheetXml(90'000, 4)},
  };
  const CompressionLevel levels[] = {CompressionLevel::Optimal, CompressionLevel::Fastest,
                                     CompressionLevel::NoCompression, CompressionLevel::SmallestSize};
  ScratchDir dir;
  for (CompressionLevel level : levels) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << (seekable ? " file" : " pipe"));
      std::string path = dir / "package.zip";
      {
        std::unique_ptr<Stream> file = FileStream::Create(path);
        ProbeStream pipe(false);
        // With seekable false the archive goes to a non-seeking ProbeStream, and its bytes are
        // copied to path after Finish.
        Stream& output = seekable ? *file : static_cast<Stream&>(pipe);
        ZipPackageWriter package(output);
        for (const EntryPlan& plan : plans) {
          if (plan.name == "[Content_Types].xml") {
            std::string text(plan.data.begin(), plan.data.end());
            ZipEntryWriter::WriteText(package, plan.name, text, level);
            continue;
          }
          auto entry = package.OpenEntry(plan.name, level);
          WriteInPieces(*entry, plan.data);
          entry->Close();
        }
        package.Finish();
        if (!seekable) test::WriteBytesToFile(path, pipe.bytes);
      }

      InspectedArchive archive = InspectWithPython(path);
      EXPECT_EQ(archive.testzip, "ok");
      EXPECT_FALSE(archive.zip64);
      EXPECT_EQ(archive.eocd_entries, plans.size());
      ASSERT_EQ(archive.entries.size(), plans.size());
      for (size_t i = 0; i < plans.size(); ++i) {
        const EntryPlan& plan = plans[i];
        const test::InspectedEntry& e = archive.entries[i];
        SCOPED_TRACE(plan.name);
        const bool empty = plan.data.empty();
        const bool ascii = std::all_of(plan.name.begin(), plan.name.end(), [](char c) { return c >= 0; });
        const uint32_t crc = ZlibCrc(plan.data);
        // E.g. Fastest to a pipe with the accented name expects 6 | 0x0008 | 0x0800 = 0x080E.
        // Empty entries never get the descriptor bit.
        uint16_t flags = LevelBits(level) | (seekable || empty ? 0 : 0x0008) | (ascii ? 0 : 0x0800);
        // Empty entries and NoCompression are expected as method 0 (stored), everything else as 8
        // (deflate).
        const uint32_t method = empty || level == CompressionLevel::NoCompression ? 0 : 8;
        EXPECT_EQ(e.name, plan.name);
        EXPECT_EQ(e.flags, flags);
        EXPECT_EQ(e.method, method);
        EXPECT_EQ(e.crc, crc);
        EXPECT_EQ(e.data_crc, crc);
        EXPECT_EQ(e.size, static_cast<int64_t>(plan.data.size()));
        EXPECT_EQ(e.version_needed, 20u);
        EXPECT_EQ(e.extra_hex, "");
        if (method == 0) EXPECT_EQ(e.compressed_size, e.size);
        if (level == CompressionLevel::Fastest && plan.name == "xl/media/noise.bin") {
          // Random bytes fall back to stored blocks: 5 bytes of framing per 65,535.
          EXPECT_LE(e.compressed_size, e.size + 5 * (e.size / 65'535 + 1) + 2);
        }
        EXPECT_EQ(e.local_version, 20u);
        EXPECT_EQ(e.local_flags, flags);
        EXPECT_EQ(e.local_method, method);
        // With the descriptor bit the local header holds zeros, and a 16-byte descriptor
        // (signature, CRC and two 4-byte sizes) follows the data.
        if (flags & 0x0008) {
          EXPECT_EQ(e.local_crc, 0u);
          EXPECT_EQ(e.local_compressed_size, 0);
          EXPECT_EQ(e.local_size, 0);
          EXPECT_EQ(e.descriptor_length, 16);
          EXPECT_EQ(e.descriptor_crc, crc);
          EXPECT_EQ(e.descriptor_compressed_size, e.compressed_size);
          EXPECT_EQ(e.descriptor_size, e.size);
        } else {
          EXPECT_EQ(e.local_crc, crc);
          EXPECT_EQ(e.local_compressed_size, e.compressed_size);
          EXPECT_EQ(e.local_size, e.size);
          EXPECT_FALSE(e.has_descriptor);
        }
      }
      EXPECT_EQ(RunQuiet("unzip -tq " + path), 0);
    }
  }
}

TEST(ZipPackageWriter, EntryDataLeavesInLargeWritesAndIsPatchedByTheCheapestMeans) {
  const std::vector<uint8_t> big = SheetXml(3'000'000, 5);
  ProbeStream out(true, 1000);  // a seekable output that starts at position 1000
  ZipPackageWriter package(out);

  // Small entry: header patched in memory, one write at close, no seek.
  auto small = package.OpenEntry("small.xml", CompressionLevel::Fastest);
  small->Write(AsBytes("<a>hello</a>"));
  small->Flush();  // flushes the output only; the pending bytes stay
  EXPECT_TRUE(out.writes.empty());
  EXPECT_EQ(out.flushes, 1);
  small->Close();
  EXPECT_EQ(out.writes.size(), 1u);
  EXPECT_TRUE(out.seeks.empty());
  small->Close();  // a second close does nothing
  small->Flush();
  EXPECT_EQ(out.flushes, 1);
  EXPECT_THROW(small->Write(AsBytes("x")), ObjectDisposedException);

  // Stored 3,000,000 bytes: slices of 1 MiB, the pending buffer flushed after
  // each, then a seek back to the CRC field and a return to the end.
  const size_t first_writes = out.writes.size();
  const int64_t header_at = package.Position();
  auto stored = package.OpenEntry("big.bin", CompressionLevel::NoCompression);
  stored->Write(big);
  stored->Close();
  // The 30-byte local header and the 7-byte name "big.bin" leave with the first 1 MiB slice, and
  // 3,000,000 − 2 × 1,048,576 = 902,848 bytes leave with the last. The final 12 bytes are the CRC
  // and both 4-byte sizes written after the seek.
  const std::vector<size_t> expected = {30 + 7 + 1'048'576, 1'048'576, 902'848, 12};
  EXPECT_EQ(std::vector<size_t>(out.writes.begin() + first_writes, out.writes.end()), expected);
  const int64_t end = package.Position();
  // The CRC field sits 14 bytes into the local header; after patching, the writer seeks back to
  // the end.
  EXPECT_EQ(out.seeks, (std::vector<int64_t>{header_at + 14, end}));
  EXPECT_EQ(end, 1000 + static_cast<int64_t>(out.bytes.size()));

  package.Finish();
  EXPECT_EQ(package.CompletedEntries().size(), 2u);
  // Offsets include the stream's 1000-byte start, so the first header is recorded at 1000.
  EXPECT_EQ(package.CompletedEntries()[0].local_header_offset, 1000);

  // Every offset is absolute, so with the 1000 bytes in front the file is valid.
  ScratchDir dir;
  // Stands in for the 1000 bytes in front with 'P' bytes so the absolute offsets line up.
  std::vector<uint8_t> file(1000 + out.bytes.size(), 'P');
  std::copy(out.bytes.begin(), out.bytes.end(), file.begin() + 1000);
  test::WriteBytesToFile(dir / "prefixed.zip", file);
  InspectedArchive archive = InspectWithPython(dir / "prefixed.zip");
  EXPECT_EQ(archive.testzip, "ok");
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_EQ(archive.entries[0].header_offset, 1000);
  EXPECT_EQ(archive.entries[1].header_offset, header_at);
  EXPECT_EQ(archive.entries[1].data_crc, ZlibCrc(big));
  EXPECT_EQ(RunQuiet("unzip -tq " + (dir / "prefixed.zip")), 0);
}

TEST(ZipPackageWriter, EmptyArchiveIsOnlyTheEndRecord) {
  ProbeStream out(true, 77);
  ZipPackageWriter package(out);
  package.Finish();
  // A 22-byte end record with zero entries and a zero directory size, whose directory offset is
  // 77, the stream's starting position.
  const std::vector<uint8_t> expected = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    77, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.bytes, expected);
}

// Writes count one-byte stored entries and reads the end records back.
void CheckEntryCount(int count, bool expect_zip64) {
  SCOPED_TRACE(count);
  ScratchDir dir;
  std::string path = dir / "many.zip";
  {
    std::unique_ptr<Stream> file = FileStream::Create(path);
    ZipPackageWriter package(*file);
    for (int i = 0; i < count; ++i) {
      ZipEntryWriter::WriteBytes(package, "e" + std::to_string(i), AsBytes("x"), CompressionLevel::NoCompression);
    }
    package.Finish();
  }
  InspectedArchive archive = InspectWithPython(path, false);
  EXPECT_EQ(archive.count, count);
  EXPECT_EQ(archive.zip64, expect_zip64);
  // From 65,535 entries the count switches to ZIP64 end records, and the old record's count holds
  // 0xFFFF.
  EXPECT_EQ(archive.eocd_entries, expect_zip64 ? 0xFFFFu : static_cast<uint32_t>(count));
  if (expect_zip64) {
    // The ZIP64 record's size field (44) excludes its first 12 bytes; 45 is the version for ZIP64.
    EXPECT_EQ(archive.zip64_record_size, 44);
    EXPECT_EQ(archive.zip64_made, 45);
    EXPECT_EQ(archive.zip64_needed, 45);
    EXPECT_EQ(archive.zip64_entries, count);
    EXPECT_EQ(archive.zip64_cd_offset, archive.eocd_offset);
    EXPECT_EQ(archive.zip64_cd_size, archive.eocd_size);
    // The locator must point just past the central directory, where the ZIP64 end record begins.
    EXPECT_EQ(archive.zip64_locator_pointer, archive.zip64_cd_offset + archive.zip64_cd_size);
    EXPECT_EQ(archive.zip64_disks, 1);
  }
  EXPECT_EQ(RunQuiet("unzip -tq " + path), 0);
  // zipinfo's totals line counts the entries through whichever end record applies.
  EXPECT_EQ(RunQuiet("zipinfo -t " + path + " | grep -q '^" + std::to_string(count) + " files, " +
                     std::to_string(count) + " bytes uncompressed'"),
            0);
}

TEST(ZipPackageWriter, EntryCountSwitchesToZip64EndRecordsAt65535) {
  CheckEntryCount(65'534, false);
  CheckEntryCount(65'535, true);
}

TEST(ZipPackageWriter, OffsetsBeyond4GiBUseZip64Fields) {
  // The output claims to start at 5 GB, so every offset needs ZIP64 although
  // only the archive's own bytes are kept.
  constexpr int64_t kStart = 5'000'000'000;
  ProbeStream out(true, kStart);
  ZipPackageWriter package(out);
  const std::vector<uint8_t> sheet = SheetXml(200'000, 6);
  ZipEntryWriter::WriteBytes(package, "a.xml", sheet, CompressionLevel::Fastest);
  ZipEntryWriter::WriteText(package, "b.txt", "", CompressionLevel::Optimal);
  package.Finish();

  ScratchDir dir;
  test::WriteBytesToFile(dir / "far.zip", out.bytes);
  // zipfile takes the bytes in front of the archive as missing and shifts
  // every offset by the same amount, which checks them all against each other.
  InspectedArchive archive = InspectWithPython(dir / "far.zip");
  EXPECT_EQ(archive.testzip, "ok");
  ASSERT_EQ(archive.entries.size(), 2u);
  EXPECT_TRUE(archive.zip64);
  EXPECT_EQ(archive.eocd_entries, 2u);
  // The directory offset no longer fits 32 bits and is escaped as 0xFFFFFFFF, while the two-entry
  // count still fits and stays as is.
  EXPECT_EQ(archive.eocd_offset, 0xFFFFFFFFu);
  EXPECT_EQ(archive.zip64_entries, 2);
  EXPECT_EQ(archive.zip64_locator_pointer, archive.zip64_cd_offset + archive.zip64_cd_size);
  EXPECT_GT(archive.zip64_cd_offset, kStart);

  const auto& records = package.CompletedEntries();
  for (size_t i = 0; i < 2; ++i) {
    const test::InspectedEntry& e = archive.entries[i];
    EXPECT_EQ(e.version_needed, 45u);
    // zipfile reports offsets relative to the bytes kept, so the absolute offset minus kStart.
    EXPECT_EQ(e.header_offset, records[i].local_header_offset - kStart);
    // Only the offset is escaped: id 1, 8 bytes, the absolute offset.
    uint64_t offset = static_cast<uint64_t>(records[i].local_header_offset);
    char expected[64];
    // Expected extra field as hex: id 1 and size 8, each little-endian, then the offset's 8
    // little-endian bytes. Byte-swapping before printing gives that order, e.g. 5,000,000,000 =
    // 0x12A05F200 prints as 00f2052a01000000.
    std::snprintf(expected, sizeof expected, "01000800%016llx", static_cast<unsigned long long>(__builtin_bswap64(offset)));
    EXPECT_EQ(e.extra_hex, expected);
  }
}

// A 4 GiB entry: the sizes need ZIP64 although the compressed data is small.
void CheckZip64Sizes(bool seekable) {
  SCOPED_TRACE(seekable ? "seekable" : "not seekable");
  // 4 GiB plus 1 MiB overflows a 32-bit size, while the zeros compress to a small stream.
  constexpr int64_t kSize = (int64_t{4} << 30) + 1'048'576;
  ProbeStream out(seekable);
  ZipPackageWriter package(out);
  ZipEntryWriter::WriteText(package, "before.txt", "first", CompressionLevel::Fastest);
  {
    std::vector<uint8_t> zeros(8 << 20, 0);
    auto entry = package.OpenEntry("huge.bin", CompressionLevel::Fastest);
    for (int64_t done = 0; done < kSize;) {
      // 8 MiB pieces: 512 full ones and a last one of 1 MiB.
      const auto n = static_cast<size_t>(std::min<int64_t>(kSize - done, static_cast<int64_t>(zeros.size())));
      entry->Write(std::span<const uint8_t>(zeros.data(), n));
      done += static_cast<int64_t>(n);
    }
    entry->Close();
  }
  ZipEntryWriter::WriteText(package, "after.txt", "last", CompressionLevel::Fastest);
  package.Finish();

  ScratchDir dir;
  test::WriteBytesToFile(dir / "huge.zip", out.bytes);
  InspectedArchive archive = InspectWithPython(dir / "huge.zip", false);
  ASSERT_EQ(archive.entries.size(), 3u);
  const test::InspectedEntry& e = archive.entries[1];
  const ZipEntryRecord& record = package.CompletedEntries()[1];
  EXPECT_EQ(e.size, kSize);
  EXPECT_EQ(e.compressed_size, record.compressed_size);
  EXPECT_EQ(e.crc, record.crc32);
  // Fastest's bits 6 plus the descriptor bit are expected even on a seekable output.
  EXPECT_EQ(e.flags, 6u | 0x0008u);
  EXPECT_EQ(e.version_needed, 45u);
  // Both sizes escaped: uncompressed size first, then the compressed size.
  char expected[80];
  // Extra id 1 with 16 bytes of data (0x0010 prints as 1000): the uncompressed size, then the
  // compressed size.
  std::snprintf(expected, sizeof expected, "01001000%016llx%016llx",
                static_cast<unsigned long long>(__builtin_bswap64(static_cast<uint64_t>(kSize))),
                static_cast<unsigned long long>(__builtin_bswap64(static_cast<uint64_t>(record.compressed_size))));
  EXPECT_EQ(e.extra_hex, expected);
  // The local header keeps zero CRC and sizes; the 8-byte sizes follow the data.
  EXPECT_EQ(e.local_version, seekable ? 45u : 20u);
  EXPECT_EQ(e.local_flags, 6u | 0x0008u);
  EXPECT_EQ(e.local_crc, 0u);
  EXPECT_EQ(e.local_compressed_size, 0);
  EXPECT_EQ(e.local_size, 0);
  // 24 bytes: signature, CRC and two 8-byte sizes, against 16 bytes when the sizes are 4 bytes
  // each.
  EXPECT_EQ(e.descriptor_length, 24);
  EXPECT_EQ(e.descriptor_crc, record.crc32);
  EXPECT_EQ(e.descriptor_compressed_size, record.compressed_size);
  EXPECT_EQ(e.descriptor_size, kSize);
  // The entries around it are untouched by the escape.
  EXPECT_EQ(archive.entries[2].version_needed, 20u);
  EXPECT_EQ(archive.entries[2].extra_hex, "");
  // Only the entry sizes need ZIP64; with three entries at small offsets the end records stay
  // plain.
  EXPECT_FALSE(archive.zip64);
  // unzip inflates all 4 GiB and checks the CRC; once is enough (12 s).
  if (seekable) EXPECT_EQ(RunQuiet("unzip -tq " + (dir / "huge.zip")), 0);
}

TEST(ZipPackageWriter, SizesOf4GiBUseZip64ExtraAndEightByteDescriptor) {
  CheckZip64Sizes(true);
  CheckZip64Sizes(false);
}

TEST(ZipPackageWriter, CallOrderIsChecked) {
  ProbeStream out;
  ZipPackageWriter package(out);
  auto first = package.OpenEntry("a.txt", CompressionLevel::Fastest);
  first->Write(AsBytes("alpha"));

  // An undefined level is refused before the open-entry condition.
  try {
    package.OpenEntry("b.txt", static_cast<CompressionLevel>(4));
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "Unknown compression level.");
    EXPECT_EQ(e.ParamName(), "level");
    EXPECT_EQ(e.ActualValue(), "4");
  }
  try {
    package.OpenEntry("b.txt", CompressionLevel::Fastest);
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "The previous ZIP entry must be closed before another is opened.");
  }
  try {
    package.Finish();
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "Every ZIP entry must be closed successfully before the archive is finished.");
  }
  // The open entry was not disturbed.
  first->Write(AsBytes(" beta"));
  first->Close();
  // A 65,536-byte name is refused because the name length field holds at most 65,535.
  EXPECT_THROW(package.OpenEntry(std::string(65'536, 'n'), CompressionLevel::Fastest), ArgumentException);
  // A malformed name is stored with U+FFFD and flagged as UTF-8.
  ZipEntryWriter::WriteText(package, "bad\xFFname", "x", CompressionLevel::NoCompression);
  EXPECT_EQ(package.CompletedEntries().back().name, "bad\xEF\xBF\xBDname");
  // A stored entry gets no level bits, so the UTF-8 bit is the only flag.
  EXPECT_EQ(package.CompletedEntries().back().flags, 0x0800);

  package.Finish();
  // After Finish the disposed check comes first, even before the level check that would reject
  // level 4.
  EXPECT_THROW(package.Finish(), ObjectDisposedException);
  EXPECT_THROW(package.OpenEntry("c.txt", static_cast<CompressionLevel>(4)), ObjectDisposedException);
  const size_t size = out.bytes.size();
  package.Abandon();  // after Finish: nothing
  EXPECT_EQ(out.bytes.size(), size);

  ScratchDir dir;
  test::WriteBytesToFile(dir / "order.zip", out.bytes);
  InspectedArchive archive = InspectWithPython(dir / "order.zip");
  ASSERT_EQ(archive.entries.size(), 2u);
  // The first entry holds both writes, made before and after the refused calls.
  EXPECT_EQ(archive.entries[0].data_crc, ZlibCrc(AsBytes("alpha beta")));
}

// The output fails once; afterwards the archive takes no entries, refuses to
// finish, and Abandon leaves a valid archive of the entries completed before.
struct FailureCase {
  const char* name;
  bool seekable;
  bool fail_in_close;  // the failing write is the one closing the entry
  bool abandon_open;   // a healthy entry is still open at Abandon instead
};

TEST(ZipPackageWriter, FailingOutputLeavesReadableArchiveAfterAbandon) {
  const FailureCase cases[] = {
      {"write fails, seekable", true, false, false},
      {"write fails, not seekable", false, false, false},
      {"the write at close fails", true, true, false},
      {"abandon with an open entry", true, false, true},
      {"abandon with an open entry, not seekable", false, false, true},
  };
  const std::vector<uint8_t> sheet = SheetXml(500'000, 7);
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeStream out(c.seekable);
    ZipPackageWriter package(out);
    ZipEntryWriter::WriteBytes(package, "ok1.xml", sheet, CompressionLevel::Fastest);
    ZipEntryWriter::WriteText(package, "ok2.txt", "second", CompressionLevel::Optimal);

    auto entry = package.OpenEntry("broken.bin", CompressionLevel::NoCompression);
    const std::vector<uint8_t> part = RandomBytes(150'000, 8);
    if (c.abandon_open) {
      entry->Write(part);  // the header and some data have left
      package.Abandon();
      EXPECT_THROW(entry->Write(part), ObjectDisposedException);
      entry->Close();  // harmless after the package let go
    } else {
      // The next write to come fails, or the one after it when the failure should land in Close.
      out.fail_write = static_cast<int64_t>(out.writes.size()) + (c.fail_in_close ? 1 : 0);
      try {
        entry->Write(part);
        entry->Close();
        FAIL() << "the failing write went unnoticed";
      } catch (const IOException& e) {
        EXPECT_STREQ(e.what(), "No space left on device.");
      }
      // After the failure the entry reports it can no longer be written.
      EXPECT_FALSE(entry->CanWrite());
      try {
        package.OpenEntry("more.txt", CompressionLevel::Fastest);
        FAIL();
      } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "A ZIP entry failed, so the archive cannot take more entries.");
      }
      // Finish is refused too, which leaves Abandon as the only way to end the archive.
      EXPECT_THROW(package.Finish(), InvalidOperationException);
      package.Abandon();
    }
    package.Abandon();  // repeatable

    ScratchDir dir;
    test::WriteBytesToFile(dir / "abandoned.zip", out.bytes);
    InspectedArchive archive = InspectWithPython(dir / "abandoned.zip");
    // Only the two entries completed before the failure are expected in the archive; the broken
    // entry is not listed.
    EXPECT_EQ(archive.testzip, "ok");
    ASSERT_EQ(archive.entries.size(), 2u);
    EXPECT_EQ(archive.entries[0].name, "ok1.xml");
    EXPECT_EQ(archive.entries[0].data_crc, ZlibCrc(sheet));
    EXPECT_EQ(archive.entries[1].name, "ok2.txt");
    EXPECT_EQ(RunQuiet("unzip -tq " + (dir / "abandoned.zip")), 0);
  }
}

TEST(ZipPackageWriter, AbandonSwallowsAnOutputThatKeepsFailing) {
  ProbeStream out;
  ZipPackageWriter package(out);
  ZipEntryWriter::WriteText(package, "a.txt", "a", CompressionLevel::Fastest);
  // Every write from here on fails, including any Abandon might make.
  out.fail_from = static_cast<int64_t>(out.writes.size());
  EXPECT_THROW(ZipEntryWriter::WriteText(package, "b.txt", "b", CompressionLevel::Fastest), IOException);
  package.Abandon();
  // Abandon returned normally despite the failing output, and it still ends the writer.
  EXPECT_THROW(package.Finish(), ObjectDisposedException);
}

TEST(ZipPackageWriter, DosTimeIsClampedToTheRepresentableYears) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t time, date;
  } cases[] = {
      {1979, 12, 31, 23, 59, 59, 0, 0x0021},
      {1980, 1, 1, 0, 0, 0, 0, 0x0021},
      {2024, 2, 29, 13, 45, 31, 13 * 2048 + 45 * 32 + 15, (44 << 9) | (2 << 5) | 29},
      {2107, 12, 31, 23, 59, 59, 23 * 2048 + 59 * 32 + 29, (127 << 9) | (12 << 5) | 31},
      {2108, 1, 1, 0, 0, 0, 23 * 2048 + 59 * 32 + 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const Case& c : cases) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    DosDateTime stamp = ToDosDateTime(tm);
    EXPECT_EQ(stamp.time, c.time) << c.year;
    EXPECT_EQ(stamp.date, c.date) << c.year;
  }
}

}  // namespace
}  // namespace tabrix::core::writer::zip
