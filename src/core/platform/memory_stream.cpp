/*
 * Implements MemoryStream over two buffers: owned_ holds the bytes the stream writes, and view_ is
 * what reads, Length and Bytes see, pointing either at borrowed memory or at owned_. Every change
 * to owned_ re-points view_ afterwards, since resizing may move its storage. The position may sit
 * past the end.
 */
#include "core/platform/memory_stream.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core {

int64_t MemoryStream::Length() {
  ThrowIfDisposed();
  return static_cast<int64_t>(view_.size());
}

int64_t MemoryStream::Position() {
  ThrowIfDisposed();
  return position_;
}

void MemoryStream::SetPosition(int64_t position) {
  ThrowIfDisposed();
  if (position < 0) throw ArgumentOutOfRangeException("value", std::to_string(position));
  position_ = position;
}

size_t MemoryStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  int64_t size = static_cast<int64_t>(view_.size());
  // A position at or past the end, reachable through Seek or SetPosition, reads 0 bytes rather
  // than failing.
  if (position_ >= size) return 0;
  size_t n = std::min(buffer.size(), static_cast<size_t>(size - position_));
  if (n != 0) std::memcpy(buffer.data(), view_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void MemoryStream::Write(std::span<const uint8_t> buffer) {
  ThrowIfDisposed();
  if (read_only_) ThrowNotSupported("writing");
  if (buffer.empty()) return;
  // Example: at position 10 on a 4-byte stream, a 3-byte write gives end 13, and resize fills
  // bytes 4 to 9 with zeros.
  size_t end = static_cast<size_t>(position_) + buffer.size();
  if (end > static_cast<size_t>(kArrayMaxLength)) throw IOException("Stream was too long.");
  if (end > owned_.size()) {
    // Growing to at least double the capacity keeps a run of small writes from reallocating each
    // time.
    if (end > owned_.capacity()) owned_.reserve(std::max(end, owned_.capacity() * 2));
    owned_.resize(end);
  }
  std::memcpy(owned_.data() + position_, buffer.data(), buffer.size());
  position_ = static_cast<int64_t>(end);
  view_ = owned_;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed();
  int64_t base = origin == SeekOrigin::Begin ? 0
                 : origin == SeekOrigin::Current ? position_
                                                 : static_cast<int64_t>(view_.size());
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    throw IOException("An attempt was made to move the position before the beginning of the stream.");
  }
  position_ = target;
  return position_;
}

void MemoryStream::SetLength(int64_t length) {
  ThrowIfDisposed();
  if (read_only_) ThrowNotSupported("writing");
  if (length < 0 || length > kArrayMaxLength) {
    throw ArgumentOutOfRangeException("value", std::to_string(length));
  }
  owned_.resize(static_cast<size_t>(length));
  view_ = owned_;
  // Shrinking below the position pulls it back to the new end; growing leaves it and adds zeros.
  if (position_ > length) position_ = length;
}

std::vector<uint8_t> MemoryStream::TakeBytes() {
  ThrowIfDisposed();
  // A read-only stream hands out a copy and keeps its content and position.
  if (read_only_) return std::vector<uint8_t>(view_.begin(), view_.end());
  std::vector<uint8_t> out = std::move(owned_);
  owned_.clear();
  view_ = {};
  position_ = 0;
  return out;
}

void MemoryStream::DisposeCore() noexcept {
  // Swapping with an empty vector frees the storage, which clear alone would keep.
  std::vector<uint8_t>().swap(owned_);
  view_ = {};
}

}  // namespace tabrix::core
