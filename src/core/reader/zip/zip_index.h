// Reader of the ZIP container (ZIP64 included): finds the end records, reads
// the central directory once into fixed-size records, refuses packages it
// cannot read safely, and reads entries whole or as streams under the
// decompression budgets and the CRC-32 check.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"
#include "core/reader/byte_sources/byte_source_stream.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/zip/decompressed_byte_counter.h"
#include "core/reader/zip/zip_entry_bytes.h"
#include "core/reader/zip/zip_entry_ref.h"

namespace tabrix::core::reader::zip {

class ZipIndex {
 public:
  // Takes ownership of the source: if opening fails, the source is disposed
  // before the failure propagates.
  static std::unique_ptr<ZipIndex> Open(std::shared_ptr<byte_sources::ByteSource> source, const TabrixOptions& options);
  ~ZipIndex() { Dispose(); }
  ZipIndex(const ZipIndex&) = delete;
  ZipIndex& operator=(const ZipIndex&) = delete;

  // An exact name first; failing that, the first entry whose name equals it
  // ignoring ASCII case, with a backslash read as '/'.
  bool TryGetEntry(std::string_view name, ZipEntryRef* entry) const;
  // Compared the same way.
  bool HasEntryWithPrefix(std::string_view prefix) const;
  int64_t ResolveDataOffset(const ZipEntryRef& entry) const;
  void ValidateEntryData(int64_t data_offset, const ZipEntryRef& entry) const;
  std::span<const uint8_t> SliceSourceMemory(int64_t offset, int64_t length) const;

  // Inflates an entry into one buffer of exactly its declared size.
  ZipEntryBytes ReadEntry(const ZipEntryRef& entry, DecompressedByteCounter& counter,
                          std::string_view entry_limit_name, int64_t entry_limit) const;
  // A missing entry gives an empty result.
  ZipEntryBytes ReadEntryByName(std::string_view name, DecompressedByteCounter& counter) const;
  // inflate_threads 0 follows the options; 1 inflates on a thread of its
  // own ahead of the reader; 2 or more inflate a large DEFLATE entry in
  // pieces on that many threads (a smaller one as with 1).
  std::unique_ptr<Stream> OpenEntryStream(const ZipEntryRef& entry,
                                          std::shared_ptr<DecompressedByteCounter> counter,
                                          const TabrixOptions& options, std::string_view entry_limit_name,
                                          int64_t entry_limit, int32_t inflate_threads = 0) const;
  // For callers that resolved the data offset themselves.
  std::unique_ptr<Stream> CreateEntryStream(const ZipEntryRef& entry, int64_t data_offset,
                                            std::shared_ptr<DecompressedByteCounter> counter,
                                            const TabrixOptions& options, std::string_view entry_limit_name,
                                            int64_t entry_limit, int32_t inflate_threads = 0) const;

  int32_t EntryCount() const { return count_; }
  std::span<const ZipEntryRef> Entries() const { return {entries_.data(), static_cast<size_t>(count_)}; }
  std::string_view EntryName(const ZipEntryRef& entry) const;
  bool IsMemoryBacked() const { return memory_backed_; }
  bool IsDisposed() const { return disposed_.load(std::memory_order_acquire) != 0; }
  void ThrowIfDisposed() const;
  void Dispose() noexcept;

 private:
  ZipIndex() = default;
  void ParseCentralDirectory(int64_t capacity_hint, const TabrixOptions& options);
  void CheckDuplicateNames() const;

  std::shared_ptr<byte_sources::ByteSource> source_;
  int64_t length_ = 0;
  PooledArray<uint8_t> directory_array_;
  std::span<const uint8_t> directory_;
  PooledArray<ZipEntryRef> entries_;
  int32_t count_ = 0;
  std::atomic<int32_t> disposed_{0};
  bool verify_checksums_ = true;
  bool memory_backed_ = false;
  std::span<const uint8_t> memory_;
};

// Fails with an argument error on "package" unless the stream's bytes from
// its position to its end are a complete ZIP package: the end record and the
// central directory are found and read, and every entry's local header and
// data lie inside those bytes. The position is put back.
void CheckCompletePackage(Stream& package);

// The compressed size from which an entry is inflated in pieces, and the
// piece size (0: chosen from the entry's sizes). Tests lower both so small
// packages take that path; returns the previous pair.
std::pair<int64_t, int64_t> SetParallelInflateSizes(int64_t min_compressed, int64_t piece_size);

// Adds the outer layers to an entry stream: optional prefetch, then the
// limit stream with the budgets and the CRC-32 check.
std::unique_ptr<Stream> WrapEntryStream(std::unique_ptr<Stream> stream,
                                        std::shared_ptr<DecompressedByteCounter> counter,
                                        const TabrixOptions& options, std::string_view entry_limit_name,
                                        int64_t entry_limit, int64_t uncompressed_size,
                                        std::optional<uint32_t> expected_crc);

}  // namespace tabrix::core::reader::zip
