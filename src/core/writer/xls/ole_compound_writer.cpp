/*
 * Builds a Compound File Binary container around caller-supplied stream bodies and writes it front
 * to back in one pass. Layout::Compute derives every sector count and position from the declared
 * sizes alone, then fills the header, FAT, DIFAT, directory and mini FAT as byte blocks; Write
 * emits those blocks, then the small streams packed into the mini stream, then each large stream
 * in its own run of sectors, each padded with zeros to its sector boundary. Every body writes
 * through a CountingStream, which throws when it writes more or fewer bytes than declared, since
 * the tables already emitted rely on those sizes. The single-stream overload wraps one body as the
 * workbook stream.
 */
#include "core/writer/xls/ole_compound_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "core/formats/signatures.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"

namespace tabrix::core::writer::xls {

namespace {

constexpr int32_t kEntriesPerSector = OleCompoundWriter::kSectorSize / 4;
constexpr int32_t kHeaderDifatEntries = 109;
// A DIFAT sector's last entry links to the next DIFAT sector, so it lists one FAT sector fewer
// than a sector has entries.
constexpr int32_t kDifatEntriesPerSector = kEntriesPerSector - 1;
constexpr int32_t kDirectoryEntrySize = 128;
// Directory entry type bytes for the root storage and for a stream, and the color byte every entry
// gets.
constexpr uint8_t kRootStorage = 5;
constexpr uint8_t kStreamObject = 2;
constexpr uint8_t kBlack = 1;
// Sector numbers above this are the special markers.
constexpr int64_t kMaxSectors = std::numeric_limits<int32_t>::max();

constexpr std::string_view kTooManySectors = "The CFB container would need more sectors than [MS-CFB] can address.";

void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
void Put64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

// Rounds up for positive inputs, e.g. CeilDiv(100, 64) = 2.
int64_t CeilDiv(int64_t value, int64_t unit) { return (value + unit - 1) / unit; }

[[noreturn]] void ThrowTooManySectors(int64_t actual) {
  throw ArgumentOutOfRangeException("n", text::Decimal(actual), std::string(kTooManySectors));
}

// Throws once a sector count exceeds int32_t's maximum; otherwise narrows it.
int32_t CheckedSectors(int64_t count) {
  if (count > kMaxSectors) ThrowTooManySectors(count);
  return static_cast<int32_t>(count);
}

// The simple upper-case mapping of the names a container holds in practice;
// directory order compares upper-cased UTF-16 units.
char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // Latin-1 lower-case letters U+00E0-U+00FE, skipping the division sign U+00F7, move down by 0x20
  // like ASCII.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // U+00FF has its upper case outside Latin-1, at U+0178.
  if (c == 0xFF) return 0x178;
  return c;
}

// Shorter names sort first, then upper-cased units compare in turn, so "Zz" precedes "Abc"; names
// equal ignoring case return false and stable_sort keeps their input order.
bool SortsBefore(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = UpperUnit(a[i]);
    char16_t y = UpperUnit(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// Passes a body's bytes through to the output and holds it to its declared size.
class CountingStream final : public Stream {
 public:
  // Holds references to the output and the spec, so both must outlive this object.
  CountingStream(Stream& inner, const CfbStreamSpec& spec) : inner_(inner), spec_(spec) {}

  bool CanWrite() const override { return !IsDisposed(); }
  int64_t Position() override { return written_; }
  // Checked before forwarding, so excess bytes never reach the output; e.g. Size 100, 90 written,
  // a 20-byte write throws reporting at least 110.
  void Write(std::span<const uint8_t> buffer) override {
    ThrowIfDisposed();
    if (static_cast<int64_t>(buffer.size()) > spec_.Size - written_) {
      ThrowMismatch(written_ + static_cast<int64_t>(buffer.size()));
    }
    inner_.Write(buffer);
    written_ += static_cast<int64_t>(buffer.size());
  }
  void Flush() override { inner_.Flush(); }

  // Catches bodies that stop short; Write alone only catches overruns.
  void CheckComplete() const {
    if (written_ != spec_.Size) ThrowMismatch(written_);
  }

 protected:
  const char* ObjectName() const override { return "CfbStreamBody"; }

 private:
  // An overrun reports "at least" because the body was stopped at the failing write and may have
  // had more to send.
  [[noreturn]] void ThrowMismatch(int64_t written) const {
    throw InvalidOperationException("Stream '" + spec_.Name + "' was declared as " + text::Decimal(spec_.Size) +
                                    " bytes but its body wrote " + (written > spec_.Size ? "at least " : "") +
                                    text::Decimal(written) + ".");
  }

  Stream& inner_;
  const CfbStreamSpec& spec_;
  int64_t written_ = 0;
};

struct Layout {
  std::vector<uint8_t> Header;
  std::vector<uint8_t> Fat;
  std::vector<uint8_t> Difat;
  std::vector<uint8_t> Directory;
  std::vector<uint8_t> MiniFat;
  // Indices into the input span, in input order, split by the mini stream cutoff.
  std::vector<size_t> MiniStreams;
  std::vector<size_t> RegularStreams;
  // Zero bytes after each stream, by input index.
  std::vector<int32_t> Padding;
  // Zeros that fill the mini stream's last regular sector.
  int32_t MiniStreamTail = 0;

  static Layout Compute(std::span<const CfbStreamSpec> streams);
};

// Set writes one 32-bit table entry; Chain links count consecutive sectors each to the next and
// the last to end of chain, e.g. Chain(5, 3) sets 5→6, 6→7, 7→end, and count 0 writes nothing.
class ChainWriter {
 public:
  explicit ChainWriter(std::vector<uint8_t>& table) : table_(table) {}
  void Set(int64_t index, uint32_t value) { Put32(table_.data() + index * 4, value); }
  void Chain(int64_t start, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      Set(start + i, i + 1 == count ? OleCompoundWriter::kEndOfChain : static_cast<uint32_t>(start + i + 1));
    }
  }

 private:
  std::vector<uint8_t>& table_;
};

// The name's UTF-16 units start at offset 0 and offset 64 holds their byte length with the
// terminator, e.g. "Root Entry" has 10 units and stores 22; the terminator and unset fields stay
// zero because the directory is zero-filled.
void WriteEntry(uint8_t* entry, const std::u16string& name, uint8_t type, uint32_t left, uint32_t right,
                uint32_t child, uint32_t start, uint64_t size) {
  for (size_t i = 0; i < name.size(); ++i) Put16(entry + 2 * i, static_cast<uint16_t>(name[i]));
  Put16(entry + 64, static_cast<uint16_t>(2 * name.size() + 2));
  entry[66] = type;
  entry[67] = kBlack;
  Put32(entry + 68, left);
  Put32(entry + 72, right);
  Put32(entry + 76, child);
  Put32(entry + 116, start);
  Put64(entry + 120, size);
}

Layout Layout::Compute(std::span<const CfbStreamSpec> streams) {
  if (streams.empty()) throw ArgumentException("A CFB container needs at least one stream.", "streams");
  for (const CfbStreamSpec& spec : streams) {
    if (spec.Size < 1) throw ArgumentException("Stream '" + spec.Name + "' must have a positive size.", "streams");
  }

  Layout layout;
  layout.Padding.resize(streams.size());
  std::vector<int64_t> start(streams.size());

  // Small streams get consecutive mini sectors in input order; for them start[i] is a mini sector
  // index.
  int64_t mini_sectors = 0;  // o
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].Size >= OleCompoundWriter::kMiniStreamCutoff) continue;
    int64_t m = CeilDiv(streams[i].Size, OleCompoundWriter::kMiniSectorSize);
    start[i] = mini_sectors;
    mini_sectors += m;
    layout.Padding[i] = static_cast<int32_t>(m * OleCompoundWriter::kMiniSectorSize - streams[i].Size);
    layout.MiniStreams.push_back(i);
  }
  const int64_t mini_bytes = mini_sectors * OleCompoundWriter::kMiniSectorSize;
  // v regular sectors hold the mini stream; w mini FAT sectors hold one entry per mini sector.
  const int64_t v = CeilDiv(mini_bytes, OleCompoundWriter::kSectorSize);
  layout.MiniStreamTail = static_cast<int32_t>(v * OleCompoundWriter::kSectorSize - mini_bytes);
  const int64_t w = CeilDiv(mini_sectors, kEntriesPerSector);

  int64_t regular_sectors = 0;  // J
  std::vector<int64_t> regular_counts(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].Size < OleCompoundWriter::kMiniStreamCutoff) continue;
    int64_t r = CeilDiv(streams[i].Size, OleCompoundWriter::kSectorSize);
    if (r > kMaxSectors) ThrowTooManySectors(r);
    regular_counts[i] = r;
    regular_sectors += r;
    layout.Padding[i] = static_cast<int32_t>(r * OleCompoundWriter::kSectorSize - streams[i].Size);
    layout.RegularStreams.push_back(i);
  }

  // Four entries per directory sector plus one for the root: 3 streams need 1 sector, 4 streams
  // need 2.
  const int64_t h = (static_cast<int64_t>(streams.size()) + 4) / 4;
  // n counts every sector except the FAT and DIFAT ones.
  const int64_t n = CheckedSectors(h + w + v + regular_sectors);
  int64_t fat = 0;
  int64_t difat = 0;
  // The FAT must also cover its own sectors and the DIFAT sectors, so each round feeds the counts
  // back; DIFAT appears only past the header's 109 slots, and with 127-entry DIFAT sectors (fat +
  // 17) / 127 is the ceiling of (fat - 109) / 127, e.g. fat 110 gives 1.
  for (int round = 0; round < 5; ++round) {
    fat = (n + fat + difat + kEntriesPerSector - 1) / kEntriesPerSector;
    difat = fat >= 110 ? (fat + 17) / kDifatEntriesPerSector : 0;
  }
  const int64_t total = CheckedSectors(n + fat + difat);
  (void)total;

  // Sector order is FAT, DIFAT, directory, mini FAT, mini stream, then the regular streams in
  // input order, matching the order Write emits them.
  const int64_t d = fat + difat;
  const int64_t mini_fat_start = d + h;
  const int64_t mini_stream_start = mini_fat_start + w;
  int64_t next_regular = mini_stream_start + v;
  for (size_t i : layout.RegularStreams) {
    start[i] = next_regular;
    next_regular += regular_counts[i];
  }

  // Header.
  layout.Header.assign(OleCompoundWriter::kSectorSize, 0);
  uint8_t* hd = layout.Header.data();
  std::memcpy(hd, formats::kCompoundFileSignature, sizeof formats::kCompoundFileSignature);
  Put16(hd + 24, 0x003E);
  Put16(hd + 26, 3);
  Put16(hd + 28, 0xFFFE);
  Put16(hd + 30, 9);
  Put16(hd + 32, 6);
  Put32(hd + 44, static_cast<uint32_t>(fat));
  Put32(hd + 48, static_cast<uint32_t>(d));
  Put32(hd + 56, static_cast<uint32_t>(OleCompoundWriter::kMiniStreamCutoff));
  // No small streams means no mini FAT, so its start is end of chain and its count 0.
  Put32(hd + 60, w == 0 ? OleCompoundWriter::kEndOfChain : static_cast<uint32_t>(mini_fat_start));
  Put32(hd + 64, static_cast<uint32_t>(w));
  // The first DIFAT sector directly follows the FAT sectors, which start at sector 0.
  Put32(hd + 68, difat == 0 ? OleCompoundWriter::kEndOfChain : static_cast<uint32_t>(fat));
  Put32(hd + 72, static_cast<uint32_t>(difat));
  // The FAT occupies sectors 0 to fat - 1, so header slot i simply lists sector i while i < fat.
  for (int32_t i = 0; i < kHeaderDifatEntries; ++i) {
    Put32(hd + 76 + 4 * i, i < fat ? static_cast<uint32_t>(i) : OleCompoundWriter::kFreeSect);
  }

  // FAT.
  layout.Fat.assign(static_cast<size_t>(fat) * OleCompoundWriter::kSectorSize, 0xFF);
  ChainWriter fat_table(layout.Fat);
  for (int64_t i = 0; i < fat; ++i) fat_table.Set(i, OleCompoundWriter::kFatSect);
  for (int64_t i = fat; i < fat + difat; ++i) fat_table.Set(i, OleCompoundWriter::kDifSect);
  fat_table.Chain(d, h);
  fat_table.Chain(mini_fat_start, w);
  fat_table.Chain(mini_stream_start, v);
  for (size_t i : layout.RegularStreams) fat_table.Chain(start[i], regular_counts[i]);

  // DIFAT sectors list the FAT sectors the header has no room for.
  layout.Difat.assign(static_cast<size_t>(difat) * OleCompoundWriter::kSectorSize, 0);
  // DIFAT sector j lists FAT sectors from 109 + 127 * j; its last entry links to sector fat + j +
  // 1 or ends the chain.
  for (int64_t j = 0; j < difat; ++j) {
    uint8_t* sector = layout.Difat.data() + j * OleCompoundWriter::kSectorSize;
    for (int64_t e = 0; e < kDifatEntriesPerSector; ++e) {
      int64_t listed = kHeaderDifatEntries + kDifatEntriesPerSector * j + e;
      Put32(sector + 4 * e, listed < fat ? static_cast<uint32_t>(listed) : OleCompoundWriter::kFreeSect);
    }
    Put32(sector + 508, j + 1 == difat ? OleCompoundWriter::kEndOfChain : static_cast<uint32_t>(fat + j + 1));
  }

  // Mini FAT.
  layout.MiniFat.assign(static_cast<size_t>(w) * OleCompoundWriter::kSectorSize, 0xFF);
  ChainWriter mini_fat_table(layout.MiniFat);
  for (size_t i : layout.MiniStreams) {
    // Each small stream gets a mini FAT chain over its mini sectors.
    mini_fat_table.Chain(start[i], CeilDiv(streams[i].Size, OleCompoundWriter::kMiniSectorSize));
  }

  // Directory: the streams hang off the root as one chain of right siblings
  // in the container's name order.
  std::vector<std::u16string> names(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    names[i] = utf8::ToUtf16(streams[i].Name);
    // The length limit counts UTF-16 units, not UTF-8 bytes.
    if (names[i].size() > static_cast<size_t>(OleCompoundWriter::kMaxNameLength)) {
      throw ArgumentException("CFB stream name '" + streams[i].Name + "' exceeds 31 characters.", "name");
    }
  }
  std::vector<size_t> order(streams.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return SortsBefore(names[a], names[b]); });

  // Entry e + 1 is input stream e; the sorted order only decides the root's child and each entry's
  // right-sibling link.
  layout.Directory.assign(static_cast<size_t>(h) * OleCompoundWriter::kSectorSize, 0);
  uint8_t* dir = layout.Directory.data();
  WriteEntry(dir, u"Root Entry", kRootStorage, OleCompoundWriter::kNoStream, OleCompoundWriter::kNoStream,
             static_cast<uint32_t>(order.front() + 1),
             v == 0 ? OleCompoundWriter::kEndOfChain : static_cast<uint32_t>(mini_stream_start),
             static_cast<uint64_t>(mini_bytes));
  for (size_t k = 0; k < order.size(); ++k) {
    size_t i = order[k];
    uint32_t right = k + 1 < order.size() ? static_cast<uint32_t>(order[k + 1] + 1) : OleCompoundWriter::kNoStream;
    WriteEntry(dir + (i + 1) * kDirectoryEntrySize, names[i], kStreamObject, OleCompoundWriter::kNoStream, right,
               OleCompoundWriter::kNoStream, static_cast<uint32_t>(start[i]), static_cast<uint64_t>(streams[i].Size));
  }
  // Unused slots in the last directory sector get no-stream links in place of zeros.
  for (size_t e = streams.size() + 1; e < static_cast<size_t>(h) * 4; ++e) {
    uint8_t* entry = dir + e * kDirectoryEntrySize;
    Put32(entry + 68, OleCompoundWriter::kNoStream);
    Put32(entry + 72, OleCompoundWriter::kNoStream);
    Put32(entry + 76, OleCompoundWriter::kNoStream);
  }
  return layout;
}

// Skips empty blocks, e.g. the DIFAT of a small container.
void WriteBlock(Stream& output, const std::vector<uint8_t>& block) {
  if (!block.empty()) output.Write(block);
}

// The body writes through a counter so a wrong size throws instead of shifting every sector after
// it.
void WriteStreamBody(Stream& output, const CfbStreamSpec& spec) {
  if (!spec.WriteBody) throw ArgumentNullException("WriteBody");
  CountingStream counted(output, spec);
  spec.WriteBody(counted);
  counted.CheckComplete();
}

}  // namespace

// Up to 4096 bytes come from a static zero block; larger padding allocates a zeroed buffer.
void OleCompoundWriter::WritePadding(Stream& output, int64_t n) {
  if (n <= 0) return;
  static constexpr std::array<uint8_t, 4096> kZeros{};
  if (n <= static_cast<int64_t>(kZeros.size())) {
    output.Write(std::span<const uint8_t>(kZeros.data(), static_cast<size_t>(n)));
    return;
  }
  std::vector<uint8_t> zeros(static_cast<size_t>(n), 0);
  output.Write(zeros);
}

// The emit order must match the sector numbering Compute assigned, or the tables would point at
// the wrong bytes.
void OleCompoundWriter::Write(Stream& output, std::span<const CfbStreamSpec> streams) {
  Layout layout = Layout::Compute(streams);
  output.Write(layout.Header);
  WriteBlock(output, layout.Fat);
  WriteBlock(output, layout.Difat);
  WriteBlock(output, layout.Directory);
  WriteBlock(output, layout.MiniFat);
  for (size_t i : layout.MiniStreams) {
    WriteStreamBody(output, streams[i]);
    WritePadding(output, layout.Padding[i]);
  }
  WritePadding(output, layout.MiniStreamTail);
  for (size_t i : layout.RegularStreams) {
    WriteStreamBody(output, streams[i]);
    WritePadding(output, layout.Padding[i]);
  }
}

void OleCompoundWriter::Write(Stream& output, int32_t length, const std::function<void(Stream&)>& body) {
  if (length < 0) throw ArgumentOutOfRangeException("length", text::Decimal(length));
  if (!body) throw ArgumentNullException("body");
  // Rounds the length up to whole sectors but never below the cutoff, so the workbook stream
  // always takes regular sectors; with 512-byte sectors, length 1000 gives 1024 and length 0 gives
  // the cutoff.
  int64_t size = std::max<int64_t>(CeilDiv(length, kSectorSize) * kSectorSize, kMiniStreamCutoff);
  // The padding runs inside the body so it counts toward the declared size; the lambda captures by
  // reference and is used only during the Write call below.
  CfbStreamSpec spec{std::string(kWorkbookStreamName), size, [&](Stream& out) {
                       body(out);
                       WritePadding(out, size - length);
                     }};
  Write(output, std::span<const CfbStreamSpec>(&spec, 1));
}

}  // namespace tabrix::core::writer::xls
