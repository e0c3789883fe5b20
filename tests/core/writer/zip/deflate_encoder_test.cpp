/*
 * Tests the DEFLATE encoder by compressing inputs and reading the streams back. The streams are
 * inflated by zlib, by Python's zlib module, by the project's own inflater, and by libdeflate when
 * it is built in. TokenReader, a small bit-level parser, also recovers each block's type, stored
 * length, literal/length code lengths and tokens, so tests can assert the parse itself. Compress
 * drives one encoder with Write calls split at chosen offsets and then a single Finish, so the
 * same input can be fed in different pieces. Generators for random, XML-like, run-heavy and
 * Fibonacci-skewed bytes supply data whose character decides whether the tests expect stored,
 * fixed or fitted blocks.
 */
#include "core/writer/zip/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#ifdef TABRIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/reader/zip/inflate_decoder.h"
#include "support/temp_dir.h"

namespace tabrix::core::writer::zip {
namespace {

using Bytes = std::vector<uint8_t>;

// Feeds input to a fresh encoder in pieces ending at each offset in splits, then the rest, then
// calls Finish. Offsets past the end are clamped, but offsets must not decrease or cut - pos
// wraps. E.g. splits {3, 10} on 5 bytes writes [0,3), then [3,5), then an empty remainder.
Bytes Compress(const Bytes& input, const std::vector<size_t>& splits = {}) {
  DeflateEncoder encoder;
  ByteBuffer out(1024);
  size_t pos = 0;
  for (size_t cut : splits) {
    cut = std::min(cut, input.size());
    encoder.Write(std::span(input).subspan(pos, cut - pos), out);
    pos = cut;
  }
  encoder.Write(std::span(input).subspan(pos), out);
  encoder.Finish(out);
  return Bytes(out.WrittenSpan().begin(), out.WrittenSpan().end());
}

// zlib is the reference inflater; it must consume the whole stream exactly.
Bytes Inflate(const Bytes& compressed, size_t expected_size) {
  // Window bits of -15 select raw DEFLATE with a 32 KiB window and no zlib header or checksum,
  // which is the form the encoder emits.
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  // One byte of room beyond expected_size, so output that runs long shows up as a size mismatch
  // instead of being cut to the expected length.
  Bytes out(expected_size + 1);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call with all input and output present must reach Z_STREAM_END; anything
  // else means a truncated or corrupt stream.
  int rc = inflate(&z, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  // total_out is what was really produced, so a short stream gives a shorter vector and the
  // caller's size check fails.
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

void ExpectRoundTrip(const Bytes& input, const std::vector<size_t>& splits = {}) {
  Bytes compressed = Compress(input, splits);
  Bytes back = Inflate(compressed, input.size());
  ASSERT_EQ(back.size(), input.size());
  // std::mismatch gives the index of the first differing byte, which is shown on failure.
  ASSERT_TRUE(back == input) << "first difference at "
                             << (std::mismatch(back.begin(), back.end(), input.begin()).first - back.begin());
}

// Reads a stream back as its blocks and tokens, so tests can see the parse
// the encoder chose, not only that it inflates.
struct Token {
  int literal = -1;  // 0-255, or -1 for a match
  // For a match only: the byte count to copy (3 to 258) and how far back it starts (1 to 32,768).
  int length = 0;
  int distance = 0;
};
// type is the two-bit block type: 0 stored, 1 fixed code, 2 own code. stored_length is set only
// for stored blocks, and tokens never include the end-of-block symbol.
struct Block {
  bool final = false;
  int type = 0;
  size_t stored_length = 0;
  std::vector<int> litlen_lengths;  // of a block with its own code
  std::vector<Token> tokens;
};

// data_ is a reference, so the bytes must outlive the reader; pos_ counts bits, not bytes.
class TokenReader {
 public:
  explicit TokenReader(const Bytes& data) : data_(data) {}

  // Reads block after block until a final block, the end of the data, or the first gtest failure,
  // so a corrupt stream cannot loop forever.
  std::vector<Block> ReadAll() {
    std::vector<Block> blocks;
    for (;;) {
      Block b;
      b.final = Bits(1);
      b.type = static_cast<int>(Bits(2));
      if (b.type == 0) {
        // Stored data starts on a byte boundary, so the bit position is rounded up to a multiple
        // of 8; e.g. bit 11 becomes 16.
        pos_ = (pos_ + 7) & ~size_t{7};
        // LEN and NLEN are little-endian 16-bit fields, and because Bits reads least significant
        // bit first, Bits(16) yields them directly.
        size_t len = Bits(16);
        size_t nlen = Bits(16);
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        b.stored_length = len;
        // The raw bytes are skipped unrecorded; the tests only look at their count.
        pos_ += 8 * len;
      } else if (b.type == 1) {
        std::vector<int> litlen(288), distance(30, 5);
        // The fixed literal/length code gives 8 bits to 0-143, 9 bits to 144-255, 7 bits to
        // 256-279 and 8 bits to 280-287; all 30 fixed distance codes are 5 bits.
        for (int i = 0; i < 288; ++i) litlen[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        ReadTokens(b, Code(litlen), Code(distance));
      } else {
        EXPECT_EQ(b.type, 2);
        ReadDynamic(b);
      }
      blocks.push_back(std::move(b));
      if (blocks.back().final || pos_ >= 8 * data_.size() || ::testing::Test::HasFailure()) break;
    }
    return blocks;
  }

 private:
  // A canonical code as (length, code) -> symbol, decoded one bit at a time.
  struct Code {
    // Canonical assignment: within each length, symbols in increasing order take consecutive
    // codes, and the running code doubles when moving to the next length. E.g. lengths {2,1,3,3}
    // give symbol 1 the code 0, symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111. A
    // length of 0 gets no code.
    explicit Code(const std::vector<int>& lengths) {
      int next = 0;
      for (int len = 1; len <= 15; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
          if (lengths[s] == len) symbol[{len, next++}] = static_cast<int>(s);
        }
        next <<= 1;
      }
    }
    // Keyed by length as well as value because codes of different lengths can share a value, e.g.
    // 1 at length 1 and 01 at length 2.
    std::map<std::pair<int, int>, int> symbol;
  };

  // Reads n bits least significant first, the order DEFLATE uses for header fields and extra bits.
  // Past the end it records a failure and returns the bits it has, and the callers' loops then
  // stop on HasFailure.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      if (pos_ / 8 >= data_.size()) {
        ADD_FAILURE() << "stream ends early";
        return v;
      }
      v |= uint32_t((data_[pos_ / 8] >> (pos_ % 8)) & 1) << i;
    }
    return v;
  }
  // Huffman codes are packed most significant bit first, so each new bit is shifted in on the
  // right and the prefix is looked up at every length until one matches.
  int Symbol(const Code& code) {
    int v = 0;
    for (int len = 1; len <= 15; ++len) {
      v = v << 1 | static_cast<int>(Bits(1));
      auto it = code.symbol.find({len, v});
      if (it != code.symbol.end()) return it->second;
    }
    ADD_FAILURE() << "no such code";
    // 256 is end-of-block, so ReadTokens stops instead of decoding further garbage.
    return 256;
  }
  void ReadDynamic(Block& b) {
    // The order in which code-length code lengths are sent; entries beyond hclen stay zero and get
    // no code.
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Each count is stored minus its minimum: 257 literal/length codes, 1 distance code, 4
    // code-length codes.
    const int hlit = static_cast<int>(Bits(5)) + 257;
    const int hdist = static_cast<int>(Bits(5)) + 1;
    const int hclen = static_cast<int>(Bits(4)) + 4;
    std::vector<int> cl(19);
    for (int i = 0; i < hclen; ++i) cl[kOrder[i]] = static_cast<int>(Bits(3));
    Code cl_code(cl);
    std::vector<int> lengths;
    // The literal/length and distance lengths form one run-length coded sequence, so a repeat may
    // carry from the first list into the second.
    while (static_cast<int>(lengths.size()) < hlit + hdist && !::testing::Test::HasFailure()) {
      int sym = Symbol(cl_code);
      if (sym < 16) {
        lengths.push_back(sym);
      } else if (sym == 16) {
        EXPECT_FALSE(lengths.empty());
        int prev = lengths.empty() ? 0 : lengths.back();
        // Code 16 repeats the previous length 3 to 6 times using 2 extra bits. Code 17 writes 3 to
        // 10 zeros using 3 bits, and code 18 writes 11 to 138 zeros using 7 bits.
        lengths.insert(lengths.end(), 3 + Bits(2), prev);
      } else {
        lengths.insert(lengths.end(), sym == 17 ? 3 + Bits(3) : 11 + Bits(7), 0);
      }
    }
    EXPECT_EQ(static_cast<int>(lengths.size()), hlit + hdist) << "a repeat crosses the end of the lists";
    // Trims an overlong sequence so the split into two lists below stays in range even after the
    // failure above.
    lengths.resize(hlit + hdist);
    b.litlen_lengths.assign(lengths.begin(), lengths.begin() + hlit);
    ReadTokens(b, Code(std::vector<int>(lengths.begin(), lengths.begin() + hlit)),
               Code(std::vector<int>(lengths.begin() + hlit, lengths.end())));
  }
  void ReadTokens(Block& b, const Code& litlen, const Code& distance) {
    static const int kLenBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int kLenExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    while (!::testing::Test::HasFailure()) {
      int sym = Symbol(litlen);
      if (sym < 256) {
        b.tokens.push_back({sym, 0, 0});
        continue;
      }
      if (sym == 256) return;
      // Length symbols 257-285 index the base and extra-bit tables at 0-28. E.g. symbol 266 is
      // index 9: base 13 plus one extra bit, so 13 or 14.
      int i = sym - 257;
      EXPECT_LT(i, 29);
      Token t;
      t.length = kLenBase[i] + static_cast<int>(Bits(kLenExtra[i]));
      int dc = Symbol(distance);
      EXPECT_LT(dc, 30);
      // Distance codes 0-3 take no extra bits and a code dc of 4 or more takes dc/2-1. E.g. code
      // 29 adds 13 bits to 24,577, reaching at most 32,768.
      t.distance = kDistBase[dc] + static_cast<int>(Bits(dc < 4 ? 0 : dc / 2 - 1));
      b.tokens.push_back(t);
    }
  }

  const Bytes& data_;
  size_t pos_ = 0;
};

// Uniform bytes from a seeded generator, so each seed gives the same incompressible data on every
// run.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Repetitive markup with random numbers, which compresses well but not trivially. It is cut to
// exactly n bytes, possibly in the middle of a tag.
Bytes SheetXml(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s = "<worksheet><sheetData>";
  for (int r = 1; s.size() < n; ++r) {
    s += "<row r=\"" + std::to_string(r) + "\">";
    s += "<c t=\"inlineStr\"><is><t>item " + std::to_string(rng() % 5000) + "</t></is></c>";
    s += "<c s=\"1\"><v>" + std::to_string(45000 + rng() % 700) + "</v></c>";
    s += "<c><v>" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "</v></c></row>";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

TEST(DeflateEncoder, EmptyInputIsOneEmptyFinalBlock) {
  // The final bit and fixed type 01 fill the low three bits, then come the seven zero bits of the
  // fixed end-of-block code. Ten bits pad out to 0x03, 0x00.
  EXPECT_EQ(Compress({}), (Bytes{0x03, 0x00}));
  ExpectRoundTrip({});
}

// Bytes drawn with Fibonacci-weighted frequencies: a plain Huffman code for
// them would need codes far longer than DEFLATE allows.
Bytes SkewedBytes(size_t n, uint32_t seed) {
  // The pool holds 1, 2, 3, 5, and so on up to 28,657 copies of 22 symbols, 75,023 bytes in all.
  // Each pass appends a fresh shuffle of it, so every stretch of that length keeps the Fibonacci
  // frequencies.
  std::mt19937 rng(seed);
  Bytes pool;
  for (uint32_t a = 1, b = 1, symbol = 0; symbol < 22; ++symbol, b = std::exchange(a, a + b)) {
    pool.insert(pool.end(), a, static_cast<uint8_t>('A' + 3 * symbol));
  }
  Bytes out;
  while (out.size() < n) {
    std::shuffle(pool.begin(), pool.end(), rng);
    out.insert(out.end(), pool.begin(), pool.end());
  }
  out.resize(n);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The round-trip table: small inputs, lengths around the block size, stored,
// fitted and fixed blocks in every order, and a code that must be length-limited.
std::vector<std::pair<std::string, Bytes>> RoundTripCases() {
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"three bytes", {'a', 'b', 'c'}},
      {"a repeat at the shortest match length", {'a', 'b', 'c', 'd', 'e', 'f', 'a', 'b', 'c', 'd', 'e', 'f', 'g'}},
      {"random 1 MiB", RandomBytes(1 << 20, 1)},
      {"zeros 3 MiB", Bytes(3 << 20, 0)},
      {"sheet xml 3 MiB", SheetXml(3 << 20, 2)},
      {"runs", [] {
         Bytes b;
         std::mt19937 rng(3);
         while (b.size() < 500'000) b.insert(b.end(), rng() % 600, static_cast<uint8_t>(rng() % 4));
         return b;
       }()},
      {"text with random noise", [] {
         Bytes b = SheetXml(400'000, 4);
         std::mt19937 rng(5);
         for (int i = 0; i < 2000; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
         return b;
       }()},
      {"text, random, text", Concat({SheetXml(65'535, 13), RandomBytes(65'535, 14), SheetXml(200'000, 15)})},
      {"skewed literals", SkewedBytes(300'000, 16)},
      {"skewed, then text", Concat({SkewedBytes(65'535, 17), SheetXml(140'000, 18)})},
  };
  // Lengths one below, at and one above one and two blocks of 65,535 bytes (131,070 = 2 × 65,535).
  // These leave a final block holding the remainder, nothing, or one byte.
  for (size_t n : {65'534, 65'535, 65'536, 131'069, 131'070, 131'071}) {
    cases.emplace_back("sheet xml " + std::to_string(n), SheetXml(n, static_cast<uint32_t>(n)));
  }
  return cases;
}

// Our own inflater, with the slack it asks for on both sides.
Bytes InflateOurs(const Bytes& compressed, size_t expected_size) {
  // Both buffers are padded with the decoder's slack, but only compressed.size() and expected_size
  // + 1 are passed as limits, so the slack is never counted as input or output room.
  Bytes in(compressed);
  in.resize(compressed.size() + reader::zip::InflateDecoder::kInputSlack, 0);
  Bytes out(expected_size + reader::zip::InflateDecoder::kOutputSlack + 1);
  reader::zip::InflateDecoder decoder;
  int32_t in_pos = 0;
  int32_t out_pos = 0;
  int32_t rc = decoder.Decode(in, in_pos, static_cast<int32_t>(compressed.size()), true, out, out_pos,
                              static_cast<int32_t>(expected_size + 1));
  EXPECT_EQ(rc, reader::zip::InflateDecoder::kStreamEnd);
  out.resize(static_cast<size_t>(out_pos));
  return out;
}

#ifdef TABRIX_HAVE_LIBDEFLATE
// The _ex variant reports how much input was consumed, so bytes after the final block are caught.
// Output is emptied on failure so the caller's comparison fails too.
Bytes InflateLibdeflate(const Bytes& compressed, size_t expected_size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(expected_size + 1);
  size_t in_used = 0;
  size_t produced = 0;
  libdeflate_result rc =
      libdeflate_deflate_decompress_ex(d, compressed.data(), compressed.size(), out.data(), out.size(), &in_used, &produced);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(rc, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(in_used, compressed.size()) << "bytes after the final block";
  out.resize(rc == LIBDEFLATE_SUCCESS ? produced : 0);
  return out;
}
#endif

TEST(DeflateEncoder, RoundTripsThroughEveryInflater) {
  test::TempDir dir;
  std::string listing;
  int index = 0;
  for (const auto& [name, input] : RoundTripCases()) {
    SCOPED_TRACE(name);
    const Bytes compressed = Compress(input);
    EXPECT_TRUE(Inflate(compressed, input.size()) == input) << "zlib";
    EXPECT_TRUE(InflateOurs(compressed, input.size()) == input) << "ours";
#ifdef TABRIX_HAVE_LIBDEFLATE
    EXPECT_TRUE(InflateLibdeflate(compressed, input.size()) == input) << "libdeflate";
#endif
    const std::string stem = dir / std::to_string(index++);
    test::WriteFileBytes(stem + ".in", std::string(input.begin(), input.end()));
    test::WriteFileBytes(stem + ".z", std::string(compressed.begin(), compressed.end()));
    listing += stem + "\n";
  }
  // Python's zlib module, as another program sees the streams.
  test::WriteFileBytes(dir / "list.txt", listing);
  // A stream passes only if raw inflation reached its end, left no unused bytes and reproduced the
  // input. Failing stems are printed, and the exit code is 1 when any failed.
  const std::string script = R"(import sys, zlib
bad = []
for stem in open(sys.argv[1]).read().split():
    d = zlib.decompressobj(-15)
    out = d.decompress(open(stem + '.z', 'rb').read())
    if not d.eof or d.unused_data or out != open(stem + '.in', 'rb').read():
        bad.append(stem)
print(' '.join(bad))
sys.exit(1 if bad else 0)
)";
  // On failure the captured stdout and stderr files are appended to the message.
  EXPECT_EQ(test::RunPython(dir, script, dir / "list.txt"), 0) << test::ReadText(dir / "stdout.txt")
                                                               << test::ReadText(dir / "stderr.txt");
}

// The first block is expected to use the fixed code and every block between it and the last its
// own code. The last is skipped since it may be an empty fixed final block.
TEST(DeflateEncoder, BlocksAfterTheFirstUseAFittedCode) {
  struct Case {
    const char* name;
    Bytes input;
  } cases[] = {
      {"sheet xml", SheetXml(1'000'000, 19)},
      // The code for these is longer than DEFLATE's limit unless shortened.
      {"skewed literals", SkewedBytes(400'000, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blocks = TokenReader(Compress(c.input)).ReadAll();
    // Four blocks leave at least two middle ones to check; 1,000,000 bytes at 65,535 per block
    // gives 16 blocks.
    ASSERT_GE(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].type, 1);
    for (size_t i = 1; i + 1 < blocks.size(); ++i) EXPECT_EQ(blocks[i].type, 2) << "block " << i;
  }
}

TEST(DeflateEncoder, TheCodeFollowsDataThatChangesCharacter) {
  // A code is kept over several blocks of like data, but not past a change:
  // the block after the first one of new data has a code of its own.
  constexpr size_t kBlock = DeflateEncoder::kBlockSize;
  struct Case {
    const char* name;
    Bytes input;
  } cases[] = {
      {"sheet xml, then skewed literals", Concat({SheetXml(5 * kBlock, 24), SkewedBytes(5 * kBlock, 25)})},
      {"skewed literals, then sheet xml", Concat({SkewedBytes(5 * kBlock, 26), SheetXml(5 * kBlock, 27)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Compress(c.input);
    auto blocks = TokenReader(stream).ReadAll();
    // With kBlock bytes per block, blocks 0-4 hold the first kind of data and 5-9 the second.
    // Block 4 therefore codes the old data, and block 6 must carry a code fitted to the new data.
    ASSERT_GE(blocks.size(), 8u);
    ASSERT_EQ(blocks[4].type, 2);
    ASSERT_EQ(blocks[6].type, 2);
    EXPECT_NE(blocks[6].litlen_lengths, blocks[4].litlen_lengths);
    EXPECT_TRUE(Inflate(stream, c.input.size()) == c.input);
  }
}

TEST(DeflateEncoder, ACodedBlockLargerThanStoredIsRewrittenStored) {
  // The random block is coded with the text's code first, then found too big.
  Bytes input = Concat({SheetXml(65'535, 21), RandomBytes(65'535, 22), SheetXml(65'535, 23)});
  // The input is exactly 3 × 65,535 bytes, so Finish adds an empty fourth block after text, random
  // and text.
  Bytes stream = Compress(input);
  auto blocks = TokenReader(stream).ReadAll();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].type, 0);
  EXPECT_EQ(blocks[1].stored_length, 65'535u);
  EXPECT_NE(blocks[2].type, 0);
  EXPECT_TRUE(Inflate(stream, input.size()) == input);
}

TEST(DeflateEncoder, RandomWriteSplitsGiveTheSameStream) {
  // Splitting the input differently never changes the blocks, so every split
  // must give the very same bytes, including splits at 65,535 and the window end.
  Bytes input = SheetXml(2'300'000, 6);
  // Scatters changed bytes through the text at a stride unrelated to the block size.
  for (size_t i = 0; i < input.size(); i += 97'001) input[i] = static_cast<uint8_t>(i);
  const Bytes whole = Compress(input);
  EXPECT_TRUE(Inflate(whole, input.size()) == input);
  std::mt19937 rng(7);
  std::vector<std::vector<size_t>> splits = {
      {65'534, 65'535, 65'536, 131'070},
      {DeflateEncoder::kWindowSize - 1, DeflateEncoder::kWindowSize, DeflateEncoder::kWindowSize + 1},
      {1, 2, 3, 2 * size_t(DeflateEncoder::kWindowSize)},
  };
  // Four random cut lists: even rounds cut pieces of 1 to 5,000 bytes, odd rounds pieces of 1 to
  // 300,000. Cuts past the end are clamped by Compress.
  for (int round = 0; round < 4; ++round) {
    std::vector<size_t> cuts;
    for (size_t pos = 0; pos < input.size();) {
      pos += 1 + rng() % (round % 2 ? 300'000 : 5'000);
      cuts.push_back(pos);
    }
    splits.push_back(cuts);
  }
  for (const auto& cuts : splits) EXPECT_TRUE(Compress(input, cuts) == whole);
}

TEST(DeflateEncoder, BlocksEveryFullInputBlockDuringWrite) {
  DeflateEncoder encoder;
  ByteBuffer out(64);
  Bytes input = SheetXml(65'535, 8);
  // One byte short of a full block, so nothing may be emitted yet.
  encoder.Write(std::span(input).first(65'534), out);
  EXPECT_EQ(out.Length(), 0);
  encoder.Write(std::span(input).subspan(65'534), out);
  // The 65,535th byte completes a block, which Write is expected to emit without waiting for
  // Finish.
  EXPECT_GT(out.Length(), 0);
  int32_t after_write = out.Length();
  encoder.Finish(out);
  Bytes stream(out.WrittenSpan().begin(), out.WrittenSpan().end());
  auto blocks = TokenReader(stream).ReadAll();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_FALSE(blocks[0].final);
  EXPECT_TRUE(blocks[1].final);
  EXPECT_EQ(blocks[1].type, 1);  // the fixed code is the smallest empty block
  EXPECT_TRUE(blocks[1].tokens.empty());
  // Up to 7 carried bits plus 10 bits make at most 17, which rounds up to 3 bytes.
  EXPECT_LE(out.Length() - after_write, 3);  // carried bits + 10-bit empty block
  EXPECT_TRUE(Inflate(stream, input.size()) == input);
}

TEST(DeflateEncoder, IncompressibleBlocksAreStored) {
  Bytes input = RandomBytes(2 * 65'535 + 100, 9);
  Bytes stream = Compress(input);
  // With nothing carried in, a stored block is 1 + 4 + 65,535 bytes.
  ASSERT_GE(stream.size(), 65'540u);
  // Not final, stored type, then zero padding to the byte boundary.
  EXPECT_EQ(stream[0], 0x00);
  // LEN is 0xFFFF little-endian, followed by NLEN, its complement 0x0000.
  EXPECT_EQ(stream[1], 0xFF);
  EXPECT_EQ(stream[2], 0xFF);
  EXPECT_EQ(stream[3], 0x00);
  EXPECT_EQ(stream[4], 0x00);
  EXPECT_TRUE(std::equal(input.begin(), input.begin() + 65'535, stream.begin() + 5));
  auto blocks = TokenReader(stream).ReadAll();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].type, 0);
  EXPECT_EQ(blocks[0].stored_length, 65'535u);
  EXPECT_EQ(blocks[1].type, 0);
  EXPECT_EQ(blocks[2].type, 0);
  EXPECT_EQ(blocks[2].stored_length, 100u);
  EXPECT_TRUE(blocks[2].final);
  // Two full stored blocks of 5 + 65,535 bytes and a final one of 5 + 100, 131,185 bytes in all.
  EXPECT_EQ(stream.size(), 2 * 65'540u + 105u);
  EXPECT_TRUE(Inflate(stream, input.size()) == input);
}

TEST(DeflateEncoder, RunOfOneByteIsLiteralThenFullMatches) {
  Bytes input(2000, 'z');
  auto blocks = TokenReader(Compress(input)).ReadAll();
  ASSERT_EQ(blocks.size(), 1u);
  const auto& t = blocks[0].tokens;
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0].literal, 'z');
  EXPECT_EQ(t[1].length, 258);
  EXPECT_EQ(t[1].distance, 1);
  // Only the start of the previous match is in the head table.
  for (size_t i = 2; i + 1 < t.size(); ++i) {
    EXPECT_EQ(t[i].length, 258) << i;
    EXPECT_EQ(t[i].distance, 258) << i;
  }
  size_t total = 0;
  // 2,000 = 1 literal + 7 × 258 + 193, so the last token, which the loop above skips, covers the
  // 193-byte tail.
  for (const auto& token : t) total += token.literal >= 0 ? 1 : token.length;
  EXPECT_EQ(total, input.size());
}

TEST(DeflateEncoder, MatchesStayInsideTheirBlockAndReachBackAcrossSlides) {
  Bytes input = SheetXml(3'000'000, 10);
  auto blocks = TokenReader(Compress(input)).ReadAll();
  size_t pos = 0;
  int max_distance = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    size_t start = pos;
    for (const auto& t : blocks[i].tokens) {
      if (t.literal < 0) {
        // pos is the number of bytes decoded before this token, so a larger distance would reach
        // before the start of the stream.
        ASSERT_LE(t.distance, static_cast<int>(pos));
        max_distance = std::max(max_distance, t.distance);
        pos += t.length;
      } else {
        ++pos;
      }
    }
    if (blocks[i].type == 0) pos += blocks[i].stored_length;
    // Every non-final block must cover exactly 65,535 input bytes, which also shows that no match
    // runs past its block's end.
    if (!blocks[i].final) EXPECT_EQ(pos - start, 65'535u) << "block " << i;
  }
  EXPECT_EQ(pos, input.size());
  EXPECT_LE(max_distance, DeflateEncoder::kMaxDistance);
}

TEST(DeflateEncoder, UsesMatchAtDistance32768InCompressibleText) {
  // Text that compresses but whose only long repeat lies exactly 32,768 back.
  for (size_t gap : {size_t{32'768}, size_t{32'769}}) {
    std::string text;
    std::mt19937 rng(12);
    while (text.size() < gap) text += static_cast<char>('a' + rng() % 2);
    text.resize(gap);
    std::string marker = "<<UNIQUE-MARKER-0123456789>>";
    // The marker sits at the start and again at offset gap, so its repeat lies exactly gap bytes
    // back.
    text.replace(0, marker.size(), marker);
    text += marker;
    Bytes input(text.begin(), text.end());
    auto blocks = TokenReader(Compress(input)).ReadAll();
    // A stored block has no tokens to inspect, so the text must be coded for the search below to
    // mean anything.
    ASSERT_NE(blocks[0].type, 0);
    bool far = false;
    for (const auto& t : blocks[0].tokens) far |= t.literal < 0 && t.distance == static_cast<int>(gap);
    EXPECT_EQ(far, gap == 32'768) << gap;
    EXPECT_TRUE(Inflate(Compress(input), input.size()) == input);
  }
}

TEST(DeflateEncoder, RefusesUseAfterDispose) {
  DeflateEncoder encoder;
  ByteBuffer out(64);
  // A second Dispose must not throw; only Write and Finish refuse afterwards.
  encoder.Dispose();
  encoder.Dispose();
  uint8_t byte = 1;
  EXPECT_THROW(encoder.Write(std::span(&byte, 1), out), ObjectDisposedException);
  EXPECT_THROW(encoder.Finish(out), ObjectDisposedException);
}

}  // namespace
}  // namespace tabrix::core::writer::zip
