// Writes a ZIP archive straight to an output stream, one entry at a time,
// while the sheet writers are still producing rows; nothing of the package is
// held in memory beyond the open entry's pending bytes and the records of the
// finished entries. Ends with Finish (success) or Abandon (after a failure,
// leaving a readable archive of the entries completed so far).
//
// Not thread-safe. The output is not owned: it is never closed here, and it
// must outlive the writer, which must outlive its entry streams.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/platform/stream.h"
#include "core/writer/zip/compression_level.h"
#include "core/writer/zip/zip_entry_record.h"

namespace tabrix::core::writer::zip {

class ZipEntryStream;

struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// Clamps to the years a DOS date can hold (1980 to 2107); odd seconds round
// down to the even second before.
DosDateTime ToDosDateTime(const std::tm& local) noexcept;

class ZipPackageWriter {
 public:
  explicit ZipPackageWriter(Stream& output);
  ~ZipPackageWriter();
  ZipPackageWriter(const ZipPackageWriter&) = delete;
  ZipPackageWriter& operator=(const ZipPackageWriter&) = delete;

  // The returned stream takes the entry's bytes; close it (Close or Dispose)
  // before the next entry is opened.
  std::unique_ptr<ZipEntryStream> OpenEntry(std::string_view name, CompressionLevel level);
  // Writes the central directory and end records; the output is not flushed.
  void Finish();
  // Best-effort end after a failure; never throws, repeatable.
  void Abandon() noexcept;

  // Used by the entry stream.
  Stream& Output() const noexcept { return output_; }
  bool CanSeek() const noexcept { return can_seek_; }
  // Absolute position of the next appended byte.
  int64_t Position() const noexcept { return start_position_ + written_; }
  void WriteRaw(std::span<const uint8_t> bytes);
  // Overwrites bytes at an absolute offset and returns to the end.
  void Patch(int64_t offset, std::span<const uint8_t> bytes);
  void Complete(const ZipEntryRecord& record);
  void MarkEntryFailed() noexcept;

  const std::vector<ZipEntryRecord>& CompletedEntries() const noexcept { return completed_; }

 private:
  ByteBuffer BuildCentralDirectory() const;
  void WriteCentralDirectory();

  Stream& output_;
  std::vector<ZipEntryRecord> completed_;
  ZipEntryStream* current_ = nullptr;
  int64_t start_position_ = 0;
  int64_t written_ = 0;
  bool finished_ = false;
  bool entry_failed_ = false;
  bool can_seek_ = false;
};

}  // namespace tabrix::core::writer::zip
