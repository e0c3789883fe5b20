/*
 * Indexes a ZIP package's central directory over a byte source and opens its entries, either read
 * whole into memory or as streams. Open finds the end record in the file's tail, follows a ZIP64
 * locator when a field is saturated, copies or slices the directory, and parses it into fixed-size
 * ZipEntryRef records whose names stay as offsets into that directory. Reading an entry first
 * resolves its local header to the data offset, then checks bounds and method. Streams are stacked
 * as raw, inflate or parallel inflate, optional prefetch, and a limiting stream that enforces byte
 * budgets and, where prefetch does not, the CRC-32.
 */
#include "core/reader/zip/zip_index.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "core/formats/signatures.h"
#include "core/platform/crc32.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/platform/memory_stream.h"
#include "core/platform/text.h"
#include "core/reader/zip/inflate_stream.h"
#include "core/reader/zip/limited_read_stream.h"
#include "core/reader/zip/parallel_inflate_stream.h"
#include "core/reader/zip/prefetch_stream.h"
#include "core/reader/zip/zip_messages.h"

namespace tabrix::core::reader::zip {

namespace {

constexpr int64_t kEndRecordSize = 22;
constexpr int64_t kMaxComment = 65'535;
constexpr int64_t kLocatorSize = 20;
// The tail read covers the end record, its largest possible comment, and the ZIP64 locator that
// sits just before the record.
constexpr int64_t kTailWindow = kEndRecordSize + kMaxComment + kLocatorSize;  // 65,577
constexpr int64_t kSearchRegion = kEndRecordSize + kMaxComment;               // 65,557
constexpr int64_t kZip64EndSize = 56;
constexpr int64_t kCentralHeaderSize = 46;
constexpr int64_t kLocalHeaderSize = 30;
constexpr int64_t kPrefetchThreshold = 262'144;
// Below a few pieces the threads cost more than they save.
constexpr int64_t kParallelInflateThreshold = int64_t{2} << 20;
// Process-wide settings read with relaxed loads on every stream opened; SetParallelInflateSizes
// swaps them.
std::atomic<int64_t> parallel_min_compressed{kParallelInflateThreshold};
std::atomic<int64_t> parallel_piece_size{0};

using le::I64;
using le::U16;
using le::U32;
bool Sig(const uint8_t* p, uint32_t signature) { return U32(p) == signature; }

[[noreturn]] void Invalid(const char* text) { throw InvalidDataException(text); }

// Part names are ASCII-case-insensitive, and some Windows tools store a
// backslash for '/'; a lookup that finds no exact name compares them folded.
constexpr uint8_t FoldNameByte(uint8_t b) noexcept {
  // Backslash folds to '/', and only ASCII A to Z fold to lower case; other bytes, UTF-8 included,
  // compare as stored.
  if (b == '\\') return '/';
  return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b;
}

// Whether the first want.size() bytes of name fold to the same bytes as want.
bool FoldedPrefixMatches(std::string_view name, std::string_view want) noexcept {
  // Comparing only want.size() bytes makes this a prefix test; TryGetEntry first requires equal
  // lengths, which turns it into a whole-name test.
  if (name.size() < want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (FoldNameByte(static_cast<uint8_t>(name[i])) != FoldNameByte(static_cast<uint8_t>(want[i]))) return false;
  }
  return true;
}

void CheckArrayMax(int64_t length) {
  // Applied before every allocation or slice sized by a value read from the file.
  if (length > kArrayMaxLength) throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, length);
}

// Offset of the accepted end record within the window.
int64_t FindEndOfCentralDirectory(std::span<const uint8_t> window) {
  // Fewer than 22 bytes cannot hold an end record at all.
  const int64_t wlen = static_cast<int64_t>(window.size());
  if (wlen < kEndRecordSize) Invalid("End of central directory record not found.");
  const int64_t region_len = std::min(wlen, kSearchRegion);
  const uint8_t* region = window.data() + (wlen - region_len);
  int64_t limit = region_len;  // candidates must lie entirely in [0, limit)
  for (;;) {
    int64_t p = -1;
    // Scans backwards, so the record nearest the end of the file is tried first.
    for (int64_t i = limit - 4; i >= 0; --i) {
      if (Sig(region + i, formats::zip::kEndSignature)) {
        p = i;
        break;
      }
    }
    if (p < 0) Invalid("End of central directory record not found.");
    // Accepts a candidate whose fixed part and stated comment length both fit in the region. For a
    // 100-byte file with no comment, a record at 78 gives 78 + 22 + 0 = 100, so 78 is returned.
    if (p + kEndRecordSize <= region_len && p + kEndRecordSize + U16(region + p + 20) <= region_len) {
      return (wlen - region_len) + p;
    }
    // A rejected candidate narrows the scan to the bytes before it; with fewer than 22 bytes left
    // before it, the search gives up.
    if (p < kEndRecordSize) Invalid("End of central directory record not found.");
    limit = p;
  }
}

// A seekable stream's bytes from a base position on, read in place; the
// stream stays the caller's.
class StreamRangeSource final : public byte_sources::ByteSource {
 public:
  StreamRangeSource(Stream& stream, int64_t start)
      : stream_(stream), start_(start), length_(std::max<int64_t>(stream.Length() - start, 0)) {}
  int64_t Length() const override { return length_; }
  // Seeks on every call, so reads through this source move the caller's stream position.
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override {
    ThrowIfNegativeOffset(offset);
    if (offset >= length_ || destination.empty()) return 0;
    stream_.SetPosition(start_ + offset);
    // Clamps the request to the bytes left past offset, so a read never runs beyond the length
    // fixed at construction.
    return stream_.Read(destination.first(
        static_cast<size_t>(std::min<uint64_t>(destination.size(), static_cast<uint64_t>(length_ - offset)))));
  }
  void Dispose() noexcept override {}

 private:
  Stream& stream_;
  int64_t start_;
  int64_t length_;
};

}  // namespace

// Reads the package from its current position and restores that position afterwards. Format and
// end-of-stream errors are turned into an ArgumentException naming the cause.
void CheckCompletePackage(Stream& package) {
  const int64_t start = package.Position();
  std::string reason;
  try {
    auto source = std::make_shared<StreamRangeSource>(package, start);
    const int64_t length = source->Length();
    TabrixOptions options;
    // Zero switches off the entry-count limit inside ParseCentralDirectory.
    options.MaxZipEntries = 0;  // a count the reader may refuse is still a complete package
    std::unique_ptr<ZipIndex> index = ZipIndex::Open(source, options);
    for (const ZipEntryRef& entry : index->Entries()) {
      // Only the 30-byte fixed local header and the compressed data are checked to fit; the local
      // name and extra field are not read here. Written as subtractions, so large values cannot
      // overflow.
      if (entry.LocalHeaderOffset > length - kLocalHeaderSize ||
          entry.CompressedSize > length - kLocalHeaderSize - entry.LocalHeaderOffset) {
        Invalid("The ZIP entry data runs past the end of the file.");
      }
    }
  } catch (const InvalidDataException& error) {
    reason = error.what();
  } catch (const EndOfStreamException& error) {
    reason = error.what();
  }
  package.SetPosition(start);
  if (!reason.empty()) {
    throw ArgumentException("The package stream is not a complete ZIP package: " + reason, "package");
  }
}

std::unique_ptr<ZipIndex> ZipIndex::Open(std::shared_ptr<byte_sources::ByteSource> source, const TabrixOptions& options) {
  std::unique_ptr<ZipIndex> index(new ZipIndex());
  index->source_ = std::move(source);
  try {
    byte_sources::ByteSource& src = *index->source_;
    const int64_t length = src.Length();
    index->length_ = length;
    index->verify_checksums_ = options.VerifyZipChecksums;
    std::span<const uint8_t> whole;
    // The source counts as memory-backed only when its memory covers the whole length; the window,
    // directory and stored entries are then sliced without copying.
    if (src.TryGetMemory(whole) && static_cast<int64_t>(whole.size()) == length) {
      index->memory_backed_ = true;
      index->memory_ = whole;
    }

    const int64_t wlen = std::min(length, kTailWindow);
    PooledArray<uint8_t> window_array;
    std::span<const uint8_t> window;
    if (index->memory_backed_) {
      window = whole.subspan(static_cast<size_t>(length - wlen));
    } else {
      // Rents at least one byte, so a zero-length source still gets an array.
      window_array = PooledArray<uint8_t>(static_cast<size_t>(std::max<int64_t>(wlen, 1)));
      src.ReadExactly(length - wlen, std::span<uint8_t>(window_array.data(), static_cast<size_t>(wlen)));
      window = std::span<const uint8_t>(window_array.data(), static_cast<size_t>(wlen));
    }

    const int64_t eocd = FindEndOfCentralDirectory(window);
    const uint8_t* rec = window.data() + eocd;
    int64_t total_entries = U16(rec + 10);
    int64_t dir_size = U32(rec + 12);
    int64_t dir_offset = U32(rec + 16);
    // The ZIP64 record is consulted only when a classic field holds its all-ones marker and the
    // locator signature lies 20 bytes before the end record.
    if ((total_entries == 0xFFFF || dir_size == 0xFFFFFFFFLL || dir_offset == 0xFFFFFFFFLL) &&
        eocd >= kLocatorSize && Sig(window.data() + eocd - kLocatorSize, formats::zip::kZip64LocatorSignature)) {
      // The locator keeps the ZIP64 record's absolute offset at byte 8, and that record is read
      // from the source, not from the window.
      int64_t z64_offset = I64(window.data() + eocd - kLocatorSize + 8);
      if (z64_offset < 0 || z64_offset > length - kZip64EndSize) {
        Invalid("The ZIP64 end of central directory record is out of range.");
      }
      uint8_t z64[kZip64EndSize];
      src.ReadExactly(z64_offset, std::span<uint8_t>(z64, sizeof z64));
      if (!Sig(z64, formats::zip::kZip64EndSignature)) Invalid("The ZIP64 end of central directory signature is invalid.");
      total_entries = I64(z64 + 32);
      dir_size = I64(z64 + 40);
      dir_offset = I64(z64 + 48);
    }
    // The window is no longer needed once the three directory values are known.
    window_array.Reset();

    // dir_offset > length − dir_size is the overflow-free form of dir_offset + dir_size > length.
    if (dir_offset < 0 || dir_size < 0 || dir_offset > length - dir_size) {
      Invalid("The ZIP central directory is out of range.");
    }
    CheckArrayMax(dir_size);
    if (index->memory_backed_) {
      index->directory_ = whole.subspan(static_cast<size_t>(dir_offset), static_cast<size_t>(dir_size));
    } else {
      index->directory_array_ = PooledArray<uint8_t>(static_cast<size_t>(std::max<int64_t>(dir_size, 1)));
      src.ReadExactly(dir_offset, std::span<uint8_t>(index->directory_array_.data(), static_cast<size_t>(dir_size)));
      index->directory_ = std::span<const uint8_t>(index->directory_array_.data(), static_cast<size_t>(dir_size));
    }
    index->ParseCentralDirectory(total_entries, options);
    index->CheckDuplicateNames();
  } catch (...) {
    index->Dispose();
    throw;
  }
  return index;
}

void ZipIndex::ParseCentralDirectory(int64_t capacity_hint, const TabrixOptions& options) {
  // The entry count from the end record only sizes the first array and is clamped to [16, cap]. A
  // stated 65,535 entries with no limit rents 65,535 slots; a stated 3 rents 16.
  const int64_t cap = std::max<int64_t>(options.MaxZipEntries > 0 ? options.MaxZipEntries : 65'536, 16);
  entries_ = PooledArray<ZipEntryRef>(static_cast<size_t>(std::clamp<int64_t>(capacity_hint, 16, cap)));
  const uint8_t* dir = directory_.data();
  const int64_t dir_len = static_cast<int64_t>(directory_.size());
  int64_t pos = 0;
  while (pos < dir_len) {
    if (dir_len - pos < kCentralHeaderSize) Invalid("The ZIP central directory is truncated.");
    const uint8_t* h = dir + pos;
    if (!Sig(h, formats::zip::kCentralHeaderSignature)) Invalid("Invalid ZIP central directory record signature.");
    ZipEntryRef e;
    e.Flags = U16(h + 8);
    e.Method = U16(h + 10);
    e.Crc = U32(h + 16);
    uint32_t csize = U32(h + 20);
    uint32_t usize = U32(h + 24);
    uint16_t name_len = U16(h + 28);
    uint16_t extra_len = U16(h + 30);
    uint16_t comment_len = U16(h + 32);
    uint32_t local = U32(h + 42);
    if (e.Flags & 1) throw NotSupportedException("Encrypted ZIP entries are not supported.");
    // The name, extra and comment lengths are checked against the bytes left in the directory
    // before any of them is read.
    if (static_cast<int64_t>(name_len) + extra_len + comment_len > dir_len - pos - kCentralHeaderSize) {
      Invalid("The ZIP central directory is truncated.");
    }
    e.CompressedSize = csize;
    e.UncompressedSize = usize;
    e.LocalHeaderOffset = local;
    if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu || local == 0xFFFFFFFFu) {
      const uint8_t* extra = h + kCentralHeaderSize + name_len;
      int64_t xpos = 0;
      bool found = false;
      while (extra_len - xpos >= 4) {
        uint16_t id = U16(extra + xpos);
        uint16_t size = U16(extra + xpos + 2);
        if (size > extra_len - xpos - 4) Invalid("The ZIP64 extra field is truncated.");
        // In the ZIP64 extra field (id 1), only the saturated values appear, always in the order
        // uncompressed, compressed, local offset; take reads them in that order.
        if (id == 0x0001) {
          const uint8_t* data = extra + xpos + 4;
          int64_t used = 0;
          auto take = [&](int64_t* value) {
            if (used + 8 > size) Invalid("The ZIP64 extra field is truncated.");
            *value = I64(data + used);
            used += 8;
          };
          if (usize == 0xFFFFFFFFu) take(&e.UncompressedSize);
          if (csize == 0xFFFFFFFFu) take(&e.CompressedSize);
          if (local == 0xFFFFFFFFu) take(&e.LocalHeaderOffset);
          found = true;
          break;
        }
        // Other extra fields are skipped by their stated size, which the check above keeps inside
        // extra_len.
        xpos += 4 + size;
      }
      if (!found) Invalid("Expected a ZIP64 extra field but none was present.");
      if (e.UncompressedSize < 0 || e.CompressedSize < 0 || e.LocalHeaderOffset < 0) {
        Invalid("The ZIP64 extra field holds a negative size or offset.");
      }
    }
    // Doubles the array when it is full, keeping the entries already stored.
    if (static_cast<size_t>(count_) == entries_.size()) entries_.Grow(entries_.size() * 2, entries_.size());
    e.NameOffset = static_cast<int32_t>(pos + kCentralHeaderSize);
    e.NameLength = name_len;
    entries_[static_cast<size_t>(count_)] = e;
    ++count_;
    // Checked after the entry is stored, so the limit is exceeded by exactly one entry when it
    // throws.
    if (options.MaxZipEntries > 0 && count_ > options.MaxZipEntries) {
      throw ExcelLimitExceededException("MaxZipEntries", options.MaxZipEntries, count_);
    }
    pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  }
}

void ZipIndex::CheckDuplicateNames() const {
  if (count_ < 2) return;
  PooledArray<int32_t> order(static_cast<size_t>(count_));
  std::iota(order.data(), order.data() + count_, 0);
  // Sorts indices rather than records, so entries_ keeps directory order, which the lookups rely
  // on.
  std::sort(order.data(), order.data() + count_, [this](int32_t a, int32_t b) {
    return EntryName(entries_[static_cast<size_t>(a)]) < EntryName(entries_[static_cast<size_t>(b)]);
  });
  for (int32_t i = 1; i < count_; ++i) {
    // Adjacent equal names after sorting mean a duplicate. The comparison is byte-exact; the
    // folding used by lookups plays no part here.
    if (EntryName(entries_[static_cast<size_t>(order[static_cast<size_t>(i - 1)])]) ==
        EntryName(entries_[static_cast<size_t>(order[static_cast<size_t>(i)])])) {
      Invalid("The ZIP central directory contains a duplicate entry name.");
    }
  }
}

std::string_view ZipIndex::EntryName(const ZipEntryRef& entry) const {
  // The view points into directory_ and is valid only while the index is not disposed.
  return {reinterpret_cast<const char*>(directory_.data()) + entry.NameOffset,
          static_cast<size_t>(entry.NameLength)};
}

void ZipIndex::ThrowIfDisposed() const {
  if (IsDisposed()) throw ObjectDisposedException("ZipIndex");
}

bool ZipIndex::TryGetEntry(std::string_view name, ZipEntryRef* entry) const {
  ThrowIfDisposed();
  // An exact name wins over one that only folds to it.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < count_; ++i) {
      const ZipEntryRef& e = entries_[static_cast<size_t>(i)];
      if (static_cast<size_t>(e.NameLength) != name.size()) continue;
      if (pass == 0 ? EntryName(e) == name : FoldedPrefixMatches(EntryName(e), name)) {
        *entry = e;
        return true;
      }
    }
  }
  *entry = ZipEntryRef{};
  return false;
}

bool ZipIndex::HasEntryWithPrefix(std::string_view prefix) const {
  ThrowIfDisposed();
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < count_; ++i) {
      const std::string_view name = EntryName(entries_[static_cast<size_t>(i)]);
      // Pass 1 folds only the prefix's length of each name, so "XL/" matches a stored
      // "xl/styles.xml".
      if (pass == 0 ? name.starts_with(prefix) : FoldedPrefixMatches(name, prefix)) return true;
    }
  }
  return false;
}

int64_t ZipIndex::ResolveDataOffset(const ZipEntryRef& entry) const {
  if (entry.LocalHeaderOffset < 0 || entry.LocalHeaderOffset > length_ - kLocalHeaderSize) {
    Invalid("The ZIP local file header is out of range.");
  }
  uint8_t header[kLocalHeaderSize];
  // Only the 30 fixed bytes are read here; the name is read separately once its length has been
  // checked against the file.
  source_->ReadExactly(entry.LocalHeaderOffset, std::span<uint8_t>(header, sizeof header));
  if (!Sig(header, formats::zip::kLocalHeaderSignature)) Invalid("Invalid ZIP local file header signature.");
  const int64_t name_start = entry.LocalHeaderOffset + kLocalHeaderSize;
  const uint16_t name_len = U16(header + 26);
  const uint16_t extra_len = U16(header + 28);
  if (length_ - name_start < name_len) Invalid("The ZIP local file header name runs past the end of the file.");
  // The local name must equal the central name byte for byte, so a mismatched local header is
  // refused before its data is used.
  if (name_len != entry.NameLength) Invalid("The ZIP local file header name does not match the central directory.");
  PooledArray<uint8_t> name(std::max<size_t>(name_len, 1));
  source_->ReadExactly(name_start, std::span<uint8_t>(name.data(), name_len));
  if (std::string_view(reinterpret_cast<const char*>(name.data()), name_len) != EntryName(entry)) {
    Invalid("The ZIP local file header name does not match the central directory.");
  }
  // The data starts after the local extra field, whose length may differ from the central one. A
  // header at 1,000 with a 15-byte name and a 4-byte extra gives 1,049.
  return name_start + name_len + extra_len;
}

void ZipIndex::ValidateEntryData(int64_t data_offset, const ZipEntryRef& entry) const {
  if (data_offset < 0 || data_offset > length_ || entry.CompressedSize < 0 ||
      entry.CompressedSize > length_ - data_offset) {
    Invalid("The ZIP entry data runs past the end of the file.");
  }
  if (entry.Method != 0 && entry.Method != 8) {
    throw NotSupportedException("Unsupported ZIP compression method: " + text::Decimal(static_cast<uint32_t>(entry.Method)) + ".");
  }
  // A stored entry's two sizes must match, because its raw bytes are handed out as the
  // uncompressed data.
  if (entry.Method == 0 && entry.CompressedSize != entry.UncompressedSize) {
    Invalid("The stored ZIP entry's compressed and uncompressed sizes differ.");
  }
}

std::span<const uint8_t> ZipIndex::SliceSourceMemory(int64_t offset, int64_t length) const {
  CheckArrayMax(length);
  return memory_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

ZipEntryBytes ZipIndex::ReadEntry(const ZipEntryRef& entry, DecompressedByteCounter& counter,
                                  std::string_view entry_limit_name, int64_t entry_limit) const {
  ThrowIfDisposed();
  const int64_t size = entry.UncompressedSize;
  const int64_t remaining = counter.Remaining();
  // Checked before anything is allocated or inflated, also when the budget
  // is already used up: a hostile size must cost nothing.
  if (counter.Limit() > 0 && size > 0 && size > remaining) {
    if (remaining > 0) throw ExcelLimitExceededException("MaxTotalDecompressedBytes", remaining, size);
    // With nothing left, the error names the counter's own limit and the total the entry would
    // reach.
    throw ExcelLimitExceededException(counter.LimitName(), counter.Limit(), counter.Count() + size);
  }
  if (entry_limit > 0 && size > entry_limit) {
    throw ExcelLimitExceededException(std::string(entry_limit_name), entry_limit, size);
  }
  CheckArrayMax(size);
  const int64_t data_offset = ResolveDataOffset(entry);
  ValidateEntryData(data_offset, entry);

  ZipEntryBytes result;
  PooledArray<uint8_t> array;
  std::unique_ptr<Stream> stream;
  if (memory_backed_) {
    std::span<const uint8_t> slice = SliceSourceMemory(data_offset, entry.CompressedSize);
    if (entry.Method == 0) {
      // A memory-backed stored entry is returned as a slice of the source without copying; the CRC
      // below still runs over it.
      result = ZipEntryBytes(PooledArray<uint8_t>(), slice);
    } else {
      stream = std::make_unique<InflateStream>(std::make_unique<MemoryStream>(slice));
    }
  } else {
    // A stored entry that is not memory-backed still goes through the stream path and is copied
    // into a pooled array.
    auto raw = std::make_unique<byte_sources::ByteSourceStream>(*source_, data_offset, entry.CompressedSize, true);
    if (entry.Method == 8) {
      stream = std::make_unique<InflateStream>(std::move(raw));
    } else {
      stream = std::move(raw);
    }
  }
  if (stream) {
    array = PooledArray<uint8_t>(static_cast<size_t>(std::max<int64_t>(size, 1)));
    std::span<uint8_t> target(array.data(), static_cast<size_t>(size));
    // Exactly size bytes must arrive; the one-byte probe then proves the data does not run past
    // the declared size.
    if (stream->ReadAtLeastAll(target) != target.size()) {
      throw InvalidDataException(kEntryTooShort);
    }
    uint8_t extra;
    if (stream->Read(std::span<uint8_t>(&extra, 1)) != 0) throw InvalidDataException(kEntryTooLong);
    result = ZipEntryBytes(std::move(array), target);
  }
  if (verify_checksums_ && Crc32::Update(0, result.Memory()) != entry.Crc) {
    throw InvalidDataException(kCrcMismatch);
  }
  // The budget is charged only after the bytes and CRC have been accepted.
  counter.Add(size);
  return result;
}

ZipEntryBytes ZipIndex::ReadEntryByName(std::string_view name, DecompressedByteCounter& counter) const {
  ZipEntryRef entry;
  // A missing entry gives an empty ZipEntryBytes rather than an error, and it checks no per-entry
  // limit.
  if (!TryGetEntry(name, &entry)) return {};
  return ReadEntry(entry, counter, {}, 0);
}

std::unique_ptr<Stream> ZipIndex::OpenEntryStream(const ZipEntryRef& entry,
                                                  std::shared_ptr<DecompressedByteCounter> counter,
                                                  const TabrixOptions& options, std::string_view entry_limit_name,
                                                  int64_t entry_limit, int32_t inflate_threads) const {
  ThrowIfDisposed();
  return CreateEntryStream(entry, ResolveDataOffset(entry), std::move(counter), options, entry_limit_name,
                           entry_limit, inflate_threads);
}

std::unique_ptr<Stream> ZipIndex::CreateEntryStream(const ZipEntryRef& entry, int64_t data_offset,
                                                    std::shared_ptr<DecompressedByteCounter> counter,
                                                    const TabrixOptions& options,
                                                    std::string_view entry_limit_name, int64_t entry_limit,
                                                    int32_t inflate_threads) const {
  ValidateEntryData(data_offset, entry);
  std::optional<uint32_t> expected;
  if (verify_checksums_) expected = entry.Crc;
  // Multithreaded inflating is used only for deflated entries at least parallel_min_compressed
  // long, and when at least two threads are allowed.
  if (entry.Method == 8 && inflate_threads >= 2 &&
      entry.CompressedSize >= parallel_min_compressed.load(std::memory_order_relaxed)) {
    // The layers above check size and CRC-32 on the reading side, as for a
    // prefetched entry.
    TabrixOptions serial_options = options;
    // Turning prefetch off keeps WrapEntryStream from adding a PrefetchStream, so the CRC stays
    // with LimitedReadStream.
    serial_options.PrefetchDecompression = false;
    auto stream = std::make_unique<ParallelInflateStream>(*source_, data_offset, entry.CompressedSize,
                                                          entry.UncompressedSize, inflate_threads,
                                                          parallel_piece_size.load(std::memory_order_relaxed));
    return WrapEntryStream(std::move(stream), std::move(counter), serial_options, entry_limit_name, entry_limit,
                           entry.UncompressedSize, expected);
  }
  std::unique_ptr<Stream> raw;
  if (memory_backed_) {
    raw = std::make_unique<MemoryStream>(SliceSourceMemory(data_offset, entry.CompressedSize));
  } else {
    raw = std::make_unique<byte_sources::ByteSourceStream>(*source_, data_offset, entry.CompressedSize, true);
  }
  if (entry.Method == 8) raw = std::make_unique<InflateStream>(std::move(raw));
  // With one thread allowed, prefetch is switched on for this entry even when the options leave it
  // off; with zero the options pass through unchanged.
  if (inflate_threads >= 1 && !options.PrefetchDecompression) {
    TabrixOptions prefetch_options = options;
    prefetch_options.PrefetchDecompression = true;
    return WrapEntryStream(std::move(raw), std::move(counter), prefetch_options, entry_limit_name, entry_limit,
                           entry.UncompressedSize, expected);
  }
  return WrapEntryStream(std::move(raw), std::move(counter), options, entry_limit_name, entry_limit,
                         entry.UncompressedSize, expected);
}

std::unique_ptr<Stream> WrapEntryStream(std::unique_ptr<Stream> stream,
                                        std::shared_ptr<DecompressedByteCounter> counter,
                                        const TabrixOptions& options, std::string_view entry_limit_name,
                                        int64_t entry_limit, int64_t uncompressed_size,
                                        std::optional<uint32_t> expected_crc) {
  // Entries below 256 KiB skip the prefetch thread. When it is added, the CRC check moves into it
  // and is cleared here, so LimitedReadStream does not check it a second time.
  if (options.PrefetchDecompression && uncompressed_size >= kPrefetchThreshold) {
    stream = std::make_unique<PrefetchStream>(std::move(stream), uncompressed_size, expected_crc);
    expected_crc.reset();
  }
  std::unique_ptr<DecompressedByteCounter> entry_counter;
  // A per-entry counter exists only when a positive limit was given; the shared counter is passed
  // on as it is.
  if (entry_limit > 0) {
    entry_counter = std::make_unique<DecompressedByteCounter>(entry_limit, std::string(entry_limit_name));
  }
  return std::make_unique<LimitedReadStream>(std::move(stream), std::move(counter), std::move(entry_counter),
                                             uncompressed_size, expected_crc);
}

std::pair<int64_t, int64_t> SetParallelInflateSizes(int64_t min_compressed, int64_t piece_size) {
  // Returns the previous pair, so a caller can restore the old sizes.
  return {parallel_min_compressed.exchange(min_compressed), parallel_piece_size.exchange(piece_size)};
}

void ZipIndex::Dispose() noexcept {
  // The exchange makes Dispose idempotent: only the first call frees the arrays and disposes the
  // source.
  if (disposed_.exchange(1, std::memory_order_acq_rel) != 0) return;
  entries_.Reset();
  directory_array_.Reset();
  directory_ = {};
  if (source_) source_->Dispose();
}

}  // namespace tabrix::core::reader::zip
