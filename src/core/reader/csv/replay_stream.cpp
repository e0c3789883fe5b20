/*
 * Records what the inner stream yields, up to the limit. TryRewind sets the position back to zero,
 * and Read serves recorded bytes first, then reads on from the inner stream and appends what it
 * gets.
 */
#include "core/reader/csv/replay_stream.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core::reader::csv {

ReplayStream::ReplayStream(std::shared_ptr<Stream> inner, bool leave_open, int32_t limit)
    : inner_(std::move(inner)), recording_(std::vector<uint8_t>()), limit_(limit), leave_open_(leave_open) {
  if (!inner_) throw ArgumentNullException("stream");
}

bool ReplayStream::TryRewind() {
  int32_t expected = 0;
  // Only the caller that moves busy_ from 0 to 1 holds the claim; without a recording or an inner
  // stream it gives the claim back at once.
  if (!busy_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  if (!recording_ || !inner_) {
    busy_.store(0, std::memory_order_release);
    return false;
  }
  position_ = 0;
  return true;
}

size_t ReplayStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (recording_ && position_ < static_cast<int32_t>(recording_->size()) && !buffer.empty()) {
    size_t n = std::min(buffer.size(), recording_->size() - static_cast<size_t>(position_));
    std::memcpy(buffer.data(), recording_->data() + position_, n);
    position_ += static_cast<int32_t>(n);
    return n;
  }
  if (!inner_) throw ObjectDisposedException("ReplayStream");
  size_t got = inner_->Read(buffer);
  if (recording_ && got > 0) {
    // A read that would take the recording past the limit drops it. Those bytes still reach the
    // caller, but TryRewind refuses from then on.
    if (recording_->size() + got > static_cast<size_t>(limit_)) {
      recording_.reset();
    } else {
      recording_->insert(recording_->end(), buffer.data(), buffer.data() + got);
      position_ += static_cast<int32_t>(got);
    }
  }
  return got;
}

void ReplayStream::ReleaseSource() noexcept {
  recording_.reset();
  if (inner_ && !leave_open_) inner_->Dispose();
  inner_.reset();
}

}  // namespace tabrix::core::reader::csv
