// A write-only stream that takes UTF-8 and hands the same text to the inner
// stream in another encoding. UTF-16, UTF-32 and windows-1252 are encoded by
// our own tables; any other encoding name goes through iconv. Characters the
// target cannot hold become "?", as a single-byte code page would write them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/platform/stream.h"
#include "core/platform/text_encoding.h"

namespace tabrix::core::writer::csv {

class TranscodingWriteStream final : public Stream {
 public:
  // Fails with an argument error naming "options" when iconv does not know
  // the encoding.
  TranscodingWriteStream(std::shared_ptr<Stream> inner, bool leave_open, const TextEncoding& encoding);
  ~TranscodingWriteStream() override;

  bool CanWrite() const override { return !IsDisposed(); }
  void Write(std::span<const uint8_t> buffer) override;
  void Flush() override;
  void Close() override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "TranscodingWriteStream"; }

 private:
  void Encode(std::span<const uint8_t> utf8);
  void EncodeScalar(char32_t c);
  void EncodeWithIconv(std::span<const uint8_t> utf8);

  std::shared_ptr<Stream> inner_;
  TextEncoding encoding_;
  void* iconv_ = nullptr;  // iconv_t for encodings without a table of ours
  std::vector<uint8_t> out_;
  // The start of a UTF-8 sequence cut off at the end of the last write.
  uint8_t carry_[4] = {};
  size_t carry_length_ = 0;
  bool leave_open_;
};

}  // namespace tabrix::core::writer::csv
