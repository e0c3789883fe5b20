// A read-only stream that hands out the inner stream's text as UTF-8.
// UTF-16, UTF-32, windows-1252, ISO-8859-1 and US-ASCII are decoded by our
// own tables, any other encoding through iconv; malformed input becomes U+FFFD and is never
// dropped silently. A byte-order mark is decoded like any other character
// (U+FEFF, which the CSV reader then skips as a UTF-8 mark, and the XML
// scanners pass over on their way to the first tag).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/platform/stream.h"
#include "core/platform/text_encoding.h"

namespace tabrix::core {

// Incremental decoder to UTF-8; keeps a cut-off character for the next call.
class Utf8Transcoder {
 public:
  // Fails with an argument error naming "options" for an encoding iconv
  // does not know.
  explicit Utf8Transcoder(const TextEncoding& encoding);
  ~Utf8Transcoder();
  Utf8Transcoder(const Utf8Transcoder&) = delete;
  Utf8Transcoder& operator=(const Utf8Transcoder&) = delete;

  // Appends the UTF-8 of input to out; with final set, a cut-off character
  // at the end becomes U+FFFD.
  void Decode(std::span<const uint8_t> input, bool final, std::vector<uint8_t>& out);

  // True when the bytes need no conversion to be UTF-8.
  static bool IsPassThrough(const std::optional<TextEncoding>& encoding) noexcept {
    return !encoding || encoding->IsUtf8();
  }
  // The whole input converted at once.
  static std::vector<uint8_t> DecodeAll(std::span<const uint8_t> input, const TextEncoding& encoding);

 private:
  void DecodeUnits(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out);
  void DecodeIconv(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out);

  TextEncoding encoding_;
  void* iconv_ = nullptr;  // iconv_t for encodings without a table of ours
  std::vector<uint8_t> pending_;  // the start of a character cut off by the last call
  char16_t high_surrogate_ = 0;
};

class TranscodingReadStream final : public Stream {
 public:
  // leading: bytes already taken from the start of inner, decoded first.
  TranscodingReadStream(std::shared_ptr<Stream> inner, bool leave_open, const TextEncoding& encoding,
                        std::span<const uint8_t> leading = {});
  ~TranscodingReadStream() override { Dispose(); }

  bool CanRead() const override { return !IsDisposed(); }
  size_t Read(std::span<uint8_t> buffer) override;

 protected:
  void DisposeCore() noexcept override;
  const char* ObjectName() const override { return "TranscodingReadStream"; }

 private:
  std::shared_ptr<Stream> inner_;
  bool leave_open_;
  Utf8Transcoder transcoder_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
  size_t output_pos_ = 0;
  bool inner_ended_ = false;
};

}  // namespace tabrix::core
