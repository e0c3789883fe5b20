#include "core/reader/zip/parallel_inflate_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/zip/deflate_fixtures.h"
#include "core/reader/zip/inflate_stream.h"
#include "core/writer/zip/deflate_encoder.h"
#include "support/temp_dir.h"

namespace tabrix::core::reader::zip {
namespace {

using testing::Bytes;
using testing::ZlibChunk;
using testing::ZlibDeflate;

// What a read of the whole stream gives: the bytes delivered before any
// failure, and the failure's message.
struct Outcome {
  Bytes bytes;
  std::optional<std::string> error;
};

Outcome ReadAll(Stream& stream, size_t read_size) {
  Outcome outcome;
  std::vector<uint8_t> buffer(read_size);
  try {
    for (;;) {
      const size_t n = stream.Read(buffer);
      if (n == 0) break;
      outcome.bytes.insert(outcome.bytes.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    }
  } catch (const InvalidDataException& e) {
    outcome.error = e.what();
  }
  return outcome;
}

Outcome Serial(const Bytes& compressed) {
  InflateStream stream(std::make_unique<MemoryStream>(std::span<const uint8_t>(compressed)));
  return ReadAll(stream, 65536);
}

Outcome Parallel(const Bytes& compressed, int32_t threads, int64_t piece_size, size_t read_size = 10007,
                 ParallelInflateStream::Stats* stats = nullptr) {
  byte_sources::MemoryByteSource source{std::span<const uint8_t>(compressed)};
  ParallelInflateStream stream(source, 0, static_cast<int64_t>(compressed.size()),
                               static_cast<int64_t>(compressed.size()) * 4, threads, piece_size);
  Outcome outcome = ReadAll(stream, read_size);
  if (stats) *stats = stream.GetStats();
  return outcome;
}

Bytes OwnDeflate(const Bytes& data) {
  writer::zip::DeflateEncoder encoder;
  writer::ByteBuffer out(1024);
  encoder.Write(data, out);
  encoder.Finish(out);
  return Bytes(out.WrittenSpan().begin(), out.WrittenSpan().end());
}

// Python's zipfile, through its own archive: the entry's raw data.
std::optional<Bytes> ZipfileDeflate(const Bytes& data, int level) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "data.bin", std::string(data.begin(), data.end()));
  const std::string script = R"(import struct, sys, zipfile
src, dst, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(dst + '.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=level) as z:
    z.write(src, 'sheet.xml')
raw = open(dst + '.zip', 'rb').read()
csize = struct.unpack('<I', raw[18:22])[0]
name, extra = struct.unpack('<HH', raw[26:30])
open(dst, 'wb').write(raw[30 + name + extra:30 + name + extra + csize])
)";
  if (test::RunPython(dir, script, dir / "data.bin" + " " + dir / "raw.bin" + " " + std::to_string(level)) != 0) {
    return std::nullopt;
  }
  return test::ReadFileBytes(dir / "raw.bin");
}

struct Encoded {
  std::string name;
  Bytes data;
  Bytes compressed;
};

std::vector<Encoded> Streams() {
  const Bytes xml = testing::SheetXml(3'000'000, 7);
  const Bytes runs = testing::RunsAndPeriods(1'500'000, 11);
  const Bytes random = testing::RandomBytes(400'000, 5);
  const Bytes periodic = testing::Periodic32K(1'000'000);
  std::vector<Encoded> out;
  const auto add = [&](std::string name, const Bytes& data, Bytes compressed) {
    out.push_back({std::move(name), data, std::move(compressed)});
  };
  for (const auto& [name, data] : {std::pair{"xml", &xml}, std::pair{"runs", &runs}, std::pair{"periodic", &periodic}}) {
    for (int level : {1, 6, 9}) add(std::string(name) + " zlib " + std::to_string(level), *data, ZlibDeflate(*data, level, Z_DEFAULT_STRATEGY));
    add(std::string(name) + " filtered", *data, ZlibDeflate(*data, 6, Z_FILTERED));
    add(std::string(name) + " rle", *data, ZlibDeflate(*data, 6, Z_RLE));
    add(std::string(name) + " own", *data, OwnDeflate(*data));
  }
  add("xml huffman only", xml, ZlibDeflate(xml, 6, Z_HUFFMAN_ONLY));
  add("xml fixed", xml, ZlibDeflate(xml, 6, Z_FIXED));
  add("random zlib 6", random, ZlibDeflate(random, 6, Z_DEFAULT_STRATEGY));
  // Stored, fixed and dynamic blocks taking turns, so piece starts land in
  // every kind of block.
  add("xml mixed blocks", xml,
      ZlibDeflate(xml, {{300'000, 6, Z_DEFAULT_STRATEGY}, {200'000, 0, Z_DEFAULT_STRATEGY},
                        {300'000, 6, Z_FIXED}, {50'000, 0, Z_DEFAULT_STRATEGY}, {0, 9, Z_DEFAULT_STRATEGY}}));
  if (auto libdeflate = testing::LibdeflateDeflate(xml, 6)) add("xml libdeflate 6", xml, std::move(*libdeflate));
  for (int level : {1, 9}) {
    if (auto zipped = ZipfileDeflate(xml, level)) add("xml zipfile " + std::to_string(level), xml, std::move(*zipped));
  }
  return out;
}

TEST(ParallelInflateStream, GivesTheSerialBytesForEveryEncoderAndPieceSize) {
  for (const Encoded& stream : Streams()) {
    SCOPED_TRACE(stream.name);
    ASSERT_EQ(Serial(stream.compressed).bytes, stream.data);
    // Pieces of a few hundred bytes put many starts inside one block, and
    // odd sizes keep them off byte patterns of the encoders.
    for (int64_t piece : {int64_t{997}, int64_t{20'011}, int64_t{0}}) {
      SCOPED_TRACE(piece);
      const Outcome outcome = Parallel(stream.compressed, 3, piece);
      EXPECT_FALSE(outcome.error) << *outcome.error;
      EXPECT_TRUE(outcome.bytes == stream.data);
    }
  }
}

TEST(ParallelInflateStream, DecodesMostPiecesInParallel) {
  // The speculative path must carry the bulk of dynamic-block streams, or the
  // stream is a serial inflate with extra steps.
  const Bytes xml = testing::SheetXml(4'000'000, 3);
  for (const auto& [name, compressed] : {std::pair{"zlib", ZlibDeflate(xml, 6, Z_DEFAULT_STRATEGY)},
                                         std::pair{"own", OwnDeflate(xml)}}) {
    SCOPED_TRACE(name);
    for (int32_t threads : {1, 4}) {
      ParallelInflateStream::Stats stats;
      const Outcome outcome = Parallel(compressed, threads, 16'384, 65536, &stats);
      ASSERT_TRUE(outcome.bytes == xml);
      EXPECT_GT(stats.pieces, 10);
      // A block longer than a piece leaves the pieces it covers nothing to
      // start at; the rest must be taken.
      EXPECT_GE(stats.accepted, stats.pieces / 2);
      EXPECT_LT(stats.serial_bytes, static_cast<int64_t>(xml.size()) / 4);
    }
  }
}

TEST(ParallelInflateStream, FalseHeaderInsideStoredDataFallsBackToTheTrueDecode) {
  // A stored block whose content is the start of another dynamic-block
  // stream: a piece that starts just before it finds a header that checks out
  // but is not a block boundary.
  const Bytes xml = testing::SheetXml(2'000'000, 9);
  const Bytes other = ZlibDeflate(testing::SheetXml(500'000, 4), 6, Z_DEFAULT_STRATEGY);
  const Bytes fake(other.begin(), other.begin() + 4000);
  ASSERT_TRUE(InflateDecoder::IsDynamicHeaderAt(fake, 0));
  Bytes data(xml.begin(), xml.begin() + 700'000);
  data.insert(data.end(), fake.begin(), fake.end());
  data.insert(data.end(), xml.begin() + 700'000, xml.end());
  const Bytes compressed =
      ZlibDeflate(data, {{700'000, 6, Z_DEFAULT_STRATEGY}, {fake.size(), 0, Z_DEFAULT_STRATEGY}, {0, 6, Z_DEFAULT_STRATEGY}});
  const auto at = std::search(compressed.begin(), compressed.end(), fake.begin(), fake.begin() + 64);
  ASSERT_NE(at, compressed.end());
  const int64_t fake_offset = at - compressed.begin();
  for (int64_t piece : {fake_offset, fake_offset - 3, fake_offset / 2}) {
    SCOPED_TRACE(piece);
    ParallelInflateStream::Stats stats;
    const Outcome outcome = Parallel(compressed, 4, piece, 65536, &stats);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.bytes == data);
  }
}

TEST(ParallelInflateStream, FailsWhereAndAsTheSerialInflateFails) {
  const Bytes xml = testing::SheetXml(1'500'000, 2);
  const Bytes good = ZlibDeflate(xml, 6, Z_DEFAULT_STRATEGY);
  std::vector<std::pair<std::string, Bytes>> broken;
  broken.emplace_back("cut in half", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2)));
  broken.emplace_back("last byte missing", Bytes(good.begin(), good.end() - 1));
  for (double at : {0.1, 0.37, 0.5, 0.83, 0.99}) {
    for (uint8_t flip : {0x01, 0x40, 0xFF}) {
      Bytes bad = good;
      bad[static_cast<size_t>(static_cast<double>(bad.size()) * at)] ^= flip;
      broken.emplace_back("flip " + std::to_string(at) + "/" + std::to_string(flip), std::move(bad));
    }
  }
  int failures = 0;
  for (const auto& [name, bytes] : broken) {
    SCOPED_TRACE(name);
    const Outcome serial = Serial(bytes);
    failures += serial.error.has_value();
    for (int64_t piece : {int64_t{4'099}, int64_t{0}}) {
      const Outcome parallel = Parallel(bytes, 3, piece);
      EXPECT_EQ(parallel.error, serial.error);
      // Both hand over the same bytes; the serial stream only drops those of
      // the read that failed.
      const size_t common = std::min(parallel.bytes.size(), serial.bytes.size());
      EXPECT_TRUE(std::equal(serial.bytes.begin(), serial.bytes.begin() + static_cast<ptrdiff_t>(common),
                             parallel.bytes.begin()));
      if (!serial.error) EXPECT_TRUE(parallel.bytes == serial.bytes);
    }
  }
  // Most flips decode to other bytes (the CRC-32 above catches those); the
  // cuts must fail.
  EXPECT_GE(failures, 2);
}

TEST(ParallelInflateStream, MatchReachingBeforeTheStreamFailsAsSerial) {
  // Compressed against a preset dictionary that the reader lacks: after a
  // first block of random bytes, the matches reach back into the missing
  // dictionary, which a piece decoded with an unknown window cannot tell.
  const Bytes xml = testing::SheetXml(400'000, 6);
  const Bytes head = testing::RandomBytes(300, 1);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&z, xml.data(), 32'768), Z_OK);
  Bytes compressed(xml.size() * 2);
  z.next_out = compressed.data();
  z.avail_out = static_cast<uInt>(compressed.size());
  z.next_in = const_cast<uint8_t*>(head.data());
  z.avail_in = static_cast<uInt>(head.size());
  ASSERT_EQ(deflate(&z, Z_BLOCK), Z_OK);
  z.next_in = const_cast<uint8_t*>(xml.data() + 32'768);
  z.avail_in = static_cast<uInt>(xml.size() - 32'768);
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  compressed.resize(z.total_out);
  deflateEnd(&z);

  const Outcome serial = Serial(compressed);
  ASSERT_EQ(serial.error, "A deflate match reaches before the start of the output.");
  for (int64_t piece : {int64_t{40}, int64_t{150}, int64_t{5'000}}) {
    SCOPED_TRACE(piece);
    const Outcome parallel = Parallel(compressed, 2, piece);
    EXPECT_EQ(parallel.error, serial.error);
    EXPECT_LE(parallel.bytes.size(), head.size());
  }
}

TEST(ParallelInflateStream, StopsAtTheFinalBlockAndIgnoresWhatFollows) {
  const Bytes xml = testing::SheetXml(800'000, 8);
  Bytes compressed = ZlibDeflate(xml, 6, Z_DEFAULT_STRATEGY);
  // Trailing bytes that hold another stream's dynamic header.
  const Bytes tail = ZlibDeflate(testing::SheetXml(300'000, 1), 6, Z_DEFAULT_STRATEGY);
  compressed.insert(compressed.end(), tail.begin(), tail.end());
  for (int64_t piece : {int64_t{2'048}, int64_t{50'000}}) {
    const Outcome outcome = Parallel(compressed, 4, piece, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.bytes == xml);
  }
  EXPECT_TRUE(Parallel({}, 2, 0).error.has_value());
}

// zlib's level 9 over zeros: about 1030 bytes out per byte in, near the
// most DEFLATE can express. Compressed a chunk at a time, so the input is
// never held whole.
Bytes DeflatedZeros(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const Bytes zeros(size_t{1} << 20);
  Bytes out(size / 512 + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t left = size; left > 0;) {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    z.next_in = const_cast<uint8_t*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    EXPECT_EQ(deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH), left == 0 ? Z_STREAM_END : Z_OK);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Reads the whole stream, checking that every byte is zero; returns the count.
int64_t CountZeros(Stream& stream) {
  std::vector<uint8_t> buffer(1 << 20);
  int64_t total = 0;
  for (size_t n; (n = stream.Read(buffer)) != 0;) {
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n), [](uint8_t b) { return b == 0; }));
    total += static_cast<int64_t>(n);
  }
  return total;
}

TEST(ParallelInflateStream, HighRatioDataKeepsPiecesWithinTheirCap) {
  const int64_t size = int64_t{192} << 20;
  const Bytes compressed = DeflatedZeros(static_cast<size_t>(size));
  const int64_t compressed_size = static_cast<int64_t>(compressed.size());
  byte_sources::MemoryByteSource source{std::span<const uint8_t>(compressed)};
  // One piece array: its 32 KiB of markers, the most output a piece may
  // hold, and the decoder's slack, in 16-bit elements.
  const auto array_bytes = [](int64_t cap) { return (cap + InflateDecoder::kWindow + InflateDecoder::kOutputSlack) * 2; };
  {
    // The declared size tells the ratio: pieces are small enough that their
    // output fits, and most are taken.
    ParallelInflateStream stream(source, 0, compressed_size, size, 4);
    EXPECT_EQ(CountZeros(stream), size);
    const ParallelInflateStream::Stats stats = stream.GetStats();
    EXPECT_GT(stats.pieces, 10);
    EXPECT_GE(stats.accepted, stats.pieces / 2);
    // No more arrays than pieces in flight and waiting, none past the cap.
    EXPECT_LE(stats.piece_memory_peak, (4 + 2 * (4 + 2) + 1) * array_bytes(int64_t{8} << 20));
  }
  {
    // A declared size far below the data: no piece decodes past it, and the
    // reading thread streams the data itself.
    ParallelInflateStream stream(source, 0, compressed_size, 1000, 4, 4096);
    EXPECT_EQ(CountZeros(stream), size);
    const ParallelInflateStream::Stats stats = stream.GetStats();
    EXPECT_EQ(stats.accepted, 0);
    EXPECT_GT(stats.piece_memory_peak, 0);
    EXPECT_LE(stats.piece_memory_peak, stats.pieces * array_bytes(1001));
  }
}

TEST(ParallelInflateStream, DisposeMidStreamStopsWorkersAndFreesTheirArrays) {
  // Pieces of high-ratio data take long to decode: a dispose must not wait
  // for them, nor leave their arrays behind.
  const int64_t size = int64_t{256} << 20;
  const Bytes compressed = DeflatedZeros(static_cast<size_t>(size));
  byte_sources::MemoryByteSource source{std::span<const uint8_t>(compressed)};
  for (int64_t read : {int64_t{0}, int64_t{5} << 20}) {
    SCOPED_TRACE(read);
    ParallelInflateStream stream(source, 0, static_cast<int64_t>(compressed.size()), size, 8);
    std::vector<uint8_t> buffer(static_cast<size_t>(read));
    for (size_t got = 0; got < buffer.size();) got += stream.Read(std::span(buffer).subspan(got));
    stream.Dispose();
    EXPECT_EQ(stream.GetStats().piece_memory, 0);
    EXPECT_THROW(stream.Read(buffer), ObjectDisposedException);
  }
}

TEST(InflateDecoder, RecognisesOnlyCompleteDynamicHeaders) {
  const Bytes compressed = ZlibDeflate(testing::SheetXml(300'000, 1), 6, Z_DEFAULT_STRATEGY);
  EXPECT_TRUE(InflateDecoder::IsDynamicHeaderAt(compressed, 0));
  // Cut inside the header, and shifted by one bit.
  EXPECT_FALSE(InflateDecoder::IsDynamicHeaderAt(std::span(compressed).first(20), 0));
  EXPECT_FALSE(InflateDecoder::IsDynamicHeaderAt(compressed, 1));
  // The same header with BFINAL set belongs to the last block: no piece
  // can start there.
  Bytes last = compressed;
  last[0] |= 1;
  EXPECT_FALSE(InflateDecoder::IsDynamicHeaderAt(last, 0));
  // A fixed block and a stored block.
  EXPECT_FALSE(InflateDecoder::IsDynamicHeaderAt(ZlibDeflate(testing::SheetXml(1'000, 1), 6, Z_FIXED), 0));
  EXPECT_FALSE(InflateDecoder::IsDynamicHeaderAt(ZlibDeflate(testing::SheetXml(1'000, 1), 0, Z_DEFAULT_STRATEGY), 0));
}

}  // namespace
}  // namespace tabrix::core::reader::zip
