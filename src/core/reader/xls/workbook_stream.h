// The "Workbook" (or "Book") stream of an XLS compound file, with random
// access to its bytes. Large streams are never copied whole: their sectors
// are read on demand from the file's stream or sliced out of a file image in
// memory; only a stream below the mini-stream cutoff is held as bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/byte_source.h"
#include "core/reader/tabrix_options.h"

namespace tabrix::core::reader::xls {

class WorkbookStream {
 public:
  enum class Kind : int32_t { SourceSectors = 0, ContiguousBytes = 1, MemoryImage = 2 };

  struct Run {
    int64_t start = 0;  // stream offsets [start, end)
    int64_t end = 0;
    int64_t image_offset = -1;
  };

  // With leave_open false the stream belongs to the call: kept by the result,
  // or disposed when it is not needed or opening fails.
  static std::unique_ptr<WorkbookStream> OpenStream(std::shared_ptr<Stream> stream, bool leave_open,
                                                    const TabrixOptions& options = TabrixOptions::Default());
  // Over a whole file image; a large stream is sliced from it in place, so the
  // image must stay valid and unchanged while the result is in use.
  static std::unique_ptr<WorkbookStream> OpenMemory(std::span<const uint8_t> memory,
                                                    const TabrixOptions& options = TabrixOptions::Default());
  static std::unique_ptr<WorkbookStream> FromBytes(std::vector<uint8_t> bytes);
  // A read-only stream over memory the caller keeps alive.
  static std::shared_ptr<Stream> StreamOverMemory(std::span<const uint8_t> memory);
  // A seekable stream as it is; anything else copied into memory first (the
  // input disposed unless leave_open). The flag says whether the caller now
  // owns the returned stream.
  static std::pair<std::shared_ptr<Stream>, bool> EnsureSeekable(std::shared_ptr<Stream> stream,
                                                                 bool leave_open);

  WorkbookStream(const WorkbookStream&) = delete;
  WorkbookStream& operator=(const WorkbookStream&) = delete;
  ~WorkbookStream() { Dispose(); }

  Kind GetKind() const noexcept { return kind_; }
  int64_t Length() const noexcept { return length_; }
  // 1 for ContiguousBytes.
  int32_t SectorSize() const noexcept { return sector_size_; }
  // The whole stream (ContiguousBytes) or the file image (MemoryImage).
  std::span<const uint8_t> Bytes() const noexcept { return bytes_; }

  // Reads sector i and the physically consecutive ones after it, as many as
  // fit the buffer; returns how many sectors arrived.
  int32_t ReadSectors(int32_t index, std::span<uint8_t> buffer);
  // The run of physically consecutive sectors holding the stream byte at
  // position, clipped to the stream's length.
  Run FindContiguousRun(int64_t position) const;
  std::span<const uint8_t> SectorSpan(int32_t sector, int32_t within, int32_t count) const;
  void CopySectors(int64_t position, std::span<uint8_t> destination) const;

  void Dispose() noexcept;

 private:
  WorkbookStream() = default;
  static std::unique_ptr<WorkbookStream> Open(std::shared_ptr<Stream> stream, bool owned,
                                              const TabrixOptions& options,
                                              const std::span<const uint8_t>* memory);
  void CheckSectorIndex(int64_t index) const;
  int64_t FileOffset(int32_t index) const;

  Kind kind_ = Kind::ContiguousBytes;
  // SourceSectors: reads by offset, so cursors on several threads never
  // share a stream position; it disposes the file stream when owned.
  std::shared_ptr<byte_sources::ByteSource> source_;
  PooledArray<int32_t> sectors_;
  int32_t sector_count_ = 0;
  std::vector<uint8_t> owned_bytes_;
  std::span<const uint8_t> bytes_;
  int64_t length_ = 0;
  int32_t sector_size_ = 1;
};

}  // namespace tabrix::core::reader::xls
