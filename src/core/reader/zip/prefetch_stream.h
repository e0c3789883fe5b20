// Inflates a large entry ahead of its reader on a thread of its own, handing
// 64 KiB chunks over a queue of four, so decompression and parsing overlap.
// It also checks the CRC-32, since the layer above it does not then.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/platform/threads.h"

namespace tabrix::core::reader::zip {

class PrefetchStream final : public Stream {
 public:
  static constexpr size_t kChunkSize = 65'536;
  static constexpr size_t kQueueCapacity = 4;

  PrefetchStream(std::unique_ptr<Stream> inner, int64_t declared_size, std::optional<uint32_t> expected_crc);
  ~PrefetchStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "PrefetchStream"; }

 private:
  struct Chunk {
    PooledArray<uint8_t> array;
    size_t count = 0;
  };
  void Produce() noexcept;
  // False at the end of the data; rethrows the producer's failure after the
  // chunks queued before it.
  bool EnsureCurrentChunk();

  std::unique_ptr<Stream> inner_;
  int64_t declared_size_;
  std::optional<uint32_t> expected_crc_;
  BoundedQueue<Chunk> queue_{kQueueCapacity};
  std::atomic<bool> cancel_{false};
  std::exception_ptr failure_;
  std::optional<Chunk> current_;
  size_t current_pos_ = 0;
  std::thread producer_;
};

}  // namespace tabrix::core::reader::zip
