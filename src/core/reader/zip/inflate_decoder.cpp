#include "core/reader/zip/inflate_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "core/formats/deflate_tables.h"
#include "core/platform/errors.h"

namespace tabrix::core::reader::zip {

namespace deflate = formats::deflate;

static_assert(std::endian::native == std::endian::little, "the bit buffer loads little-endian words");

namespace {

// Entry layout: bit 31 literal, bits 16-30 value (base or second-level
// start), bit 15 exceptional, bit 14 second-level pointer, bit 13 end of block,
// bits 8-11 code length, bits 0-7 bits to consume (code plus extra bits).
// A literal keeps its byte in bits 8-15 instead; a first-level literal whose
// code leaves room for the whole next code, itself a literal, also carries
// that second byte in bits 16-23, flagged by bit 30, and its bits to consume
// cover both codes.
// Once a literal/length table is built, every entry that yields a length has
// bit 29 set, the base in bits 20-28 and in bits 16-19 the code bits before
// the extra bits; a first-level literal whose index also holds the whole
// length code after it carries both (bit 31 and its byte as above), so the
// match starts without a lookup of its own. Which of literal, length or
// neither an entry is then takes one test of bit 29 on the hot path.
constexpr uint32_t kLiteral = 0x80000000u;
constexpr uint32_t kLiteralPair = 0x40000000u;
constexpr uint32_t kHasLength = 0x20000000u;
constexpr uint32_t kExceptional = 0x8000u;
constexpr uint32_t kSubtable = 0x4000u;
constexpr uint32_t kEndOfBlock = 0x2000u;

constexpr int kLitLenBits = 11;
constexpr int kOffsetBits = 8;
constexpr int kCodeLengthBits = 7;
constexpr int kMaxCodeLength = 15;
constexpr int32_t kHeaderMargin = 1024;
constexpr int32_t kFastInputMargin = 64;

constexpr const char* kTruncated = "The deflate stream is truncated.";
constexpr const char* kReservedType = "The deflate stream uses a reserved block type.";
constexpr const char* kStoredMismatch = "A stored deflate block has mismatched length fields.";
constexpr const char* kBadCodeLengthCode = "A deflate block has an invalid code-length code.";
constexpr const char* kRepeatFirst = "A deflate block repeats a code length before defining one.";
constexpr const char* kLengthsOverrun = "A deflate block's code lengths overrun its header.";
constexpr const char* kBadOffsetCode = "A deflate block has an invalid offset code.";
constexpr const char* kBadLitLenCode = "A deflate block has an invalid literal/length code.";
constexpr const char* kBadDistance = "A deflate match reaches before the start of the output.";

struct DecodeValues {
  uint32_t litlen[288];
  uint32_t offset[32];
  uint32_t code_length[19];
  uint8_t fixed_lengths[288 + 32];
};

constexpr DecodeValues MakeDecodeValues() {
  DecodeValues v{};
  for (uint32_t i = 0; i < 256; ++i) v.litlen[i] = kLiteral | (i << 8);
  v.litlen[256] = kExceptional | kEndOfBlock;
  for (int i = 0; i < 29; ++i) v.litlen[257 + i] = (uint32_t{deflate::kLengthBase[i]} << 16) | deflate::kLengthExtra[i];
  // Never produced by a valid encoder; accepted as the longest length.
  v.litlen[286] = v.litlen[287] = 258u << 16;
  for (int i = 0; i < 30; ++i) v.offset[i] = (uint32_t{deflate::kDistanceBase[i]} << 16) | deflate::kDistanceExtra[i];
  v.offset[30] = v.offset[31] = v.offset[29];
  for (uint32_t i = 0; i < 19; ++i) v.code_length[i] = i << 16;
  for (int i = 0; i < 288; ++i) v.fixed_lengths[i] = deflate::FixedLitLenLength(i);
  for (int i = 0; i < 32; ++i) v.fixed_lengths[288 + i] = 5;
  return v;
}

constexpr DecodeValues kValues = MakeDecodeValues();

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Copy64(uint8_t* dst, const uint8_t* src) { Store64(dst, Load64(src)); }
inline void Copy128(uint8_t* dst, const uint8_t* src) {
  uint8_t v[16];
  std::memcpy(v, src, 16);
  std::memcpy(dst, v, 16);
}

// Next canonical code in bit-reversed form: an increment that carries from
// the most significant end of the reversed word downwards.
inline uint32_t NextReversedCode(uint32_t code, int len) {
  uint32_t bit = 1u << (len - 1);
  while (code & bit) bit >>= 1;
  if (bit == 0) return 0;
  return (code & (bit - 1)) | bit;
}

// A decode value plus its code length; a literal's byte sits where the
// length would go, since a literal has no extra bits to extract.
inline uint32_t MakeEntry(uint32_t value, uint32_t len) {
  return value + ((value & kLiteral) ? 0 : len << 8) + len;
}

// Lets each first-level literal whose code is short enough carry what the
// rest of its index decodes to, a literal or a length, so runs of literals
// take half the lookups and a literal before a match shares its lookup. The
// second code must fit entirely in the index's remaining bits, which makes it
// the same whatever bits follow. Then gives every length entry the length
// layout (see the entry layout above).
void PairLiterals(uint32_t* table, int bits) {
  const uint32_t size = 1u << bits;
  uint32_t single[1u << 11];
  std::memcpy(single, table, size * sizeof(uint32_t));
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t first = single[i];
    if (!(first & kLiteral)) continue;
    const uint32_t len1 = first & 0xFF;
    const uint32_t second = single[i >> len1];
    if (second & kLiteral) {
      if (len1 + (second & 0xFF) <= uint32_t(bits)) {
        table[i] = first + kLiteralPair + ((second & 0xFF00) << 8) + (second & 0xFF);
      }
      continue;
    }
    if (second & kExceptional) continue;  // end of block or a second-level table
    const uint32_t len2 = (second >> 8) & 0xF;
    if (len1 + len2 > uint32_t(bits)) continue;
    table[i] = first + kHasLength + ((second >> 16) << 20) + ((len1 + len2) << 16) + (second & 0xFF);
  }
  // Plain lengths, first and second level, take the same layout without a
  // literal; entries past the used part are converted too, harmlessly.
  for (int32_t i = 0; i < InflateDecoder::kLitLenTableSize; ++i) {
    const uint32_t e = table[i];
    if (e & (kLiteral | kExceptional | kHasLength)) continue;
    table[i] = kHasLength + ((e >> 16) << 20) + (((e >> 8) & 0xF) << 16) + (e & 0xFF);
  }
}

// Fills a first-level table of 2^bits entries plus its second-level tables.
// Returns the first-level bits used, or -1 for a code that is neither
// complete nor one of the two tolerated incomplete forms.
int BuildTable(uint32_t* table, int capacity, const uint8_t* lens, int num_syms, const uint32_t* values,
               int bits, bool shrink) {
  uint16_t count[kMaxCodeLength + 1] = {};
  for (int i = 0; i < num_syms; ++i) ++count[lens[i]];
  int max_len = kMaxCodeLength;
  while (max_len > 1 && count[max_len] == 0) --max_len;
  if (shrink && bits > max_len) bits = max_len;

  uint16_t start[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; ++len) start[len + 1] = start[len] + count[len];
  uint16_t sorted[288];
  for (int sym = 0; sym < num_syms; ++sym) {
    if (lens[sym] != 0) sorted[start[lens[sym]]++] = static_cast<uint16_t>(sym);
  }

  uint32_t used = 0;
  for (int len = 1; len <= max_len; ++len) used += uint32_t{count[len]} << (max_len - len);
  const uint32_t full = 1u << max_len;
  if (used > full) return -1;
  if (used < full) {
    // An empty code, or a single one-bit code: every entry decodes the one
    // symbol there is (or symbol 0) with one bit.
    uint32_t entry;
    if (used == 0) {
      entry = MakeEntry(values[0], 1);
    } else if (max_len == 1 && count[1] == 1) {
      entry = MakeEntry(values[sorted[0]], 1);
    } else {
      return -1;
    }
    std::fill(table, table + (size_t{1} << bits), entry);
    return bits;
  }

  uint32_t code = 0;
  int idx = 0;
  // Codes that fit the first level fill a table that doubles with the length,
  // so shorter codes end up replicated across every index they prefix.
  for (int len = 1; len <= bits; ++len) {
    for (int c = count[len]; c > 0; --c) {
      table[code] = MakeEntry(values[sorted[idx++]], uint32_t(len));
      code = NextReversedCode(code, len);
    }
    if (len < bits) std::memcpy(table + (size_t{1} << len), table, (size_t{1} << len) * sizeof(uint32_t));
  }
  if (max_len <= bits) return bits;

  const uint32_t prefix_mask = (1u << bits) - 1;
  uint32_t next_free = 1u << bits;
  uint32_t prefix = ~0u;
  uint32_t sub_start = 0;
  int sub_bits = 0;
  for (int len = bits + 1; len <= max_len; ++len) {
    for (; count[len] > 0; --count[len]) {
      if ((code & prefix_mask) != prefix) {
        // A second-level table wide enough for every code sharing this prefix.
        prefix = code & prefix_mask;
        sub_bits = len - bits;
        int left = 1 << sub_bits;
        while (sub_bits + bits < max_len) {
          left -= count[sub_bits + bits];
          if (left <= 0) break;
          ++sub_bits;
          left <<= 1;
        }
        if (next_free + (1u << sub_bits) > uint32_t(capacity)) return -1;
        sub_start = next_free;
        next_free += 1u << sub_bits;
        table[prefix] = (sub_start << 16) | kExceptional | kSubtable | (uint32_t(sub_bits) << 8) | uint32_t(bits);
      }
      const uint32_t sub_len = uint32_t(len - bits);
      const uint32_t entry = MakeEntry(values[sorted[idx++]], sub_len);
      for (uint32_t i = code >> bits; i < (1u << sub_bits); i += 1u << sub_len) table[sub_start + i] = entry;
      code = NextReversedCode(code, len);
    }
  }
  return bits;
}

// Where a decoding loop starts and where it left off; T is the output
// element (a byte, or a 16-bit byte-or-marker).
template <typename T>
struct LoopState {
  const uint8_t* in;
  const uint8_t* in_limit;
  T* out;
  T* out_begin;
  T* out_end;
  uint64_t buf;
  uint32_t count;  // only the low 8 bits are meaningful in the byte loop
};
using FastState = LoopState<uint8_t>;
using MarkedState = LoopState<uint16_t>;

enum class FastExit { kEndOfBlock, kStopped, kBadDistance };

// One or two literals, both stored; the second counts only when the entry
// carries a pair.
inline void StoreLiterals(uint8_t* out, uint32_t entry) { Store16(out, static_cast<uint16_t>(entry >> 8)); }
inline void StoreLiterals(uint16_t* out, uint32_t entry) {
  const uint32_t pair = (entry >> 8) & 0xFFFF;
  const uint32_t wide = (pair & 0xFF) | ((pair & 0xFF00) << 8);
  std::memcpy(out, &wide, 4);
}

// The hot loop, over bytes or over 16-bit bytes-or-markers. No bounds checks
// per symbol: the input limit keeps 64 real bytes ahead (or the zeroed tail
// behind a complete input), and matches may overrun output_end into the
// caller's slack. Every lookup below is budgeted against the 56 bits a
// refill guarantees.
template <typename T>
__attribute__((always_inline)) inline FastExit FastLoopBody(const uint32_t* litlen, const uint32_t* offsets,
                                                            uint64_t mask, LoopState<T>& st) {
  const uint8_t* in = st.in;
  const uint8_t* const in_limit = st.in_limit;
  T* out = st.out;
  T* const out_begin = st.out_begin;
  T* const out_end = st.out_end;
  uint64_t buf = st.buf;
  uint32_t count = st.count;
  FastExit exit = FastExit::kStopped;

#define TABRIX_REFILL()                                   \
  do {                                                    \
    buf |= Load64(in) << static_cast<uint8_t>(count);     \
    in += 7 - (static_cast<uint8_t>(count) >> 3);         \
    count |= 56;                                          \
  } while (0)
#define TABRIX_CONSUME(e)                  \
  do {                                     \
    saved = buf;                           \
    buf >>= static_cast<uint8_t>(e);       \
    count -= (e);                          \
  } while (0)
#define TABRIX_EXTRA(e) \
  static_cast<uint32_t>((saved & ((uint64_t{1} << static_cast<uint8_t>(e)) - 1)) >> static_cast<uint8_t>((e) >> 8))

  TABRIX_REFILL();
  uint32_t entry = litlen[buf & mask];
  uint64_t saved;
#define TABRIX_LITERALS(e)           \
  do {                               \
    StoreLiterals(out, (e));         \
    out += 1 + (((e) >> 30) & 1);    \
  } while (0)

  while (in < in_limit && out < out_end) {
    TABRIX_CONSUME(entry);
    if (!(entry & kHasLength)) {
      if (static_cast<int32_t>(entry) < 0) {
        TABRIX_LITERALS(entry);
        entry = litlen[buf & mask];
        TABRIX_CONSUME(entry);
        if (entry & kHasLength) goto have_length;
        if (static_cast<int32_t>(entry) < 0) {
          TABRIX_LITERALS(entry);
          entry = litlen[buf & mask];
          TABRIX_CONSUME(entry);
          if (entry & kHasLength) goto have_length;
          if (static_cast<int32_t>(entry) < 0) {
            TABRIX_LITERALS(entry);
            entry = litlen[buf & mask];
            TABRIX_REFILL();
            continue;
          }
        }
      }
      // End of block or a second-level table.
      if (entry & kEndOfBlock) {
        exit = FastExit::kEndOfBlock;
        break;
      }
      entry = litlen[(entry >> 16) + (buf & ((uint64_t{1} << ((entry >> 8) & 0xF)) - 1))];
      TABRIX_CONSUME(entry);
      if (static_cast<int32_t>(entry) < 0) {
        TABRIX_LITERALS(entry);
        entry = litlen[buf & mask];
        TABRIX_REFILL();
        continue;
      }
      if (entry & kEndOfBlock) {
        exit = FastExit::kEndOfBlock;
        break;
      }
    }
  have_length:
    // The literal a length entry may carry is stored either way: without
    // one the element is scratch the match overwrites.
    StoreLiterals(out, entry);
    out += entry >> 31;
    const uint32_t length = ((entry >> 20) & 0x1FF) +
                            static_cast<uint32_t>((saved & ((uint64_t{1} << static_cast<uint8_t>(entry)) - 1)) >>
                                                  ((entry >> 16) & 0xF));

    // Offset code plus 13 extra bits plus the next 11-bit lookup must be
    // buffered: 8 + 20 + 11 through a second-level table, 21 + 11 without.
    entry = offsets[buf & 0xFF];
    if (__builtin_expect(entry & kExceptional, 0)) {
      if (static_cast<uint8_t>(count) < 39) TABRIX_REFILL();
      buf >>= static_cast<uint8_t>(entry);
      count -= entry;
      entry = offsets[(entry >> 16) + (buf & ((uint64_t{1} << ((entry >> 8) & 0xF)) - 1))];
    } else if (static_cast<uint8_t>(count) < 32) {
      TABRIX_REFILL();
    }
    TABRIX_CONSUME(entry);
    const uint32_t offset = (entry >> 16) + TABRIX_EXTRA(entry);
    if (__builtin_expect(offset > static_cast<size_t>(out - out_begin), 0)) {
      exit = FastExit::kBadDistance;
      break;
    }
    // Look ahead before copying so the table load overlaps the copy.
    entry = litlen[buf & mask];
    TABRIX_REFILL();

    // Copies move bytes: a 16-bit element is two.
    uint8_t* dst = reinterpret_cast<uint8_t*>(out);
    out += length;
    uint8_t* const copy_end = reinterpret_cast<uint8_t*>(out);
    const uint32_t distance = offset * static_cast<uint32_t>(sizeof(T));
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
      Copy128(dst, src);
      Copy128(dst + 16, src + 16);
      Copy128(dst + 32, src + 32);
      dst += 48;
      src += 48;
      while (dst < copy_end) {
        Copy128(dst, src);
        dst += 16;
        src += 16;
      }
    } else if (distance >= 8) {
      Copy64(dst, src);
      Copy64(dst + 8, src + 8);
      Copy64(dst + 16, src + 16);
      Copy64(dst + 24, src + 24);
      Copy64(dst + 32, src + 32);
      dst += 40;
      src += 40;
      while (dst < copy_end) {
        Copy64(dst, src);
        Copy64(dst + 8, src + 8);
        dst += 16;
        src += 16;
      }
    } else if (sizeof(T) == 1 && distance == 1) {
      const uint64_t pattern = 0x0101010101010101ull * *src;
      Store64(dst, pattern);
      Store64(dst + 8, pattern);
      dst += 16;
      while (dst < copy_end) {
        Store64(dst, pattern);
        dst += 8;
      }
    } else {
      // Lay down one period byte by byte, then copy whole words from the
      // nearest multiple of the period at least 8 bytes back.
      for (int i = 0; i < 8; ++i) dst[i] = src[i];
      const uint32_t stride = distance * ((8 + distance - 1) / distance);
      dst += 8;
      while (dst < copy_end) {
        Copy64(dst, dst - stride);
        dst += 8;
      }
    }
  }
#undef TABRIX_LITERALS
#undef TABRIX_REFILL
#undef TABRIX_CONSUME
#undef TABRIX_EXTRA

  st.in = in;
  st.out = out;
  st.buf = buf;
  st.count = count & 0xFF;
  return exit;
}

template <typename T>
FastExit FastLoopGeneric(const uint32_t* litlen, const uint32_t* offsets, uint64_t mask, LoopState<T>& st) {
  return FastLoopBody(litlen, offsets, mask, st);
}

// The same loop where BMI2 turns the variable shifts and masks into single
// instructions.
template <typename T>
__attribute__((target("bmi2"))) FastExit FastLoopBmi2(const uint32_t* litlen, const uint32_t* offsets,
                                                      uint64_t mask, LoopState<T>& st) {
  return FastLoopBody(litlen, offsets, mask, st);
}

template <typename T>
using FastLoopFn = FastExit (*)(const uint32_t*, const uint32_t*, uint64_t, LoopState<T>&);

// The loop over bytes (uint8_t) or over bytes-or-markers (uint16_t).
template <typename T>
FastLoopFn<T> FastLoop() {
  static const FastLoopFn<T> chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") ? FastLoopBmi2<T> : FastLoopGeneric<T>;
  }();
  return chosen;
}

// Bit reading for block headers, where speed matters little and the count
// is kept exact.
struct HeaderBits {
  const uint8_t* in;
  int32_t& pos;
  uint64_t& buf;
  uint32_t& count;

  void Refill() {
    buf |= Load64(in + pos) << count;
    pos += static_cast<int32_t>((63 - count) >> 3);
    count |= 56;
  }
  void Ensure(uint32_t n) {
    if (count < n) Refill();
  }
  uint32_t Take(uint32_t n) {
    const uint32_t v = static_cast<uint32_t>(buf & ((uint64_t{1} << n) - 1));
    buf >>= n;
    count -= n;
    return v;
  }
};

}  // namespace

InflateDecoder::InflateDecoder() : table_(kTableSize) {}

void InflateDecoder::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  table_.Reset();
}

void InflateDecoder::GiveBackBytes(int32_t& input_pos) noexcept {
  input_pos -= static_cast<int32_t>(bit_count_ >> 3);
  bit_count_ &= 7;
  bit_buffer_ &= (uint64_t{1} << bit_count_) - 1;
}

void InflateDecoder::Fail(const char* message, int32_t input_pos, int32_t input_end, bool input_complete) {
  if (input_complete && input_pos - static_cast<int32_t>(bit_count_ >> 3) > input_end) message = kTruncated;
  failure_ = message;
  throw InvalidDataException(message);
}

void InflateDecoder::CheckTruncation(int32_t input_pos, int32_t input_end, bool input_complete) {
  if (input_complete && input_pos - static_cast<int32_t>(bit_count_ >> 3) > input_end) {
    Fail(kTruncated, input_pos, input_end, input_complete);
  }
}

template <typename T>
int32_t InflateDecoder::DecodeAny(std::span<const uint8_t> input, int32_t& input_pos, int32_t input_end,
                                  bool input_complete, std::span<T> output, int32_t& output_pos,
                                  int32_t output_end) {
  if (disposed_) throw ObjectDisposedException("InflateDecoder");
  if (failure_ != nullptr) throw InvalidDataException(failure_);
  const int64_t input_room = static_cast<int64_t>(input.size()) - (input_complete ? kInputSlack : 0);
  if (input_end < 0 || input_end > input_room) {
    throw ArgumentOutOfRangeException("input_end", std::to_string(input_end));
  }
  if (input_pos < 0 || input_pos > input_end) {
    throw ArgumentOutOfRangeException("input_pos", std::to_string(input_pos));
  }
  if (output_end < 0 || int64_t{output_end} + kOutputSlack > static_cast<int64_t>(output.size())) {
    throw ArgumentOutOfRangeException("output_end", std::to_string(output_end));
  }
  if (output_pos < 0 || output_pos > output_end + kOutputSlack) {
    throw ArgumentOutOfRangeException("output_pos", std::to_string(output_pos));
  }
  const uint8_t* in = input.data();
  T* out = output.data();
  // Positions are published only on a normal return, so a failure leaves the
  // caller's view of the data as it was.
  int32_t in_pos = input_pos;
  int32_t out_pos = output_pos;
  const auto done = [&](int32_t result) {
    input_pos = in_pos;
    output_pos = out_pos;
    return result;
  };

  for (;;) {
    if (state_ == 3) return done(kStreamEnd);
    if (out_pos >= output_end) {
      GiveBackBytes(in_pos);
      return done(kOutputFull);
    }
    if (state_ == 0) {
      if (!ReadBlockHeader(in, in_pos, input_end, input_complete)) return done(kNeedsInput);
    } else if (state_ == 2) {
      if (stored_left_ > 0) {
        const int32_t available = input_end - in_pos;
        if (available <= 0) {
          if (input_complete) Fail(kTruncated, in_pos, input_end, input_complete);
          return done(kNeedsInput);
        }
        const int32_t n = std::min({available, stored_left_, output_end - out_pos});
        if constexpr (sizeof(T) == 1) {
          std::memcpy(out + out_pos, in + in_pos, static_cast<size_t>(n));
        } else {
          std::copy(in + in_pos, in + in_pos + n, out + out_pos);
        }
        in_pos += n;
        out_pos += n;
        stored_left_ -= n;
      }
      if (stored_left_ == 0) {
        state_ = last_block_ ? 3 : 0;
        // A stored block leaves no partly used byte behind.
        if (state_ == 0 && report_block_ends_) return done(kBlockEnd);
      }
    } else {
      const int32_t result = DecodeHuffmanBlock(in, in_pos, input_end, input_complete, out, out_pos, output_end);
      if (result >= 0) return done(result);
      if (state_ == 0 && report_block_ends_) {
        GiveBackBytes(in_pos);
        return done(kBlockEnd);
      }
    }
  }
}

int32_t InflateDecoder::Decode(std::span<const uint8_t> input, int32_t& input_pos, int32_t input_end,
                               bool input_complete, std::span<uint8_t> output, int32_t& output_pos,
                               int32_t output_end) {
  return DecodeAny(input, input_pos, input_end, input_complete, output, output_pos, output_end);
}

int32_t InflateDecoder::DecodeMarked(std::span<const uint8_t> input, int32_t& input_pos, int32_t input_end,
                                     bool input_complete, std::span<uint16_t> output, int32_t& output_pos,
                                     int32_t output_end) {
  return DecodeAny(input, input_pos, input_end, input_complete, output, output_pos, output_end);
}

void InflateDecoder::StartAtBit(std::span<const uint8_t> input, int32_t& input_pos, int32_t bit) {
  if (disposed_) throw ObjectDisposedException("InflateDecoder");
  if (bit < 0 || bit > 7) throw ArgumentOutOfRangeException("bit", std::to_string(bit));
  if (input_pos < 0 || static_cast<size_t>(input_pos) >= input.size()) {
    throw ArgumentOutOfRangeException("input_pos", std::to_string(input_pos));
  }
  state_ = 0;
  stored_left_ = 0;
  last_block_ = false;
  fixed_loaded_ = false;
  failure_ = nullptr;
  bit_buffer_ = 0;
  bit_count_ = 0;
  if (bit != 0) {
    bit_buffer_ = input[static_cast<size_t>(input_pos)] >> bit;
    bit_count_ = static_cast<uint32_t>(8 - bit);
    ++input_pos;
  }
}

bool InflateDecoder::IsDynamicHeaderAt(std::span<const uint8_t> data, int64_t bit) {
  const int64_t total_bits = static_cast<int64_t>(data.size()) * 8;
  if (bit < 0 || bit + 17 > total_bits) return false;
  // At least 57 bits from at; zeros past the data, which the final position
  // check refuses.
  const auto peek = [&](int64_t at) -> uint64_t {
    const size_t byte = static_cast<size_t>(at >> 3);
    uint64_t v = 0;
    if (byte + 8 <= data.size()) {
      v = Load64(data.data() + byte);
    } else if (byte < data.size()) {
      uint8_t tmp[8] = {};
      std::memcpy(tmp, data.data() + byte, data.size() - byte);
      v = Load64(tmp);
    }
    return v >> (at & 7);
  };
  const uint64_t head = peek(bit);
  // BFINAL 0, then BTYPE 2 read low bit first.
  if ((head & 7) != 4) return false;
  const int hlit = static_cast<int>((head >> 3) & 31) + 257;
  const int hdist = static_cast<int>((head >> 8) & 31) + 1;
  const int hclen = static_cast<int>((head >> 13) & 15) + 4;
  if (hlit > 286 || hdist > 30) return false;
  int64_t pos = bit + 17;
  const uint64_t cl_bits = peek(pos);
  pos += 3 * hclen;
  uint8_t cl_lengths[19] = {};
  for (int i = 0; i < hclen; ++i) cl_lengths[deflate::kCodeLengthOrder[i]] = static_cast<uint8_t>((cl_bits >> (3 * i)) & 7);

  // Canonical decoding one bit at a time: cheap enough for the few
  // positions that get this far.
  struct Code {
    uint16_t count[kMaxCodeLength + 1] = {};
    uint16_t symbol[288] = {};
    int max_len = 0;
    // The Kraft sum in units of 2^-max_bits.
    int64_t Build(const uint8_t* lens, int n, int max_bits) {
      for (int i = 0; i < n; ++i) ++count[lens[i]];
      uint16_t offs[kMaxCodeLength + 2] = {};
      for (int len = 1; len <= kMaxCodeLength; ++len) offs[len + 1] = offs[len] + count[len];
      for (int i = 0; i < n; ++i) {
        if (lens[i] != 0) symbol[offs[lens[i]]++] = static_cast<uint16_t>(i);
      }
      int64_t sum = 0;
      for (int len = 1; len <= max_bits; ++len) sum += int64_t{count[len]} << (max_bits - len);
      return sum;
    }
  };
  Code cl;
  if (cl.Build(cl_lengths, 19, 7) != 128) return false;
  const auto decode = [&](const Code& code) -> int {
    const uint64_t v = peek(pos);
    int value = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= 7; ++len) {
      value |= static_cast<int>((v >> (len - 1)) & 1);
      const int c = code.count[len];
      if (value - c < first) {
        pos += len;
        return code.symbol[index + (value - first)];
      }
      index += c;
      first = (first + c) << 1;
      value <<= 1;
    }
    return -1;
  };

  uint8_t lengths[288 + 32 + 138] = {};
  const int total = hlit + hdist;
  int n = 0;
  while (n < total) {
    if (pos > total_bits) return false;
    const int sym = decode(cl);
    if (sym < 0) return false;
    const uint64_t extra = peek(pos);
    if (sym < 16) {
      lengths[n++] = static_cast<uint8_t>(sym);
    } else if (sym == 16) {
      if (n == 0) return false;
      const int repeat = 3 + static_cast<int>(extra & 3);
      pos += 2;
      std::memset(lengths + n, lengths[n - 1], static_cast<size_t>(repeat));
      n += repeat;
    } else if (sym == 17) {
      n += 3 + static_cast<int>(extra & 7);
      pos += 3;
    } else {
      n += 11 + static_cast<int>(extra & 127);
      pos += 7;
    }
  }
  if (n != total || pos > total_bits) return false;
  if (lengths[256] == 0) return false;
  Code litlen;
  if (litlen.Build(lengths, hlit, kMaxCodeLength) != (int64_t{1} << kMaxCodeLength)) return false;
  Code offsets;
  const int64_t offset_sum = offsets.Build(lengths + hlit, hdist, kMaxCodeLength);
  const int offset_codes = hdist - offsets.count[0];
  return offset_sum == (int64_t{1} << kMaxCodeLength) || offset_codes == 0 ||
         (offset_codes == 1 && offsets.count[1] == 1);
}

bool InflateDecoder::ReadBlockHeader(const uint8_t* in, int32_t& input_pos, int32_t input_end,
                                     bool input_complete) {
  if (!input_complete) {
    // The largest dynamic header is under 600 bytes: decode one only when it
    // is certainly buffered, so header parsing never suspends midway.
    if (int64_t{input_end} - input_pos + (bit_count_ >> 3) < kHeaderMargin) {
      GiveBackBytes(input_pos);
      return false;
    }
  } else {
    CheckTruncation(input_pos, input_end, input_complete);
  }
  HeaderBits bits{in, input_pos, bit_buffer_, bit_count_};
  bits.Refill();
  last_block_ = bits.Take(1) != 0;
  const uint32_t type = bits.Take(2);
  if (type == 0) {
    // The rest of the partly used byte is padding.
    input_pos -= static_cast<int32_t>(bit_count_ >> 3);
    bit_buffer_ = 0;
    bit_count_ = 0;
    if (input_complete && input_end - input_pos < 4) Fail(kTruncated, input_pos, input_end, input_complete);
    const uint32_t len = in[input_pos] | (uint32_t{in[input_pos + 1]} << 8);
    const uint32_t nlen = in[input_pos + 2] | (uint32_t{in[input_pos + 3]} << 8);
    input_pos += 4;
    if (len != (nlen ^ 0xFFFFu)) Fail(kStoredMismatch, input_pos, input_end, input_complete);
    stored_left_ = static_cast<int32_t>(len);
    state_ = 2;
  } else if (type == 1) {
    LoadFixedTables();
    state_ = 1;
  } else if (type == 2) {
    ReadDynamicHeader(in, input_pos, input_end, input_complete);
    state_ = 1;
  } else {
    Fail(kReservedType, input_pos, input_end, input_complete);
  }
  CheckTruncation(input_pos, input_end, input_complete);
  return true;
}

void InflateDecoder::LoadFixedTables() {
  if (fixed_loaded_) return;
  uint32_t* table = table_.data();
  BuildTable(table + kLitLenTableSize, kOffsetTableSize, kValues.fixed_lengths + 288, 32, kValues.offset,
             kOffsetBits, false);
  const int bits =
      BuildTable(table, kLitLenTableSize, kValues.fixed_lengths, 288, kValues.litlen, kLitLenBits, true);
  PairLiterals(table, bits);
  litlen_mask_ = (uint64_t{1} << bits) - 1;
  fixed_loaded_ = true;
}

void InflateDecoder::ReadDynamicHeader(const uint8_t* in, int32_t& input_pos, int32_t input_end,
                                       bool input_complete) {
  fixed_loaded_ = false;
  uint32_t* table = table_.data();
  HeaderBits bits{in, input_pos, bit_buffer_, bit_count_};
  bits.Ensure(14);
  const int hlit = static_cast<int>(bits.Take(5)) + 257;
  const int hdist = static_cast<int>(bits.Take(5)) + 1;
  const int hclen = static_cast<int>(bits.Take(4)) + 4;

  uint8_t cl_lengths[19] = {};
  for (int i = 0; i < hclen; ++i) {
    bits.Ensure(3);
    cl_lengths[deflate::kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.Take(3));
  }
  // The code-length table borrows the start of the literal/length area,
  // which is rebuilt right after.
  if (BuildTable(table, kLitLenTableSize, cl_lengths, 19, kValues.code_length, kCodeLengthBits, false) < 0) {
    Fail(kBadCodeLengthCode, input_pos, input_end, input_complete);
  }

  // Room for the longest repeat past the last length, checked afterwards.
  uint8_t lengths[288 + 32 + 138];
  const int total = hlit + hdist;
  int n = 0;
  while (n < total) {
    bits.Ensure(14);
    const uint32_t entry = table[bit_buffer_ & ((1u << kCodeLengthBits) - 1)];
    bits.Take(entry & 0xFF);
    const uint32_t sym = entry >> 16;
    if (sym < 16) {
      lengths[n++] = static_cast<uint8_t>(sym);
    } else if (sym == 16) {
      if (n == 0) Fail(kRepeatFirst, input_pos, input_end, input_complete);
      const int repeat = 3 + static_cast<int>(bits.Take(2));
      std::memset(lengths + n, lengths[n - 1], static_cast<size_t>(repeat));
      n += repeat;
    } else if (sym == 17) {
      const int repeat = 3 + static_cast<int>(bits.Take(3));
      std::memset(lengths + n, 0, static_cast<size_t>(repeat));
      n += repeat;
    } else {
      const int repeat = 11 + static_cast<int>(bits.Take(7));
      std::memset(lengths + n, 0, static_cast<size_t>(repeat));
      n += repeat;
    }
  }
  if (n != total) Fail(kLengthsOverrun, input_pos, input_end, input_complete);

  if (BuildTable(table + kLitLenTableSize, kOffsetTableSize, lengths + hlit, hdist, kValues.offset, kOffsetBits,
                 false) < 0) {
    Fail(kBadOffsetCode, input_pos, input_end, input_complete);
  }
  const int litlen_bits = BuildTable(table, kLitLenTableSize, lengths, hlit, kValues.litlen, kLitLenBits, true);
  if (litlen_bits < 0) Fail(kBadLitLenCode, input_pos, input_end, input_complete);
  PairLiterals(table, litlen_bits);
  litlen_mask_ = (uint64_t{1} << litlen_bits) - 1;
}

template <typename T>
int32_t InflateDecoder::DecodeHuffmanBlock(const uint8_t* in, int32_t& input_pos, int32_t input_end,
                                           bool input_complete, T* out, int32_t& output_pos, int32_t output_end) {
  // Complete input may be read into the zeroed tail; otherwise the loop keeps
  // 64 real bytes ahead of its refills.
  const int32_t limit = input_complete ? input_end + 8 : input_end - kFastInputMargin;
  FastExit exit = FastExit::kStopped;
  if (input_pos < limit) {
    auto run = [&](auto& st, auto loop) {
      exit = loop(table_.data(), table_.data() + kLitLenTableSize, litlen_mask_, st);
      input_pos = static_cast<int32_t>(st.in - in);
      output_pos = static_cast<int32_t>(st.out - out);
      bit_buffer_ = st.buf;
      bit_count_ = st.count;
    };
    if constexpr (sizeof(T) == 1) {
      FastState st{in + input_pos, in + limit, out + output_pos, out, out + output_end, bit_buffer_, bit_count_};
      run(st, FastLoop<uint8_t>());
    } else {
      MarkedState st{in + input_pos, in + limit, out + output_pos, out, out + output_end, bit_buffer_, bit_count_};
      run(st, FastLoop<uint16_t>());
    }
  }
  switch (exit) {
    case FastExit::kEndOfBlock:
      CheckTruncation(input_pos, input_end, input_complete);
      state_ = last_block_ ? 3 : 0;
      if (state_ == 3) GiveBackBytes(input_pos);
      return -1;
    case FastExit::kBadDistance:
      Fail(kBadDistance, input_pos, input_end, input_complete);
    case FastExit::kStopped:
      break;
  }
  if (output_pos >= output_end) {
    CheckTruncation(input_pos, input_end, input_complete);
    return -1;
  }
  if (input_complete) Fail(kTruncated, input_pos, input_end, input_complete);
  GiveBackBytes(input_pos);
  return kNeedsInput;
}

}  // namespace tabrix::core::reader::zip
