// The block cache: block arithmetic, LRU order, one load per block under
// contention, failures not cached, and disposal that never lets a read reach
// the inner source again. (CI also runs this file under ThreadSanitizer.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/byte_sources/cached_byte_source.h"

namespace tabrix::core::reader::byte_sources {
namespace {

// Byte i of the inner source is (i * 7 + 3) mod 256. Reads are short (at most
// 1000 bytes), so a block load is several calls; a call at a block's first
// byte counts as one load of that block.
class CountingSource final : public ByteSource {
 public:
  CountingSource(int64_t length, int32_t block) : length_(length), block_(block) {}
  static uint8_t ByteAt(int64_t i) { return static_cast<uint8_t>(i * 7 + 3); }

  int64_t Length() const override { return length_; }
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override {
    ThrowIfNegativeOffset(offset);
    if (disposed) ++reads_after_dispose;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (offset % block_ == 0) ++loads[offset / block_];  // a block load starts
      ++calls;
      release.wait(lock, [&] { return held_block != offset / block_; });
      if (fail_next > 0) {
        --fail_next;
        throw IOException("inner read failed");
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (offset >= length_) return 0;
    // Short reads on purpose: at most 1000 bytes a call.
    size_t n = std::min<size_t>({destination.size(), static_cast<size_t>(length_ - offset), 1000});
    for (size_t i = 0; i < n; ++i) destination[i] = ByteAt(offset + static_cast<int64_t>(i));
    return n;
  }
  void Dispose() noexcept override {
    disposed = true;
    ++disposals;
  }

  std::map<int64_t, int> LoadLog() {
    std::lock_guard<std::mutex> lock(mutex);
    return loads;
  }
  // Reads of this block wait inside the inner source until Release().
  void Hold(int64_t block) {
    std::lock_guard<std::mutex> lock(mutex);
    held_block = block;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    held_block = -1;
    release.notify_all();
  }

  std::mutex mutex;
  std::condition_variable release;
  int64_t held_block = -1;
  std::map<int64_t, int> loads;  // block -> loads started
  int calls = 0;
  int fail_next = 0;
  std::chrono::milliseconds delay{0};
  std::atomic<bool> disposed{false};
  std::atomic<int> disposals{0};
  std::atomic<int> reads_after_dispose{0};

 private:
  int64_t length_;
  int32_t block_;
};

constexpr int32_t kBlock = 4096;

// Reads one byte of the block so the cache loads or touches it.
void Touch(ByteSource& source, int64_t block) {
  uint8_t b;
  ASSERT_EQ(source.ReadAt(block * kBlock, std::span<uint8_t>(&b, 1)), 1u);
  ASSERT_EQ(b, CountingSource::ByteAt(block * kBlock));
}

int BlockLoads(CountingSource& inner, int64_t block) {
  std::lock_guard<std::mutex> lock(inner.mutex);
  auto it = inner.loads.find(block);
  return it == inner.loads.end() ? 0 : it->second;
}

TEST(CachedByteSource, ComputesItsBlockCountAndKeepsAtLeastOne) {
  auto inner = std::make_shared<CountingSource>(100, kBlock);
  EXPECT_EQ(CachedByteSource(inner, kBlock, 100).MaxBlocks(), 1);
  EXPECT_EQ(CachedByteSource(inner, kBlock, 0).MaxBlocks(), 1);
  EXPECT_EQ(CachedByteSource(inner, kBlock, 5 * kBlock + 1).MaxBlocks(), 5);
  EXPECT_EQ(CachedByteSource(inner, 1, INT64_MAX).MaxBlocks(), INT32_MAX);
  CachedByteSource defaults(inner);
  EXPECT_EQ(defaults.BlockSize(), 4'194'304);
  EXPECT_EQ(defaults.MaxBlocks(), 16);
  EXPECT_THROW(CachedByteSource(inner, 0, 100), ArgumentOutOfRangeException);
}

TEST(CachedByteSource, NeverSpansTwoBlocks) {
  auto inner = std::make_shared<CountingSource>(3 * kBlock + 100, kBlock);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  std::vector<uint8_t> out(10);
  ASSERT_EQ(cache.ReadAt(kBlock - 4, out), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], CountingSource::ByteAt(kBlock - 4 + i));
  // The last block is short, and a read at its end returns only what it holds.
  EXPECT_EQ(cache.ReadAt(3 * kBlock + 95, out), 5u);
  EXPECT_EQ(cache.ReadAt(3 * kBlock + 100, out), 0u);
  // ReadExactly stitches blocks together, and each block was loaded whole
  // even though the inner source answers in short reads.
  std::vector<uint8_t> all(3 * kBlock + 100);
  cache.ReadExactly(0, all);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], CountingSource::ByteAt(static_cast<int64_t>(i)));
}

TEST(CachedByteSource, EvictsTheLeastRecentlyUsedBlock) {
  {
    auto inner = std::make_shared<CountingSource>(8 * kBlock, kBlock);
    CachedByteSource cache(inner, kBlock, 2 * kBlock);
    Touch(cache, 0);
    Touch(cache, 1);
    Touch(cache, 0);
    Touch(cache, 2);  // evicts 1: 0 was used more recently
    Touch(cache, 0);
    EXPECT_EQ(BlockLoads(*inner, 0), 1);
    Touch(cache, 1);
    EXPECT_EQ(BlockLoads(*inner, 1), 2);
  }
  {
    auto inner = std::make_shared<CountingSource>(8 * kBlock, kBlock);
    CachedByteSource cache(inner, kBlock, 2 * kBlock);
    Touch(cache, 0);
    Touch(cache, 1);
    Touch(cache, 2);  // evicts 0
    Touch(cache, 1);
    EXPECT_EQ(BlockLoads(*inner, 1), 1);
    Touch(cache, 0);
    EXPECT_EQ(BlockLoads(*inner, 0), 2);
  }
  {
    // Capacity below one block still caches one block.
    auto inner = std::make_shared<CountingSource>(8 * kBlock, kBlock);
    CachedByteSource cache(inner, kBlock, 10);
    Touch(cache, 3);
    Touch(cache, 3);
    EXPECT_EQ(BlockLoads(*inner, 3), 1);
    Touch(cache, 4);
    Touch(cache, 3);
    EXPECT_EQ(BlockLoads(*inner, 3), 2);
  }
}

TEST(CachedByteSource, LoadsABlockOnceWhenManyThreadsAskAtOnce) {
  auto inner = std::make_shared<CountingSource>(4 * kBlock, kBlock);
  inner->delay = std::chrono::milliseconds(100);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  constexpr int kThreads = 16;
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(64);
      start.arrive_and_wait();
      const int64_t offset = kBlock + 10 * t;
      cache.ReadExactly(offset, out);
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != CountingSource::ByteAt(offset + static_cast<int64_t>(i))) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(BlockLoads(*inner, 1), 1) << "one load, however many readers waited";
  EXPECT_EQ(inner->LoadLog().size(), 1u);
}

TEST(CachedByteSource, LoadsOtherBlocksWhileOneLoadIsStuck) {
  auto inner = std::make_shared<CountingSource>(4 * kBlock, kBlock);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  inner->Hold(0);
  std::thread slow([&] { Touch(cache, 0); });
  // Wait until the slow load is inside the inner source.
  while (BlockLoads(*inner, 0) == 0) std::this_thread::yield();
  // The cache's lock is not held during a load: other blocks, cached or not,
  // are served meanwhile.
  Touch(cache, 2);
  Touch(cache, 3);
  Touch(cache, 2);
  EXPECT_EQ(BlockLoads(*inner, 2), 1);
  inner->Release();
  slow.join();
}

TEST(CachedByteSource, DoesNotCacheAFailedLoadAndRetriesOnTheNextRead) {
  auto inner = std::make_shared<CountingSource>(4 * kBlock, kBlock);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  inner->fail_next = 1;
  std::vector<uint8_t> out(16);
  EXPECT_THROW(cache.ReadAt(5, out), IOException);
  ASSERT_EQ(cache.ReadAt(5, out), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], CountingSource::ByteAt(5 + i));
  EXPECT_EQ(BlockLoads(*inner, 0), 2);
}

TEST(CachedByteSource, GivesEveryWaiterTheSameFailureOfOneLoad) {
  auto inner = std::make_shared<CountingSource>(4 * kBlock, kBlock);
  inner->fail_next = 1;
  inner->Hold(0);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<uint8_t> out(8);
      ++started;
      try {
        cache.ReadAt(100, out);
      } catch (const IOException& e) {
        if (std::string(e.what()) == "inner read failed") ++failures;
      }
    });
  }
  while (started.load() < kThreads) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  inner->Release();
  for (auto& t : threads) t.join();
  // Readers that arrived after the failure removed the entry load again and
  // succeed; every reader that waited on the failed load saw its failure.
  EXPECT_GE(failures.load(), 1);
  EXPECT_EQ(BlockLoads(*inner, 0), 1 + (kThreads - failures.load() > 0 ? 1 : 0));
}

TEST(CachedByteSource, AnInnerSourceShorterThanItsLengthIsEndOfStreamNotGarbage) {
  class Truncated final : public ByteSource {
   public:
    int64_t Length() const override { return 10'000; }
    size_t ReadAt(int64_t offset, std::span<uint8_t> d) override {
      if (offset >= 6000) return 0;
      size_t n = std::min<size_t>(d.size(), static_cast<size_t>(6000 - offset));
      std::memset(d.data(), 0x5A, n);
      return n;
    }
    void Dispose() noexcept override {}
  };
  CachedByteSource cache(std::make_shared<Truncated>(), kBlock, 16 * kBlock);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(cache.ReadAt(0, out), 8u);
  EXPECT_THROW(cache.ReadAt(kBlock + 10, out), EndOfStreamException);
  EXPECT_THROW(cache.ReadAt(kBlock + 10, out), EndOfStreamException) << "still not cached";
}

TEST(CachedByteSource, DisposesTheInnerSourceOnceAndNeverReadsItAfterwards) {
  auto inner = std::make_shared<CountingSource>(4 * kBlock, kBlock);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  Touch(cache, 0);
  const int calls = inner->calls;
  cache.Dispose();
  cache.Dispose();
  EXPECT_EQ(inner->disposals.load(), 1);
  std::vector<uint8_t> out(8);
  try {
    cache.ReadAt(0, out);  // block 0 was cached: still refused
    FAIL();
  } catch (const ObjectDisposedException& e) {
    EXPECT_STREQ(e.what(), "Cannot access a disposed object: CachedByteSource.");
  }
  EXPECT_THROW(cache.ReadAt(2 * kBlock, out), ObjectDisposedException);
  EXPECT_THROW(cache.ReadExactly(0, out), ObjectDisposedException);
  EXPECT_EQ(inner->calls, calls);
  EXPECT_EQ(inner->reads_after_dispose.load(), 0);
}

TEST(CachedByteSource, DisposalWaitsForALoadInFlightBeforeDisposingTheInnerSource) {
  auto inner = std::make_shared<CountingSource>(4 * kBlock, kBlock);
  CachedByteSource cache(inner, kBlock, 16 * kBlock);
  inner->Hold(0);
  std::thread reader([&] {
    std::vector<uint8_t> out(8);
    EXPECT_EQ(cache.ReadAt(0, out), 8u);  // it got in before disposal: it finishes
  });
  while (BlockLoads(*inner, 0) == 0) std::this_thread::yield();
  std::atomic<bool> disposed{false};
  std::thread disposer([&] {
    cache.Dispose();
    disposed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(disposed.load());
  EXPECT_EQ(inner->disposals.load(), 0) << "not while its read is running";
  inner->Release();
  reader.join();
  disposer.join();
  EXPECT_EQ(inner->disposals.load(), 1);
  EXPECT_EQ(inner->reads_after_dispose.load(), 0);
}

TEST(CachedByteSource, SurvivesConcurrentReadersAcrossEvictions) {
  auto inner = std::make_shared<CountingSource>(64 * kBlock + 17, kBlock);
  CachedByteSource cache(inner, kBlock, 3 * kBlock);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(3 * kBlock);
      uint32_t x = 12345u + static_cast<uint32_t>(t);
      for (int i = 0; i < 300; ++i) {
        x = x * 1664525u + 1013904223u;
        const size_t len = 1 + (x >> 8) % out.size();
        const int64_t offset = (x >> 3) % (64 * kBlock + 17 - len + 1);
        cache.ReadExactly(offset, std::span<uint8_t>(out.data(), len));
        for (size_t k = 0; k < len; ++k) {
          if (out[k] != CountingSource::ByteAt(offset + static_cast<int64_t>(k))) {
            ++wrong;
            break;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tabrix::core::reader::byte_sources
