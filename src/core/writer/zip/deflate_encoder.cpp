#include "core/writer/zip/deflate_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "core/formats/deflate_tables.h"
#include "core/platform/array_pool.h"
#include "core/platform/errors.h"

namespace tabrix::core::writer::zip {

namespace deflate = formats::deflate;

namespace {

constexpr int kLitLenSymbols = 286;
constexpr int kDistanceSymbols = 30;
constexpr int kCodeLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
// One bit under DEFLATE's 15, so that four literals of the longest code fit
// the accumulator beside the bits a flush leaves behind.
constexpr int kMaxLitLenBits = 14;
constexpr int kMaxDistanceBits = 15;
constexpr int kMaxCodeLengthBits = 7;
// The step through a literal run grows by one with every probe that found
// nothing: text that stopped matching (random digits, say) is crossed
// quickly, at a small cost in ratio.
constexpr int kSkipShift = 0;
// Shorter repeats save few bits under a fitted code, and each match costs a
// mispredicted branch; in numeric text most 4- and 5-byte repeats are chance.
constexpr int kMinMatch = 6;

// A code entry packs the bit pattern in output order (the Huffman code
// bit-reversed, since DEFLATE sends codes most significant bit first inside a
// least-significant-first stream, then any extra bits) as pattern * 32 + count.
constexpr uint32_t Pack(uint32_t pattern, int count) { return pattern << 5 | static_cast<uint32_t>(count); }

uint32_t Reverse(uint32_t code, int bits) {
  code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
  code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
  code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
  code = (code & 0x00FF) << 8 | (code >> 8 & 0x00FF);
  return code >> (16 - bits);
}

struct SymbolTables {
  // Length symbol (0-28, to be added to 257) of each match length 3-258;
  // 258 has a symbol of its own (285), never 284 with extra value 31.
  uint8_t length_symbol[259] = {};
  // Distance symbol of distance - 1 below 256, and at 256 + ((distance - 1) >> 7) above.
  uint8_t distance_symbol[512] = {};
  uint8_t fixed_litlen[288] = {};

  constexpr SymbolTables() {
    for (int i = 0; i < 29; ++i) {
      const int first = deflate::kLengthBase[i];
      const int last = i == 28 ? 258 : std::min(257, first + (1 << deflate::kLengthExtra[i]) - 1);
      for (int len = first; len <= last; ++len) length_symbol[len] = static_cast<uint8_t>(i);
    }
    length_symbol[0] = length_symbol[1] = length_symbol[2] = 0;
    for (int c = 0; c < kDistanceSymbols; ++c) {
      const int first = deflate::kDistanceBase[c] - 1;
      const int last = first + (1 << deflate::kDistanceExtra[c]) - 1;
      for (int d = first; d <= last; ++d) {
        distance_symbol[d < 256 ? d : 256 + (d >> 7)] = static_cast<uint8_t>(c);
      }
    }
    distance_symbol[256] = distance_symbol[257] = 0;
    for (int s = 0; s < 288; ++s) fixed_litlen[s] = deflate::FixedLitLenLength(s);
  }

  // Branch-free: near and far distances alternate unpredictably.
  constexpr uint32_t DistanceSymbol(uint32_t distance) const {
    const uint32_t d = distance - 1;
    const uint32_t far = 256 + (d >> 7);
    return distance_symbol[d < 256 ? d : far];
  }
};

// Built at compile time, so the hot loop reaches them without a register.
constexpr SymbolTables kSymbols;
constexpr const SymbolTables& Symbols() { return kSymbols; }

// Code lengths no longer than limit for the symbols of nonzero frequency
// (at least two symbols get one, as some inflaters refuse a lone code). The
// code is always complete: inflaters refuse incomplete codes.
void BuildLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  uint32_t items[kLitLenSymbols];
  int m = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) items[m++] = freq[s] << 9 | static_cast<uint32_t>(s);
  }
  for (int s = 0; m < 2; ++s) {
    if (freq[s] == 0) items[m++] = static_cast<uint32_t>(s);
  }
  std::sort(items, items + m);

  // Huffman's merge with two queues: the leaves in ascending weight, and the
  // inner nodes, which are made in ascending weight as well.
  uint32_t weight[2 * kLitLenSymbols];
  uint16_t parent[2 * kLitLenSymbols];
  for (int i = 0; i < m; ++i) weight[i] = items[i] >> 9;
  int leaf = 0;
  int inner = m;
  for (int next = m; next < 2 * m - 1; ++next) {
    uint32_t sum = 0;
    for (int k = 0; k < 2; ++k) {
      const int pick = leaf < m && (inner >= next || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
      sum += weight[pick];
      parent[pick] = static_cast<uint16_t>(next);
    }
    weight[next] = sum;
  }
  // Depths from the root down, reusing the weights; clamped to the limit.
  uint32_t count[kMaxDistanceBits + 1] = {};
  weight[2 * m - 2] = 0;
  for (int i = 2 * m - 3; i >= 0; --i) {
    weight[i] = weight[parent[i]] + 1;
    if (i < m) ++count[std::min<uint32_t>(weight[i], static_cast<uint32_t>(limit))];
  }
  // Clamping overfills the code space (counted in units of 2^-limit):
  // lengthen the longest codes under the limit until it fits, then shorten
  // the longest codes while room is left.
  const uint32_t full = 1u << limit;
  uint32_t used = 0;
  for (int len = 1; len <= limit; ++len) used += count[len] << (limit - len);
  while (used > full) {
    int j = limit - 1;
    while (count[j] == 0) --j;
    --count[j];
    ++count[j + 1];
    used -= 1u << (limit - j - 1);
  }
  while (used < full) {
    int j = limit;
    while (count[j] == 0) --j;
    --count[j];
    ++count[j - 1];
    used += 1u << (limit - j);
  }
  // The rarest symbols take the longest codes.
  int i = 0;
  for (int len = limit; len >= 1; --len) {
    for (uint32_t c = 0; c < count[len]; ++c) lengths[items[i++] & 511] = static_cast<uint8_t>(len);
  }
}

// Canonical codes from the lengths, packed for output.
void AssignCodes(const uint8_t* lengths, int n, uint32_t* codes) {
  uint32_t count[16] = {};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  uint32_t next[16];
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    codes[s] = len == 0 ? 0 : Pack(Reverse(next[len]++, len), len);
  }
}

// One block's codes, packed for output: literals, lengths with their extra
// bits, and distance codes whose extra bits are added as they are written.
struct BlockCode {
  uint32_t literal[256];
  uint32_t length[259];
  uint32_t distance[kDistanceSymbols];
  uint32_t end;

  void Fill(const uint32_t* litlen, const uint32_t* dist, const SymbolTables& symbols) {
    std::memcpy(literal, litlen, sizeof(literal));
    end = litlen[kEndOfBlock];
    length[0] = length[1] = length[2] = 0;
    for (int len = 3; len <= 258; ++len) {
      const int i = symbols.length_symbol[len];
      const uint32_t entry = litlen[257 + i];
      const uint32_t extra = static_cast<uint32_t>(len - deflate::kLengthBase[i]);
      length[len] = Pack(entry >> 5 | extra << (entry & 31), static_cast<int>(entry & 31) + deflate::kLengthExtra[i]);
    }
    std::memcpy(distance, dist, sizeof(distance));
  }
};

// The header of a block with its own codes: the two length lists run-length
// coded with symbols 16-18 and sent through the code-length code.
struct DynamicHeader {
  int hlit = 0;
  int hdist = 0;
  int hclen = 0;
  int count = 0;
  uint16_t tokens[kLitLenSymbols + kDistanceSymbols];  // symbol | repeat value << 5
  uint8_t cl_lengths[kCodeLengthSymbols];
  uint32_t cl_codes[kCodeLengthSymbols];
  int64_t bits = 0;

  void Build(const uint8_t* litlen_lengths, const uint8_t* distance_lengths) {
    hlit = kLitLenSymbols;
    while (hlit > 257 && litlen_lengths[hlit - 1] == 0) --hlit;
    hdist = kDistanceSymbols;
    while (hdist > 1 && distance_lengths[hdist - 1] == 0) --hdist;
    uint8_t all[kLitLenSymbols + kDistanceSymbols];
    std::memcpy(all, litlen_lengths, static_cast<size_t>(hlit));
    std::memcpy(all + hlit, distance_lengths, static_cast<size_t>(hdist));
    const int total = hlit + hdist;
    uint32_t cl_freq[kCodeLengthSymbols] = {};
    count = 0;
    auto emit = [&](int symbol, int repeat) {
      tokens[count++] = static_cast<uint16_t>(symbol | repeat << 5);
      ++cl_freq[symbol];
    };
    for (int i = 0; i < total;) {
      const uint8_t len = all[i];
      int run = 1;
      while (i + run < total && all[i + run] == len) ++run;
      i += run;
      if (len == 0) {
        for (; run >= 11; run -= std::min(run, 138)) emit(18, std::min(run, 138) - 11);
        if (run >= 3) emit(17, std::exchange(run, 0) - 3);
      } else {
        emit(len, 0);
        --run;
        for (; run >= 3; run -= std::min(run, 6)) emit(16, std::min(run, 6) - 3);
      }
      for (; run > 0; --run) emit(len, 0);
    }
    BuildLengths(cl_freq, kCodeLengthSymbols, kMaxCodeLengthBits, cl_lengths);
    AssignCodes(cl_lengths, kCodeLengthSymbols, cl_codes);
    hclen = kCodeLengthSymbols;
    while (hclen > 4 && cl_lengths[deflate::kCodeLengthOrder[hclen - 1]] == 0) --hclen;
    bits = 5 + 5 + 4 + 3 * hclen + 2 * int64_t{cl_freq[16]} + 3 * int64_t{cl_freq[17]} + 7 * int64_t{cl_freq[18]};
    for (int s = 0; s < kCodeLengthSymbols; ++s) bits += int64_t{cl_freq[s]} * cl_lengths[s];
  }
};

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Least-significant-first bit accumulator; a flush stores 8 bytes at once and
// keeps only the completed ones, which is why each block reserves its room.
// After a flush at most 7 bits wait, so up to 57 bits may be put before the next.
struct BitSink {
  uint8_t* out;
  uint64_t bits;
  int count;

  void Put(uint32_t packed) {
    bits |= uint64_t{packed >> 5} << count;
    count += static_cast<int>(packed & 31);
  }
  void Put(uint64_t pattern, int n) {
    bits |= pattern << count;
    count += n;
  }
  void Flush() {
    Store64(out, bits);
    out += count >> 3;
    bits >>= count & ~7;
    count &= 7;
  }
};

const BlockCode& FixedCode() {
  static const BlockCode fixed = [] {
    const SymbolTables& s = Symbols();
    uint8_t fives[kDistanceSymbols];
    std::fill(std::begin(fives), std::end(fives), uint8_t{5});
    uint32_t litlen_codes[288];
    uint32_t distance_codes[kDistanceSymbols];
    AssignCodes(s.fixed_litlen, 288, litlen_codes);
    AssignCodes(fives, kDistanceSymbols, distance_codes);
    BlockCode c;
    c.Fill(litlen_codes, distance_codes, s);
    return c;
  }();
  return fixed;
}

// A 16-bit slot from the first kMinMatch of eight bytes.
inline uint32_t Hash(uint64_t v) {
  return static_cast<uint32_t>(((v << (64 - 8 * kMinMatch)) * 0x9E3779B97F4A7C15u) >> 48);
}

}  // namespace

DeflateEncoder::DeflateEncoder() {
  FixedCode();
  window_ = ArrayPool<uint8_t>::Shared().Rent(kWindowSize + kWindowSlack);
  try {
    head_ = ArrayPool<int32_t>::Shared().Rent(kHashSize);
  } catch (...) {
    Dispose();
    throw;
  }
  std::memset(head_.data(), 0, sizeof(int32_t) * kHashSize);
}

void DeflateEncoder::Dispose() noexcept {
  if (window_.data() != nullptr) ArrayPool<uint8_t>::Shared().Return(std::exchange(window_, {}));
  if (head_.data() != nullptr) ArrayPool<int32_t>::Shared().Return(std::exchange(head_, {}));
  fit_.reset();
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

namespace {

// Literals s[0..n) through the block's code, counted for the next block's.
inline void EmitLiterals(BitSink& sink, const BlockCode& code, const uint8_t* s, uint32_t n, uint32_t* freq) {
  for (; n >= 4; n -= 4, s += 4) {
    ++freq[s[0]];
    ++freq[s[1]];
    ++freq[s[2]];
    ++freq[s[3]];
    sink.Put(code.literal[s[0]]);
    sink.Put(code.literal[s[1]]);
    sink.Put(code.literal[s[2]]);
    sink.Put(code.literal[s[3]]);
    sink.Flush();
  }
  // The last 0-3 without a branch: bytes past the run put no bits and count 0.
  const uint32_t m0 = n > 0, m1 = n > 1, m2 = n > 2;
  freq[s[0]] += m0;
  freq[s[1]] += m1;
  freq[s[2]] += m2;
  sink.Put(code.literal[s[0]] & (0u - m0));
  sink.Put(code.literal[s[1]] & (0u - m1));
  sink.Put(code.literal[s[2]] & (0u - m2));
  sink.Flush();
}

}  // namespace

// The code blocks are written with, and what deciding on it needs.
struct DeflateEncoder::Fit {
  BlockCode code;
  DynamicHeader header;
  // Bits the fitted code saved over the fixed one on the counted block, that
  // block's length, and its size coded with the code a block of its length gets.
  int64_t gain_bits = 0;
  int64_t counts_length = 0;
  int64_t expected_bits = 0;
};

DeflateEncoder::~DeflateEncoder() { Dispose(); }

bool DeflateEncoder::RefitDue() const {
  // Data that keeps its character keeps its code for a few blocks: fitting
  // costs about as much as coding a few thousand bytes. A block that came out
  // more than 1/16 larger per byte than the block the code was fitted to
  // means the data changed, and the code follows at once.
  return fit_ == nullptr || code_age_ >= kRefitInterval ||
         16 * last_bits_ * fit_->counts_length > 17 * fit_->expected_bits * last_length_;
}

void DeflateEncoder::Refit() {
  const SymbolTables& symbols = Symbols();
  if (fit_ == nullptr) fit_ = std::make_unique<Fit>();
  Fit& fit = *fit_;
  uint32_t litlen_freq[kLitLenSymbols];
  uint32_t distance_freq[kDistanceSymbols];
  // Every symbol may turn up in the coming blocks, so every symbol gets a code.
  for (int s = 0; s < kLitLenSymbols; ++s) litlen_freq[s] = litlen_counts_[s] + 1;
  for (int c = 0; c < kDistanceSymbols; ++c) distance_freq[c] = distance_counts_[c] + 1;
  uint8_t litlen_lengths[kLitLenSymbols];
  uint8_t distance_lengths[kDistanceSymbols];
  BuildLengths(litlen_freq, kLitLenSymbols, kMaxLitLenBits, litlen_lengths);
  BuildLengths(distance_freq, kDistanceSymbols, kMaxDistanceBits, distance_lengths);
  fit.header.Build(litlen_lengths, distance_lengths);
  int64_t fixed_bits = 0;
  int64_t dynamic_bits = 0;
  for (int s = 0; s < kLitLenSymbols; ++s) {
    fixed_bits += int64_t{litlen_counts_[s]} * symbols.fixed_litlen[s];
    dynamic_bits += int64_t{litlen_counts_[s]} * litlen_lengths[s];
  }
  for (int c = 0; c < kDistanceSymbols; ++c) {
    fixed_bits += int64_t{distance_counts_[c]} * 5;
    dynamic_bits += int64_t{distance_counts_[c]} * distance_lengths[c];
  }
  int64_t extra_bits = 0;
  for (int i = 0; i < 29; ++i) extra_bits += int64_t{litlen_counts_[257 + i]} * deflate::kLengthExtra[i];
  for (int c = 0; c < kDistanceSymbols; ++c) extra_bits += int64_t{distance_counts_[c]} * deflate::kDistanceExtra[c];
  fit.gain_bits = fixed_bits - dynamic_bits;
  fit.counts_length = counts_length_;
  fit.expected_bits = 3 + extra_bits + (fit.header.bits < fit.gain_bits ? dynamic_bits + fit.header.bits : fixed_bits);
  uint32_t litlen_codes[kLitLenSymbols];
  uint32_t distance_codes[kDistanceSymbols];
  AssignCodes(litlen_lengths, kLitLenSymbols, litlen_codes);
  AssignCodes(distance_lengths, kDistanceSymbols, distance_codes);
  fit.code.Fill(litlen_codes, distance_codes, symbols);
  code_age_ = 0;
}

void DeflateEncoder::CompressBlock(int32_t end, bool final, ByteBuffer& destination) {
  const SymbolTables& symbols = Symbols();
  const uint8_t* const w = window_.data();
  uint32_t* const head = reinterpret_cast<uint32_t*>(head_.data());
  const uint32_t base = window_base_;
  const int32_t length = end - block_start_;

  uint8_t* const out_start = destination.Reserve(kBlockRoom);
  BitSink sink{out_start, carry_bits_, carry_count_};

  // The code comes from an earlier block's counts, so that symbols are
  // written as they are found; the first block uses the fixed code, as does
  // any block where the fixed code would have been smaller.
  if (has_counts_ && RefitDue()) Refit();
  // The header pays for itself only over a block about as long as the one
  // the code was fitted to.
  const bool fitted = fit_ != nullptr && fit_->header.bits * fit_->counts_length < fit_->gain_bits * length;
  // A local copy, so the hot loop addresses it from the stack pointer.
  const BlockCode code = fitted ? fit_->code : FixedCode();
  if (fitted) {
    const DynamicHeader& header = fit_->header;
    sink.Put(uint64_t{final ? 5u : 4u}, 3);
    sink.Put(static_cast<uint64_t>((header.hlit - 257) | (header.hdist - 1) << 5 | (header.hclen - 4) << 10), 14);
    sink.Flush();
    for (int i = 0; i < header.hclen; ++i) {
      sink.Put(header.cl_lengths[deflate::kCodeLengthOrder[i]], 3);
      sink.Flush();
    }
    static constexpr uint8_t kRepeatBits[3] = {2, 3, 7};
    for (int i = 0; i < header.count; ++i) {
      const int symbol = header.tokens[i] & 31;
      sink.Put(header.cl_codes[symbol]);
      if (symbol >= 16) sink.Put(uint64_t{header.tokens[i]} >> 5, kRepeatBits[symbol - 16]);
      sink.Flush();
    }
  } else {
    sink.Put(uint64_t{final ? 3u : 2u}, 3);
  }

  uint32_t litlen_freq[kLitLenSymbols] = {};
  uint32_t distance_freq[kDistanceSymbols] = {};
  int32_t anchor = block_start_;
  int32_t p = block_start_;
  const int32_t last_probe = end - kMinMatch;
  for (;;) {
    // The scan for the next match keeps to a loop of its own, so that its
    // few variables stay in registers.
    uint64_t x = 1;
    uint32_t d = 0;
    // Counted apart from p, so that p's own chain is a single add per step.
    uint32_t misses = 0;
    while (p <= last_probe) {
      const uint64_t v = Load64(w + p);
      const uint32_t h = Hash(v);
      const uint32_t position = base + static_cast<uint32_t>(p);
      d = position - head[h];
      head[h] = position;
      // d <= p keeps the candidate inside the window. The first 8 bytes are
      // compared at once, which also verifies the ones the slot was chosen by;
      // the window's tail slack makes the loads past the block end safe.
      if (d - 1u < static_cast<uint32_t>(std::min(p, kMaxDistance))) {
        x = v ^ Load64(w + p - d);
        if ((x << (64 - 8 * kMinMatch)) == 0) break;
      }
      p += 1 + static_cast<int32_t>(misses >> kSkipShift);
      ++misses;
    }
    if (p > last_probe) break;
    const int32_t max_length = std::min(258, end - p);
    const uint8_t* a = w + p;
    const uint8_t* b = a - d;
    int32_t len;
    if (x != 0) {
      len = std::countr_zero(x) >> 3;
    } else {
      len = 8;
      for (;;) {
        const uint64_t y = Load64(a + len) ^ Load64(b + len);
        if (y != 0 || len >= max_length) {
          len += std::countr_zero(y) >> 3;
          break;
        }
        len += 8;
      }
    }
    len = std::min(len, max_length);
    // A step that skipped ahead may have landed inside the repeat.
    while (p > anchor && static_cast<uint32_t>(p) > d && len < 258 && w[p - 1] == w[p - 1 - d]) {
      --p;
      ++len;
    }
    if (p != anchor) EmitLiterals(sink, code, w + anchor, static_cast<uint32_t>(p - anchor), litlen_freq);
    const uint32_t c = symbols.DistanceSymbol(d);
    ++litlen_freq[257 + symbols.length_symbol[len]];
    ++distance_freq[c];
    const uint32_t length_entry = code.length[len];
    const uint32_t distance_entry = code.distance[c];
    const uint64_t distance_pattern =
        uint64_t{distance_entry >> 5} | uint64_t{d - deflate::kDistanceBase[c]} << (distance_entry & 31);
    sink.Put(uint64_t{length_entry >> 5} | distance_pattern << (length_entry & 31),
             static_cast<int>((length_entry & 31) + (distance_entry & 31)) + deflate::kDistanceExtra[c]);
    sink.Flush();
    p += len;
    anchor = p;
  }
  EmitLiterals(sink, code, w + anchor, static_cast<uint32_t>(end - anchor), litlen_freq);
  sink.Put(code.end);
  sink.Flush();
  std::memcpy(litlen_counts_, litlen_freq, sizeof(litlen_freq));
  std::memcpy(distance_counts_, distance_freq, sizeof(distance_freq));
  has_counts_ = true;
  counts_length_ = length;

  const int64_t compressed_bits = 8 * static_cast<int64_t>(sink.out - out_start) + sink.count - carry_count_;
  ++code_age_;
  last_bits_ = compressed_bits;
  last_length_ = length;
  const int64_t stored_bits = 8 * static_cast<int64_t>(length) + 35 + ((8 - ((carry_count_ + 3) % 8)) % 8);
  if (compressed_bits > stored_bits) {
    // Rewritten as stored over the same bytes: BFINAL and BTYPE 00 after the
    // carried bits, padded to a byte.
    uint64_t stored_header = carry_bits_ | uint64_t{final ? 1u : 0u} << carry_count_;
    const int header_bytes = (carry_count_ + 10) / 8;
    Store64(out_start, stored_header);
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
