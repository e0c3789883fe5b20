/*
 * Runs the inner stream on a producer thread that fills a ring of fixed-size blocks, while Read
 * copies them out on the caller's thread and checks the CRC-32 one block at a time. Produce loops
 * through WaitForSlot, FillBlock and Publish; Read uses WaitForBlock, CheckBlock and Release. The
 * two sides share the ever-growing produced_ and released_ counters and the finished_, cancel_ and
 * failure_ state, and they sleep only when the ring is empty or full. DisposeCore must cancel and
 * join the producer before the blocks and the inner stream are freed.
 */
#include "core/reader/zip/prefetch_stream.h"

#include <cstring>

#include "core/platform/crc32.h"
#include "core/platform/errors.h"
#include "core/reader/zip/zip_messages.h"

namespace tabrix::core::reader::zip {

// Inflating starts as soon as the object exists, before the first Read, so the first block may
// already be waiting when it is asked for.
PrefetchStream::PrefetchStream(std::unique_ptr<Stream> inner, int64_t declared_size,
                               std::optional<uint32_t> expected_crc)
    : inner_(std::move(inner)), declared_size_(declared_size), expected_crc_(expected_crc) {
  // A thread of its own: blocking on a full ring must never starve a shared pool.
  producer_ = std::thread([this] { Produce(); });
}

size_t PrefetchStream::FillBlock(Block& block) {
  // Slots rent their array lazily, so an entry shorter than the ring never rents the unused
  // blocks.
  if (!block.array) block.array = PooledArray<uint8_t>(kBlockSize);
  // An inflate stream fills the request; a stored entry's raw stream may read
  // short, and a full block still saves the reader hand-overs.
  size_t count = 0;
  // Loops until the block is full or the inner stream returns 0; a return below kBlockSize
  // therefore means the data has ended.
  while (count < kBlockSize) {
    size_t n = inner_->Read(std::span<uint8_t>(block.array.data() + count, kBlockSize - count));
    if (n == 0) break;
    count += n;
  }
  return count;
}

void PrefetchStream::Produce() noexcept {
  try {
    // index is the absolute block number. An empty block is never published, and a short block is
    // the last one, so its Publish is followed by the finish.
    for (uint64_t index = 0; WaitForSlot(index); ++index) {
      Block& block = ring_[index % kRingSize];
      block.count = FillBlock(block);
      if (block.count == 0) break;
      Publish(index + 1);
      if (block.count < kBlockSize) break;
    }
  } catch (...) {
    failure_ = std::current_exception();
  }
  // Stored after failure_ is written, and then checked against reader_waiting_ in that order, so a
  // reader that announced itself is always woken.
  finished_.store(true, std::memory_order_seq_cst);
  if (reader_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(mutex_);
    block_ready_.notify_one();
  }
}

bool PrefetchStream::WaitForSlot(uint64_t index) {
  if (cancel_.load(std::memory_order_acquire)) return false;
  // The unsigned difference is the number of blocks still held by the reader. With index 5 and
  // released 2 it is 3, below 4, so the producer fills slot 1 at once.
  if (index - released_.load(std::memory_order_acquire) < kRingSize) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  // Set under the mutex before the predicate's last look, so a Release that follows sees the flag
  // and notifies.
  producer_waiting_.store(true, std::memory_order_seq_cst);
  // Resumes only when at least kResumeFree slots are free. With index 6 and released 2 the
  // producer sleeps until released reaches 4, since 6 − 4 = 2.
  slot_free_.wait(lock, [&] {
    return cancel_.load(std::memory_order_seq_cst) ||
           index - released_.load(std::memory_order_seq_cst) <= kRingSize - kResumeFree;
  });
  producer_waiting_.store(false, std::memory_order_relaxed);
  return !cancel_.load(std::memory_order_acquire);
}

void PrefetchStream::Publish(uint64_t produced) {
  produced_.store(produced, std::memory_order_seq_cst);
  if (reader_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(mutex_);
    block_ready_.notify_one();
  }
}

bool PrefetchStream::WaitForBlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  reader_waiting_.store(true, std::memory_order_seq_cst);
  block_ready_.wait(lock, [&] {
    // Also wakes on finished_, so an empty tail or a failure ends the wait.
    return produced_.load(std::memory_order_seq_cst) != reading_ || finished_.load(std::memory_order_seq_cst);
  });
  reader_waiting_.store(false, std::memory_order_relaxed);
  // The producer publishes its last block before it finishes.
  return produced_.load(std::memory_order_acquire) != reading_;
}

void PrefetchStream::Release(uint64_t released) {
  released_.store(released, std::memory_order_seq_cst);
  // Uses the same resume threshold as WaitForSlot, so the producer is notified only when its
  // predicate will hold.
  if (producer_waiting_.load(std::memory_order_seq_cst) &&
      produced_.load(std::memory_order_acquire) - released <= kRingSize - kResumeFree) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_free_.notify_one();
  }
}

bool PrefetchStream::CheckBlock(const Block& block) {
  // Counted even without a CRC, so Read's checked_ == reading_ test stays in step with the block
  // number.
  ++checked_;
  if (!expected_crc_) return true;
  crc_ = Crc32::Update(crc_, std::span<const uint8_t>(block.array.data(), block.count));
  total_ += static_cast<int64_t>(block.count);
  // A mismatch is judged only once the summed size equals declared_size_. With 600,000 bytes
  // declared, blocks of 262,144, 262,144 and 75,712 are compared only at the third.
  crc_failed_ = total_ == declared_size_ && crc_ != *expected_crc_;
  return !crc_failed_;
}

size_t PrefetchStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return 0;
  // The mismatch stays in effect, so every Read after the first failure throws again.
  if (crc_failed_) throw InvalidDataException(kCrcMismatch);
  size_t copied = 0;
  while (copied < buffer.size()) {
    // Equal counters mean every published block has been read, so the ring is empty from the
    // reader's side.
    if (produced_.load(std::memory_order_acquire) == reading_) {
      // Never wait once something was copied: the reader can parse it meanwhile.
      if (copied > 0) break;
      if (!WaitForBlock()) {
        // finished_ was read with acquire, so failure_ is visible.
        if (failure_) std::rethrow_exception(failure_);
        return 0;
      }
    }
    const Block& block = ring_[reading_ % kRingSize];
    // True only on the first touch of a block (read_pos_ still 0), so each block is summed once,
    // before any of its bytes are copied.
    if (checked_ == reading_ && !CheckBlock(block)) {
      // What this read already copied is good: the mismatch comes on the next.
      if (copied > 0) break;
      throw InvalidDataException(kCrcMismatch);
    }
    size_t n = std::min(buffer.size() - copied, block.count - read_pos_);
    std::memcpy(buffer.data() + copied, block.array.data() + read_pos_, n);
    copied += n;
    read_pos_ += n;
    // Giving a slot back only once it is drained keeps its bytes untouched while read_pos_ points
    // into it.
    if (read_pos_ == block.count) {
      read_pos_ = 0;
      Release(++reading_);
    }
  }
  return copied;
}

// The notify runs under the mutex, so a producer between its predicate check and its sleep cannot
// miss cancel_. Joining before Reset keeps the producer from writing into freed arrays.
void PrefetchStream::DisposeCore() noexcept {
  cancel_.store(true, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_free_.notify_all();
  }
  if (producer_.joinable()) producer_.join();
  for (Block& block : ring_) block.array.Reset();
  inner_->Dispose();
}

}  // namespace tabrix::core::reader::zip
