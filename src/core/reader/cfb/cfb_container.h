// Reader of OLE compound files: header, DIFAT, FAT, directory, mini FAT and
// mini stream. Sectors are read on demand through one seekable stream, so a
// container, its views and any workbook stream built on it are used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"

namespace tabrix::core::reader::cfb {

class CfbContainer {
 public:
  static constexpr int32_t kFreeSect = -1;      // 0xFFFFFFFF
  static constexpr int32_t kEndOfChain = -2;    // 0xFFFFFFFE
  static constexpr int32_t kFatSect = -3;       // 0xFFFFFFFD
  static constexpr int32_t kDifSect = -4;       // 0xFFFFFFFC
  static constexpr int32_t kHeaderSize = 512;
  static constexpr int32_t kDirectoryEntrySize = 128;

  static constexpr uint8_t kStorage = 1;
  static constexpr uint8_t kStream = 2;
  static constexpr uint8_t kRootStorage = 5;

  struct DirectoryEntry {
    std::string Name;
    uint8_t ObjectType = 0;
    int32_t StartSector = 0;
    int64_t Size = 0;
  };

  class CfbStreamView;

  // Reads the header, DIFAT, FAT and directory. The borrowed form leaves the
  // stream to the caller, who keeps it alive and open while the container and
  // its views are in use.
  static std::unique_ptr<CfbContainer> Open(Stream& stream);
  static std::unique_ptr<CfbContainer> Open(std::unique_ptr<Stream> stream);
  // Shared form for callers that hand the stream on after the container is
  // built; owns_stream says whether Dispose disposes it.
  static std::unique_ptr<CfbContainer> Open(std::shared_ptr<Stream> stream, bool owns_stream);
  // Over a file image the caller keeps alive and unchanged.
  static std::unique_ptr<CfbContainer> OpenMemory(std::span<const uint8_t> image);

  CfbContainer(const CfbContainer&) = delete;
  CfbContainer& operator=(const CfbContainer&) = delete;
  ~CfbContainer();

  int32_t SectorSize() const noexcept { return sector_size_; }
  int32_t MiniStreamCutoff() const noexcept { return kMiniStreamCutoff; }
  int64_t StreamLength() const noexcept { return stream_length_; }
  // The FAT's entries (the rented array may be longer); empty once released.
  std::span<const int32_t> Fat() const noexcept { return {fat_.data(), size_t(fat_count_)}; }
  int32_t FatCount() const noexcept { return fat_count_; }
  // Directory order; entry 0 is the root, unused entries stay in place.
  const std::vector<DirectoryEntry>& Entries() const noexcept { return entries_; }

  // First stream entry whose name matches ignoring case; storages never match.
  bool TryFindStream(std::string_view name, DirectoryEntry& entry) const;
  // A maxBytes of 0 or less sets no limit of its own.
  std::vector<uint8_t> ReadStream(std::string_view name, int64_t max_bytes = 0);
  std::vector<uint8_t> ReadStream(const DirectoryEntry& entry, int64_t max_bytes = 0);
  // Seekable read-only stream; small streams come back as a copy in memory.
  std::unique_ptr<Stream> OpenStreamView(std::string_view name);
  std::unique_ptr<Stream> OpenStreamView(const DirectoryEntry& entry);

  // The first n sectors of the chain from start, in order.
  static PooledArray<int32_t> ListChainSectors(std::span<const int32_t> fat, int32_t count,
                                               int32_t start, int32_t n);
  static int32_t NextSector(std::span<const int32_t> fat, int32_t count, int32_t sector);

  // Hands the FAT back to the pool; nothing may read a chain afterwards.
  void ReleaseFat() noexcept;
  void Dispose() noexcept;

 private:
  static constexpr int32_t kMiniSectorSize = 64;
  static constexpr int32_t kMiniStreamCutoff = 4096;

  CfbContainer(std::shared_ptr<Stream> stream, bool owns_stream);
  void Load();
  void ReadDifat(int32_t fat_sectors, int32_t difat_sectors, int32_t first_difat,
                 const uint8_t* header, std::vector<int32_t>& fat_sector_numbers);
  void ReadFat(const std::vector<int32_t>& fat_sector_numbers);
  void ParseDirectory(std::span<const uint8_t> bytes);

  int64_t SectorOffset(int32_t sector) const;
  void ReadAt(int64_t offset, std::span<uint8_t> destination);
  // A sector that starts inside the file is read as far as the file goes;
  // returns how many bytes arrived.
  size_t ReadToFileEnd(int64_t offset, std::span<uint8_t> destination);
  int64_t ChainLength(int32_t start, int64_t max_bytes) const;
  // With to_file_end, a last sector cut short by the end of the file gives a
  // shorter result, and *cut (when given) the number of bytes it lacks.
  std::vector<uint8_t> ReadChain(int32_t start, int64_t max_bytes, bool to_file_end = false,
                                 int64_t* cut = nullptr);
  std::vector<int32_t> ReadMiniFat();
  void LoadMiniStream();
  std::vector<uint8_t> ReadSmallStream(const DirectoryEntry& entry);
  const DirectoryEntry& FindOrThrow(std::string_view name) const;
  void CheckSize(const DirectoryEntry& entry) const;
  void ThrowIfUnusable() const;

  std::shared_ptr<Stream> stream_;
  bool owns_stream_;
  int64_t stream_length_ = 0;
  int32_t sector_size_ = 512;
  int32_t first_mini_fat_sector_ = kEndOfChain;
  int32_t mini_fat_sectors_ = 0;
  int32_t first_directory_sector_ = kEndOfChain;
  PooledArray<int32_t> fat_;
  int32_t fat_count_ = 0;
  std::vector<DirectoryEntry> entries_;
  bool mini_loaded_ = false;
  std::vector<int32_t> mini_fat_;
  std::vector<uint8_t> mini_stream_;
  // Bytes of the mini FAT and of the mini stream that the file's end cut off.
  int64_t mini_fat_cut_ = 0;
  int64_t mini_stream_cut_ = 0;
  bool disposed_ = false;
};

// Reads one regular stream sector by sector through the container's stream;
// it keeps its own sector list, so it outlives the FAT and the container.
class CfbContainer::CfbStreamView final : public Stream {
 public:
  CfbStreamView(std::shared_ptr<Stream> stream, PooledArray<int32_t> sectors, int64_t length,
                int32_t sector_size);
  ~CfbStreamView() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  bool CanSeek() const override { return !IsDisposed(); }
  int64_t Length() override;
  int64_t Position() override;
  void SetPosition(int64_t position) override;
  size_t Read(std::span<uint8_t> buffer) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "CfbStreamView"; }

 private:
  std::shared_ptr<Stream> stream_;
  PooledArray<int32_t> sectors_;
  int64_t length_;
  int32_t sector_size_;
  int64_t position_ = 0;
};

}  // namespace tabrix::core::reader::cfb
