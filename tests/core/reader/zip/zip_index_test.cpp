/*
 * Tests ZipIndex, which opens a ZIP package from a shared ByteSource and hands out entries as
 * whole buffers or as streams. Most tests run each package on two backings, a memory source and
 * CopyingSource, whose capped reads exercise the looping read paths. Packages come from Python's
 * zipfile, Info-ZIP and xlsxwriter when installed, or from BuildZip with deliberate defects, and
 * failures are compared by exact message through Message. Lookups go through TryGetEntry, then
 * reads through ReadEntry or OpenEntryStream, both charging a DecompressedByteCounter and an
 * optional per-entry limit; prefetching streams must forward their inflating thread's failure and
 * stop promptly on dispose.
 */
#include "core/reader/zip/zip_index.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "core/platform/errors.h"
#include "core/reader/byte_sources/file_byte_source.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;
using namespace tabrix::core::reader::zip;
using tabrix::test::BuildZip;
using tabrix::test::TempDir;
using tabrix::test::ZipEntrySpec;
using tabrix::test::ZipTail;

namespace {

// A source that is not memory-backed, so the file-style read paths run too.
class CopyingSource final : public byte_sources::ByteSource {
 public:
  explicit CopyingSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
  size_t ReadAt(int64_t offset, std::span<uint8_t> dst) override {
    // Negative offsets are rejected before the range check, and an offset at or past the end reads
    // nothing, returning the 0 end signal.
    ThrowIfNegativeOffset(offset);
    if (offset >= Length()) return 0;
    size_t n = std::min(dst.size(), bytes_.size() - static_cast<size_t>(offset));
    // Short reads on purpose: callers must loop.
    n = std::min<size_t>(n, 4093);
    std::memcpy(dst.data(), bytes_.data() + offset, n);
    return n;
  }
  // Counts calls instead of releasing anything, so a test can tell the source was disposed exactly
  // once.
  void Dispose() noexcept override { ++disposed; }
  std::atomic<int> disposed{0};

 private:
  std::vector<uint8_t> bytes_;
};

enum class Backing { Memory, Copying };

// Each call builds a new shared source of the chosen kind over the given bytes and opens the index
// with the given options, Default when none are passed.
std::unique_ptr<ZipIndex> OpenZip(const std::vector<uint8_t>& bytes, Backing backing,
                                  const TabrixOptions& options = TabrixOptions::Default()) {
  std::shared_ptr<byte_sources::ByteSource> source;
  if (backing == Backing::Memory) {
    source = std::make_shared<byte_sources::MemoryByteSource>(bytes);
  } else {
    source = std::make_shared<CopyingSource>(bytes);
  }
  return ZipIndex::Open(source, options);
}

// Reads an entry whole through ReadEntry, charging the caller's counter, with no per-entry limit
// (an empty name and 0); an absent name throws a runtime_error that names it.
std::string ReadWhole(const ZipIndex& zip, const std::string& name, DecompressedByteCounter& counter) {
  ZipEntryRef e;
  if (!zip.TryGetEntry(name, &e)) throw std::runtime_error("missing " + name);
  ZipEntryBytes b = zip.ReadEntry(e, counter, {}, 0);
  return std::string(b.Text());
}

// Reads an entry through OpenEntryStream in chunk-byte buffers until a zero-byte read, with a
// fresh counter of limit 0 and no per-entry limit, so only the options, such as prefetch or
// checksum checks, vary between calls.
std::string ReadStreamed(const ZipIndex& zip, const std::string& name, const TabrixOptions& options,
                         size_t chunk = 7919) {
  ZipEntryRef e;
  if (!zip.TryGetEntry(name, &e)) throw std::runtime_error("missing " + name);
  auto counter = std::make_shared<DecompressedByteCounter>(0, "MaxTotalDecompressedBytes");
  auto stream = zip.OpenEntryStream(e, counter, options, {}, 0);
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    size_t n = stream->Read(buf);
    if (n == 0) break;
    out.append(reinterpret_cast<char*>(buf.data()), n);
  }
  return out;
}

// Returns the thrown exception's message, or "(no failure)" when f returns, so expected sentences
// compare as text and a missing failure shows plainly in the diff.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// Builds n bytes of row-like XML from a seeded mt19937, so the same seed and n always give the
// same string and tests can rebuild expected contents; the final resize cuts the last row short.
std::string Text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    s += "<row r=\"" + std::to_string(rng() % 100000) + "\"><c r=\"A1\" t=\"s\"><v>" +
         std::to_string(rng() % 977) + "</v></c></row>\n";
  }
  s.resize(n);
  return s;
}

// Packages written by independent ZIP writers list and read exactly as
// Python's zipfile reads them.
TEST(ZipIndex, ReadsPackagesOfIndependentWriters) {
  TempDir dir;
  // The script writes deflated, stored and forced-ZIP64 packages, with an empty entry, a directory
  // entry and a non-ASCII name, plus source files for Info-ZIP and, if xlsxwriter imports, a real
  // workbook.
  const std::string script = R"PY(
import sys, zipfile, zlib, os, random
out = sys.argv[1]
random.seed(5)
big = ''.join('<c r="B%d"><v>%d</v></c>' % (i, random.randint(0, 10**9)) for i in range(40000)).encode()
with zipfile.ZipFile(out + '/py_deflated.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/worksheets/sheet1.xml', big)
    z.writestr('empty.bin', b'')
    z.writestr('dir/', b'')
    z.writestr('unicode/\u00e9t\u00e9.txt', 'caf\u00e9'.encode())
with zipfile.ZipFile(out + '/py_stored.zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.txt', b'hello')
    z.writestr('b.bin', bytes(range(256)) * 300)
with zipfile.ZipFile(out + '/py_zip64.zip', 'w', zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    with z.open('forced.xml', 'w', force_zip64=True) as f:
        f.write(big)
    z.writestr('small.txt', b'x' * 10)
os.makedirs(out + '/src', exist_ok=True)
open(out + '/src/data.xml', 'wb').write(big)
open(out + '/src/note.txt', 'wb').write(b'note\n' * 1000)
try:
    import xlsxwriter
    wb = xlsxwriter.Workbook(out + '/xw.xlsx')
    ws = wb.add_worksheet('Data')
    for r in range(200):
        ws.write_row(r, 0, [r, 'text %d' % r, r * 0.5])
    wb.close()
except ImportError:
    pass
)PY";
  // On failure the assertion shows the stderr.txt left in the temp directory.
  ASSERT_EQ(tabrix::test::RunPython(dir, script, dir.path().string()), 0)
      << tabrix::test::ReadText(dir / "stderr.txt");
  std::vector<std::string> packages = {"py_deflated.zip", "py_stored.zip", "py_zip64.zip"};
  // Optional writers only add packages when their tool is present, so the test still runs without
  // them.
  if (std::filesystem::exists(dir / "xw.xlsx")) packages.push_back("xw.xlsx");
  if (tabrix::test::HaveCommand("zip")) {
    std::string cd = "cd " + (dir / "src") + " && ";
    // -X leaves out extra file attributes, -fz forces ZIP64 records and -0 stores without
    // compression.
    ASSERT_EQ(std::system((cd + "zip -q -X ../infozip.zip data.xml note.txt").c_str()), 0);
    ASSERT_EQ(std::system((cd + "zip -q -X -fz ../infozip64.zip data.xml note.txt").c_str()), 0);
    ASSERT_EQ(std::system((cd + "zip -q -X -0 ../infozip_stored.zip data.xml").c_str()), 0);
    packages.insert(packages.end(), {"infozip.zip", "infozip64.zip", "infozip_stored.zip"});
  }
  // Prints each entry as name, length and hex CRC-32, tab-separated, as zipfile itself reads them:
  // the reference for both read paths below.
  const std::string lister = R"PY(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        d = z.read(i)
        print('%s\t%d\t%08x' % (i.filename, len(d), zlib.crc32(d)))
)PY";
  for (const std::string& name : packages) {
    SCOPED_TRACE(name);
    ASSERT_EQ(tabrix::test::RunPython(dir, lister, dir / name), 0) << tabrix::test::ReadText(dir / "stderr.txt");
    std::istringstream expected(tabrix::test::ReadText(dir / "stdout.txt"));
    for (Backing backing : {Backing::Memory, Backing::Copying}) {
      auto bytes = tabrix::test::ReadFileBytes(dir / name);
      auto zip = OpenZip(bytes, backing);
      // A fresh stream over the same text for each backing, since the previous pass consumed its
      // own.
      std::istringstream lines(expected.str());
      std::string line;
      int listed = 0;
      while (std::getline(lines, line)) {
        ++listed;
        std::string entry = line.substr(0, line.find('\t'));
        size_t length = std::stoul(line.substr(line.find('\t') + 1));
        // The last tab-separated column is the CRC-32, parsed as hex.
        uint32_t crc = static_cast<uint32_t>(std::stoul(line.substr(line.rfind('\t') + 1), nullptr, 16));
        DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
        std::string whole = ReadWhole(*zip, entry, counter);
        EXPECT_EQ(whole.size(), length) << entry;
        // The whole read is checked against zipfile's length and CRC-32, then the streamed read
        // against the whole read.
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(whole.data()), static_cast<uInt>(whole.size())), crc)
            << entry;
        EXPECT_EQ(ReadStreamed(*zip, entry, TabrixOptions::Default()), whole) << entry;
      }
      // The index must list exactly as many entries as zipfile printed.
      EXPECT_EQ(listed, zip->EntryCount());
    }
  }
  // A file source reads the same as memory.
  auto file_zip = ZipIndex::Open(byte_sources::FileByteSource::Open(dir / "py_deflated.zip"), TabrixOptions::Default());
  DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
  // The lookup name is the UTF-8 byte form of the non-ASCII entry name the script wrote.
  EXPECT_EQ(ReadWhole(*file_zip, "unicode/\xC3\xA9t\xC3\xA9.txt", counter), "caf\xC3\xA9");
}

TEST(ZipIndex, MalformedPackagesFailWithTheirSentence) {
  // A one-entry package named a.txt, whose byte positions the cases below patch.
  auto valid = [] { return BuildZip({{.name = "a.txt", .data = "hello"}}); };
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* message;
  } cases[] = {
      {"too short", [] { return std::vector<uint8_t>(21, 0); }, "End of central directory record not found."},
      {"no signature", [] { return std::vector<uint8_t>(5000, 0x41); },
       "End of central directory record not found."},
      {"zip64 offset out of range",
       [] {
         ZipTail t;
         t.zip64_end = true;
         // Points the ZIP64 end record 1 GiB in, far past the end of this small package.
         t.zip64_offset_override = 1 << 30;
         return BuildZip({{.name = "a", .data = "x"}}, t);
       },
       "The ZIP64 end of central directory record is out of range."},
      {"zip64 bad signature",
       [] {
         ZipTail t;
         t.zip64_end = true;
         t.corrupt_zip64_signature = true;
         return BuildZip({{.name = "a", .data = "x"}}, t);
       },
       "The ZIP64 end of central directory signature is invalid."},
      {"directory out of range",
       [valid] {
         auto b = valid();
         // With a 22-byte end record and no comment, these are the low two bytes of its directory
         // offset, pushing the directory past the package.
         b[b.size() - 6] = 0xFF;  // directory offset
         b[b.size() - 5] = 0xFF;
         return b;
       },
       "The ZIP central directory is out of range."},
      {"bad record signature",
       [valid] {
         auto b = valid();
         // Start of the only central record: back over the 22-byte end record, the record's 46
         // fixed bytes and the 5-byte name a.txt.
         size_t dir = b.size() - 22 - 46 - 5;
         b[dir] = 0;
         return b;
       },
       "Invalid ZIP central directory record signature."},
      {"truncated record",
       [valid] {
         auto b = valid();
         // Grow the name length so the variable part runs past the directory.
         size_t dir = b.size() - 22 - 46 - 5;
         // Byte 28 of the central record is the low byte of the name length; 200 runs far past the
         // 5 real name bytes.
         b[dir + 28] = 200;
         return b;
       },
       "The ZIP central directory is truncated."},
      {"zip64 marker without extra", [] { return BuildZip({{.name = "a", .data = "x", .zip64_without_extra = true}}); },
       "Expected a ZIP64 extra field but none was present."},
      {"duplicate names", [] { return BuildZip({{.name = "a", .data = "x"}, {.name = "a", .data = "y"}}); },
       "The ZIP central directory contains a duplicate entry name."},
      {"encrypted entry",
       [] { return BuildZip({{.name = "a", .data = "x"}, {.name = "b", .data = "y", .encrypted = true}}); },
       "Encrypted ZIP entries are not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Backing backing : {Backing::Memory, Backing::Copying}) {
      auto bytes = c.make();
      // Every case must fail while opening, before any entry is read, with the same sentence on
      // both backings.
      EXPECT_EQ(Message([&] { OpenZip(bytes, backing); }), c.message);
    }
  }
}

TEST(ZipIndex, EntryReadFailures) {
  struct Case {
    const char* name;
    ZipEntrySpec spec;
    const char* message;
  } cases[] = {
      {"unsupported method", {.name = "a", .data = "xyz", .method_override = 12},
       "Unsupported ZIP compression method: 12."},
      {"local name differs", {.name = "abc", .data = "x", .local_name = "abd"},
       "The ZIP local file header name does not match the central directory."},
      {"local name length differs", {.name = "abc", .data = "x", .local_name = "abcd"},
       "The ZIP local file header name does not match the central directory."},
      {"stored sizes differ", {.name = "a", .data = "xyz", .declared_size_delta = 1},
       "The stored ZIP entry's compressed and uncompressed sizes differ."},
      {"inflates short", {.name = "a", .data = std::string(5000, 'q'), .deflate = true, .declared_size_delta = 1},
       "The ZIP entry produced less data than its declared uncompressed size."},
      {"inflates long", {.name = "a", .data = std::string(5000, 'q'), .deflate = true, .declared_size_delta = -1},
       "The ZIP entry produced more data than its declared uncompressed size."},
      {"crc", {.name = "a", .data = Text(300000, 3), .deflate = true, .corrupt_crc = true},
       "The ZIP entry's data does not match its CRC-32."},
      {"stored crc", {.name = "a", .data = "stored", .corrupt_crc = true},
       "The ZIP entry's data does not match its CRC-32."},
  };
  // Each defect shows only when the entry is read, so the package opens and every read path,
  // whole, streamed and streamed with prefetch, must fail with the same sentence.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = BuildZip({c.spec});
    for (Backing backing : {Backing::Memory, Backing::Copying}) {
      auto zip = OpenZip(bytes, backing);
      DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
      EXPECT_EQ(Message([&] { ReadWhole(*zip, c.spec.name, counter); }), c.message);
      // With prefetch the failure arises on the inflating thread and must still reach the reader
      // unchanged.
      for (bool prefetch : {false, true}) {
        TabrixOptions o;
        o.PrefetchDecompression = prefetch;
        EXPECT_EQ(Message([&] { ReadStreamed(*zip, c.spec.name, o); }), c.message) << "prefetch " << prefetch;
      }
    }
  }
  // With checksums off the damaged entry reads.
  auto bytes = BuildZip({{.name = "a", .data = "stored", .corrupt_crc = true}});
  // With VerifyZipChecksums off, the entry with the wrong CRC-32 reads through both paths.
  TabrixOptions no_crc;
  no_crc.VerifyZipChecksums = false;
  auto zip = OpenZip(bytes, Backing::Memory, no_crc);
  DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
  EXPECT_EQ(ReadWhole(*zip, "a", counter), "stored");
  EXPECT_EQ(ReadStreamed(*zip, "a", no_crc), "stored");
}

TEST(ZipIndex, EndRecordSearchAndLayoutVariants) {
  // A comment holding a fake end signature with an impossible length.
  ZipTail tail;
  // After the signature come 16 zero bytes and a comment length of 0xFFFF, more than the bytes
  // that follow, so the search must pass over this false record to the real one.
  tail.comment = std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xFF\xFF" + "tail";
  auto zip = OpenZip(BuildZip({{.name = "a", .data = "1"}}, tail), Backing::Memory);
  EXPECT_EQ(zip->EntryCount(), 1);
  ZipTail trailing;
  // Bytes after the comment must not stop the end record from being found.
  trailing.trailing = "garbage after the comment";
  EXPECT_EQ(OpenZip(BuildZip({{.name = "a", .data = "1"}}, trailing), Backing::Copying)->EntryCount(), 1);
  // Empty package.
  auto empty = OpenZip(BuildZip({}), Backing::Memory);
  ZipEntryRef e;
  EXPECT_EQ(empty->EntryCount(), 0);
  EXPECT_FALSE(empty->TryGetEntry("a", &e));
  // ZIP64 end records and entry extra fields.
  ZipTail z64;
  z64.zip64_end = true;
  // ZIP64 end records and an entry's ZIP64 extra field together, read through the capped-read
  // source.
  auto zip64 = OpenZip(BuildZip({{.name = "big", .data = Text(70000, 1), .deflate = true, .zip64 = true}}, z64),
                       Backing::Copying);
  DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
  EXPECT_EQ(ReadWhole(*zip64, "big", counter), Text(70000, 1));
  // A longer local extra field moves the data.
  auto moved = OpenZip(BuildZip({{.name = "a", .data = "payload", .local_extra = std::string(37, 'E')}}),
                       Backing::Memory);
  // The data is found only if its offset is taken from the local header's own name and extra
  // lengths.
  EXPECT_EQ(ReadWhole(*moved, "a", counter), "payload");
  // Case matters; prefixes are found.
  auto two = OpenZip(BuildZip({{.name = "xl/tables/t1.xml", .data = "1"}, {.name = "XL/Tables/T1.XML", .data = "2"}}),
                     Backing::Memory);
  EXPECT_TRUE(two->HasEntryWithPrefix("xl/tables/"));
  // A prefix must match byte for byte, so the trailing X excludes it.
  EXPECT_FALSE(two->HasEntryWithPrefix("xl/tablesX"));
  // Names that differ only in case are separate entries, each read by its exact name.
  EXPECT_EQ(ReadWhole(*two, "XL/Tables/T1.XML", counter), "2");
}

TEST(ZipIndex, LookupsFallBackToNamesFoldedForCaseAndBackslashes) {
  // The folded match comes first in the directory, the exact one after it.
  auto zip = OpenZip(BuildZip({{.name = "XL/SharedStrings.xml", .data = "folded"},
                               {.name = "xl/sharedStrings.xml", .data = "exact"},
                               {.name = "xl\\worksheets\\sheet1.xml", .data = "sheet"},
                               {.name = "xl/\xC3\x89.xml", .data = "accented"}}),
                     Backing::Memory);
  DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
  // The exact match wins even though a folded match comes earlier in the directory.
  EXPECT_EQ(ReadWhole(*zip, "xl/sharedStrings.xml", counter), "exact");
  EXPECT_EQ(ReadWhole(*zip, "XL/SharedStrings.xml", counter), "folded");
  // With no exact match, the first folded match in directory order is taken.
  EXPECT_EQ(ReadWhole(*zip, "xl/SHAREDSTRINGS.XML", counter), "folded");
  // Backslashes in the stored name fold to forward slashes, and case folds along with them.
  EXPECT_EQ(ReadWhole(*zip, "Xl/Worksheets/Sheet1.xml", counter), "sheet");
  // Prefix checks also see the backslash name in its folded form.
  EXPECT_TRUE(zip->HasEntryWithPrefix("xl/worksheets/"));
  EXPECT_FALSE(zip->HasEntryWithPrefix("xl/tables/"));
  ZipEntryRef e;
  // Only ASCII letters fold; a name must still match in length.
  EXPECT_FALSE(zip->TryGetEntry("xl/\xC3\xA9.xml", &e));
  // A shorter name does not match, even as a prefix of an entry.
  EXPECT_FALSE(zip->TryGetEntry("xl/sharedStrings.xm", &e));
}

TEST(ZipIndex, EntryCountLimit) {
  std::vector<ZipEntrySpec> four;
  for (int i = 0; i < 4; ++i) four.push_back({.name = "e" + std::to_string(i), .data = "x"});
  TabrixOptions three;
  three.MaxZipEntries = 3;
  auto bytes3 = BuildZip({four[0], four[1], four[2]});
  // A count exactly at the limit opens.
  EXPECT_EQ(OpenZip(bytes3, Backing::Memory, three)->EntryCount(), 3);
  // One over fails while opening, and the message gives the count and the limit.
  EXPECT_EQ(Message([&] { OpenZip(BuildZip(four), Backing::Memory, three); }),
            "MaxZipEntries limit exceeded: 4 exceeds 3.");
  TabrixOptions unlimited;
  unlimited.MaxZipEntries = 0;
  // A limit of 0 turns the check off.
  EXPECT_EQ(OpenZip(BuildZip(four), Backing::Memory, unlimited)->EntryCount(), 4);
}

TEST(ZipIndex, FailedOpenDisposesTheSource) {
  auto source = std::make_shared<CopyingSource>(std::vector<uint8_t>(100, 0));
  // 100 zero bytes hold no end record, so the open fails and must still dispose the source it was
  // handed.
  EXPECT_THROW(ZipIndex::Open(source, TabrixOptions::Default()), InvalidDataException);
  EXPECT_EQ(source->disposed.load(), 1);
  auto good = std::make_shared<CopyingSource>(BuildZip({{.name = "a", .data = "1"}}));
  auto zip = ZipIndex::Open(good, TabrixOptions::Default());
  zip->Dispose();
  zip->Dispose();
  // Two Dispose calls reach the source only once.
  EXPECT_EQ(good->disposed.load(), 1);
  ZipEntryRef e;
  // Once disposed, lookups throw instead of reaching the disposed source.
  EXPECT_THROW(zip->TryGetEntry("a", &e), ObjectDisposedException);
}

TEST(ZipIndex, DecompressionBudgets) {
  std::vector<ZipEntrySpec> parts;
  // Three deflated entries of 400 bytes each.
  for (int i = 0; i < 3; ++i) parts.push_back({.name = "p" + std::to_string(i), .data = std::string(400, 'a' + i), .deflate = true});
  auto zip = OpenZip(BuildZip(parts), Backing::Memory);
  DecompressedByteCounter counter(1000, "MaxTotalDecompressedBytes");
  ReadWhole(*zip, "p0", counter);
  ReadWhole(*zip, "p1", counter);
  // Budget 1000 with 800 spent by p0 and p1: p2's 400 exceeds the 200 left, and the message gives
  // those two numbers.
  EXPECT_EQ(Message([&] { ReadWhole(*zip, "p2", counter); }),
            "MaxTotalDecompressedBytes limit exceeded: 400 exceeds 200.");

  // Used up exactly: the next non-empty read fails before allocating or inflating.
  DecompressedByteCounter exact(800, "MaxTotalDecompressedBytes");
  ReadWhole(*zip, "p0", exact);
  ReadWhole(*zip, "p1", exact);
  // With 800 of 800 spent, the message instead gives the total the read would reach, 800 + 400 =
  // 1200, against the limit.
  EXPECT_EQ(Message([&] { ReadWhole(*zip, "p2", exact); }),
            "MaxTotalDecompressedBytes limit exceeded: 1200 exceeds 800.");
  EXPECT_EQ(exact.Count(), 800) << "nothing was inflated for the refused read";

  // A small bomb: the declared size is refused before any work once the budget is spent.
  std::string zeros(50 << 20, '\0');
  auto bomb = OpenZip(BuildZip({{.name = "bomb", .data = zeros, .deflate = true}}), Backing::Memory);
  DecompressedByteCounter spent(10, "MaxTotalDecompressedBytes");
  spent.Add(10);
  // 50 << 20 is 52428800 bytes; with 10 already counted the total would be 52428810, refused from
  // the declared size alone.
  EXPECT_EQ(Message([&] { ReadWhole(*bomb, "bomb", spent); }),
            "MaxTotalDecompressedBytes limit exceeded: 52428810 exceeds 10.");

  // Per-entry limit: whole reads fail before reading, streams while streaming.
  ZipEntryRef e;
  ASSERT_TRUE(zip->TryGetEntry("p0", &e));
  DecompressedByteCounter free_counter(0, "MaxTotalDecompressedBytes");
  // The message uses the per-entry limit's own label, not the counter's.
  EXPECT_EQ(Message([&] { zip->ReadEntry(e, free_counter, "MaxSharedStringBytes", 100); }),
            "MaxSharedStringBytes limit exceeded: 400 exceeds 100.");
  // A null counter still keeps the per-entry limit: 64-byte reads total 64, then 128, the first
  // total past 100.
  auto stream = zip->OpenEntryStream(e, nullptr, TabrixOptions::Default(), "MaxSharedStringBytes", 100);
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(Message([&] {
              while (stream->Read(buf) != 0) {
              }
            }),
            "MaxSharedStringBytes limit exceeded: 128 exceeds 100.");

  // Worksheet streams count against snapshots: two enumerations never add up.
  auto shared = std::make_shared<DecompressedByteCounter>(700, "MaxTotalDecompressedBytes");
  for (int i = 0; i < 3; ++i) {
    // Each stream charges its own snapshot, not the shared counter, so three reads of 400 against
    // a 700 budget all succeed and the shared count stays 0.
    auto s = zip->OpenEntryStream(e, shared->Snapshot(), TabrixOptions::Default(), {}, 0);
    std::vector<uint8_t> all(1000);
    // Returns the 400 bytes the entry holds, though the buffer has room for 1000.
    EXPECT_EQ(s->ReadAtLeastAll(all), 400u);
  }
  EXPECT_EQ(shared->Count(), 0);
}

TEST(ZipIndex, ZeroSizeEntries) {
  auto zip = OpenZip(BuildZip({{.name = "empty", .data = ""}, {.name = "bad", .data = "", .corrupt_crc = true}}),
                     Backing::Copying);
  DecompressedByteCounter counter(0, "MaxTotalDecompressedBytes");
  EXPECT_EQ(ReadWhole(*zip, "empty", counter), "");
  // A whole read of an empty entry still checks the CRC-32, so the corrupted one fails.
  EXPECT_EQ(Message([&] { ReadWhole(*zip, "bad", counter); }), "The ZIP entry's data does not match its CRC-32.");
  EXPECT_EQ(ReadStreamed(*zip, "bad", TabrixOptions::Default()), "") << "no read completes a zero size";
  // A missing name through ReadEntryByName gives empty memory, not an error.
  EXPECT_TRUE(zip->ReadEntryByName("missing", counter).Memory().empty());
}

TEST(ZipIndex, PrefetchGivesIdenticalBytesAndDisposesWhileBlocked) {
  const std::string big = Text(3 << 20, 9);
  const std::string edge = Text(262143, 4);
  auto bytes = BuildZip({{.name = "big", .data = big, .deflate = true},
                         {.name = "edge", .data = edge, .deflate = true},
                         {.name = "stored", .data = big.substr(0, 700000)}});
  TabrixOptions prefetch;
  prefetch.PrefetchDecompression = true;
  for (Backing backing : {Backing::Memory, Backing::Copying}) {
    auto zip = OpenZip(bytes, backing);
    // One-byte reads with prefetch must match 64 KiB reads without it, byte for byte.
    EXPECT_EQ(ReadStreamed(*zip, "big", prefetch, 1), ReadStreamed(*zip, "big", TabrixOptions::Default(), 65536));
    EXPECT_EQ(ReadStreamed(*zip, "big", prefetch, 100003), big);
    EXPECT_EQ(ReadStreamed(*zip, "edge", prefetch), edge);
    // A stored entry is read with the prefetch option too, in 333-byte reads.
    EXPECT_EQ(ReadStreamed(*zip, "stored", prefetch, 333), big.substr(0, 700000));
  }
  // Dispose while the producer waits on a full queue, and before any read.
  auto zip = OpenZip(bytes, Backing::Memory);
  ZipEntryRef e;
  ASSERT_TRUE(zip->TryGetEntry("big", &e));
  // Even rounds read one byte and wait 5 ms, odd rounds dispose at once; each dispose must return
  // within 5 seconds, so it cannot wait out the producer.
  for (int round = 0; round < 20; ++round) {
    auto stream = zip->OpenEntryStream(e, nullptr, prefetch, {}, 0);
    if (round % 2 == 0) {
      std::vector<uint8_t> one(1);
      stream->Read(one);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto start = std::chrono::steady_clock::now();
    stream->Dispose();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// A deflate stream that breaks after some megabytes: the inflating thread
// fails mid-entry, and the reader must get the good bytes, then that failure
// on this read and the next (never a quiet end), with nothing left running.
TEST(ZipIndex, PrefetchCarriesTheInflatingThreadsFailureAndDisposesMidStream) {
  // 40 stored blocks of 65535 bytes, the most one stored block can hold.
  const std::string good = Text(40 * 65535, 5);
  std::string deflated;
  for (size_t at = 0; at < good.size(); at += 65535) {
    // Stored blocks, not final: header bits 000, then LEN and NLEN.
    const uint16_t len = 65535;
    deflated += std::string{'\0', static_cast<char>(len & 0xFF), static_cast<char>(len >> 8),
                            static_cast<char>(~len & 0xFF), static_cast<char>((~len >> 8) & 0xFF)};
    deflated += good.substr(at, len);
  }
  deflated += '\x07';  // final block of the reserved type 3
  const std::string message = "The deflate stream uses a reserved block type.";
  // Method 8 marks the hand-built bytes as deflate, and the declared size is 1000 above the good
  // data, so the reserved block is reached before any size check can end the read.
  auto bytes = BuildZip({{.name = "broken",
                          .data = deflated,
                          .method_override = 8,
                          .declared_size_delta = static_cast<int64_t>(good.size() + 1000) -
                                                 static_cast<int64_t>(deflated.size())},
                         {.name = "big", .data = Text(3 << 20, 9), .deflate = true}});
  TabrixOptions prefetch;
  prefetch.PrefetchDecompression = true;
  for (Backing backing : {Backing::Memory, Backing::Copying}) {
    SCOPED_TRACE(backing == Backing::Memory ? "memory" : "copying");
    auto zip = OpenZip(bytes, backing);
    // A large and a small buffer must each get the good bytes first and then the failure.
    for (size_t chunk : {size_t{1} << 20, size_t{4099}}) {
      ZipEntryRef e;
      ASSERT_TRUE(zip->TryGetEntry("broken", &e));
      auto stream = zip->OpenEntryStream(e, nullptr, prefetch, {}, 0);
      std::string got;
      std::vector<uint8_t> buf(chunk);
      std::string failure = Message([&] {
        for (size_t n; (n = stream->Read(buf)) != 0;) got.append(reinterpret_cast<char*>(buf.data()), n);
      });
      EXPECT_EQ(failure, message);
      EXPECT_EQ(Message([&] { stream->Read(buf); }), message) << "the failure must stay";
      EXPECT_GT(got.size(), size_t{1} << 20) << "the blocks inflated before the failure arrive";
      EXPECT_EQ(got, good.substr(0, got.size()));
      stream->Dispose();
    }
    // Without prefetch, the serial read fails with the same sentence.
    EXPECT_EQ(Message([&] { ReadStreamed(*zip, "broken", TabrixOptions::Default()); }), message);

    // Dispose part way, with the producer running ahead or waiting on a full ring.
    ZipEntryRef e;
    ASSERT_TRUE(zip->TryGetEntry("big", &e));
    // 300000 bytes is early in the 3 MiB entry and 1500000 about halfway; at either point dispose
    // must not wait on the producer.
    for (size_t stop : {size_t{300'000}, size_t{1'500'000}}) {
      auto stream = zip->OpenEntryStream(e, nullptr, prefetch, {}, 0);
      std::vector<uint8_t> buf(65536);
      for (size_t read = 0; read < stop;) read += stream->Read(buf);
      auto start = std::chrono::steady_clock::now();
      stream->Dispose();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
      // Reads after dispose throw, and the message names LimitedReadStream.
      EXPECT_EQ(Message([&] { stream->Read(buf); }), "Cannot access a disposed object: LimitedReadStream.");
    }
  }
}

}  // namespace
