// A block cache in front of a slow source (host read callbacks above all):
// reads are served from fixed-size blocks kept in memory, each block is loaded
// once however many threads ask for it, and the least recently used block is
// dropped when the cache is full. The lock guards only the block map and the
// clock; loads run outside it, so a slow load holds up only readers of that
// block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/reader/byte_sources/byte_source.h"

namespace tabrix::core::reader::byte_sources {

class CachedByteSource final : public ByteSource {
 public:
  static constexpr int32_t kDefaultBlockSize = 4'194'304;     // 4 MiB
  static constexpr int64_t kDefaultCapacity = 67'108'864;     // 64 MiB: 16 blocks

  // Owns inner (disposes it). Keeps capacity / block_size blocks, at least 1.
  // A block size of 0 or less is an ArgumentOutOfRangeException.
  CachedByteSource(std::shared_ptr<ByteSource> inner, int32_t block_size = kDefaultBlockSize,
                   int64_t capacity = kDefaultCapacity);
  ~CachedByteSource() override { Dispose(); }

  int64_t Length() const override { return length_; }
  // Never spans two blocks: a read crossing a block boundary returns the bytes
  // up to it. After disposal every read fails with ObjectDisposedException
  // and never reaches the inner source.
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override;
  // Marks the cache disposed, drops every block, waits for loads already
  // running, then disposes the inner source; later calls do nothing.
  void Dispose() noexcept override;

  int32_t BlockSize() const noexcept { return block_size_; }
  int32_t MaxBlocks() const noexcept { return max_blocks_; }

 private:
  struct Block {
    std::shared_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };
  // One block's bytes, computed at most once: the first reader loads, readers
  // arriving meanwhile wait and share the result or the failure.
  struct Entry {
    enum class State : uint8_t { Empty, Loading, Loaded, Failed };
    State state = State::Empty;
    Block block;
    std::exception_ptr error;
    int64_t stamp = 0;
  };

  Block GetBlock(int64_t block_number);
  Block LoadBlock(int64_t block_number);
  void EvictIfNeeded(int64_t keep);  // requires mutex_

  std::shared_ptr<ByteSource> inner_;
  const int32_t block_size_;
  const int32_t max_blocks_;
  const int64_t length_;

  std::mutex mutex_;
  std::condition_variable loaded_;  // an entry left Loading, or a load ended
  std::unordered_map<int64_t, std::shared_ptr<Entry>> entries_;
  int64_t clock_ = 0;
  int32_t loads_in_flight_ = 0;
  std::atomic<bool> disposed_{false};
};

}  // namespace tabrix::core::reader::byte_sources
