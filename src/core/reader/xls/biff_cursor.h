// Walks the BIFF records of a workbook stream (u16 type, u16 size, body).
// A body inside one loaded window or run of consecutive sectors is handed out
// in place; only one that crosses a boundary is copied into a scratch buffer.
// Joining CONTINUE records is left to the callers.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/array_pool.h"
#include "core/reader/xls/workbook_stream.h"

namespace tabrix::core::reader::xls {

class BiffCursor {
 public:
  static constexpr int32_t kHeaderSize = 4;
  static constexpr int32_t kWindowBytes = 65536;

  // The stream must outlive the cursor; several cursors may share it.
  explicit BiffCursor(WorkbookStream& stream);
  BiffCursor(const BiffCursor&) = delete;
  BiffCursor& operator=(const BiffCursor&) = delete;
  ~BiffCursor() { Dispose(); }

  // The type of the record at the position, or -1 when no header is left.
  int32_t PeekType();
  // False, with type 0 and an empty body and the position unchanged, when the
  // header or the body would pass the stream's end. The body stays valid
  // until the next read through this cursor.
  bool TryReadRecord(uint16_t& type, std::span<const uint8_t>& body);

  // The stream's bytes from position on as far as they lie in place (one
  // loaded window, one run of consecutive sectors, or the whole stream),
  // never past the stream's end: empty there. Valid until the next read.
  std::span<const uint8_t> BytesInPlace(int64_t position);

  int64_t Position() const noexcept { return position_; }
  // Any offset from 0 up; past the end the next read reports no record.
  void SetPosition(int64_t position);
  int64_t Length() const noexcept { return length_; }

  void Dispose() noexcept;

 private:
  std::span<const uint8_t> GetSpan(int64_t position, int32_t count);
  void EnsureWindow(int64_t sector_index);
  void CopyRange(int64_t position, std::span<uint8_t> destination);
  std::span<uint8_t> Scratch(int32_t count);
  void ThrowIfDisposed() const;

  WorkbookStream* stream_;
  int64_t position_ = 0;
  int64_t length_;
  WorkbookStream::Kind kind_;
  int32_t sector_size_;

  // SourceSectors: sectors [window_first_, window_first_ + window_count_).
  PooledArray<uint8_t> window_;
  size_t window_bytes_ = 0;
  int64_t window_first_ = -1;
  int32_t window_count_ = 0;
  int64_t window_start_ = 0;
  int64_t window_end_ = 0;

  // MemoryImage: the current run of consecutive sectors.
  WorkbookStream::Run run_{0, 0, -1};

  PooledArray<uint8_t> scratch_;
  bool disposed_ = false;
};

}  // namespace tabrix::core::reader::xls
