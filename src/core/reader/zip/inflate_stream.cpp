#include "core/reader/zip/inflate_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/platform/errors.h"

namespace tabrix::core::reader::zip {

namespace {
constexpr uint8_t kGuardByte = 0xA5;

void CheckGuard(const uint8_t* guard) {
  for (int32_t i = 0; i < InflateStream::kGuardSize; ++i) {
    if (guard[i] != kGuardByte) throw InvalidOperationException("The inflate decoder wrote past its output window.");
  }
}
static_assert(InflateStream::kGuardOffset - InflateStream::kWindowLimit >= InflateDecoder::kOutputSlack,
              "the decoder's overrun must stay in front of the guard");
}  // namespace

InflateStream::InflateStream(std::unique_ptr<Stream> inner)
    : inner_(std::move(inner)), input_(kInputBufferSize), window_(kWindowSize) {
  if (!inner_) throw ArgumentNullException("inner");
  std::memset(window_.data() + kGuardOffset, kGuardByte, kGuardSize);
}

void InflateStream::DisposeCore() noexcept {
  input_.Reset();
  window_.Reset();
  decoder_.Dispose();
  if (inner_) inner_->Dispose();
}

size_t InflateStream::TakeWindow(std::span<uint8_t> buffer) {
  const size_t n = std::min(static_cast<size_t>(window_end_ - window_read_), buffer.size());
  std::memcpy(buffer.data(), window_.data() + window_read_, n);
  window_read_ += static_cast<int32_t>(n);
  return n;
}

size_t InflateStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  size_t copied = 0;
  while (copied < buffer.size()) {
    const size_t n = TakeWindow(buffer.subspan(copied));
    if (n != 0) {
      copied += n;
      continue;
    }
    if (finished_) break;
    if (!DecodeMore()) FillInput();
  }
  return copied;
}

size_t InflateStream::ReadInPlace(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.size() > static_cast<size_t>(INT32_MAX - kRoomBefore - kRoomAfter)) {
    throw ArgumentOutOfRangeException("buffer", std::to_string(buffer.size()));
  }
  const size_t copied = TakeWindow(buffer);
  if (copied == buffer.size() || finished_) return copied;
  // The window is drained, so its last bytes are the history of
  // buffer[copied]; the drained ones already sit in front of it.
  const int32_t history = std::min(window_end_, kHistory);
  const int32_t missing = std::max(history - static_cast<int32_t>(copied), 0);
  uint8_t* base = buffer.data() + copied - history;
  std::memcpy(base, window_.data() + window_end_ - history, static_cast<size_t>(missing));
  const int32_t output_end = history + static_cast<int32_t>(buffer.size() - copied);
  uint8_t* guard = buffer.data() + buffer.size() + (kGuardOffset - kWindowLimit);
  std::memset(guard, kGuardByte, kGuardSize);
  int32_t pos = history;
  // Keep the history and what overran the buffer in the window, also when
  // the inner stream fails, so the stream stays as consistent as after Read.
  const auto keep = [&] {
    const int32_t overrun = std::max(pos - output_end, 0);
    const int32_t kept = std::min(pos, kHistory + overrun);
    std::memcpy(window_.data(), base + pos - kept, static_cast<size_t>(kept));
    window_end_ = kept;
    window_read_ = kept - overrun;
    return overrun;
  };
  try {
    while (pos < output_end) {
      const int32_t result = decoder_.Decode(std::span<const uint8_t>(input_.data(), kInputBufferSize), input_pos_,
                                             input_end_, input_complete_,
                                             std::span<uint8_t>(base, static_cast<size_t>(guard - base)), pos,
                                             output_end);
      CheckGuard(guard);
      if (result == InflateDecoder::kStreamEnd) {
        finished_ = true;
        break;
      }
      if (result == InflateDecoder::kNeedsInput) FillInput();
    }
  } catch (...) {
    keep();
    throw;
  }
  const int32_t overrun = keep();
  return copied + static_cast<size_t>(pos - overrun - history);
}

bool InflateStream::DecodeMore() {
  uint8_t* window = window_.data();
  if (window_end_ >= kWindowLimit) {
    // Keep exactly the history a back-reference can reach.
    std::memmove(window, window + window_end_ - kHistory, kHistory);
    window_end_ = window_read_ = kHistory;
  }
  const int32_t result = decoder_.Decode(std::span<const uint8_t>(input_.data(), kInputBufferSize), input_pos_,
                                         input_end_, input_complete_, std::span<uint8_t>(window, kGuardOffset),
                                         window_end_, kWindowLimit);
  CheckGuard(window + kGuardOffset);
  if (result == InflateDecoder::kStreamEnd) finished_ = true;
  return result != InflateDecoder::kNeedsInput;
}

void InflateStream::FillInput() {
  uint8_t* input = input_.data();
  const int32_t unread = input_end_ - input_pos_;
  std::memmove(input, input + input_pos_, static_cast<size_t>(unread));
  input_pos_ = 0;
  input_end_ = unread;
  while (input_end_ < kInputSize) {
    const size_t n = inner_->Read(std::span<uint8_t>(input + input_end_, static_cast<size_t>(kInputSize - input_end_)));
    if (n == 0) {
      input_complete_ = true;
      // The decoder may look past the end of complete input.
      std::memset(input + input_end_, 0, InflateDecoder::kInputSlack);
      break;
    }
    input_end_ += static_cast<int32_t>(n);
  }
}

}  // namespace tabrix::core::reader::zip
