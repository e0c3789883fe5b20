/*
 * A Stream whose writes are queued as pooled arrays and written to the inner stream by a consumer
 * thread that the constructor starts. Producers call Write or EnqueueOwned. Flush, Close and
 * disposal each close the queue and join that thread before they touch the inner stream. A
 * consumer failure is stored once and rethrown to producers through ThrowIfFailed.
 */
#include "core/writer/write_offload_stream.h"

#include <cstring>
#include <utility>

#include "core/platform/array_pool.h"
#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer {

namespace {
constexpr const char* kClosedForWriting = "The write-behind stream is closed for writing.";
}  // namespace

WriteOffloadStream::WriteOffloadStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {
  if (!inner_) throw ArgumentNullException("inner");
  consumer_ = std::thread([this] { Consume(); });
}

WriteOffloadStream::~WriteOffloadStream() { Dispose(); }

void WriteOffloadStream::ReturnArray(const Item& item) noexcept {
  if (item.from_buffer_pool) {
    ByteBuffer::ReturnArray(item.array);
  } else {
    ArrayPool<uint8_t>::Shared().Return(item.array);
  }
}

void WriteOffloadStream::ThrowIfFailed() const {
  if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
}

void WriteOffloadStream::Write(std::span<const uint8_t> buffer) {
  ThrowIfFailed();
  if (buffer.empty()) return;
  // Copied because the caller may reuse its buffer once Write returns.
  std::span<uint8_t> array = ArrayPool<uint8_t>::Shared().Rent(buffer.size());
  std::memcpy(array.data(), buffer.data(), buffer.size());
  // Stream writes are bounded by the int32 lengths the writers hand over.
  Enqueue({array, static_cast<int32_t>(buffer.size()), false});
}

void WriteOffloadStream::EnqueueOwned(std::span<uint8_t> array, int32_t length) {
  Item item{array, length, true};
  if (length < 0 || static_cast<size_t>(length) > array.size()) {
    // Ownership has already passed to this stream, so even a refused array goes back to its pool
    // before the throw.
    ReturnArray(item);
    throw ArgumentOutOfRangeException("length", text::Decimal(length));
  }
  if (length == 0 || failed_.load(std::memory_order_acquire)) {
    ReturnArray(item);
    // Rethrows only if the consumer has failed; otherwise a zero-length item just returns.
    ThrowIfFailed();
    return;
  }
  Enqueue(item);
}

void WriteOffloadStream::Enqueue(Item item) {
  bool added = false;
  try {
    added = queue_.Add(item);
  } catch (...) {
    ReturnArray(item);
    throw;
  }
  if (!added) {
    ReturnArray(item);
    // A closed queue is reported as the consumer's failure when there is one, and as closed for
    // writing otherwise.
    ThrowIfFailed();
    throw InvalidOperationException(kClosedForWriting);
  }
  // Reports a failure that happened while this item waited to be added.
  ThrowIfFailed();
}

void WriteOffloadStream::Consume() noexcept {
  // Runs until the queue is closed and empty; after a failure the remaining
  // items are only given back to their pools.
  while (std::optional<Item> item = queue_.Take()) {
    if (!failed_.load(std::memory_order_relaxed)) {
      try {
        inner_->Write(std::span<const uint8_t>(item->array.data(), static_cast<size_t>(item->length)));
      } catch (...) {
        failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
        // Also releases a producer waiting on the full queue.
        queue_.Close();
      }
    }
    ReturnArray(*item);
  }
}

void WriteOffloadStream::CloseForWriters() noexcept {
  if (writing_closed_) return;
  writing_closed_ = true;
  queue_.Close();
}

void WriteOffloadStream::WaitForConsumer() noexcept {
  if (consumer_.joinable()) consumer_.join();
}

void WriteOffloadStream::Flush() {
  CloseForWriters();
  WaitForConsumer();
  ThrowIfFailed();
  inner_->Flush();
}

bool WriteOffloadStream::EndWriting() {
  if (ended_) return false;
  ended_ = true;
  CloseForWriters();
  WaitForConsumer();
  return true;
}

void WriteOffloadStream::Close() {
  // A repeat Close only disposes.
  if (!EndWriting()) {
    Dispose();
    return;
  }
  if (failed_.load(std::memory_order_acquire)) {
    // The inner stream's own complaint would hide the first failure.
    inner_->Dispose();
    Dispose();
    std::rethrow_exception(failure_);
  }
  try {
    inner_->Close();
  } catch (...) {
    Dispose();
    throw;
  }
  Dispose();
}

void WriteOffloadStream::DisposeCore() noexcept {
  // Joins the consumer first, so it never writes to an inner stream that is already disposed.
  EndWriting();
  inner_->Dispose();
}

}  // namespace tabrix::core::writer
