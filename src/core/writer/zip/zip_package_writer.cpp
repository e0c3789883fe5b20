/*
 * Streams a ZIP archive into a caller's output one entry at a time. OpenEntry hands out a single
 * entry stream, which calls back into WriteRaw, Patch, Complete or MarkEntryFailed. The writer
 * counts every appended byte itself, so Position needs no seek and offsets are known before bytes
 * land. Completed records are kept in order and become the central directory, with Zip64 records
 * when the classic fields overflow. Finish writes it on success and Abandon after a failure.
 */
#include "core/writer/zip/zip_package_writer.h"

#include <algorithm>
#include <utility>

#include "core/formats/signatures.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/writer/zip/zip_entry_stream.h"

namespace tabrix::core::writer::zip {

namespace {

// Entry counts in the classic end record are 16 bits; at 0xFFFF or more the true count goes only
// in the Zip64 record.
constexpr int64_t kZip64EntryCount = 0xFFFF;
constexpr size_t kMaxNameBytes = 0xFFFF;

// Deflate option bits of the general-purpose flags: Fastest sets 6, SmallestSize sets 2, and any
// other level leaves them clear.
uint16_t LevelFlags(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Fastest: return 6;
    case CompressionLevel::SmallestSize: return 2;
    default: return 0;
  }
}

}  // namespace

// Packs hour, minute and halved second into 5, 6 and 5 bits, and years since 1980, month and day
// into 7, 4 and 5 bits; 14:30:45 gives 14*2048 + 30*32 + 22 = 29654.
DosDateTime ToDosDateTime(const std::tm& local) noexcept {
  int year = local.tm_year + 1900;
  int month = local.tm_mon + 1, day = local.tm_mday;
  int hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
  if (year < 1980) {
    year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (year > 2107) {
    // 58 is the last second the field can hold, because it stores seconds halved, up to 29.
    year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  DosDateTime result;
  result.time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
  result.date = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  return result;
}

// Read once, so every offset is absolute even when the archive starts partway into the output; a
// non-seekable output counts from zero.
ZipPackageWriter::ZipPackageWriter(Stream& output) : output_(output) {
  can_seek_ = output.CanSeek();
  if (can_seek_) start_position_ = output.Position();
}

ZipPackageWriter::~ZipPackageWriter() {
  // An entry that outlives its package must not reach back into it.
  if (current_ != nullptr) std::exchange(current_, nullptr)->Detach();
}

std::unique_ptr<ZipEntryStream> ZipPackageWriter::OpenEntry(std::string_view name,
                                                            CompressionLevel level) {
  if (finished_) throw ObjectDisposedException("ZipPackageWriter");
  const auto level_value = static_cast<int32_t>(level);
  if (level_value < 0 || level_value > 3) {
    throw ArgumentOutOfRangeException("level", text::Decimal(level_value), "Unknown compression level.");
  }
  if (current_ != nullptr) {
    throw InvalidOperationException("The previous ZIP entry must be closed before another is opened.");
  }
  if (entry_failed_) {
    throw InvalidOperationException("A ZIP entry failed, so the archive cannot take more entries.");
  }

  ZipEntryRecord record;
  // Sanitized before the length check, so the limit counts the bytes after replacement.
  record.name = utf8::Sanitize(name);
  // The headers hold the name length in 16 bits; a longer name would corrupt them.
  if (record.name.size() > kMaxNameBytes) {
    throw ArgumentException("A ZIP entry name cannot be longer than 65535 UTF-8 bytes.", "name");
  }
  record.level = level;
  // This entry's bytes start at the current end of output.
  record.local_header_offset = Position();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DosDateTime stamp = ToDosDateTime(local);
  record.dos_time = stamp.time;
  record.dos_date = stamp.date;
  record.flags = LevelFlags(level);
  // Any byte at 0x80 or above sets the UTF-8 name flag; pure ASCII names leave it clear.
  if (std::any_of(record.name.begin(), record.name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
    record.flags |= ZipEntryRecord::kFlagUtf8Name;
  }
  record.method = level == CompressionLevel::NoCompression ? ZipEntryRecord::kMethodStored
                                                           : ZipEntryRecord::kMethodDeflate;

  auto entry = std::make_unique<ZipEntryStream>(*this, std::move(record));
  current_ = entry.get();
  return entry;
}

void ZipPackageWriter::Finish() {
  if (finished_) throw ObjectDisposedException("ZipPackageWriter");
  if (current_ != nullptr || entry_failed_) {
    throw InvalidOperationException("Every ZIP entry must be closed successfully before the archive is finished.");
  }
  // Set before writing, so if the directory write throws, a later Abandon returns at once.
  finished_ = true;
  WriteCentralDirectory();
}

void ZipPackageWriter::Abandon() noexcept {
  if (finished_) return;
  finished_ = true;
  try {
    // The open entry's pending bytes are dropped; whatever of it already left
    // stays in the output, referenced by nothing.
    if (current_ != nullptr) std::exchange(current_, nullptr)->Detach();
    // A failed Patch can leave the cursor inside an earlier entry; seeking to Position puts the
    // directory after the last counted byte.
    if (can_seek_) output_.Seek(Position(), SeekOrigin::Begin);
    WriteCentralDirectory();
  } catch (...) {
  }
}

void ZipPackageWriter::WriteRaw(std::span<const uint8_t> bytes) {
  output_.Write(bytes);
  // The count advances only after Write returns.
  written_ += static_cast<int64_t>(bytes.size());
}

void ZipPackageWriter::Patch(int64_t offset, std::span<const uint8_t> bytes) {
  output_.Seek(offset, SeekOrigin::Begin);
  output_.Write(bytes);
  // Returns the cursor so the next WriteRaw appends at the end.
  output_.Seek(Position(), SeekOrigin::Begin);
}

void ZipPackageWriter::Complete(const ZipEntryRecord& record) {
  completed_.push_back(record);
  current_ = nullptr;
}

void ZipPackageWriter::MarkEntryFailed() noexcept {
  current_ = nullptr;
  // From here OpenEntry and Finish refuse; only Abandon can end the archive.
  entry_failed_ = true;
}

ByteBuffer ZipPackageWriter::BuildCentralDirectory() const {
  const auto count = static_cast<int64_t>(completed_.size());
  // Capacity guess of 128 bytes per entry plus 256 for the end records, capped at the largest
  // array length.
  ByteBuffer out(static_cast<int32_t>(std::min<int64_t>(count * 128 + 256, kArrayMaxLength)));
  // Nothing is written between here and the directory, so the current end is the directory's
  // offset.
  const int64_t offset = Position();
  for (const ZipEntryRecord& record : completed_) record.AppendCentralHeader(out);
  const int64_t size = out.Length();

  if (count >= kZip64EntryCount || offset >= ZipEntryRecord::kZip64Threshold ||
      size >= ZipEntryRecord::kZip64Threshold) {
    AppendU32(out, formats::zip::kZip64EndSignature);
    // 44 is the record's length after this field: two 2-byte versions, two 4-byte disk numbers and
    // four 8-byte values.
    AppendU64(out, 44);
    out.WriteUInt16(ZipEntryRecord::kVersionZip64);
    out.WriteUInt16(ZipEntryRecord::kVersionZip64);
    AppendU32(out, 0);
    AppendU32(out, 0);
    AppendU64(out, static_cast<uint64_t>(count));
    AppendU64(out, static_cast<uint64_t>(count));
    AppendU64(out, static_cast<uint64_t>(size));
    AppendU64(out, static_cast<uint64_t>(offset));
    AppendU32(out, formats::zip::kZip64LocatorSignature);
    AppendU32(out, 0);
    // The Zip64 end record starts right after the central directory, at offset plus size.
    AppendU64(out, static_cast<uint64_t>(offset + size));
    AppendU32(out, 1);
  }

  // With 70000 entries this stores 65535, and the true count lives only in the Zip64 record.
  const auto count16 = static_cast<uint16_t>(std::min(count, kZip64EntryCount));
  AppendU32(out, formats::zip::kEndSignature);
  out.WriteUInt16(0);
  out.WriteUInt16(0);
  out.WriteUInt16(count16);
  out.WriteUInt16(count16);
  AppendU32(out, ZipEntryRecord::Escaped32(size));
  AppendU32(out, ZipEntryRecord::Escaped32(offset));
  out.WriteUInt16(0);
  return out;
}

void ZipPackageWriter::WriteCentralDirectory() {
  // Built whole in memory, then appended with one WriteRaw.
  ByteBuffer directory = BuildCentralDirectory();
  WriteRaw(directory.WrittenSpan());
}

}  // namespace tabrix::core::writer::zip
