// Inflates a large entry ahead of its reader on a thread of its own, so
// decompression and parsing overlap. It also checks the CRC-32, since the
// layer above it does not then: on the reading side, one block at a time as
// the reader takes it, because the inflating thread is the one that limits a
// parallel parse.
//
// The two threads share a ring of a few large blocks. Each side advances its
// own counter and sleeps only when it truly cannot go on (the reader on an
// empty ring, the producer on a full one); the producer then sleeps until
// half the ring is free, so a hand-over costs an atomic store, and a wake-up
// (which on a busy machine may cost a whole scheduling slice) is paid per
// several blocks at most.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"

namespace tabrix::core::reader::zip {

class PrefetchStream final : public Stream {
 public:
  // Large enough that the per-block cost vanishes against inflating it, small
  // enough that the reader is not kept waiting long for the first one.
  static constexpr size_t kBlockSize = 262'144;
  static constexpr uint64_t kRingSize = 4;
  // A producer that found the ring full resumes once this many blocks are free.
  static constexpr uint64_t kResumeFree = kRingSize / 2;

  PrefetchStream(std::unique_ptr<Stream> inner, int64_t declared_size, std::optional<uint32_t> expected_crc);
  ~PrefetchStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  // Copies what the producer has published; waits only when nothing is.
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "PrefetchStream"; }

 private:
  struct Block {
    PooledArray<uint8_t> array;  // rented the first time its slot is filled
    size_t count = 0;
  };

  void Produce() noexcept;
  // Fills one block from the inner stream; 0 at the end of the data.
  size_t FillBlock(Block& block);
  // False when disposal cancelled the wait.
  bool WaitForSlot(uint64_t index);
  // False at the end of the data (after a failure too).
  bool WaitForBlock();
  void Publish(uint64_t produced);
  void Release(uint64_t released);
  // Runs the CRC over a block before the reader takes any of it; false on a
  // mismatch at the end of the data, so that block is never handed over.
  bool CheckBlock(const Block& block);

  std::unique_ptr<Stream> inner_;
  int64_t declared_size_;
  std::optional<uint32_t> expected_crc_;
  std::array<Block, kRingSize> ring_;

  // Blocks published and blocks given back, counted from the start: block i
  // lives in slot i % kRingSize. Each counter has one writer.
  alignas(64) std::atomic<uint64_t> produced_{0};
  alignas(64) std::atomic<uint64_t> released_{0};
  // Set by the producer after its last block (and after failure_) is written.
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancel_{false};
  std::exception_ptr failure_;

  // Sleeping only: a side announces itself before its last look at the other
  // side's counter, so the other notifies (under the mutex) only when someone
  // may sleep and never misses the sleeper.
  std::mutex mutex_;
  std::condition_variable block_ready_;
  std::condition_variable slot_free_;
  std::atomic<bool> reader_waiting_{false};
  std::atomic<bool> producer_waiting_{false};

  // The reader's own position: the block it reads and the offset in it.
  uint64_t reading_ = 0;
  size_t read_pos_ = 0;
  // The reader's checksum state: blocks summed so far, their running CRC and
  // size, and the mismatch once found (raised again on every later read).
  uint64_t checked_ = 0;
  uint32_t crc_ = 0;
  int64_t total_ = 0;
  bool crc_failed_ = false;
  std::thread producer_;
};

}  // namespace tabrix::core::reader::zip
