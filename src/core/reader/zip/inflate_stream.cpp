/*
 * Decompresses a raw DEFLATE stream on demand. Read hands out decoded bytes from a sliding window,
 * DecodeMore decodes more into it, and FillInput tops up the compressed input whenever the decoder
 * stops for input.
 */
#include "core/reader/zip/inflate_stream.h"

#include <algorithm>
#include <cstring>

#include "core/platform/errors.h"

namespace tabrix::core::reader::zip {

namespace {
constexpr uint8_t kGuardByte = 0xA5;
static_assert(InflateStream::kGuardOffset - InflateStream::kWindowLimit >= InflateDecoder::kOutputSlack,
              "the decoder's overrun must stay in front of the guard");
}  // namespace

InflateStream::InflateStream(std::unique_ptr<Stream> inner)
    : inner_(std::move(inner)), input_(kInputBufferSize), window_(kWindowSize) {
  if (!inner_) throw ArgumentNullException("inner");
  // Stamps the bytes after the decoder's output span with a known value, so DecodeMore can detect
  // a write past kGuardOffset.
  std::memset(window_.data() + kGuardOffset, kGuardByte, kGuardSize);
}

void InflateStream::DisposeCore() noexcept {
  input_.Reset();
  window_.Reset();
  decoder_.Dispose();
  if (inner_) inner_->Dispose();
}

size_t InflateStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  size_t copied = 0;
  while (copied < buffer.size()) {
    const size_t n = std::min(static_cast<size_t>(window_end_ - window_read_), buffer.size() - copied);
    if (n != 0) {
      std::memcpy(buffer.data() + copied, window_.data() + window_read_, n);
      window_read_ += static_cast<int32_t>(n);
      copied += n;
      continue;
    }
    if (finished_) break;
    // A false return means the decoder stopped for input. finished_ is checked only after the
    // window is drained, so the last decoded bytes still reach the caller.
    if (!DecodeMore()) FillInput();
  }
  return copied;
}

bool InflateStream::DecodeMore() {
  uint8_t* window = window_.data();
  // Read calls this only once the window is drained, so sliding the last 32768 bytes to the front
  // loses nothing unread.
  if (window_end_ >= kWindowLimit) {
    // Keep exactly the history a back-reference can reach.
    std::memmove(window, window + window_end_ - kHistory, kHistory);
    window_end_ = window_read_ = kHistory;
  }
  // The span ends 320 bytes past kWindowLimit, which covers kOutputSlack and keeps the decoder's
  // scratch writes in front of the guard.
  const int32_t result = decoder_.Decode(std::span<const uint8_t>(input_.data(), kInputBufferSize), input_pos_,
                                         input_end_, input_complete_, std::span<uint8_t>(window, kGuardOffset),
                                         window_end_, kWindowLimit);
  for (int32_t i = 0; i < kGuardSize; ++i) {
    if (window[kGuardOffset + i] != kGuardByte) {
      throw InvalidOperationException("The inflate decoder wrote past its output window.");
    }
  }
  if (result == InflateDecoder::kStreamEnd) finished_ = true;
  return result != InflateDecoder::kNeedsInput;
}

void InflateStream::FillInput() {
  uint8_t* input = input_.data();
  const int32_t unread = input_end_ - input_pos_;
  // After kNeedsInput every whole buffered byte has been given back, so the unread tail is kept
  // and new data is appended after it.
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
