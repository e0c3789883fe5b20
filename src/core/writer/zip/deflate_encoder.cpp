#include "core/writer/zip/deflate_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/formats/deflate_tables.h"
#include "core/platform/array_pool.h"
#include "core/platform/errors.h"

namespace tabrix::core::writer::zip {

namespace deflate = formats::deflate;

namespace {

// One code per entry, packed as pattern * 32 + bit count, the pattern in
// output order: the Huffman code bit-reversed (DEFLATE sends codes most
// significant bit first inside a least-significant-first stream), then the
// extra bits.
struct CodeTables {
  uint32_t literal[256];
  uint32_t length[259];
  uint32_t distance[DeflateEncoder::kMaxDistance + 1];

  static uint32_t Reverse(uint32_t code, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((code >> i) & 1u) << (bits - 1 - i);
    return r;
  }
  static uint32_t Pack(uint32_t pattern, int count) { return pattern << 5 | static_cast<uint32_t>(count); }

  // Fixed literal/length code of RFC 1951, section 3.2.6.
  static void FixedCode(int symbol, uint32_t& code, int& bits) {
    if (symbol < 144) {
      code = 0x30 + symbol, bits = 8;
    } else if (symbol < 256) {
      code = 0x190 + (symbol - 144), bits = 9;
    } else if (symbol < 280) {
      code = symbol - 256, bits = 7;
    } else {
      code = 0xC0 + (symbol - 280), bits = 8;
    }
  }

  CodeTables() {
    for (int v = 0; v < 256; ++v) {
      uint32_t code;
      int bits;
      FixedCode(v, code, bits);
      literal[v] = Pack(Reverse(code, bits), bits);
    }
    length[0] = length[1] = length[2] = 0;
    for (int i = 0; i < 29; ++i) {
      uint32_t code;
      int bits;
      FixedCode(257 + i, code, bits);
      int last = i == 28 ? 258 : std::min(258, deflate::kLengthBase[i] + (1 << deflate::kLengthExtra[i]) - 1);
      // 258 has a symbol of its own (285), never 284 with extra value 31.
      if (i == 27) last = 257;
      for (int len = deflate::kLengthBase[i]; len <= last; ++len) {
        uint32_t extra = static_cast<uint32_t>(len - deflate::kLengthBase[i]);
        length[len] = Pack(Reverse(code, bits) | extra << bits, bits + deflate::kLengthExtra[i]);
      }
    }
    distance[0] = 0;
    for (int c = 0; c < 30; ++c) {
      const int extra_bits = deflate::kDistanceExtra[c];
      for (int d = deflate::kDistanceBase[c]; d < deflate::kDistanceBase[c] + (1 << extra_bits); ++d) {
        uint32_t extra = static_cast<uint32_t>(d - deflate::kDistanceBase[c]);
        distance[d] = Pack(Reverse(static_cast<uint32_t>(c), 5) | extra << 5, 5 + extra_bits);
      }
    }
  }
};

const CodeTables& Tables() {
  static const CodeTables tables;
  return tables;
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
// Least-significant-first bit accumulator; a flush stores 8 bytes at once and
// keeps only the completed ones, which is why each block reserves its room.
struct BitSink {
  uint8_t* out;
  uint64_t bits;
  int count;

  void Put(uint32_t packed) {
    bits |= uint64_t{packed >> 5} << count;
    count += static_cast<int>(packed & 31);
  }
  void Flush() {
    Store64(out, bits);
    out += count >> 3;
    bits >>= count & ~7;
    count &= 7;
  }
};

// A 16-bit slot from the next four bytes.
inline uint32_t Hash(uint32_t v) { return (v * 0x9E3779B1u) >> 16; }

}  // namespace

DeflateEncoder::DeflateEncoder() {
  Tables();
  window_ = ArrayPool<uint8_t>::Shared().Rent(kWindowSize);
  try {
    head_ = ArrayPool<int32_t>::Shared().Rent(kHashSize);
  } catch (...) {
    ArrayPool<uint8_t>::Shared().Return(std::exchange(window_, {}));
    throw;
  }
  std::memset(head_.data(), 0, sizeof(int32_t) * kHashSize);
}

void DeflateEncoder::Dispose() noexcept {
  if (window_.data() != nullptr) ArrayPool<uint8_t>::Shared().Return(std::exchange(window_, {}));
  if (head_.data() != nullptr) ArrayPool<int32_t>::Shared().Return(std::exchange(head_, {}));
}

void DeflateEncoder::ThrowIfDisposed() const {
  if (window_.empty()) throw ObjectDisposedException("DeflateEncoder");
}

void DeflateEncoder::Write(std::span<const uint8_t> input, ByteBuffer& destination) {
  ThrowIfDisposed();
  while (!input.empty()) {
    if (window_end_ == kWindowSize) SlideWindow();
    size_t n = std::min(input.size(), static_cast<size_t>(kWindowSize - window_end_));
    std::memcpy(window_.data() + window_end_, input.data(), n);
    window_end_ += static_cast<int32_t>(n);
    input = input.subspan(n);
    while (window_end_ - block_start_ >= kBlockSize) CompressBlock(block_start_ + kBlockSize, false, destination);
  }
}

void DeflateEncoder::Finish(ByteBuffer& destination) {
  ThrowIfDisposed();
  CompressBlock(window_end_, true, destination);
  uint8_t* out = destination.Reserve(8);
  Store64(out, carry_bits_);
  destination.Advance((carry_count_ + 7) / 8);
  carry_bits_ = 0;
  carry_count_ = 0;
}

void DeflateEncoder::SlideWindow() {
  // Keep the history a match from the first unencoded byte may reach.
  int32_t drop = std::max(0, block_start_ - kMaxDistance);
  std::memmove(window_.data(), window_.data() + drop, static_cast<size_t>(window_end_ - drop));
  window_base_ += static_cast<uint32_t>(drop);
  block_start_ -= drop;
  window_end_ -= drop;
}

void DeflateEncoder::CompressBlock(int32_t end, bool final, ByteBuffer& destination) {
  const CodeTables& t = Tables();
  const uint8_t* const w = window_.data();
  uint32_t* const head = reinterpret_cast<uint32_t*>(head_.data());
  const uint32_t base = window_base_;
  const int32_t length = end - block_start_;

  uint8_t* const out_start = destination.Reserve(kBlockRoom);
  BitSink sink{out_start, carry_bits_ | uint64_t{final ? 3u : 2u} << carry_count_, carry_count_ + 3};

  int32_t p = block_start_;
  const int32_t last_probe = end - 4;
  if (p <= last_probe) {
    uint32_t v = Load32(w + p);
    uint32_t h = Hash(v);
    for (;;) {
      const uint32_t position = base + static_cast<uint32_t>(p);
      const uint32_t d = position - head[h];
      head[h] = position;
      // The next literal step's slot, looked up before the branch so the load
      // overlaps a mispredicted match test.
      const int32_t next = p < last_probe ? p + 1 : p;
      const uint32_t v_next = Load32(w + next);
      const uint32_t h_next = Hash(v_next);
      __builtin_prefetch(head + h_next);
      const bool reachable = d - 1u < static_cast<uint32_t>(kMaxDistance) && d <= static_cast<uint32_t>(p);
      const uint32_t back = reachable ? d : 0;
      if (reachable & (Load32(w + p - back) == v)) {
        const int32_t max_length = std::min(258, end - p);
        const uint8_t* a = w + p;
        const uint8_t* b = a - d;
        int32_t len = 4;
        for (;;) {
          if (len + 8 <= max_length) {
            uint64_t x = Load64(a + len) ^ Load64(b + len);
            if (x != 0) {
              len += std::countr_zero(x) >> 3;
              break;
            }
            len += 8;
            continue;
          }
          while (len < max_length && a[len] == b[len]) ++len;
          break;
        }
        sink.Put(t.length[len]);
        sink.Put(t.distance[d]);
        sink.Flush();
        p += len;
        if (p > last_probe) break;
        v = Load32(w + p);
        h = Hash(v);
      } else {
        sink.Put(t.literal[v & 0xFF]);
        sink.Flush();
        ++p;
        if (p > last_probe) break;
        v = v_next;
        h = h_next;
      }
    }
  }
  for (; p < end; ++p) {
    sink.Put(t.literal[w[p]]);
    sink.Flush();
  }
  sink.Put(7);  // end of block: seven 0 bits
  sink.Flush();

  const int64_t compressed_bits = 8 * static_cast<int64_t>(sink.out - out_start) + sink.count - carry_count_;
  const int64_t stored_bits = 8 * static_cast<int64_t>(length) + 35 + ((8 - ((carry_count_ + 3) % 8)) % 8);
  if (compressed_bits > stored_bits) {
    // BFINAL and BTYPE 00 after the carried bits, padded to a byte.
    uint64_t header = carry_bits_ | uint64_t{final ? 1u : 0u} << carry_count_;
    const int header_bytes = (carry_count_ + 10) / 8;
    Store64(out_start, header);
    uint8_t* q = out_start + header_bytes;
    const uint16_t len16 = static_cast<uint16_t>(length);
    const uint16_t nlen16 = static_cast<uint16_t>(~len16);
    std::memcpy(q, &len16, 2);
    std::memcpy(q + 2, &nlen16, 2);
    if (length != 0) std::memcpy(q + 4, w + block_start_, static_cast<size_t>(length));
    destination.Advance(header_bytes + 4 + static_cast<int64_t>(length));
    carry_bits_ = 0;
    carry_count_ = 0;
  } else {
    destination.Advance(sink.out - out_start);
    carry_bits_ = sink.bits;
    carry_count_ = sink.count;
  }
  block_start_ = end;
}

}  // namespace tabrix::core::writer::zip
