/*
 * Wraps the host's C read callbacks as a positional byte source and a forward read stream, and
 * turns bad callback results into IOException. Before each callback call the per-thread pending
 * message is cleared, so a message the host sets through xl_set_source_error during that call is
 * the one reported when the callback returns -1; ThrowCallbackError takes that message and leaves
 * the slot empty. Both wrappers guard the host's release with an atomic exchange on released_.
 * CallbackReadStream keeps the bytes Peek read in a replay buffer that Read serves before it calls
 * the host again, and BufferAll drains any stream through growing chunks into one vector of
 * exactly the data's size.
 */
#include "native/callback_sources.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"

namespace tabrix::native {

using core::text::Decimal;

namespace {

// One optional message per thread, so a host setting an error on one thread never affects a read
// failing on another; nullopt means no message.
std::optional<std::string>& PendingSourceError() noexcept {
  thread_local std::optional<std::string> pending;
  return pending;
}

// The failure a callback's invalid result r (for a request of count bytes)
// turns into; consumes the pending message either way.
[[noreturn]] void ThrowCallbackError(const std::string& callback, int64_t r, int64_t count) {
  // Moving out leaves the optional engaged but holding a moved-from string, so the reset below is
  // what actually empties the slot.
  std::optional<std::string> pending = std::move(PendingSourceError());
  PendingSourceError().reset();
  // Only -1 uses the host's message. Any other out-of-range value, e.g. r = 9 for count = 8, gets
  // the generic invalid-result sentence, and the pending message is discarded.
  if (r == -1) {
    if (pending) throw core::IOException(std::move(*pending));
    throw core::IOException(callback + " failed.");
  }
  throw core::IOException(callback + " returned " + Decimal(r) + " for a request of " + Decimal(count) +
                          " bytes, which is not a valid result.");
}

}  // namespace

void ClearPendingSourceError() noexcept { PendingSourceError().reset(); }

// An empty text clears the slot instead of being stored, so a stored message is never empty.
void PendingSourceErrorSet(std::string text) {
  if (text.empty()) {
    PendingSourceError().reset();
  } else {
    PendingSourceError() = std::move(text);
  }
}

bool CallbackByteSource::TryCreate(const xl_source* source, bool has_out_handle,
                                   std::shared_ptr<CallbackByteSource>* out, std::string* message) {
  // Every check runs before anything is built, so on failure no wrapper exists to call release.
  // struct_size must match exactly, so a record of any other size is rejected.
  if (source == nullptr || !has_out_handle || source->struct_size != static_cast<int32_t>(sizeof(xl_source)) ||
      source->read_at == nullptr || source->length < 0) {
    *message =
        "xl_open_source needs a non-NULL source whose struct_size is sizeof(xl_source), whose read_at is set "
        "and whose length is 0 or more, and a non-NULL out_handle.";
    return false;
  }
  *out = std::make_shared<CallbackByteSource>(*source);
  return true;
}

size_t CallbackByteSource::ReadAt(int64_t offset, std::span<uint8_t> destination) {
  ThrowIfNegativeOffset(offset);
  // Reads after Dispose fail instead of calling a host whose user may already be released.
  if (released_.load(std::memory_order_acquire) != 0) throw core::ObjectDisposedException("CallbackByteSource");
  // Offsets at or past the declared length, and empty destinations, return 0 without calling the
  // host.
  if (offset >= length_ || destination.empty()) return 0;
  // The request never crosses the declared length: with length_ 100, offset 90 and a 64-byte
  // destination, count is 10.
  const int64_t count = std::min<int64_t>(static_cast<int64_t>(destination.size()), length_ - offset);
  // Clearing first ties any pending message to this one call.
  ClearPendingSourceError();
  const int64_t r = read_at_(user_, offset, destination.data(), count);
  if (r < 0 || r > count) ThrowCallbackError("xl_source.read_at at offset " + Decimal(offset), r, count);
  // Zero is rejected because the request lies inside the declared length, so a short source is
  // reported as truncated instead of ending quietly.
  if (r == 0) {
    throw core::IOException("The source ended at offset " + Decimal(offset) + ", before its declared length of " +
                            Decimal(length_) + " bytes.");
  }
  return static_cast<size_t>(r);
}

void CallbackByteSource::Dispose() noexcept {
  // The exchange makes release run once, even if Dispose is called again or from several threads.
  if (released_.exchange(1, std::memory_order_acq_rel) != 0) return;
  if (release_ != nullptr) release_(user_);
}

bool CallbackReadStream::TryCreate(const xl_stream* stream, bool has_out_handle,
                                   std::shared_ptr<CallbackReadStream>* out, std::string* message) {
  if (stream == nullptr || !has_out_handle || stream->struct_size != static_cast<int32_t>(sizeof(xl_stream)) ||
      stream->read == nullptr) {
    *message =
        "xl_open_stream needs a non-NULL stream whose struct_size is sizeof(xl_stream) and whose read is set, "
        "and a non-NULL out_handle.";
    return false;
  }
  *out = std::make_shared<CallbackReadStream>(*stream);
  return true;
}

size_t CallbackReadStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return 0;
  // Bytes buffered by Peek are served first, up to the buffer's size, before the host is asked for
  // more.
  if (replay_start_ < replay_.size()) {
    size_t n = std::min(buffer.size(), replay_.size() - replay_start_);
    std::memcpy(buffer.data(), replay_.data() + replay_start_, n);
    replay_start_ += n;
    return n;
  }
  ClearPendingSourceError();
  const int64_t count = static_cast<int64_t>(buffer.size());
  // Unlike ReadAt, a result of 0 is accepted here and means end of stream.
  const int64_t r = read_(user_, buffer.data(), count);
  if (r < 0 || r > count) ThrowCallbackError("xl_stream.read", r, count);
  return static_cast<size_t>(r);
}

std::vector<uint8_t> CallbackReadStream::Peek(int32_t count) {
  // A negative count asks for nothing and yields an empty vector.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(count, 0)));
  size_t filled = 0;
  // Loops because read may return fewer bytes than asked; it stops at end of stream, so the result
  // can be shorter than count.
  while (filled < bytes.size()) {
    size_t n = Read(std::span<uint8_t>(bytes.data() + filled, bytes.size() - filled));
    if (n == 0) break;
    filled += n;
  }
  bytes.resize(filled);
  // Peek reads through Read, which serves any unconsumed replay bytes first, so those bytes are
  // included in the new buffer that replaces the old one.
  replay_ = bytes;
  replay_start_ = 0;
  return bytes;
}

void CallbackReadStream::DisposeCore() noexcept {
  // The replay bytes are dropped on every call, while release still runs only once.
  replay_.clear();
  if (released_.exchange(1, std::memory_order_acq_rel) != 0) return;
  if (release_ != nullptr) release_(user_);
}

std::vector<uint8_t> BufferAll(core::Stream& stream, int64_t limit) {
  // Capping the limit keeps the total from growing past what one vector can hold before the limit
  // failure is raised.
  limit = std::min(limit, core::kArrayMaxLength);
  // Chunk sizes go 1 MiB, 2, 4 and so on up to 64 MiB, then stay at 64 MiB. Filled chunks are kept
  // whole, so no byte is copied until the final join.
  constexpr size_t kFirstChunk = 1 << 20;
  constexpr size_t kMaxChunk = 64 << 20;
  std::vector<std::vector<uint8_t>> full;
  std::vector<uint8_t> current(kFirstChunk);
  size_t filled = 0;
  int64_t total = 0;
  for (;;) {
    size_t n = stream.Read(std::span<uint8_t>(current.data() + filled, current.size() - filled));
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    // Checked after every read, so an endless stream fails soon after it crosses the limit instead
    // of exhausting memory; total includes the read that crossed it.
    if (total > limit) throw core::ExcelLimitExceededException("MaxBufferedBytes", limit, total);
    filled += n;
    // Only a completely filled chunk moves to full, so every chunk in full is all data and only
    // current can be partial.
    if (filled == current.size()) {
      size_t next = std::min(current.size() * 2, kMaxChunk);
      full.push_back(std::move(current));
      current = std::vector<uint8_t>(next);
      filled = 0;
    }
  }
  std::vector<uint8_t> all;
  // Reserving the exact total means the joined vector is allocated once.
  all.reserve(static_cast<size_t>(total));
  for (const auto& chunk : full) all.insert(all.end(), chunk.begin(), chunk.end());
  all.insert(all.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(filled));
  return all;
}

}  // namespace tabrix::native

// Call this from inside read or read_at, on the same thread, before returning -1. NULL or a
// nonpositive length clears the message; otherwise message_len bytes are passed through
// utf8::Sanitize first.
extern "C" XL_API void xl_set_source_error(const char* message, int32_t message_len) {
  try {
    if (message == nullptr || message_len <= 0) {
      tabrix::native::ClearPendingSourceError();
      return;
    }
    std::string text = tabrix::core::utf8::Sanitize(std::string_view(message, static_cast<size_t>(message_len)));
    tabrix::native::PendingSourceErrorSet(std::move(text));
  } catch (...) {
    // Never fails: an unstorable message is simply not kept.
  }
}
