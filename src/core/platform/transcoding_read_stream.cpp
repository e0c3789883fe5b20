/*
 * Converts bytes of a named encoding to UTF-8 in pieces. Utf8Transcoder picks its path from the
 * encoding: UTF-8 is copied through, the table kinds are decoded one unit at a time by
 * DecodeUnits, and Other goes through an iconv descriptor that the constructor opens. Between
 * calls it keeps the start of a cut-off character in pending_ and an unpaired high surrogate, and
 * the next Decode joins these with its input. A call with final set flushes them as U+FFFD.
 * TranscodingReadStream reads 64 KiB chunks from the inner stream, decodes each into output_ and
 * hands that out until it is used up; the empty read at the inner stream's end becomes the final
 * call.
 */
#include "core/platform/transcoding_read_stream.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "core/platform/errors.h"
#include "core/platform/utf8.h"

namespace tabrix::core {

namespace {

constexpr size_t kChunk = 65'536;
constexpr char32_t kReplacement = 0xFFFD;

void PutScalar(std::vector<uint8_t>& out, char32_t c) {
  uint8_t bytes[4];
  const uint8_t* end = utf8::PutScalar(bytes, c);
  out.insert(out.end(), static_cast<const uint8_t*>(bytes), end);
}

// Bytes per code unit that DecodeUnits steps by; every single-byte kind takes one.
size_t UnitSize(TextEncoding::Kind kind) {
  switch (kind) {
    case TextEncoding::Kind::Utf16LE:
    case TextEncoding::Kind::Utf16BE: return 2;
    case TextEncoding::Kind::Utf32LE:
    case TextEncoding::Kind::Utf32BE: return 4;
    default: return 1;
  }
}

}  // namespace

Utf8Transcoder::Utf8Transcoder(const TextEncoding& encoding) : encoding_(encoding) {
  // Only Other needs iconv; copying is deleted, so the destructor alone closes the descriptor.
  if (encoding_.GetKind() == TextEncoding::Kind::Other) {
    iconv_t cd = ::iconv_open("UTF-8", encoding_.Name().c_str());
    // iconv_open reports an unknown name with (iconv_t)-1, not with null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      throw ArgumentException("The text encoding '" + encoding_.Name() + "' is not supported.", "options");
    }
    iconv_ = cd;
  }
}

Utf8Transcoder::~Utf8Transcoder() {
  if (iconv_ != nullptr) ::iconv_close(static_cast<iconv_t>(iconv_));
}

std::vector<uint8_t> Utf8Transcoder::DecodeAll(std::span<const uint8_t> input, const TextEncoding& encoding) {
  Utf8Transcoder transcoder(encoding);
  std::vector<uint8_t> out;
  // A first guess of one output byte per input byte; out grows past it when needed.
  out.reserve(input.size());
  transcoder.Decode(input, true, out);
  return out;
}

void Utf8Transcoder::Decode(std::span<const uint8_t> input, bool final, std::vector<uint8_t>& out) {
  // UTF-8 is appended as it comes, with no check and no use of pending_.
  if (encoding_.IsUtf8()) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  // Join a character cut off by the previous call with its rest.
  const uint8_t* data = input.data();
  size_t size = input.size();
  std::vector<uint8_t> joined;
  if (!pending_.empty()) {
    // A moved-from vector is only valid, not known to be empty, hence the clear.
    joined = std::move(pending_);
    pending_.clear();
    joined.insert(joined.end(), input.begin(), input.end());
    data = joined.data();
    size = joined.size();
  }
  if (iconv_ != nullptr) {
    DecodeIconv(data, size, final, out);
  } else {
    DecodeUnits(data, size, final, out);
  }
}

void Utf8Transcoder::DecodeUnits(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out) {
  const TextEncoding::Kind kind = encoding_.GetKind();
  const size_t unit = UnitSize(kind);
  size_t i = 0;
  // The loop stops before a partial unit: five bytes of UTF-16 decode two units and leave the byte
  // at i = 4.
  for (; i + unit <= size; i += unit) {
    const uint8_t* p = data + i;
    switch (kind) {
      case TextEncoding::Kind::Windows1252: PutScalar(out, Windows1252ToUnicode(*p)); continue;
      case TextEncoding::Kind::Latin1: PutScalar(out, *p); continue;
      case TextEncoding::Kind::Ascii: PutScalar(out, *p < 0x80 ? char32_t{*p} : kReplacement); continue;
      case TextEncoding::Kind::Utf32LE:
      case TextEncoding::Kind::Utf32BE: {
        // The top byte is widened to uint32_t first, since shifting a promoted int left by 24
        // could overflow its sign bit.
        char32_t c = kind == TextEncoding::Kind::Utf32LE
                         ? static_cast<char32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24))
                         : static_cast<char32_t>(p[3] | (p[2] << 8) | (p[1] << 16) | (uint32_t{p[0]} << 24));
        // One U+FFFD per unit that is beyond U+10FFFF or a surrogate.
        PutScalar(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? kReplacement : c);
        continue;
      }
      default: break;
    }
    char16_t u = kind == TextEncoding::Kind::Utf16LE ? static_cast<char16_t>(p[0] | (p[1] << 8))
                                                     : static_cast<char16_t>(p[1] | (p[0] << 8));
    // A high surrogate saved from the previous unit, possibly from the previous call, pairs only
    // with a low one. Otherwise it becomes U+FFFD and u is decoded on its own; D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (high_surrogate_ != 0) {
      char16_t high = high_surrogate_;
      high_surrogate_ = 0;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        PutScalar(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
        continue;
      }
      PutScalar(out, kReplacement);
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high_surrogate_ = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      PutScalar(out, kReplacement);
    } else {
      PutScalar(out, u);
    }
  }
  // Bytes short of a whole unit become one U+FFFD at the end, or else wait in pending_ for the
  // next call's join.
  if (i < size) {
    if (final) {
      PutScalar(out, kReplacement);
    } else {
      pending_.assign(data + i, data + size);
    }
  }
  if (final && high_surrogate_ != 0) {
    high_surrogate_ = 0;
    PutScalar(out, kReplacement);
  }
}

void Utf8Transcoder::DecodeIconv(const uint8_t* data, size_t size, bool final, std::vector<uint8_t>& out) {
  iconv_t cd = static_cast<iconv_t>(iconv_);
  // iconv takes a non-const char** but does not write the input.
  char* in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
  size_t in_left = size;
  // Output goes through 4 KiB at a time; E2BIG only means this piece filled, so the loop appends
  // it and converts on.
  char buffer[4096];
  while (in_left > 0) {
    char* o = buffer;
    size_t o_left = sizeof(buffer);
    size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.insert(out.end(), reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(o));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EINVAL means the input ends inside a sequence; the rest waits in pending_ unless this call
    // is final.
    if (errno == EINVAL && !final) {
      pending_.assign(reinterpret_cast<uint8_t*>(in), reinterpret_cast<uint8_t*>(in) + in_left);
      return;
    }
    // An invalid or (at the end) incomplete sequence: one replacement, and
    // decoding goes on after its first byte.
    PutScalar(out, kReplacement);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    ++in;
    --in_left;
  }
}

TranscodingReadStream::TranscodingReadStream(std::shared_ptr<Stream> inner, bool leave_open,
                                             const TextEncoding& encoding, std::span<const uint8_t> leading)
    : inner_(std::move(inner)), leave_open_(leave_open), transcoder_(encoding) {
  if (!inner_) throw ArgumentNullException("stream");
  // Decoded as not final, so a character cut off at the end of leading joins the first chunk.
  if (!leading.empty()) transcoder_.Decode(leading, false, output_);
}

size_t TranscodingReadStream::Read(std::span<uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return 0;
  // A chunk can decode to nothing (all of it kept in pending_), so reading goes on until there is
  // output or the end.
  while (output_pos_ == output_.size()) {
    if (inner_ended_) return 0;
    output_.clear();
    output_pos_ = 0;
    input_.resize(kChunk);
    size_t got = inner_->Read(input_);
    // An empty read counts as the end: the final decode flushes pending bytes, and later calls
    // return 0 once output_ is drained.
    if (got == 0) inner_ended_ = true;
    transcoder_.Decode(std::span<const uint8_t>(input_.data(), got), got == 0, output_);
  }
  size_t n = std::min(buffer.size(), output_.size() - output_pos_);
  std::memcpy(buffer.data(), output_.data() + output_pos_, n);
  output_pos_ += n;
  return n;
}

void TranscodingReadStream::DisposeCore() noexcept {
  if (!leave_open_ && inner_) inner_->Dispose();
  inner_.reset();
  // Assigning empty vectors, unlike clear, releases their storage.
  input_ = {};
  output_ = {};
}

}  // namespace tabrix::core
