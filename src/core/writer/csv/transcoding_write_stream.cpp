/*
 * Converts UTF-8 bytes, written in chunks of any size, into the target encoding before they reach
 * the inner stream. A UTF-8 sequence cut at the end of a chunk is held in carry_ and completed
 * from the next chunk, so Encode normally sees whole sequences. Encode then goes scalar by scalar
 * through EncodeScalar for UTF-16, UTF-32 and windows-1252, or through iconv for other encodings.
 * Each Write gathers its output in out_ and passes it on in one inner write. Close writes a
 * still-pending carry as U+FFFD, flushes, and closes the inner stream unless it was left open.
 */
#include "core/writer/csv/transcoding_write_stream.h"

#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/platform/errors.h"
#include "core/platform/text_encoding.h"
#include "core/platform/utf8.h"

namespace tabrix::core::writer::csv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Bytes below 0x80 and 0xA0 to 0xFF map to themselves, so U+00E9 gives 0xE9 directly. Any other
// scalar is looked for among bytes 0x80 to 0x9F by comparing each byte's Unicode value, and
// becomes '?' when none matches.
uint8_t ToWindows1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (int b = 0x80; b < 0xA0; ++b) {
    if (Windows1252ToUnicode(static_cast<uint8_t>(b)) == c) return static_cast<uint8_t>(b);
  }
  return '?';
}

// Length a lead byte announces, 0 for a byte that cannot start a sequence.
size_t SequenceLength(uint8_t lead) {
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 count as 0, like continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Bytes at the end of text that begin a sequence the next write may complete.
size_t IncompleteTail(std::span<const uint8_t> text) {
  // Looks back at most three bytes for the last non-continuation byte and holds back the bytes
  // from there on if its sequence needs more than remain. For example, text ending E2 82 finds E2
  // at back 2, which needs 3, so the tail is 2. Text ending E2 82 AC gives need 3 and back 3, so
  // the tail is 0.
  size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    uint8_t b = text[n - back];
    if ((b & 0xC0) == 0x80) continue;
    size_t need = SequenceLength(b);
    return need > back ? back : 0;
  }
  return 0;
}

}  // namespace

// Only encodings of kind Other get an iconv descriptor, opened from UTF-8 to the encoding's name;
// the built-in kinds are encoded by EncodeScalar.
TranscodingWriteStream::TranscodingWriteStream(std::shared_ptr<Stream> inner, bool leave_open,
                                               const TextEncoding& encoding)
    : inner_(std::move(inner)), encoding_(encoding), leave_open_(leave_open) {
  if (encoding_.GetKind() == TextEncoding::Kind::Other) {
    iconv_t cd = ::iconv_open(encoding_.Name().c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      throw ArgumentException("The encoding '" + encoding_.Name() + "' is not supported.", "options");
    }
    iconv_ = cd;
  }
}

TranscodingWriteStream::~TranscodingWriteStream() { Dispose(); }

void TranscodingWriteStream::Write(std::span<const uint8_t> buffer) {
  ThrowIfDisposed();
  if (buffer.empty()) return;
  // out_ is reused across writes, so it is cleared first; everything this call produces leaves in
  // the single inner write at the end.
  out_.clear();
  if (carry_length_ != 0) {
    // Complete the cut sequence with as many bytes as it still needs.
    size_t need = SequenceLength(carry_[0]);
    // Only continuation bytes extend the carry; a lead or ASCII byte stops it short.
    while (carry_length_ < need && !buffer.empty() && (buffer[0] & 0xC0) == 0x80) {
      carry_[carry_length_++] = buffer[0];
      buffer = buffer.subspan(1);
    }
    // The carry is encoded once it is complete, or as it stands when more input follows, because
    // it can then no longer be completed. If the chunk was used up without completing it, the
    // carry waits for the next write.
    if (carry_length_ == need || !buffer.empty()) {
      Encode({carry_, carry_length_});
      carry_length_ = 0;
    }
  }
  // The new tail goes into carry_. carry_ is empty here unless this chunk was used up, in which
  // case the tail is 0.
  size_t tail = IncompleteTail(buffer);
  Encode(buffer.first(buffer.size() - tail));
  for (size_t i = 0; i < tail; ++i) carry_[carry_length_++] = buffer[buffer.size() - tail + i];
  if (!out_.empty()) inner_->Write(out_);
}

void TranscodingWriteStream::Encode(std::span<const uint8_t> utf8) {
  if (utf8.empty()) return;
  // With a descriptor, the whole span goes through iconv; the scalar path below serves the
  // built-in kinds.
  if (iconv_ != nullptr) return EncodeWithIconv(utf8);
  std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  for (size_t i = 0; i < text.size();) {
    uint8_t b = utf8[i];
    if (b < 0x80) {
      EncodeScalar(b);
      ++i;
      continue;
    }
    size_t length = 1;
    // ASCII skips decoding; DecodeOne reports in length how many bytes it consumed.
    EncodeScalar(utf8::DecodeOne(text, i, &length));
    i += length;
  }
}

void TranscodingWriteStream::EncodeScalar(char32_t c) {
  switch (encoding_.GetKind()) {
    case TextEncoding::Kind::Utf16LE:
    case TextEncoding::Kind::Utf16BE: {
      char16_t units[2];
      size_t count = 1;
      // A supplementary scalar becomes a surrogate pair. For U+1F600, subtracting 0x10000 gives
      // 0xF600, so the units are 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
      if (c >= 0x10000) {
        units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        count = 2;
      } else {
        units[0] = static_cast<char16_t>(c);
      }
      bool le = encoding_.GetKind() == TextEncoding::Kind::Utf16LE;
      for (size_t i = 0; i < count; ++i) {
        uint8_t lo = static_cast<uint8_t>(units[i]), hi = static_cast<uint8_t>(units[i] >> 8);
        out_.push_back(le ? lo : hi);
        out_.push_back(le ? hi : lo);
      }
      break;
    }
    case TextEncoding::Kind::Utf32LE:
    case TextEncoding::Kind::Utf32BE: {
      uint8_t bytes[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16),
                          static_cast<uint8_t>(c >> 24)};
      bool le = encoding_.GetKind() == TextEncoding::Kind::Utf32LE;
      // bytes holds the scalar least significant first, so big-endian output reads the array in
      // reverse.
      for (int i = 0; i < 4; ++i) out_.push_back(bytes[le ? i : 3 - i]);
      break;
    }
    case TextEncoding::Kind::Windows1252:
      out_.push_back(ToWindows1252(c));
      break;
    // Every other kind, UTF-8 included, gets the scalar re-encoded as UTF-8.
    default: {
      std::string s;
      utf8::AppendScalar(s, c);
      out_.insert(out_.end(), s.begin(), s.end());
      break;
    }
  }
}

void TranscodingWriteStream::EncodeWithIconv(std::span<const uint8_t> utf8) {
  iconv_t cd = static_cast<iconv_t>(iconv_);
  std::string clean = utf8::Sanitize({reinterpret_cast<const char*>(utf8.data()), utf8.size()});
  char* in = clean.data();
  size_t in_left = clean.size();
  char chunk[4096];
  // Converts in 4096-byte pieces. The bytes of each piece are appended before the result is
  // checked, so partial output before an error is kept.
  while (in_left > 0) {
    char* out = chunk;
    size_t out_left = sizeof chunk;
    size_t r = ::iconv(cd, &in, &in_left, &out, &out_left);
    out_.insert(out_.end(), chunk, out);
    if (r != static_cast<size_t>(-1)) continue;
    // E2BIG only means the chunk filled up; the loop empties it and resumes where iconv stopped.
    if (errno == E2BIG) continue;
    // The scalar iconv stopped at is skipped by its decoded length. A "?" is then converted
    // through the same descriptor, so it comes out in the target encoding.
    if (errno == EILSEQ || errno == EINVAL) {
      // Not representable: write "?" in the target encoding and skip the scalar.
      size_t length = 1;
      utf8::DecodeOne(std::string_view(in, in_left), 0, &length);
      in += length;
      in_left -= length;
      char question[] = "?";
      char* q = question;
      size_t q_left = 1;
      out = chunk;
      out_left = sizeof chunk;
      ::iconv(cd, &q, &q_left, &out, &out_left);
      out_.insert(out_.end(), chunk, out);
      continue;
    }
    throw IOException("The text could not be converted to " + encoding_.Name() + ".");
  }
}

void TranscodingWriteStream::Flush() {
  ThrowIfDisposed();
  inner_->Flush();
}

void TranscodingWriteStream::Close() {
  if (IsDisposed()) return;
  // Errors from writing and flushing are held back so that disposal and the inner Close still run.
  // The first error is rethrown at the end.
  std::exception_ptr failure;
  try {
    // A sequence still cut off at close can never be completed, so it is written as U+FFFD;
    // windows-1252 turns that into '?'.
    if (carry_length_ != 0) {
      out_.clear();
      EncodeScalar(kReplacement);
      carry_length_ = 0;
      inner_->Write(out_);
    }
    inner_->Flush();
  } catch (...) {
    failure = std::current_exception();
  }
  bool owned = !leave_open_;
  // Taken out first so disposing this stream leaves the inner one for Close.
  std::shared_ptr<Stream> inner = std::move(inner_);
  Dispose();
  if (owned && inner) {
    try {
      inner->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Releases the iconv descriptor and disposes the inner stream unless it was left open. After
// Close, inner_ has already been moved out, so only the descriptor is released.
void TranscodingWriteStream::DisposeCore() noexcept {
  if (iconv_ != nullptr) ::iconv_close(static_cast<iconv_t>(iconv_));
  iconv_ = nullptr;
  if (!leave_open_ && inner_) inner_->Dispose();
  inner_.reset();
}

}  // namespace tabrix::core::writer::csv
