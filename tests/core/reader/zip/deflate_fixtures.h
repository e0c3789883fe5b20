// Inputs for the DEFLATE decoder tests: sample payloads, compressed streams
// made by independent encoders (zlib, libdeflate), and a bit writer for
// hand-made streams that no encoder would produce.
#pragma once

#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabrix::testing {

using Bytes = std::vector<uint8_t>;

// The state advances by a fixed constant on each call, and the result is that counter mixed by
// xor-shifts and multiplies, so a seed gives a repeatable sequence that does not depend on the
// standard library.
inline uint64_t NextRandom(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Worksheet XML rows like a spreadsheet writer emits them.
inline Bytes SheetXml(size_t target, uint64_t seed) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet><sheetData>";
  // Rows are appended until the text reaches target, so the result can overshoot by up to one row
  // plus the closing tags.
  for (int row = 1; s.size() < target; ++row) {
    s += "<row r=\"" + std::to_string(row) + "\">";
    for (char col = 'A'; col <= 'H'; ++col) {
      const uint64_t r = NextRandom(seed);
      const std::string ref = std::string(1, col) + std::to_string(row);
      // About a third of the cells hold shared-string indices below 997; the rest hold numbers
      // with a fractional part taken from other bits of the same draw.
      if (r % 3 == 0) {
        s += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r % 997) + "</v></c>";
      } else {
        s += "<c r=\"" + ref + "\"><v>" + std::to_string((r >> 8) % 1000000) + "." +
             std::to_string((r >> 32) % 100) + "</v></c>";
      }
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return Bytes(s.begin(), s.end());
}

inline Bytes RandomBytes(size_t n, uint64_t seed) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(NextRandom(seed));
  return b;
}

// One random 32 KiB block repeated: every match reaches back exactly 32,768.
inline Bytes Periodic32K(size_t n) {
  Bytes block = RandomBytes(32768, 7);
  Bytes b(n);
  // The period of 32,768 is the largest distance DEFLATE allows.
  for (size_t i = 0; i < n; ++i) b[i] = block[i % block.size()];
  return b;
}

// Long runs of one byte (distance 1, length 258) and short periods 2-7.
inline Bytes RunsAndPeriods(size_t n, uint64_t seed) {
  Bytes b;
  while (b.size() < n) {
    const uint64_t r = NextRandom(seed);
    // One draw picks both a period of 1-7 bytes and a run length of 200-1,099 bytes; unit holds 7
    // bytes, which matches the largest period.
    const size_t period = 1 + r % 7;
    const size_t length = 200 + (r >> 8) % 900;
    uint8_t unit[7];
    for (size_t i = 0; i < period; ++i) unit[i] = static_cast<uint8_t>(NextRandom(seed));
    for (size_t i = 0; i < length; ++i) b.push_back(unit[i % period]);
  }
  // The last run usually overshoots, so the result is cut back to exactly n.
  b.resize(n);
  return b;
}

// Raw DEFLATE through zlib; chunks may switch level and strategy mid-stream,
// which yields stored, fixed and dynamic blocks in one stream.
struct ZlibChunk {
  // Bytes of input this chunk takes; the last chunk ignores it and takes whatever remains.
  size_t size;
  int level;
  int strategy;
};

inline Bytes ZlibDeflate(const Bytes& data, const std::vector<ZlibChunk>& chunks) {
  z_stream z{};
  // Window bits of -15 select raw DEFLATE with a 32 KiB window and no zlib header or trailer; the
  // first chunk's settings start the stream.
  if (deflateInit2(&z, chunks.front().level, Z_DEFLATED, -15, 8, chunks.front().strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // One output buffer for the whole stream plus 1 KiB per chunk for flush overhead, because
  // deflate is never given a second buffer.
  Bytes out(compressBound(static_cast<uLong>(data.size())) + 1024 * chunks.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0 && deflateParams(&z, chunks[i].level, chunks[i].strategy) != Z_OK) {
      throw std::runtime_error("deflateParams");
    }
    const size_t n = i + 1 == chunks.size() ? data.size() - pos : std::min(chunks[i].size, data.size() - pos);
    z.next_in = const_cast<uint8_t*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    // Z_BLOCK ends each chunk on a block boundary so the next settings begin a new block; only the
    // last chunk finishes the stream.
    const int flush = i + 1 == chunks.size() ? Z_FINISH : Z_BLOCK;
    const int rc = deflate(&z, flush);
    // Z_FINISH must return Z_STREAM_END and Z_BLOCK must return Z_OK; leftover input means the
    // output buffer ran out.
    if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
      throw std::runtime_error("deflate");
    }
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes ZlibDeflate(const Bytes& data, int level, int strategy) {
  return ZlibDeflate(data, {{data.size(), level, strategy}});
}

// zlib's raw inflate; nullopt when zlib refuses the stream.
inline std::optional<Bytes> ZlibInflate(const uint8_t* data, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  Bytes out;
  uint8_t buffer[65536];
  int rc;
  // Drains into a 64 KiB buffer until inflate stops returning Z_OK; truncated input ends in
  // Z_BUF_ERROR and malformed input in Z_DATA_ERROR, and both give nullopt.
  do {
    z.next_out = buffer;
    z.avail_out = sizeof(buffer);
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof(buffer) - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// libdeflate loaded at run time, so the tests need it only where installed.
inline std::optional<Bytes> LibdeflateDeflate(const Bytes& data, int level) {
  // Opened once per process and kept open; a missing library or symbol makes callers fall back to
  // zlib streams only.
  static void* const library = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  using Alloc = void* (*)(int);
  using Compress = size_t (*)(void*, const void*, size_t, void*, size_t);
  using Bound = size_t (*)(void*, size_t);
  using Free = void (*)(void*);
  auto alloc = reinterpret_cast<Alloc>(dlsym(library, "libdeflate_alloc_compressor"));
  auto compress = reinterpret_cast<Compress>(dlsym(library, "libdeflate_deflate_compress"));
  auto bound = reinterpret_cast<Bound>(dlsym(library, "libdeflate_deflate_compress_bound"));
  auto release = reinterpret_cast<Free>(dlsym(library, "libdeflate_free_compressor"));
  if (!alloc || !compress || !bound || !release) return std::nullopt;
  void* compressor = alloc(level);
  if (compressor == nullptr) return std::nullopt;
  // Sized by libdeflate's own bound; a return of 0 still means compression failed.
  Bytes out(bound(compressor, data.size()));
  const size_t n = compress(compressor, data.data(), data.size(), out.data(), out.size());
  release(compressor);
  if (n == 0) return std::nullopt;
  out.resize(n);
  return out;
}

// DEFLATE bits, least significant first; Huffman codes most significant first.
class BitWriter {
 public:
  // The low count bits of value go out lowest first, as DEFLATE header fields and extra bits
  // require.
  void Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  // Huffman codes go out highest bit first, so Code(0b110, 3) emits 1, 1, 0.
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  // Pads with zero bits; stored-block fields and Finish need byte alignment.
  void AlignToByte() {
    while (bit_ != 0) Bit(0);
  }
  void Byte(uint8_t b) {
    AlignToByte();
    bytes_.push_back(b);
  }
  Bytes Finish() {
    AlignToByte();
    return bytes_;
  }

 private:
  // bit_ is the next free bit in the last byte. At 0 a fresh zero byte is appended, and after bit
  // 7 it wraps back to 0.
  void Bit(uint32_t b) {
    if (bit_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(b << bit_);
    bit_ = (bit_ + 1) & 7;
  }
  Bytes bytes_;
  int bit_ = 0;
};

// Canonical codes of a length list, as RFC 1951 assigns them.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  // Lengths must lie in 0-15; count[0] is cleared because unused symbols get no code.
  int count[16] = {};
  for (int l : lengths) ++count[l];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  // Worked example: lengths {2, 1, 3, 3} give count[1]=1, count[2]=1 and count[3]=2, so next[1]=0,
  // next[2]=2 and next[3]=6, and the codes are 10, 0, 110 and 111.
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    // Symbols of equal length take consecutive codes in symbol order.
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// Fixed-code symbols for hand-made blocks.
inline void FixedLitLen(BitWriter& w, int symbol) {
  // RFC 1951's fixed code: symbols 0-143 take 8 bits from 00110000, 144-255 take 9 bits from
  // 110010000, 256-279 take 7 bits from 0, and 280-287 take 8 bits from 11000000.
  if (symbol < 144) w.Code(0x30 + symbol, 8);
  else if (symbol < 256) w.Code(0x190 + (symbol - 144), 9);
  else if (symbol < 280) w.Code(symbol - 256, 7);
  else w.Code(0xC0 + (symbol - 280), 8);
}

}  // namespace tabrix::testing
