// Readable stream of the bytes decompressed from a raw DEFLATE stream (a ZIP
// entry of method 8). Input is refilled in 64 KiB batches; output is decoded
// into a sliding window that keeps the last 32 KiB as history and is copied
// once into the reader's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/platform/array_pool.h"
#include "core/platform/stream.h"
#include "core/reader/zip/inflate_decoder.h"

namespace tabrix::core::reader::zip {

class InflateStream final : public Stream {
 public:
  static constexpr int32_t kInputSize = 65536;
  static constexpr int32_t kInputBufferSize = kInputSize + InflateDecoder::kInputSlack;
  static constexpr int32_t kHistory = 32768;
  static constexpr int32_t kWindowLimit = 3 * kHistory;
  static constexpr int32_t kGuardOffset = kWindowLimit + 320;
  static constexpr int32_t kGuardSize = 16;
  static constexpr int32_t kWindowSize = kGuardOffset + kGuardSize;

  // Takes ownership of inner, which is disposed with this stream.
  explicit InflateStream(std::unique_ptr<Stream> inner);
  ~InflateStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  // Fills buffer completely unless the decompressed data ends first.
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "InflateStream"; }

 private:
  bool DecodeMore();
  void FillInput();

  std::unique_ptr<Stream> inner_;
  InflateDecoder decoder_;
  PooledArray<uint8_t> input_;
  PooledArray<uint8_t> window_;
  int32_t input_pos_ = 0;
  int32_t input_end_ = 0;
  int32_t window_end_ = 0;
  int32_t window_read_ = 0;
  bool input_complete_ = false;
  bool finished_ = false;
};

}  // namespace tabrix::core::reader::zip
