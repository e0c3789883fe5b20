// Feeds arbitrary bytes to the DEFLATE decoder, directly over buffers of
// exactly the size its contract asks for (so an overread faults), and through
// the inflate stream with a trickling inner stream. Whatever zlib inflates,
// both must inflate to the same bytes. The first byte picks the piece sizes.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/zip/inflate_decoder.h"
#include "core/reader/zip/inflate_stream.h"
#include "support/trickle_stream.h"

namespace {

using tabrix::core::InvalidDataException;
using tabrix::core::reader::zip::InflateDecoder;
using tabrix::core::reader::zip::InflateStream;

// Inputs that inflate past 256 KiB are judged only on their first kMaxOutput bytes, which keeps
// each run bounded.
constexpr size_t kMaxOutput = size_t{256} << 10;

using tabrix::test::TrickleStream;

// Output up to kMaxOutput; false when the data is refused.
bool InflateDirect(const uint8_t* data, size_t size, size_t input_step, size_t output_step, std::vector<uint8_t>& out) {
  InflateDecoder decoder;
  // Grown to exactly what is fed plus the slack, so reads past it fault.
  std::unique_ptr<uint8_t[]> input;
  int32_t in_pos = 0;
  int32_t in_end = 0;
  bool complete = false;
  std::unique_ptr<uint8_t[]> output(new uint8_t[kMaxOutput + InflateDecoder::kOutputSlack]);
  int32_t out_pos = 0;
  try {
    for (;;) {
      // Each call may add at most output_step bytes, never past the cap; with output_step 7 it
      // returns kOutputFull every 7 bytes and the loop simply calls again.
      const int32_t out_end = static_cast<int32_t>(std::min(kMaxOutput, out_pos + output_step));
      // The slack joins the span only once all input is fed; before that the span ends exactly at
      // in_end.
      const size_t in_size = static_cast<size_t>(in_end) + (complete ? InflateDecoder::kInputSlack : 0);
      const int32_t result = decoder.Decode(std::span<const uint8_t>(input.get(), in_size), in_pos, in_end, complete,
                                            std::span<uint8_t>(output.get(), kMaxOutput + InflateDecoder::kOutputSlack),
                                            out_pos, out_end);
      if (result == InflateDecoder::kStreamEnd) break;
      if (result == InflateDecoder::kOutputFull) {
        // Output reaching the cap ends the run as accepted, so a stream too long to finish is not
        // treated as refused.
        if (static_cast<size_t>(out_pos) >= kMaxOutput) break;
        continue;
      }
      // Any other result asks for more input; asking again after the whole input was fed aborts.
      if (complete) std::abort();
      // Input grows by input_step per refill: size 10 with step 3 feeds 3, 6, 9, then 10, which
      // sets complete and appends zeroed slack.
      const size_t next = std::min(size, static_cast<size_t>(in_end) + input_step);
      complete = next == size;
      const size_t alloc = next + (complete ? InflateDecoder::kInputSlack : 0);
      std::unique_ptr<uint8_t[]> grown(new uint8_t[alloc == 0 ? 1 : alloc]);
      // The whole prefix is copied into the new buffer, so in_pos still points at the same byte.
      std::memcpy(grown.get(), data, next);
      if (complete) std::memset(grown.get() + next, 0, InflateDecoder::kInputSlack);
      input = std::move(grown);
      in_end = static_cast<int32_t>(next);
    }
  } catch (const InvalidDataException&) {
    // Only InvalidDataException counts as refusal; any other exception escapes and ends the run as
    // a finding.
    return false;
  }
  out.assign(output.get(), output.get() + std::min<size_t>(static_cast<size_t>(out_pos), kMaxOutput));
  return true;
}

bool InflateThroughStream(const uint8_t* data, size_t size, size_t inner_step, size_t read_size,
                          std::vector<uint8_t>& out) {
  InflateStream stream(std::make_unique<TrickleStream>(std::span<const uint8_t>(data, size), inner_step));
  std::vector<uint8_t> buffer(read_size);
  try {
    // One read of read_size can pass the cap, so the result is trimmed below.
    while (out.size() < kMaxOutput) {
      const size_t n = stream.Read(buffer);
      if (n == 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
    }
  } catch (const InvalidDataException&) {
    return false;
  }
  if (out.size() > kMaxOutput) out.resize(kMaxOutput);
  return true;
}

// zlib's verdict: 1 inflated (out holds up to kMaxOutput), 0 refused, -1 too
// long to judge.
int ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  // Negative window bits make zlib read raw DEFLATE with no header or checksum, the same input
  // both decoders get.
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  out.resize(kMaxOutput);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return 1;
  // Output filled without a stream end may simply be longer than the cap, so it gets no verdict.
  return z.avail_out == 0 ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  // Bits 0-2 give the input step, bits 3-5 the output step, bits 5-7 the read size; bit 5 is
  // shared. Mode 0x29 gives 3, 65536 and 3.
  static const size_t kSteps[] = {1, 3, 64, 1000, 4096, 65536, 1u << 20, 7};
  const size_t input_step = kSteps[mode & 7];
  const size_t output_step = kSteps[(mode >> 3) & 7];
  const size_t read_size = kSteps[(mode >> 5) & 7];

  std::vector<uint8_t> direct;
  std::vector<uint8_t> streamed;
  const bool direct_ok = InflateDirect(data, size, input_step, output_step, direct);
  const bool stream_ok = InflateThroughStream(data, size, input_step, read_size, streamed);
  // One side can stop sooner, through refusal or the cap, so only the shared prefix must agree.
  const size_t common = std::min(direct.size(), streamed.size());
  if (direct_ok && stream_ok && !std::equal(direct.begin(), direct.begin() + common, streamed.begin())) std::abort();

  std::vector<uint8_t> oracle;
  // When zlib finishes, both paths must accept and match it exactly; otherwise only their mutual
  // agreement is checked.
  if (ZlibInflate(data, size, oracle) == 1) {
    if (!direct_ok || !stream_ok) std::abort();
    if (direct != oracle || streamed != oracle) std::abort();
  }
  return 0;
}
