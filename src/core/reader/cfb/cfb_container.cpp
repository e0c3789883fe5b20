/*
 * Reads an OLE compound file from a seekable stream. Load checks the header, gathers the FAT's
 * sector numbers from the header and the DIFAT chain, reads the FAT, then reads the directory
 * chain and parses it into entries, of which entry 0 is the root. Streams are found by
 * case-insensitive name. One whose size is below the cutoff is copied out of the mini stream,
 * which is loaded once on first use; a larger one is read, or viewed, by following its FAT chain
 * of regular sectors. Chains are checked for revisits, links past the table and free-marked links,
 * and a file cut short is accepted only where the missing bytes are not needed.
 */
#include "core/reader/cfb/cfb_container.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/formats/signatures.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/memory_stream.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"

namespace tabrix::core::reader::cfb {

namespace {

// The header's own DIFAT table holds this many FAT sector numbers, from byte 76 to the end of the
// 512-byte header.
constexpr int32_t kHeaderDifatSlots = 109;
constexpr int64_t kInt32Max = 0x7FFFFFFF;

using le::I32;
using le::U16;
using le::U32;
using le::U64;

[[noreturn]] void Fail(const char* message) { throw InvalidDataException(message); }

constexpr const char* kOutside = "The OLE compound file references a sector outside the container.";

// Names are stored as UTF-16LE; an odd trailing byte decodes as a replacement
// character, like any other broken code unit.
std::string DecodeName(const uint8_t* p, int32_t bytes) {
  std::u16string units;
  // (bytes + 1) / 2 covers the whole pairs plus one unit for an odd tail byte: 5 bytes give two
  // decoded units and one U+FFFD.
  units.reserve(static_cast<size_t>(bytes + 1) / 2);
  for (int32_t i = 0; i + 1 < bytes; i += 2) units.push_back(static_cast<char16_t>(U16(p + i)));
  if (bytes % 2 != 0) units.push_back(u'\uFFFD');
  return utf8::FromUtf16(units);
}

// Small streams are handed out as a read-only copy in memory.
class OwnedBytesStream final : public Stream {
 public:
  // bytes_ is declared before view_, and members initialize in declaration order, so the view
  // wraps the vector only after it holds the moved bytes.
  explicit OwnedBytesStream(std::vector<uint8_t> bytes)
      : bytes_(std::move(bytes)), view_(std::span<const uint8_t>(bytes_)) {}
  ~OwnedBytesStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  bool CanSeek() const override { return !IsDisposed(); }
  // Every member goes through Checked, so any use after disposal throws.
  int64_t Length() override { return Checked().Length(); }
  int64_t Position() override { return Checked().Position(); }
  void SetPosition(int64_t position) override { Checked().SetPosition(position); }
  size_t Read(std::span<uint8_t> buffer) override { return Checked().Read(buffer); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return Checked().Seek(offset, origin); }

 protected:
  // The view is disposed before the vector it points into is released; swapping with an empty
  // vector frees the capacity, which clear would keep.
  void DisposeCore() noexcept override {
    view_.Dispose();
    std::vector<uint8_t>().swap(bytes_);
  }
  const char* ObjectName() const override { return "MemoryStream"; }

 private:
  MemoryStream& Checked() {
    ThrowIfDisposed();
    return view_;
  }
  std::vector<uint8_t> bytes_;
  MemoryStream view_;
};

}  // namespace

CfbContainer::CfbContainer(std::shared_ptr<Stream> stream, bool owns_stream)
    : stream_(std::move(stream)), owns_stream_(owns_stream) {}

CfbContainer::~CfbContainer() { Dispose(); }

std::unique_ptr<CfbContainer> CfbContainer::Open(Stream& stream) {
  // Aliasing pointer with no owner: the caller keeps the stream alive.
  return Open(std::shared_ptr<Stream>(std::shared_ptr<Stream>(), &stream), false);
}

// Owned: Dispose also disposes the stream.
std::unique_ptr<CfbContainer> CfbContainer::Open(std::unique_ptr<Stream> stream) {
  return Open(std::shared_ptr<Stream>(std::move(stream)), true);
}

std::unique_ptr<CfbContainer> CfbContainer::OpenMemory(std::span<const uint8_t> image) {
  return Open(std::make_shared<MemoryStream>(image), true);
}

// All Open overloads end here; Load runs before the container is returned, so a malformed file
// throws and the unique_ptr frees the partly built container.
std::unique_ptr<CfbContainer> CfbContainer::Open(std::shared_ptr<Stream> stream,
                                                 bool owns_stream) {
  if (stream == nullptr) throw ArgumentNullException("stream");
  if (!stream->CanRead() || !stream->CanSeek()) {
    throw ArgumentException("The stream must support reading and seeking.", "stream");
  }
  std::unique_ptr<CfbContainer> container(new CfbContainer(std::move(stream), owns_stream));
  container->Load();
  return container;
}

// The order matters: the FAT needs the DIFAT's sector numbers, and the directory, like every later
// chain, is followed through the FAT.
void CfbContainer::Load() {
  stream_length_ = stream_->Length();
  if (stream_length_ < kHeaderSize) Fail("The stream is not an OLE compound document.");
  uint8_t header[kHeaderSize];
  stream_->Seek(0, SeekOrigin::Begin);
  stream_->ReadExactly(header);
  if (std::memcmp(header, formats::kCompoundFileSignature, sizeof formats::kCompoundFileSignature) != 0) {
    Fail("The stream is not an OLE compound document.");
  }

  // Both sizes are stored as powers of two; % 32 keeps the shift defined for any stored value and
  // the range check rejects the rest. A stored 9 gives 512 and 12 gives 4096.
  uint32_t sector_size = uint32_t{1} << (U16(header + 30) % 32);
  uint32_t mini_sector_size = uint32_t{1} << (U16(header + 32) % 32);
  if (sector_size < 512 || sector_size > 4096 || mini_sector_size != kMiniSectorSize) {
    Fail("Unsupported OLE sector size.");
  }
  sector_size_ = static_cast<int32_t>(sector_size);
  // ReadStream and OpenStreamView choose mini storage by comparing sizes with this constant, so
  // any other cutoff is refused.
  if (U32(header + 56) != kMiniStreamCutoff) Fail("Unsupported OLE mini stream cutoff.");

  // The header block counts as a sector here, so the bound is generous by one.
  int64_t total_sectors = stream_length_ / sector_size_;
  // The header counts: FAT sectors at byte 44, mini FAT sectors at 64, DIFAT sectors at 72; the
  // first directory, mini FAT and DIFAT sectors sit at 48, 60 and 68.
  int32_t fat_sectors = I32(header + 44);
  int32_t mini_fat_sectors = I32(header + 64);
  int32_t difat_sectors = I32(header + 72);
  // No count may exceed the sectors the file could hold, which bounds the reserve in ReadDifat.
  for (int32_t count : {fat_sectors, difat_sectors, mini_fat_sectors}) {
    if (count < 0 || count > total_sectors) Fail("The OLE FAT sector count is out of range.");
  }
  // These may be negative end or free markers: ReadChain returns nothing for a negative start, and
  // LoadMiniStream skips a negative mini FAT start.
  first_directory_sector_ = I32(header + 48);
  first_mini_fat_sector_ = I32(header + 60);
  mini_fat_sectors_ = mini_fat_sectors;

  std::vector<int32_t> fat_sector_numbers;
  // Yields exactly fat_sectors numbers or throws.
  ReadDifat(fat_sectors, difat_sectors, I32(header + 68), header, fat_sector_numbers);
  ReadFat(fat_sector_numbers);
  // Entries cut off by the end of the file are unused ones, like any partial entry.
  std::vector<uint8_t> directory = ReadChain(first_directory_sector_, -1, true);
  // A trailing partial entry is dropped by ParseDirectory's whole-entry division.
  ParseDirectory(directory);
  // An empty directory has no root entry, which LoadMiniStream reads as entries_[0].
  if (entries_.empty()) Fail("The OLE directory is empty.");
}

void CfbContainer::ReadDifat(int32_t fat_sectors, int32_t difat_sectors, int32_t first_difat,
                             const uint8_t* header, std::vector<int32_t>& fat_sector_numbers) {
  const size_t wanted = static_cast<size_t>(fat_sectors);
  fat_sector_numbers.reserve(wanted);
  // Free slots may sit between used ones; they are skipped, not an end marker.
  auto take = [&](const uint8_t* slots, int32_t slot_count) {
    // take stops as soon as wanted numbers are gathered; negative slot values are not sector
    // numbers and are passed over.
    for (int32_t i = 0; i < slot_count && fat_sector_numbers.size() < wanted; ++i) {
      int32_t value = I32(slots + 4 * i);
      if (value >= 0) fat_sector_numbers.push_back(value);
    }
  };
  take(header + 76, kHeaderDifatSlots);

  // One buffer is reused for every DIFAT sector.
  PooledArray<uint8_t> sector(static_cast<size_t>(sector_size_));
  std::span<uint8_t> bytes = sector.span().first(static_cast<size_t>(sector_size_));
  // A DIFAT sector holds one slot fewer than its 4-byte capacity, the last 4 bytes linking to the
  // next DIFAT sector: a 512-byte sector has 127 slots and its link at byte 508.
  int32_t slots_per_sector = sector_size_ / 4 - 1;
  int32_t read = 0;
  // read counts the sectors visited, so even a looping chain stops after difat_sectors of them; a
  // negative link or enough numbers also ends the walk.
  for (int32_t s = first_difat;
       read < difat_sectors && s >= 0 && fat_sector_numbers.size() < wanted; ++read) {
    // Throws when the sector starts at or past the file's end; returns fewer bytes for one that
    // the end cuts.
    const size_t got = ReadToFileEnd(SectorOffset(s), bytes);
    // Only slots wholly inside the bytes read are taken.
    take(bytes.data(), std::min(slots_per_sector, static_cast<int32_t>(got / 4)));
    if (got < bytes.size()) {
      // The last sector of the file, cut short: only its unused tail may be missing.
      if (fat_sector_numbers.size() < wanted) Fail(kOutside);
      break;
    }
    s = I32(bytes.data() + 4 * slots_per_sector);
  }
  // take never gathers more than wanted, so a shortfall is the only way this fails.
  if (fat_sector_numbers.size() != wanted) Fail("The OLE DIFAT is incomplete.");
}

void CfbContainer::ReadFat(const std::vector<int32_t>& fat_sector_numbers) {
  const int64_t per_sector = sector_size_ / 4;
  const int64_t count = static_cast<int64_t>(fat_sector_numbers.size()) * per_sector;
  // fat_count_ is an int32_t, so the table's entry count must fit one.
  if (count > kInt32Max) Fail("The OLE FAT table is too large.");
  // Never zero-sized, even for a FAT of no sectors.
  PooledArray<int32_t> fat(static_cast<size_t>(std::max<int64_t>(count, 1)));
  // Sectors that start inside the file; the FAT entries of the others
  // describe nothing the file holds.
  const int64_t file_sectors = (stream_length_ - 1) / sector_size_;
  for (size_t i = 0; i < fat_sector_numbers.size(); ++i) {
    // FAT sector i's raw bytes land straight in its slice of the table, entries i * per_sector
    // onwards.
    auto* target = reinterpret_cast<uint8_t*>(fat.data() + i * per_sector);
    const size_t got = ReadToFileEnd(SectorOffset(fat_sector_numbers[i]),
                                     std::span<uint8_t>(target, static_cast<size_t>(sector_size_)));
    if (got < static_cast<size_t>(sector_size_)) {
      // A FAT sector cut by the end of the file: the entries it lost must
      // describe sectors past that end, which read as free.
      const int64_t kept = static_cast<int64_t>(got / 4);
      // The first lost entry is number i * per_sector + kept; if that sector still starts inside
      // the file, its link is needed and really missing.
      if (static_cast<int64_t>(i) * per_sector + kept < file_sectors) Fail(kOutside);
      // All-ones bytes make each lost entry -1 as an int32_t.
      std::memset(target + 4 * kept, 0xFF, static_cast<size_t>(sector_size_ - 4 * kept));
    }
  }
  // The sectors were copied as raw little-endian bytes; a big-endian host re-reads each entry in
  // place, while a little-endian one already holds the right values.
  if constexpr (std::endian::native == std::endian::big) {
    for (int64_t i = 0; i < count; ++i) {
      fat[i] = I32(reinterpret_cast<const uint8_t*>(fat.data() + i));
    }
  }
  // fat_ and fat_count_ change only after every FAT sector was read.
  fat_ = std::move(fat);
  fat_count_ = static_cast<int32_t>(count);
}

void CfbContainer::ParseDirectory(std::span<const uint8_t> bytes) {
  size_t count = bytes.size() / kDirectoryEntrySize;
  entries_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + i * kDirectoryEntrySize;
    uint16_t name_length = U16(p + 64);
    // The stored length is in bytes and includes the terminating NUL, which is not decoded:
    // "Workbook" is stored as 18 and decoded from 16 bytes. Lengths 0 and 1 leave the name empty.
    if (name_length > 64) Fail("The OLE directory entry name length is out of range.");
    DirectoryEntry entry;
    if (name_length >= 2) entry.Name = DecodeName(p, name_length - 2);
    // The object type sits at byte 66, the start sector at 116 and the size at 120 of each entry.
    entry.ObjectType = p[66];
    entry.StartSector = I32(p + 116);
    // A version 3 file (512-byte sectors) keeps a stream's size in the low
    // half; some writers left garbage in the high one, which readers ignore.
    uint64_t size = U64(p + 120);
    if (sector_size_ == 512) size &= 0xFFFFFFFFu;
    entry.Size = static_cast<int64_t>(size);
    entries_.push_back(std::move(entry));
  }
}

// The header takes the first sector's worth of bytes, so sector 0 starts at sector_size_: with
// 512-byte sectors, sector 3 is at byte 2048.
int64_t CfbContainer::SectorOffset(int32_t sector) const {
  if (sector < 0) Fail("Invalid OLE sector offset.");
  return (static_cast<int64_t>(sector) + 1) * sector_size_;
}

void CfbContainer::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  // The offset is bounded first, so stream_length_ - offset cannot overflow in the size
  // comparison.
  if (offset < 0 || offset > stream_length_ ||
      static_cast<int64_t>(destination.size()) > stream_length_ - offset) {
    Fail(kOutside);
  }
  stream_->Seek(offset, SeekOrigin::Begin);
  stream_->ReadExactly(destination);
}

size_t CfbContainer::ReadToFileEnd(int64_t offset, std::span<uint8_t> destination) {
  // Unlike ReadAt, the read may run short at the file's end; the count returned says how much
  // arrived, e.g. 100 of a 512-byte sector starting 100 bytes before the end.
  if (offset < 0 || offset >= stream_length_) Fail(kOutside);
  const size_t available = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(destination.size()), stream_length_ - offset));
  ReadAt(offset, destination.first(available));
  return available;
}

// The unsigned comparison rejects negative sectors as well as those past the table; free and
// FAT-sector markers are refused as links.
int32_t CfbContainer::NextSector(std::span<const int32_t> fat, int32_t count, int32_t sector) {
  if (static_cast<uint32_t>(sector) >= static_cast<uint32_t>(count) ||
      static_cast<size_t>(count) > fat.size()) {
    Fail("Invalid OLE FAT chain.");
  }
  int32_t next = fat[static_cast<size_t>(sector)];
  if (next == kFreeSect || next == kFatSect) Fail("Invalid OLE FAT sector reference.");
  return next;
}

// Every sector of a counted chain is distinct and lies in the file, so the
// total never exceeds the file's length, whatever the FAT claims.
int64_t CfbContainer::ChainLength(int32_t start, int64_t max_bytes) const {
  const int32_t count = fat_count_;
  // One mark per FAT entry, cleared before the walk.
  PooledArray<uint8_t> visited(static_cast<size_t>(std::max(count, 1)));
  std::memset(visited.data(), 0, static_cast<size_t>(count));
  int64_t total = 0;
  // A negative link ends the chain. With max_bytes < 0 every sector counts in full; otherwise the
  // walk stops at max_bytes and counts the last sector partly: 1000 bytes over 512-byte sectors is
  // 512 + 488 from two sectors.
  for (int32_t s = start; s >= 0 && (max_bytes < 0 || total < max_bytes);) {
    if (s >= count || visited[static_cast<size_t>(s)] != 0) Fail("OLE FAT chain contains a cycle.");
    // Every counted sector must start inside the file.
    if (SectorOffset(s) >= stream_length_) Fail(kOutside);
    visited[static_cast<size_t>(s)] = 1;
    total += max_bytes < 0 ? sector_size_ : std::min<int64_t>(sector_size_, max_bytes - total);
    s = NextSector(Fat(), count, s);
  }
  return total;
}

std::vector<uint8_t> CfbContainer::ReadChain(int32_t start, int64_t max_bytes, bool to_file_end,
                                             int64_t* cut) {
  ThrowIfUnusable();
  if (start < 0) return {};
  // The whole chain is validated and measured before anything is allocated or read.
  const int64_t length = ChainLength(start, max_bytes);
  if (length > kArrayMaxLength) throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, length);
  std::vector<uint8_t> out(static_cast<size_t>(length));
  int64_t filled = 0;
  int32_t s = start;
  while (filled < length && s >= 0) {
    // Physically consecutive sectors are read in one go.
    const int32_t first = s;
    // A run starts as one sector and grows while the next link is the physically following sector
    // and more bytes are still wanted.
    int64_t run = sector_size_;
    int32_t next = NextSector(Fat(), fat_count_, s);
    while (static_cast<int64_t>(next) == static_cast<int64_t>(s) + 1 && run < length - filled) {
      s = next;
      run += sector_size_;
      next = NextSector(Fat(), fat_count_, s);
    }
    // The run is clipped to what is still needed, the partial last sector of a max_bytes chain
    // included.
    run = std::min(run, length - filled);
    std::span<uint8_t> target(out.data() + filled, static_cast<size_t>(run));
    // Only the final run may meet the file's end; to_file_end lets it come back short instead of
    // failing.
    if (to_file_end && filled + run == length) {
      // Only the chain's last sector can be cut short by the file's end.
      const size_t got = ReadToFileEnd(SectorOffset(first), target);
      if (got < target.size()) {
        // cut tells the caller how many bytes of the chain the file lacks.
        if (cut != nullptr) *cut = static_cast<int64_t>(target.size() - got);
        out.resize(static_cast<size_t>(filled) + got);
        return out;
      }
    } else {
      // Every other run must lie wholly inside the file; ReadAt throws otherwise.
      ReadAt(SectorOffset(first), target);
    }
    filled += run;
    s = next;
  }
  return out;
}

std::vector<int32_t> CfbContainer::ReadMiniFat() {
  // The mini FAT's size in bytes is its sector count times the sector size, and must fit an
  // int32_t.
  const int64_t bytes = static_cast<int64_t>(mini_fat_sectors_) * sector_size_;
  if (bytes > kInt32Max) Fail("The OLE mini FAT sector count is too large.");
  // Bytes past the file's end are recorded in mini_fat_cut_ rather than failing here.
  std::vector<uint8_t> raw = ReadChain(first_mini_fat_sector_, bytes, true, &mini_fat_cut_);
  // A trailing partial entry of a cut mini FAT is dropped.
  std::vector<int32_t> mini_fat(raw.size() / 4);
  for (size_t i = 0; i < mini_fat.size(); ++i) mini_fat[i] = I32(raw.data() + 4 * i);
  return mini_fat;
}

// Loaded once per container: a file of many small streams must not read the
// whole mini stream again for each of them.
void CfbContainer::LoadMiniStream() {
  // The mini FAT and mini stream stay loaded until Dispose.
  if (mini_loaded_) return;
  std::vector<int32_t> mini_fat;
  if (first_mini_fat_sector_ >= 0 && mini_fat_sectors_ > 0) mini_fat = ReadMiniFat();
  // The root entry's chain holds the mini stream.
  const DirectoryEntry& root = entries_[0];
  if (root.Size > kInt32Max) Fail("The OLE root entry size exceeds the container.");
  std::vector<uint8_t> mini_stream;
  if (root.StartSector >= 0 && root.Size > 0) {
    mini_stream = ReadChain(root.StartSector, root.Size, true, &mini_stream_cut_);
  }
  // Only small streams with a start sector come here, so such a stream in a file without a mini
  // FAT or mini stream fails.
  if (mini_fat.empty() || mini_stream.empty()) Fail("The OLE mini stream is missing.");
  mini_fat_ = std::move(mini_fat);
  mini_stream_ = std::move(mini_stream);
  mini_loaded_ = true;
}

std::vector<uint8_t> CfbContainer::ReadSmallStream(const DirectoryEntry& entry) {
  LoadMiniStream();
  const std::vector<int32_t>& mini_fat = mini_fat_;
  const std::vector<uint8_t>& mini_stream = mini_stream_;
  // Bytes the end of the file cut off still count as the mini stream's, so
  // only a read that needs them meets the missing-sector failure.
  const size_t present = mini_stream.size();
  // The declared size may reach into the cut-off bytes but not past them.
  if (entry.Size > static_cast<int64_t>(present) + mini_stream_cut_) Fail("Invalid OLE mini stream size.");
  std::vector<uint8_t> out(static_cast<size_t>(entry.Size));
  // One mark per mini FAT entry, so a chain that loops fails rather than repeating bytes.
  std::vector<uint8_t> visited(mini_fat.size());
  size_t filled = 0;
  for (int32_t s = entry.StartSector; s >= 0 && filled < out.size();) {
    // Mini sector s lies at s times the mini sector size within the mini stream; the last piece
    // may be partial.
    const size_t offset = static_cast<size_t>(s) * kMiniSectorSize;
    const size_t piece = std::min<size_t>(kMiniSectorSize, out.size() - filled);
    // Written so that offset + piece is never computed when offset is already past the data.
    if (offset > present || piece > present - offset) {
      // A piece inside the cut-off bytes blames the file's truncation; one past even those is a
      // bad chain.
      const bool cut = static_cast<int64_t>(offset + piece) <= static_cast<int64_t>(present) + mini_stream_cut_;
      Fail(cut ? kOutside : "Invalid OLE mini sector chain.");
    }
    std::memcpy(out.data() + filled, mini_stream.data() + offset, piece);
    filled += piece;
    // The link of every copied sector is looked up, the last one's included; an index past a cut
    // mini FAT again blames truncation.
    if (static_cast<size_t>(s) >= mini_fat.size()) {
      Fail(mini_fat_cut_ > 0 ? kOutside : "Invalid OLE mini FAT chain.");
    }
    if (visited[static_cast<size_t>(s)] != 0) Fail("Invalid OLE mini FAT chain.");
    visited[static_cast<size_t>(s)] = 1;
    // A negative link ends the chain.
    s = mini_fat[static_cast<size_t>(s)];
  }
  // A chain that ends early leaves the rest zero.
  return out;
}

// Linear search; the first stream-type entry with a matching name wins, storages and other types
// are skipped. On a miss entry is reset.
bool CfbContainer::TryFindStream(std::string_view name, DirectoryEntry& entry) const {
  for (const DirectoryEntry& candidate : entries_) {
    if (candidate.ObjectType == kStream && text::EqualsIgnoreCase(candidate.Name, name)) {
      entry = candidate;
      return true;
    }
  }
  entry = DirectoryEntry{};
  return false;
}

// The reference points into entries_ and lives as long as the container.
const CfbContainer::DirectoryEntry& CfbContainer::FindOrThrow(std::string_view name) const {
  for (const DirectoryEntry& candidate : entries_) {
    if (candidate.ObjectType == kStream && text::EqualsIgnoreCase(candidate.Name, name)) {
      return candidate;
    }
  }
  std::string message = "The OLE document does not contain a '";
  message += name;
  message += "' stream.";
  throw InvalidDataException(std::move(message));
}

// A stream cannot hold more bytes than the whole file, so the size is refused before any read or
// allocation.
void CfbContainer::CheckSize(const DirectoryEntry& entry) const {
  if (entry.Size < 0 || entry.Size > stream_length_) {
    std::string message = "The OLE '";
    message += entry.Name;
    message += "' stream size exceeds the container.";
    throw InvalidDataException(std::move(message));
  }
}

std::vector<uint8_t> CfbContainer::ReadStream(std::string_view name, int64_t max_bytes) {
  ThrowIfUnusable();
  return ReadStream(FindOrThrow(name), max_bytes);
}

std::vector<uint8_t> CfbContainer::ReadStream(const DirectoryEntry& entry, int64_t max_bytes) {
  ThrowIfUnusable();
  CheckSize(entry);
  // A max_bytes of 0 or less means no limit.
  if (max_bytes > 0 && entry.Size > max_bytes) {
    throw ExcelLimitExceededException("maxBytes", max_bytes, entry.Size);
  }
  // A small size with a negative start sector falls through to ReadChain, which returns nothing.
  if (entry.Size < kMiniStreamCutoff && entry.StartSector >= 0) return ReadSmallStream(entry);
  // The size stays 64-bit: a narrowed size must never read as "no limit".
  return ReadChain(entry.StartSector, entry.Size);
}

std::unique_ptr<Stream> CfbContainer::OpenStreamView(std::string_view name) {
  ThrowIfUnusable();
  return OpenStreamView(FindOrThrow(name));
}

std::unique_ptr<Stream> CfbContainer::OpenStreamView(const DirectoryEntry& entry) {
  ThrowIfUnusable();
  CheckSize(entry);
  // The same split as ReadStream: small streams become an owned copy, larger ones a view over the
  // container's stream.
  if (entry.Size < kMiniStreamCutoff && entry.StartSector >= 0) {
    return std::make_unique<OwnedBytesStream>(ReadSmallStream(entry));
  }
  // Sectors are counted rounding up: 5000 bytes of 512-byte sectors need 10.
  const int64_t sectors = (entry.Size + sector_size_ - 1) / sector_size_;
  if (sectors > kInt32Max) throw OverflowException();
  // The chain is walked and checked once here; the view then reads by its list without the FAT.
  PooledArray<int32_t> list =
      ListChainSectors(Fat(), fat_count_, entry.StartSector, static_cast<int32_t>(sectors));
  // The view shares stream_ with the container and keeps its own sector list, so ReleaseFat does
  // not stop it reading.
  return std::make_unique<CfbStreamView>(stream_, std::move(list), entry.Size, sector_size_);
}

PooledArray<int32_t> CfbContainer::ListChainSectors(std::span<const int32_t> fat, int32_t count,
                                                    int32_t start, int32_t n) {
  // n is the number of sectors to list; a negative count is an argument error, not bad data.
  if (n < 0) throw ArgumentOutOfRangeException("n", text::Decimal(n));
  PooledArray<int32_t> sectors(static_cast<size_t>(std::max(n, 1)));
  // A chain that loops back inside the declared size would hand the same
  // bytes out twice as if they were the rest of the stream.
  std::vector<bool> visited(static_cast<size_t>(std::max(count, 0)));
  int32_t s = start;
  for (int32_t i = 0; i < n; ++i) {
    // A chain must supply all n sectors.
    if (s < 0) Fail("The OLE Workbook chain ended early.");
    // A sector past the table is not marked here; NextSector rejects it on the next line.
    if (static_cast<uint32_t>(s) < visited.size()) {
      if (visited[static_cast<size_t>(s)]) Fail("OLE FAT chain contains a cycle.");
      visited[static_cast<size_t>(s)] = true;
    }
    sectors[static_cast<size_t>(i)] = s;
    // The link of the last listed sector is read too, so it must be a valid link or end marker
    // rather than a free one.
    s = NextSector(fat, count, s);
  }
  return sectors;
}

// Disposal is checked first, then a released FAT; every chain read starts with this check.
void CfbContainer::ThrowIfUnusable() const {
  if (disposed_) throw ObjectDisposedException("CfbContainer");
  if (!fat_) throw InvalidOperationException("The OLE FAT was released; no chain can be read.");
}

// After this every ReadStream, ReadChain and OpenStreamView throws, while views already opened
// keep working.
void CfbContainer::ReleaseFat() noexcept {
  fat_.Reset();
  fat_count_ = 0;
}

// Runs once; the stream is disposed only when the container was given ownership of it.
void CfbContainer::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  ReleaseFat();
  std::vector<int32_t>().swap(mini_fat_);
  std::vector<uint8_t>().swap(mini_stream_);
  if (owns_stream_ && stream_ != nullptr) stream_->Dispose();
}

CfbContainer::CfbStreamView::CfbStreamView(std::shared_ptr<Stream> stream,
                                           PooledArray<int32_t> sectors, int64_t length,
                                           int32_t sector_size)
    : stream_(std::move(stream)),
      sectors_(std::move(sectors)),
      length_(length),
      sector_size_(sector_size) {}

int64_t CfbContainer::CfbStreamView::Length() {
  ThrowIfDisposed();
  return length_;
}

int64_t CfbContainer::CfbStreamView::Position() {
  ThrowIfDisposed();
  return position_;
}

void CfbContainer::CfbStreamView::SetPosition(int64_t position) {
  ThrowIfDisposed();
  if (position < 0) throw ArgumentOutOfRangeException("value", text::Decimal(position));
  position_ = position;
}

size_t CfbContainer::CfbStreamView::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  // At or past the end, or for an empty buffer, nothing is read.
  if (position_ >= length_ || buffer.empty()) return 0;
  // The read is clipped to the bytes left before length_.
  const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(buffer.size()), length_ - position_);
  int64_t done = 0;
  while (done < wanted) {
    const int64_t absolute = position_ + done;
    // index selects the entry in the sector list; within is the offset inside that sector.
    const int64_t index = absolute / sector_size_;
    const int64_t within = absolute % sector_size_;
    const int64_t first = sectors_[static_cast<size_t>(index)];
    int64_t piece = std::min<int64_t>(sector_size_ - within, wanted - done);
    // A chain written front to back lies in consecutive sectors: read such a
    // run at once rather than one sector (and one system call) at a time.
    for (int64_t next = index + 1, expected = first + 1;
         done + piece < wanted && sectors_[static_cast<size_t>(next)] == expected; ++next, ++expected) {
      // Each consecutive sector adds a whole sector or what remains of wanted.
      piece += std::min<int64_t>(sector_size_, wanted - done - piece);
    }
    // The same layout as SectorOffset: sector n starts at (n + 1) * sector_size_.
    const int64_t offset = (first + 1) * sector_size_ + within;
    stream_->Seek(offset, SeekOrigin::Begin);
    stream_->ReadExactly(buffer.subspan(static_cast<size_t>(done), static_cast<size_t>(piece)));
    done += piece;
  }
  // position_ moves once, after all pieces are in.
  position_ += wanted;
  return static_cast<size_t>(wanted);
}

int64_t CfbContainer::CfbStreamView::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  int64_t base;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = position_; break;
    case SeekOrigin::End: base = length_; break;
    default:
      throw ArgumentOutOfRangeException("origin", text::Decimal(static_cast<int64_t>(origin)));
  }
  int64_t target;
  // A target past length_ is allowed; Read then returns 0.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    throw IOException("An attempt was made to move the position before the beginning of the stream.");
  }
  position_ = target;
  return position_;
}

// Only the sector list is freed here.
void CfbContainer::CfbStreamView::DisposeCore() noexcept { sectors_.Reset(); }

}  // namespace tabrix::core::reader::cfb
