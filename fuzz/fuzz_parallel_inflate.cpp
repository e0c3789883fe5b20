// Inflates the same bytes serially and in pieces on several threads: both
// must give the same bytes and, where the data is refused, the same message.
// The first byte picks the mode: the rest taken as a DEFLATE stream, or
// taken as text that zlib compresses first (level and strategy from the
// byte), so the pieces start inside real dynamic blocks, then one byte of
// the stream flipped or not. The second byte picks piece size, threads and
// the declared size.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/zip/inflate_stream.h"
#include "core/reader/zip/parallel_inflate_stream.h"

namespace {

using tabrix::core::InvalidDataException;
using tabrix::core::MemoryStream;
using tabrix::core::Stream;
using tabrix::core::reader::byte_sources::MemoryByteSource;
using tabrix::core::reader::zip::InflateStream;
using tabrix::core::reader::zip::ParallelInflateStream;

constexpr size_t kMaxOutput = size_t{4} << 20;

struct Outcome {
  std::vector<uint8_t> bytes;
  std::optional<std::string> error;
};

Outcome ReadAll(Stream& stream) {
  Outcome outcome;
  std::vector<uint8_t> buffer(70'001);
  try {
    while (outcome.bytes.size() < kMaxOutput) {
      const size_t n = stream.Read(buffer);
      if (n == 0) break;
      outcome.bytes.insert(outcome.bytes.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    }
  } catch (const InvalidDataException& e) {
    outcome.error = e.what();
  }
  if (outcome.bytes.size() > kMaxOutput) outcome.bytes.resize(kMaxOutput);
  return outcome;
}

std::vector<uint8_t> Compress(const uint8_t* data, size_t size, int level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(size)) + 64);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const uint8_t shape = data[1];
  data += 2;
  size -= 2;
  std::vector<uint8_t> stream;
  if (mode & 1) {
    // Text repeated into something worth cutting into pieces.
    std::vector<uint8_t> text;
    for (size_t i = 0; size != 0 && text.size() < 300'000; ++i) text.insert(text.end(), data, data + size);
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_FIXED};
    stream = Compress(text.data(), text.size(), 1 + ((mode >> 1) & 7), kStrategies[(mode >> 4) & 3]);
    if ((mode & 0x40) && !stream.empty()) stream[(size * 7919) % stream.size()] ^= static_cast<uint8_t>(1 + (mode >> 7));
  } else {
    stream.assign(data, data + size);
  }

  InflateStream serial_stream(std::make_unique<MemoryStream>(std::span<const uint8_t>(stream)));
  const Outcome serial = ReadAll(serial_stream);

  static const int64_t kPieces[] = {1, 7, 64, 300, 1024, 4099, 65536, 0};
  // Declared sizes that are plausible, of the densest data, and far too small.
  const int64_t kRatios[] = {4, 4, 1024, 0};
  MemoryByteSource source{std::span<const uint8_t>(stream)};
  ParallelInflateStream parallel_stream(source, 0, static_cast<int64_t>(stream.size()),
                                        static_cast<int64_t>(stream.size()) * kRatios[(shape >> 5) & 3] + 100,
                                        1 + ((shape >> 3) & 3), kPieces[shape & 7]);
  const Outcome parallel = ReadAll(parallel_stream);

  // A stream cut short by the output cap has no verdict to compare.
  const bool capped = serial.bytes.size() >= kMaxOutput || parallel.bytes.size() >= kMaxOutput;
  if (!capped && serial.error != parallel.error) std::abort();
  const size_t common = std::min(serial.bytes.size(), parallel.bytes.size());
  if (!std::equal(serial.bytes.begin(), serial.bytes.begin() + static_cast<ptrdiff_t>(common), parallel.bytes.begin())) {
    std::abort();
  }
  if (!capped && !serial.error && serial.bytes != parallel.bytes) std::abort();
  return 0;
}
