#include "core/reader/zip/prefetch_stream.h"

#include <cstring>

#include "core/platform/crc32.h"
#include "core/platform/errors.h"
#include "core/reader/zip/zip_messages.h"

namespace tabrix::core::reader::zip {

PrefetchStream::PrefetchStream(std::unique_ptr<Stream> inner, int64_t declared_size,
                               std::optional<uint32_t> expected_crc)
    : inner_(std::move(inner)), declared_size_(declared_size), expected_crc_(expected_crc) {
  // A thread of its own: blocking on a full queue must never starve a shared pool.
  producer_ = std::thread([this] { Produce(); });
}

void PrefetchStream::Produce() noexcept {
  uint32_t crc = 0;
  int64_t total = 0;
  try {
    while (!cancel_.load(std::memory_order_acquire)) {
      Chunk chunk{PooledArray<uint8_t>(kChunkSize), 0};
      chunk.count = inner_->Read(std::span<uint8_t>(chunk.array.data(), kChunkSize));
      if (chunk.count == 0) break;
      if (expected_crc_) {
        crc = Crc32::Update(crc, std::span<const uint8_t>(chunk.array.data(), chunk.count));
        total += static_cast<int64_t>(chunk.count);
        if (total == declared_size_ && crc != *expected_crc_) throw InvalidDataException(kCrcMismatch);
      }
      // A closed queue means disposal: the chunk goes back to the pool with its owner.
      if (!queue_.Add(std::move(chunk))) break;
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  queue_.Close();
}

bool PrefetchStream::EnsureCurrentChunk() {
  if (current_) return true;
  std::optional<Chunk> next = queue_.Take();
  if (!next) {
    if (failure_) std::rethrow_exception(failure_);
    return false;
  }
  current_ = std::move(next);
  current_pos_ = 0;
  return true;
}

size_t PrefetchStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return 0;
  if (!EnsureCurrentChunk()) return 0;
  size_t copied = 0;
  while (copied < buffer.size() && current_) {
    size_t n = std::min(buffer.size() - copied, current_->count - current_pos_);
    std::memcpy(buffer.data() + copied, current_->array.data() + current_pos_, n);
    copied += n;
    current_pos_ += n;
    if (current_pos_ == current_->count) {
      current_.reset();
      // Only chunks already queued; never wait once something was copied.
      if (copied < buffer.size()) {
        std::optional<Chunk> more = queue_.TryTake();
        if (more) {
          current_ = std::move(more);
          current_pos_ = 0;
        }
      }
    }
  }
  return copied;
}

void PrefetchStream::DisposeCore() noexcept {
  cancel_.store(true, std::memory_order_release);
  queue_.Close();
  if (producer_.joinable()) producer_.join();
  queue_.Drain();
  current_.reset();
  inner_->Dispose();
}

}  // namespace tabrix::core::reader::zip
