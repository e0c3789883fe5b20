/*
 * Walks BIFF records in a workbook stream: each record is a four-byte header of little-endian type
 * and body size, then the body. The cursor hands out byte spans in one of three ways, set by the
 * stream's kind. Contiguous bytes are sliced directly. A memory image is sliced within the
 * contiguous run cached in run_. Source sectors are read into a window of whole sectors that is
 * reloaded on demand. A read that crosses a run or window edge is copied into a reused scratch
 * buffer, so a span returned here can be overwritten by the next read. Dispose frees both buffers,
 * and the reading calls then throw.
 */
#include "core/reader/xls/biff_cursor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/platform/errors.h"

namespace tabrix::core::reader::xls {

BiffCursor::BiffCursor(WorkbookStream& stream)
    : stream_(&stream),
      length_(stream.Length()),
      kind_(stream.GetKind()),
      sector_size_(stream.SectorSize()) {
  if (kind_ == WorkbookStream::Kind::SourceSectors) {
    // The window holds as many whole sectors as fit in kWindowBytes; a sector larger than that
    // still gets a window of one.
    const int32_t sectors = std::max(1, kWindowBytes / sector_size_);
    window_bytes_ = static_cast<size_t>(sectors) * static_cast<size_t>(sector_size_);
    window_ = PooledArray<uint8_t>(window_bytes_);
  }
}

void BiffCursor::SetPosition(int64_t position) {
  if (position < 0) throw ArgumentOutOfRangeException("value", std::to_string(position));
  position_ = position;
}

void BiffCursor::ThrowIfDisposed() const {
  if (disposed_) throw ObjectDisposedException("BiffCursor");
}

int32_t BiffCursor::PeekType() {
  ThrowIfDisposed();
  // Fewer than four bytes left means no header, and -1 means no record. A stream shorter than four
  // bytes also lands here, because position_ is never negative.
  if (position_ > length_ - kHeaderSize) return -1;
  std::span<const uint8_t> header = GetSpan(position_, kHeaderSize);
  return header[0] | (header[1] << 8);
}

bool BiffCursor::TryReadRecord(uint16_t& type, std::span<const uint8_t>& body) {
  ThrowIfDisposed();
  type = 0;
  body = {};
  if (position_ > length_ - kHeaderSize) return false;
  std::span<const uint8_t> header = GetSpan(position_, kHeaderSize);
  const uint16_t record_type = static_cast<uint16_t>(header[0] | (header[1] << 8));
  // The size is a 16-bit field, so a body is at most 65535 bytes.
  const int32_t size = header[2] | (header[3] << 8);
  const int64_t end = position_ + kHeaderSize + size;
  // A body cut by the end of the stream ends the walk; it is not an error.
  if (end > length_) return false;
  body = size == 0 ? std::span<const uint8_t>() : GetSpan(position_ + kHeaderSize, size);
  type = record_type;
  // The position moves only on success, so a false return leaves the cursor where it was.
  position_ = end;
  return true;
}

std::span<const uint8_t> BiffCursor::GetSpan(int64_t position, int32_t count) {
  switch (kind_) {
    case WorkbookStream::Kind::ContiguousBytes:
      return stream_->Bytes().subspan(static_cast<size_t>(position), static_cast<size_t>(count));

    case WorkbookStream::Kind::MemoryImage: {
      // run_ is reused while the requested range lies inside it; otherwise the run containing
      // position is looked up.
      if (run_.image_offset < 0 || position < run_.start || position + count > run_.end) {
        run_ = stream_->FindContiguousRun(position);
      }
      // The run ends before the range does, so the bytes are not adjacent in the image and are
      // gathered sector by sector into scratch.
      if (position + count > run_.end) {
        std::span<uint8_t> scratch = Scratch(count);
        stream_->CopySectors(position, scratch);
        return scratch;
      }
      return stream_->Bytes().subspan(static_cast<size_t>(run_.image_offset + (position - run_.start)),
                                      static_cast<size_t>(count));
    }

    case WorkbookStream::Kind::SourceSectors:
      if (window_first_ < 0 || position < window_start_ || position + count > window_end_) {
        EnsureWindow(position / sector_size_);
      }
      // Even a freshly loaded window may end before the range, so CopyRange stitches the pieces
      // across successive windows.
      if (position + count > window_end_) {
        std::span<uint8_t> scratch = Scratch(count);
        CopyRange(position, scratch);
        return scratch;
      }
      return std::span<const uint8_t>(window_.data() + (position - window_start_),
                                      static_cast<size_t>(count));
  }
  return {};
}

// Returns the longest span starting at position that needs no copy: the rest of the stream, of the
// run, or of the window. Out of range gives an empty span.
std::span<const uint8_t> BiffCursor::BytesInPlace(int64_t position) {
  ThrowIfDisposed();
  if (position < 0 || position >= length_) return {};
  switch (kind_) {
    case WorkbookStream::Kind::ContiguousBytes:
      return stream_->Bytes().subspan(static_cast<size_t>(position), static_cast<size_t>(length_ - position));
    case WorkbookStream::Kind::MemoryImage:
      if (run_.image_offset < 0 || position < run_.start || position >= run_.end) {
        run_ = stream_->FindContiguousRun(position);
      }
      return stream_->Bytes().subspan(static_cast<size_t>(run_.image_offset + (position - run_.start)),
                                      static_cast<size_t>(run_.end - position));
    case WorkbookStream::Kind::SourceSectors:
      if (window_first_ < 0 || position < window_start_ || position >= window_end_) {
        EnsureWindow(position / sector_size_);
      }
      return std::span<const uint8_t>(window_.data() + (position - window_start_),
                                      static_cast<size_t>(std::min(window_end_, length_) - position));
  }
  return {};
}

void BiffCursor::EnsureWindow(int64_t sector_index) {
  if (window_first_ >= 0 && sector_index >= window_first_ &&
      sector_index < window_first_ + window_count_) {
    return;
  }
  // Invalidate first: a failed read must not leave a window that looks loaded.
  window_first_ = -1;
  window_count_ = 0;
  window_start_ = window_end_ = 0;
  if (sector_index > 0x7FFFFFFF) throw InvalidDataException("Invalid OLE sector chain index.");
  const int32_t loaded = stream_->ReadSectors(static_cast<int32_t>(sector_index), window_.span().first(window_bytes_));
  // The window may hold fewer sectors than it has room for. For example, sector 3 of 512-byte
  // sectors with 8 loaded covers bytes 1536 up to 5632.
  window_first_ = sector_index;
  window_count_ = loaded;
  window_start_ = sector_index * sector_size_;
  window_end_ = (sector_index + loaded) * sector_size_;
}

void BiffCursor::CopyRange(int64_t position, std::span<uint8_t> destination) {
  size_t done = 0;
  while (done < destination.size()) {
    const int64_t at = position + static_cast<int64_t>(done);
    EnsureWindow(at / sector_size_);
    const size_t piece = std::min<size_t>(static_cast<size_t>(window_end_ - at), destination.size() - done);
    std::memcpy(destination.data() + done, window_.data() + (at - window_start_), piece);
    done += piece;
  }
}

// The buffer only grows, so later copies reuse it and overwrite earlier scratch spans.
std::span<uint8_t> BiffCursor::Scratch(int32_t count) {
  if (scratch_.size() < static_cast<size_t>(count)) scratch_ = PooledArray<uint8_t>(static_cast<size_t>(count));
  return scratch_.span().first(static_cast<size_t>(count));
}

void BiffCursor::Dispose() noexcept {
  disposed_ = true;
  window_.Reset();
  scratch_.Reset();
  // A window_first_ of -1 marks the window as unloaded.
  window_first_ = -1;
  window_count_ = 0;
}

}  // namespace tabrix::core::reader::xls
