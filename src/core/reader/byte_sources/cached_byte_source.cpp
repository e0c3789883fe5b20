/*
 * Serves reads from cached blocks of the inner source. ReadAt splits an offset into a block number
 * and a position inside the block. GetBlock looks up or creates that block's entry under the mutex
 * and stamps it for least-recently-used eviction. The first reader then loads the block outside
 * the lock while the others wait on loaded_. A failed load is shared with its waiters and then
 * removed, so later reads retry. Dispose sets the flag under the lock, clears the map and waits
 * for loads_in_flight_ to reach zero before disposing the inner source.
 */
#include "core/reader/byte_sources/cached_byte_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/platform/errors.h"

namespace tabrix::core::reader::byte_sources {

namespace {
// The default 64 MiB over 4 MiB gives 16 blocks. A capacity of 1 MiB with 4 MiB blocks gives 0,
// which is raised to 1.
int32_t BlocksFor(int32_t block_size, int64_t capacity) {
  const int64_t blocks = capacity / block_size;
  return static_cast<int32_t>(std::clamp<int64_t>(blocks, 1, std::numeric_limits<int32_t>::max()));
}

// block_size_ is declared before max_blocks_, so this check throws before BlocksFor could divide
// by zero.
int32_t CheckBlockSize(int32_t block_size) {
  if (block_size <= 0) {
    throw ArgumentOutOfRangeException("blockSize", std::to_string(block_size));
  }
  return block_size;
}

int64_t LengthOf(const std::shared_ptr<ByteSource>& inner) {
  if (inner == nullptr) throw ArgumentNullException("inner");
  return inner->Length();
}
}  // namespace

CachedByteSource::CachedByteSource(std::shared_ptr<ByteSource> inner, int32_t block_size,
                                   int64_t capacity)
    : inner_(std::move(inner)),
      block_size_(CheckBlockSize(block_size)),
      max_blocks_(BlocksFor(block_size, capacity)),
      length_(LengthOf(inner_)) {}

size_t CachedByteSource::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  ThrowIfNegativeOffset(offset);
  // A lock-free early check. GetBlock checks again under the lock.
  if (disposed_.load(std::memory_order_acquire)) throw ObjectDisposedException("CachedByteSource");
  if (offset >= length_ || destination.empty()) return 0;
  // With 4 MiB blocks, offset 10,000,000 is block 2 at position 10,000,000 - 8,388,608 =
  // 1,611,392.
  const int64_t block_number = offset / block_size_;
  const size_t in_block = static_cast<size_t>(offset - block_number * block_size_);
  const Block block = GetBlock(block_number);
  if (in_block >= block.size) return 0;
  // Stops at the block's end, so a read never spans two blocks.
  const size_t n = std::min(destination.size(), block.size - in_block);
  std::memcpy(destination.data(), block.bytes.get() + in_block, n);
  return n;
}

CachedByteSource::Block CachedByteSource::GetBlock(int64_t block_number) {
  std::shared_ptr<Entry> entry;
  bool load = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock so that Dispose, which sets the flag under it,
    // either sees this load in flight and waits for it, or stops it here.
    if (disposed_.load(std::memory_order_relaxed)) {
      throw ObjectDisposedException("CachedByteSource");
    }
    auto it = entries_.find(block_number);
    if (it == entries_.end()) {
      entry = std::make_shared<Entry>();
      entries_.emplace(block_number, entry);
      // The new block is passed as keep, so eviction can never drop the block being requested.
      EvictIfNeeded(block_number);
    } else {
      entry = it->second;
    }
    // Hits restamp too, which makes the lowest stamp the least recently used block.
    entry->stamp = ++clock_;
    // Only an Empty entry starts a load. A reader finding Loading waits below instead of loading
    // again.
    if (entry->state == Entry::State::Empty) {
      entry->state = Entry::State::Loading;
      ++loads_in_flight_;
      load = true;
    }
  }

  if (load) {
    Block block;
    std::exception_ptr error;
    try {
      // The load runs without the lock, and an exception is captured so that waiters can be woken
      // and given it.
      block = LoadBlock(block_number);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entry->state = error ? Entry::State::Failed : Entry::State::Loaded;
    entry->block = std::move(block);
    entry->error = error;
    --loads_in_flight_;
    loaded_.notify_all();
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    loaded_.wait(lock, [&] {
      return entry->state == Entry::State::Loaded || entry->state == Entry::State::Failed;
    });
  }

  // Both states are final, so the entry can be read without the lock now.
  if (entry->state == Entry::State::Failed) {
    {
      // Not cached: the next read of this block makes a new entry and retries.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(block_number);
      // The map may already hold a newer entry for this block after eviction, so only this exact
      // entry is erased.
      if (it != entries_.end() && it->second == entry) entries_.erase(it);
    }
    // Every reader that shared the failed entry rethrows the same exception.
    std::rethrow_exception(entry->error);
  }
  // The returned Block shares the bytes through shared_ptr, so evicting the entry never frees them
  // under a reader.
  return entry->block;
}

CachedByteSource::Block CachedByteSource::LoadBlock(int64_t block_number) {
  const int64_t start = block_number * block_size_;
  // The last block is short: with a 10 MiB length and 4 MiB blocks, block 2 starts at 8 MiB and
  // holds 2 MiB.
  const size_t size = static_cast<size_t>(std::min<int64_t>(block_size_, length_ - start));
  Block block;
  block.bytes = std::make_shared_for_overwrite<uint8_t[]>(size);
  block.size = size;
  inner_->ReadExactly(start, std::span<uint8_t>(block.bytes.get(), size));
  return block;
}

void CachedByteSource::EvictIfNeeded(int64_t keep) {
  // A linear scan for the lowest stamp that skips keep. If only keep is left, eviction stops.
  while (entries_.size() > static_cast<size_t>(max_blocks_)) {
    auto victim = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == keep) continue;
      if (victim == entries_.end() || it->second->stamp < victim->second->stamp) victim = it;
    }
    if (victim == entries_.end()) return;
    // Readers that already hold the entry finish with its bytes.
    entries_.erase(victim);
  }
}

void CachedByteSource::Dispose() noexcept {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // exchange makes every call after the first return at once.
    if (disposed_.exchange(true)) return;
    entries_.clear();
    // The wait releases the lock so running loads can finish and notify. New GetBlock calls throw
    // under the lock, so the count can only fall.
    loaded_.wait(lock, [&] { return loads_in_flight_ == 0; });
  }
  // Runs only after all loads have ended, so no load touches the inner source once it is disposed.
  inner_->Dispose();
}

}  // namespace tabrix::core::reader::byte_sources
