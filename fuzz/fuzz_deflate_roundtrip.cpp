// Compresses arbitrary bytes with the fast DEFLATE encoder and inflates the
// stream with zlib and with our own decoder: both must give the input back.
// The first byte picks the write size and how often the rest is
// repeated (each copy slightly changed), so that inputs cross block
// boundaries, bring the fitted codes into play and, rarely, slide the window.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/reader/zip/inflate_decoder.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/zip/deflate_encoder.h"

namespace {

using tabrix::core::reader::zip::InflateDecoder;
using tabrix::core::writer::ByteBuffer;
using tabrix::core::writer::zip::DeflateEncoder;

std::vector<uint8_t> ZlibInflate(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> out(expected + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END || z.avail_in != 0) std::abort();
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<uint8_t> OurInflate(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> in(stream);
  in.resize(stream.size() + InflateDecoder::kInputSlack, 0);
  std::vector<uint8_t> out(expected + 1 + InflateDecoder::kOutputSlack);
  InflateDecoder decoder;
  int32_t in_pos = 0;
  int32_t out_pos = 0;
  const int32_t rc = decoder.Decode(in, in_pos, static_cast<int32_t>(stream.size()), true, out, out_pos,
                                    static_cast<int32_t>(expected + 1));
  if (rc != InflateDecoder::kStreamEnd) std::abort();
  out.resize(static_cast<size_t>(out_pos));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  static const size_t kWriteSizes[] = {1, 7, 100, 4096, 65'534, 65'535, 65'536, size_t{1} << 21};
  static const size_t kCopies[] = {1, 1, 2, 5, 17, 40, 100, 600};
  const size_t step = kWriteSizes[mode & 7];
  const size_t copies = size == 0 ? 1 : std::min(kCopies[(mode >> 3) & 7], (size_t{2} << 20) / size + 1);

  std::vector<uint8_t> input;
  input.reserve(size * copies);
  for (size_t c = 0; c < copies; ++c) {
    input.insert(input.end(), data, data + size);
    if (c > 0 && size > 0) input[input.size() - 1 - (c * 7919) % size] ^= static_cast<uint8_t>(c);
  }

  DeflateEncoder encoder;
  ByteBuffer out(64);
  for (size_t pos = 0; pos < input.size(); pos += step) {
    encoder.Write(std::span<const uint8_t>(input).subspan(pos, std::min(step, input.size() - pos)), out);
  }
  encoder.Finish(out);
  const std::vector<uint8_t> stream(out.WrittenSpan().begin(), out.WrittenSpan().end());

  // Never larger than stored blocks of the whole input would be.
  if (stream.size() > input.size() + 6 * (input.size() / 65'535 + 2) + 8) std::abort();
  if (ZlibInflate(stream, input.size()) != input) std::abort();
  if (OurInflate(stream, input.size()) != input) std::abort();
  return 0;
}
