// Moves compressing and writing a sheet part off the thread that produces its
// rows: the producer hands over filled buffers and carries on, while a
// consumer thread of this stream's own writes them, in order, into the inner
// stream (in practice a ZIP entry stream, where the compression happens).
//
// At most 4 buffers wait, plus the one being written, so a fast producer
// waits for a slow consumer instead of growing memory. The consumer's first
// failure reaches the producer at its next operation, including one that is
// waiting on the full queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <thread>

#include "core/platform/stream.h"
#include "core/platform/threads.h"

namespace tabrix::core::writer {

class WriteOffloadStream final : public Stream {
 public:
  static constexpr size_t kQueueCapacity = 4;

  // Owns the inner stream and disposes it when this stream is disposed.
  explicit WriteOffloadStream(std::unique_ptr<Stream> inner);
  ~WriteOffloadStream() override;

  bool CanWrite() const override { return true; }
  // Copies the bytes into a pooled array and queues it.
  void Write(std::span<const uint8_t> buffer) override;
  // Queues an array rented from ByteBuffer::Pool() without copying; this stream
  // owns it from here on, queued or not.
  void EnqueueOwned(std::span<uint8_t> array, int32_t length);
  // Drains the queue and flushes the inner stream; no writing afterwards.
  void Flush() override;
  // Drains the queue and closes the inner stream; reports the first failure.
  void Close() override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "WriteOffloadStream"; }

 private:
  struct Item {
    std::span<uint8_t> array;
    int32_t length = 0;
    bool from_buffer_pool = false;
  };

  static void ReturnArray(const Item& item) noexcept;
  void Enqueue(Item item);
  void Consume() noexcept;
  void CloseForWriters() noexcept;
  void WaitForConsumer() noexcept;
  void ThrowIfFailed() const;
  // Returns true when this call ended the stream (only the first does).
  bool EndWriting();

  std::unique_ptr<Stream> inner_;
  BoundedQueue<Item> queue_{kQueueCapacity};
  std::thread consumer_;
  // Written by the consumer before failed_ is released; read after acquiring it.
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
  bool writing_closed_ = false;
  bool ended_ = false;
};

}  // namespace tabrix::core::writer
