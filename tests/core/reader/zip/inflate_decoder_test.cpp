/*
 * Checks the incremental raw DEFLATE decoder against zlib, both through InflateStream and by
 * calling Decode directly with hand-managed positions, slack and guard bytes. Streams come from
 * the fixtures: payloads encoded by zlib at several levels and strategies, and by libdeflate where
 * it is installed, plus streams built bit by bit with BitWriter, DynamicHeader and
 * DynamicBlockWriter for cases no encoder emits. Each decode is repeated with input and output
 * room cut into many sizes, so that decoding has to resume at arbitrary points. Malformed streams
 * must raise InvalidDataException with a fixed message, and zlib first confirms that each
 * hand-made stream is as valid or invalid as intended.
 */
#include "core/reader/zip/inflate_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/zip/deflate_fixtures.h"
#include "core/reader/zip/inflate_stream.h"
#include "support/trickle_stream.h"

namespace tabrix::core::reader::zip {
namespace {

using testing::BitWriter;
using testing::Bytes;

// Every cut-short stream must produce this message, whichever driver reads it.
constexpr const char* kTruncated = "The deflate stream is truncated.";

using tabrix::test::TrickleStream;

// Reads through InflateStream in read_size chunks until Read returns 0; inner_step is handed to
// the TrickleStream that supplies the compressed bytes.
Bytes InflateThroughStream(const Bytes& compressed, size_t inner_step, size_t read_size) {
  InflateStream stream(std::make_unique<TrickleStream>(compressed, inner_step));
  Bytes out;
  std::vector<uint8_t> buffer(read_size);
  for (;;) {
    const size_t n = stream.Read(buffer);
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
  }
  return out;
}

// Drives the decoder directly: input arrives input_step bytes at a time
// (first_piece bytes first, when given) into a buffer whose unfed part holds
// junk, and each call gets output_step bytes of room.
Bytes InflateDirect(const Bytes& compressed, size_t input_step, size_t output_step, size_t first_piece = 0) {
  InflateDecoder decoder;
  // kInputSlack extra bytes past the stream; 0xEE fills the part not yet fed.
  Bytes input(compressed.size() + InflateDecoder::kInputSlack, 0xEE);
  int32_t in_pos = 0;
  int32_t in_end = 0;
  // Empty input is complete from the start, with the whole buffer zeroed.
  bool complete = compressed.empty();
  if (complete) std::fill(input.begin(), input.end(), 0);
  Bytes out;
  int32_t out_pos = 0;
  for (int guard = 0;; ++guard) {
    // Stops the loop if the decoder keeps returning without finishing.
    if (guard > 100'000'000) throw std::runtime_error("decoder made no progress");
    // Each call gets output_step bytes of room from the current out_pos. Any result other than the
    // two handled below just calls again with fresh room.
    const int32_t out_end = out_pos + static_cast<int32_t>(output_step);
    // Grows to twice the need so the buffer is not resized on every call; resize keeps the bytes
    // already decoded.
    if (out.size() < static_cast<size_t>(out_end) + InflateDecoder::kOutputSlack + 64) {
      out.resize((static_cast<size_t>(out_end) + InflateDecoder::kOutputSlack + 64) * 2);
    }
    // Bytes just past the promised slack must never be written.
    const auto guard_at = out.begin() + out_end + InflateDecoder::kOutputSlack;
    std::fill(guard_at, guard_at + 64, uint8_t{0xA5});
    const int32_t result = decoder.Decode(input, in_pos, in_end, complete, out, out_pos, out_end);
    if (std::any_of(guard_at, guard_at + 64, [](uint8_t b) { return b != 0xA5; })) {
      throw std::runtime_error("the decoder wrote past its output slack");
    }
    if (result == InflateDecoder::kStreamEnd) break;
    if (result == InflateDecoder::kNeedsInput) {
      if (complete) throw std::runtime_error("needs input after the input was complete");
      // first_piece applies only to the first feed, while in_end is still 0.
      const size_t piece = in_end == 0 && first_piece != 0 ? first_piece : input_step;
      const size_t next = std::min(compressed.size(), static_cast<size_t>(in_end) + piece);
      // Bytes are copied to the same offsets they have in compressed, so in_pos stays valid across
      // feeds.
      std::memcpy(input.data() + in_end, compressed.data() + in_end, next - static_cast<size_t>(in_end));
      in_end = static_cast<int32_t>(next);
      if (next == compressed.size()) {
        complete = true;
        // Once everything is fed, the slack is zeroed, leaving no junk past the end of the stream.
        std::fill(input.begin() + in_end, input.end(), 0);
      }
    }
  }
  // out_pos is where the decoder stopped writing; the slack and guard beyond it are dropped.
  out.resize(static_cast<size_t>(out_pos));
  return out;
}

// Only InvalidDataException is caught; any other exception escapes and fails the test.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const InvalidDataException& e) {
    return e.what();
  }
  return "(no error)";
}

struct Payload {
  std::string name;
  Bytes data;
};

// Delimited text: numbers, dates and a few words, so short literal runs and
// short matches with length extra bits alternate.
Bytes CsvText(size_t target, uint64_t seed) {
  static const char* const kWords[] = {"North", "South", "Widget", "Bolt", "Paid", "Open"};
  std::string s;
  for (int row = 1; s.size() < target; ++row) {
    const uint64_t r = testing::NextRandom(seed);
    // One draw per row: bits of r pick the word, quantity, price, month and day, and one row in
    // five gets a quoted note.
    s += std::to_string(row) + ',' + kWords[r % 6] + ',' + std::to_string((r >> 8) % 500) + ',' +
         std::to_string((r >> 20) % 100000 / 100.0) + ",2024-" + std::to_string(1 + (r >> 30) % 12) + '-' +
         std::to_string(1 + (r >> 34) % 28) + (r % 5 == 0 ? ",\"see note\"\n" : ",\n");
  }
  return Bytes(s.begin(), s.end());
}

// Covers markup, delimited text, incompressible bytes, matches at distance 32,768, long runs, a
// 7-byte input and empty input.
std::vector<Payload> Payloads() {
  return {
      {"sheet-xml", testing::SheetXml(300'000, 1)},
      {"csv", CsvText(200'000, 5)},
      {"random", testing::RandomBytes(100'000, 2)},
      {"periodic-32k", testing::Periodic32K(300'000)},
      {"runs-and-periods", testing::RunsAndPeriods(200'000, 3)},
      {"tiny", Bytes{'x', 'y', 'x', 'y', 'x', 'y', 'x'}},
      {"empty", Bytes{}},
  };
}

struct Encoded {
  std::string name;
  Bytes data;
  Bytes compressed;
};

// For each payload: 3 levels × 5 zlib strategies, a stored stream at level 0, and a libdeflate
// level-12 stream when the library loads, which makes 16 or 17 streams.
std::vector<Encoded> Corpus() {
  std::vector<Encoded> corpus;
  const std::pair<int, const char*> strategies[] = {{Z_DEFAULT_STRATEGY, "default"},
                                                    {Z_FILTERED, "filtered"},
                                                    {Z_HUFFMAN_ONLY, "huffman"},
                                                    {Z_RLE, "rle"},
                                                    {Z_FIXED, "fixed"}};
  for (const Payload& p : Payloads()) {
    for (int level : {1, 6, 9}) {
      for (auto [strategy, sname] : strategies) {
        corpus.push_back({p.name + "/zlib-" + std::to_string(level) + "-" + sname, p.data,
                          testing::ZlibDeflate(p.data, level, strategy)});
      }
    }
    corpus.push_back({p.name + "/zlib-stored", p.data, testing::ZlibDeflate(p.data, 0, Z_DEFAULT_STRATEGY)});
    if (auto ld = testing::LibdeflateDeflate(p.data, 12)) corpus.push_back({p.name + "/libdeflate-12", p.data, *ld});
  }
  return corpus;
}

// Stored, fixed and dynamic blocks in one stream, compressed to a few KiB.
Bytes MixedBlocks(Bytes* data_out = nullptr) {
  Bytes data = testing::SheetXml(12'000, 9);
  Bytes random = testing::RandomBytes(700, 4);
  // 700 random bytes at offset 3000 keep part of the stream from compressing.
  data.insert(data.begin() + 3000, random.begin(), random.end());
  if (data_out) *data_out = data;
  // A stored block for the first 1,000 bytes, fixed-code blocks for 2,000, level-9 blocks for
  // 1,500, stored again for 800, then level 6 for the rest; the last chunk's size of 0 is ignored.
  return testing::ZlibDeflate(data, {{1000, 0, Z_DEFAULT_STRATEGY},
                                     {2000, 6, Z_FIXED},
                                     {1500, 9, Z_DEFAULT_STRATEGY},
                                     {800, 0, Z_DEFAULT_STRATEGY},
                                     {0, 6, Z_DEFAULT_STRATEGY}});
}

TEST(InflateDecoderTest, AgreesWithZlibOnStreamsOfIndependentEncoders) {
  size_t libdeflate_streams = 0;
  for (const Encoded& e : Corpus()) {
    SCOPED_TRACE(e.name);
    libdeflate_streams += e.name.find("libdeflate") != std::string::npos;
    const auto oracle = testing::ZlibInflate(e.compressed.data(), e.compressed.size());
    // zlib decodes first, to prove the stream matches the payload before the decoder is judged.
    ASSERT_TRUE(oracle.has_value());
    ASSERT_EQ(*oracle, e.data);
    EXPECT_EQ(InflateThroughStream(e.compressed, 1 << 20, 1 << 20), e.data);
    // One byte in and one byte out per read forces a resume at every position.
    EXPECT_EQ(InflateThroughStream(e.compressed, 1, 1), e.data);
    EXPECT_EQ(InflateThroughStream(e.compressed, 4093, 777), e.data);
    EXPECT_EQ(InflateDirect(e.compressed, 1 << 20, 1 << 20), e.data);
    EXPECT_EQ(InflateDirect(e.compressed, 1 << 20, 7), e.data);
  }
  // The skip comes only after every zlib stream has been checked, so the zlib checks still run.
  if (libdeflate_streams == 0) GTEST_SKIP() << "libdeflate.so.0 not installed; zlib streams checked only";
}

TEST(InflateDecoderTest, ResumesAtEveryInputSplitAndOutputBoundary) {
  Bytes data;
  const Bytes compressed = MixedBlocks(&data);
  // Ensures the loops below work on a stream long enough to span all of its blocks.
  ASSERT_GT(compressed.size(), 2000u);
  for (size_t split = 1; split <= compressed.size(); ++split) {
    // The first feed is split bytes and the second is all the rest, so every cut point in the
    // input is hit once.
    ASSERT_EQ(InflateDirect(compressed, 1 << 20, 1 << 16, split), data) << "split at " << split;
  }
  for (size_t step : {1, 2, 3, 7, 64, 1023}) {
    EXPECT_EQ(InflateDirect(compressed, step, 1 << 16), data) << "input step " << step;
    EXPECT_EQ(InflateDirect(compressed, 1 << 20, step), data) << "output step " << step;
  }
  EXPECT_EQ(InflateDirect(compressed, 1, 1), data);
}

TEST(InflateDecoderTest, EveryTruncationFailsAsTruncated) {
  const Bytes compressed = MixedBlocks();
  // Every proper prefix, the empty one included, must be reported as truncated rather than
  // malformed, whichever block the cut falls in.
  for (size_t cut = 0; cut < compressed.size(); ++cut) {
    const Bytes prefix(compressed.begin(), compressed.begin() + static_cast<ptrdiff_t>(cut));
    ASSERT_EQ(ErrorOf([&] { InflateDirect(prefix, 1 << 20, 1 << 16); }), kTruncated) << "direct, cut " << cut;
    ASSERT_EQ(ErrorOf([&] { InflateThroughStream(prefix, 1 << 20, 1 << 12); }), kTruncated) << "stream, cut " << cut;
  }
}

// Header of a dynamic block; cl are the code-length code lengths by symbol and
// cl_symbols the code-length symbols to send with their extra bits.
void DynamicHeader(BitWriter& w, int hlit, int hdist, const std::vector<int>& cl,
                   const std::vector<std::pair<int, int>>& cl_symbols) {
  // RFC 1951's order for sending the code-length code lengths.
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // BFINAL = 1, then BTYPE = 2, both low bit first, so every block built here is the last one.
  w.Bits(1, 1);
  w.Bits(2, 2);
  w.Bits(static_cast<uint32_t>(hlit - 257), 5);
  w.Bits(static_cast<uint32_t>(hdist - 1), 5);
  // HCLEN of 15 sends all 19 code-length lengths, 3 bits each.
  w.Bits(15, 4);
  for (int i = 0; i < 19; ++i) w.Bits(static_cast<uint32_t>(cl[static_cast<size_t>(kOrder[i])]), 3);
  const auto codes = testing::CanonicalCodes(cl);
  for (auto [sym, extra] : cl_symbols) {
    w.Code(codes[static_cast<size_t>(sym)], cl[static_cast<size_t>(sym)]);
    // Extra bits as RFC 1951 defines them: symbol 16 repeats the previous length 3-6 times, and
    // symbols 17 and 18 write 3-10 and 11-138 zeros.
    if (sym == 16) w.Bits(static_cast<uint32_t>(extra), 2);
    if (sym == 17) w.Bits(static_cast<uint32_t>(extra), 3);
    if (sym == 18) w.Bits(static_cast<uint32_t>(extra), 7);
  }
}

// Code-length code giving every length 0-15 four bits: plain lengths only.
std::vector<int> PlainCl() {
  // Sixteen 4-bit codes fill the code exactly (16 × 1/16 = 1), leaving no room for repeat symbols
  // 16-18.
  std::vector<int> cl(19, 4);
  cl[16] = cl[17] = cl[18] = 0;
  return cl;
}

std::vector<std::pair<int, int>> Plain(const std::vector<int>& lengths) {
  std::vector<std::pair<int, int>> out;
  // Each length is sent as its own code-length symbol with no extra bits.
  for (int l : lengths) out.push_back({l, 0});
  return out;
}

std::vector<int> Lengths(size_t n, std::vector<std::pair<int, int>> set) {
  std::vector<int> lengths(n, 0);
  // Symbols left out keep length 0 and get no code.
  for (auto [sym, len] : set) lengths[static_cast<size_t>(sym)] = len;
  return lengths;
}

// Starts a dynamic block over the given code lengths and writes its symbols.
struct DynamicBlockWriter {
  DynamicBlockWriter(const std::vector<int>& litlen_lengths, const std::vector<int>& dist_lengths)
      : litlen(litlen_lengths),
        dist(dist_lengths),
        lcodes(testing::CanonicalCodes(litlen)),
        dcodes(testing::CanonicalCodes(dist)) {
    // The literal/length and offset lengths go out as one sequence, as the header expects.
    std::vector<int> all = litlen;
    all.insert(all.end(), dist.begin(), dist.end());
    DynamicHeader(w, static_cast<int>(litlen.size()), static_cast<int>(dist.size()), PlainCl(), Plain(all));
  }
  void Symbol(int sym) { w.Code(lcodes[static_cast<size_t>(sym)], litlen[static_cast<size_t>(sym)]); }
  void Offset(int sym) { w.Code(dcodes[static_cast<size_t>(sym)], dist[static_cast<size_t>(sym)]); }

  BitWriter w;
  std::vector<int> litlen;
  std::vector<int> dist;
  std::vector<uint32_t> lcodes;
  std::vector<uint32_t> dcodes;
};

// A dynamic block over the given codes, with its symbols sent as written:
// each item is a literal/length symbol, optionally followed by an offset
// symbol (length extra bits are zero).
Bytes DynamicBlock(const std::vector<int>& litlen, const std::vector<int>& dist,
                   const std::vector<std::pair<int, int>>& symbols) {
  DynamicBlockWriter block(litlen, dist);
  for (auto [sym, dsym] : symbols) {
    block.Symbol(sym);
    // A dsym below 0 marks a literal or end of block with no offset after it.
    if (dsym >= 0) block.Offset(dsym);
  }
  return block.w.Finish();
}

// One to five literals before each match, on codes of three and four bits:
// the table pairs literals and lets the last literal carry the length code
// after it. Matches of 258 at offset 17 and of 11 (an extra bit) at offset 4,
// decoded with every output room from 1 to 40 bytes, so some start four
// bytes past the end of the room and run the longest copy into the slack.
TEST(InflateDecoderTest, LiteralsCarryingTheNextLengthAtEveryOutputBoundary) {
  // Literals a-d, end of block, lengths 3 (257), 11-12 (265) and 258 (285);
  // e-h only complete the code, with lengths up to 7 so the first-level
  // table keeps 7 bits, room for two codes.
  // Offsets 1 (symbol 0), 4 (symbol 3) and 17-24 (symbol 8, three extra bits).
  DynamicBlockWriter block(Lengths(286, {{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {256, 3}, {257, 3}, {265, 3},
                                         {285, 4}, {'e', 5}, {'f', 6}, {'g', 7}, {'h', 7}}),
                           Lengths(9, {{0, 2}, {3, 2}, {8, 1}}));
  BitWriter& w = block.w;
  auto symbol = [&](int sym) { block.Symbol(sym); };
  auto offset = [&](int sym) { block.Offset(sym); };
  // Twenty literals first, so the first match's offset of 17 already lies inside the output.
  for (int i = 0; i < 20; ++i) symbol('a' + i % 4);
  for (int round = 0; round < 60; ++round) {
    // Round r writes r % 5 + 1 literals, then a match chosen by r % 3.
    for (int i = 0; i <= round % 5; ++i) symbol('a' + (round + i) % 4);
    if (round % 3 == 0) {
      symbol(285);
      offset(8);
      // Three zero extra bits give offset 17, the base of offset symbol 8.
      w.Bits(0, 3);
    } else if (round % 3 == 1) {
      symbol(265);
      // The length's extra bit comes right after symbol 265 and before the offset symbol.
      w.Bits(1, 1);
      offset(3);
    } else {
      symbol(257);
      // Symbol 257 with offset symbol 0 copies 3 bytes from 1 back.
      offset(0);
    }
  }
  symbol(256);
  const Bytes stream = w.Finish();
  const auto expected = testing::ZlibInflate(stream.data(), stream.size());
  ASSERT_TRUE(expected.has_value());
  // Twenty rounds copy 258 bytes each, 5,160 in all, so the output passes 5,000.
  ASSERT_GT(expected->size(), 5000u);
  EXPECT_EQ(InflateThroughStream(stream, 1 << 20, 1 << 20), *expected);
  // Each room size puts the end of the room at a different point among the literals and matches.
  for (size_t room = 1; room <= 40; ++room) {
    ASSERT_EQ(InflateDirect(stream, 1 << 20, room), *expected) << "room " << room;
  }
}

TEST(InflateDecoderTest, ReportsEachMalformedStream) {
  struct Case {
    const char* name;
    Bytes stream;
    const char* message;
  };
  std::vector<Case> cases;
  {
    Bytes cut = testing::ZlibDeflate(testing::SheetXml(5000, 5), 6, Z_DEFAULT_STRATEGY);
    // Dropping the last byte loses the end of the final block.
    cut.pop_back();
    cases.push_back({"cut one byte short", cut, kTruncated});
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    // BFINAL 1 with BTYPE 3, which RFC 1951 reserves.
    w.Bits(3, 2);
    cases.push_back({"block type 3", w.Finish(), "The deflate stream uses a reserved block type."});
  }
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(0, 2);
    // LEN is 5, but NLEN reads 0xFEFA instead of ~5 = 0xFFFA.
    for (uint8_t b : Bytes{5, 0, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'}) w.Byte(b);
    cases.push_back({"stored NLEN wrong", w.Finish(), "A stored deflate block has mismatched length fields."});
  }
  {
    BitWriter w;
    // Nineteen 1-bit codes ask for 19 halves of the code space.
    DynamicHeader(w, 257, 1, std::vector<int>(19, 1), {});
    cases.push_back({"code-length code over-subscribed", w.Finish(), "A deflate block has an invalid code-length code."});
  }
  {
    BitWriter w;
    // Two 2-bit codes fill only half the space. An incomplete code-length code is refused, while
    // the lone 1-bit one further down is accepted.
    DynamicHeader(w, 257, 1, Lengths(19, {{0, 2}, {8, 2}}), {});
    cases.push_back({"code-length code of two 2-bit codes", w.Finish(),
                     "A deflate block has an invalid code-length code."});
  }
  {
    BitWriter w;
    // Symbol 16 comes first, with no earlier length to repeat.
    DynamicHeader(w, 257, 1, Lengths(19, {{0, 1}, {16, 1}}), {{16, 0}});
    cases.push_back({"repeat before any length", w.Finish(),
                     "A deflate block repeats a code length before defining one."});
  }
  {
    BitWriter w;
    // Two runs of 138 zeros make 276 lengths, where HLIT + HDIST is only 258.
    DynamicHeader(w, 257, 1, Lengths(19, {{0, 1}, {18, 1}}), {{18, 127}, {18, 127}});
    cases.push_back({"zero runs past HLIT+HDIST", w.Finish(), "A deflate block's code lengths overrun its header."});
  }
  // 1/4 + 1/2 + 1/4 fills the code exactly, so each case below breaks only the code it names.
  const std::vector<int> good_litlen = Lengths(258, {{'a', 2}, {256, 1}, {257, 2}});
  // Three 1-bit offset codes overfill the space; in the next case {2, 2, 0} fills only half.
  cases.push_back({"offset code over-subscribed", DynamicBlock(good_litlen, {1, 1, 1}, {}),
                   "A deflate block has an invalid offset code."});
  cases.push_back({"offset code incomplete", DynamicBlock(good_litlen, {2, 2, 0}, {}),
                   "A deflate block has an invalid offset code."});
  // Two 2-bit codes fill half the space; in the next case three 1-bit codes overfill it.
  cases.push_back({"literal/length code incomplete", DynamicBlock(Lengths(258, {{'a', 2}, {256, 2}}), {1}, {}),
                   "A deflate block has an invalid literal/length code."});
  cases.push_back({"literal/length code over-subscribed",
                   DynamicBlock(Lengths(258, {{'a', 1}, {'b', 1}, {256, 1}}), {1}, {}),
                   "A deflate block has an invalid literal/length code."});
  {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    testing::FixedLitLen(w, 257);
    // Offset code 0 is a distance of 1, with nothing yet written.
    w.Code(0, 5);
    testing::FixedLitLen(w, 256);
    cases.push_back({"match before any output", w.Finish(), "A deflate match reaches before the start of the output."});
  }
  // One literal, then a match at offset symbol 1, a distance of 2, which is one byte more than
  // exists.
  cases.push_back({"match one byte too far", DynamicBlock(good_litlen, {1, 1}, {{'a', -1}, {257, 1}, {256, -1}}),
                   "A deflate match reaches before the start of the output."});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // zlib must refuse each stream too, which shows the stream is broken as intended.
    EXPECT_FALSE(testing::ZlibInflate(c.stream.data(), c.stream.size()).has_value());
    EXPECT_EQ(ErrorOf([&] { InflateThroughStream(c.stream, 1 << 20, 1 << 20); }), c.message);
    // One byte in and one byte out per call, so every error is also found when the bad field is
    // split across calls.
    EXPECT_EQ(ErrorOf([&] { InflateDirect(c.stream, 1, 1); }), c.message);
  }
}

TEST(InflateDecoderTest, FailureIsRepeatedByLaterCalls) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(3, 2);
  Bytes input = w.Finish();
  // Only one byte is fed, but the buffer still needs kInputSlack after it.
  input.resize(input.size() + InflateDecoder::kInputSlack);
  Bytes out(1000);
  InflateDecoder decoder;
  for (int i = 0; i < 2; ++i) {
    int32_t in_pos = 0, out_pos = 0;
    // The decoder stays failed: the second Decode on the same object throws again rather than
    // resuming.
    EXPECT_THROW(decoder.Decode(input, in_pos, 1, true, out, out_pos, 100), InvalidDataException);
  }
}

// Streams zlib refuses but this decoder accepts: symbols no encoder emits
// decode as their nearest valid neighbours, and a lone one-bit code is a code.
TEST(InflateDecoderTest, AcceptsStreamsThatZlibRefuses) {
  struct Case {
    const char* name;
    Bytes stream;
    Bytes expected;
  };
  std::vector<Case> cases;
  for (int symbol : {286, 287}) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    testing::FixedLitLen(w, 'a');
    testing::FixedLitLen(w, symbol);
    w.Code(0, 5);
    testing::FixedLitLen(w, 256);
    // Expected: 259 bytes of 'a', one literal plus a 258-byte copy at distance 1.
    cases.push_back({symbol == 286 ? "length symbol 286" : "length symbol 287", w.Finish(), Bytes(259, 'a')});
  }
  for (int symbol : {30, 31}) {
    // 24,577 stored bytes, then a 3-byte match reaching all the way back.
    const Bytes history = testing::RandomBytes(24577, 11);
    BitWriter w;
    w.Bits(0, 1);
    // A non-final stored block (BFINAL 0, BTYPE 0); LEN and its complement NLEN follow,
    // byte-aligned.
    w.Bits(0, 2);
    w.Byte(static_cast<uint8_t>(history.size()));
    w.Byte(static_cast<uint8_t>(history.size() >> 8));
    w.Byte(static_cast<uint8_t>(~history.size()));
    w.Byte(static_cast<uint8_t>(~history.size() >> 8));
    for (uint8_t b : history) w.Byte(b);
    w.Bits(1, 1);
    w.Bits(1, 2);
    testing::FixedLitLen(w, 257);
    w.Code(static_cast<uint32_t>(symbol), 5);
    // Thirteen zero extra bits give 24,577, the base distance of symbol 29. The history is exactly
    // that long, so the copy starts at its first byte.
    w.Bits(0, 13);
    testing::FixedLitLen(w, 256);
    Bytes expected = history;
    expected.insert(expected.end(), history.begin(), history.begin() + 3);
    cases.push_back({symbol == 30 ? "offset symbol 30" : "offset symbol 31", w.Finish(), expected});
  }
  // HLIT 288 and HDIST 32 are the most the header fields can state; symbol 287 with offset symbol
  // 0 adds 258 copies of 'a' after the first.
  cases.push_back({"288 literal/length and 32 offset lengths",
                   DynamicBlock(Lengths(288, {{'a', 1}, {256, 2}, {287, 2}}), Lengths(32, {{0, 1}, {31, 1}}),
                                {{'a', -1}, {287, 0}, {256, -1}}),
                   Bytes(259, 'a')});
  {
    // Every length comes from the one-bit code of symbol 0, so both codes are
    // empty and their lone entries decode symbol 0: literal 0 and offset 1.
    BitWriter w;
    DynamicHeader(w, 257, 1, Lengths(19, {{0, 1}}), Plain(std::vector<int>(258, 0)));
    w.Bits(0, 16);
    Bytes stream = w.Finish();
    EXPECT_FALSE(testing::ZlibInflate(stream.data(), stream.size()).has_value());
    // The block cannot end, so the input runs out; the header itself passes.
    EXPECT_EQ(ErrorOf([&] { InflateThroughStream(stream, 1 << 20, 1 << 20); }), kTruncated);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(testing::ZlibInflate(c.stream.data(), c.stream.size()).has_value());
    EXPECT_EQ(InflateThroughStream(c.stream, 1 << 20, 1 << 20), c.expected);
    // Input in 3-byte feeds and 5 bytes of output room per call.
    EXPECT_EQ(InflateDirect(c.stream, 3, 5), c.expected);
  }
}

TEST(InflateDecoderTest, StoredBlocksAndStreamEnd) {
  Bytes input(4 + 1 + InflateDecoder::kInputSlack, 0);
  // BFINAL 1 and BTYPE 0, then LEN 0 and NLEN 0xFFFF: a final, empty stored block.
  const uint8_t empty_final[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  std::memcpy(input.data(), empty_final, sizeof(empty_final));
  Bytes out(InflateDecoder::kOutputSlack + 10);
  InflateDecoder decoder;
  int32_t in_pos = 0, out_pos = 0;
  EXPECT_EQ(decoder.Decode(input, in_pos, 5, true, out, out_pos, 10), InflateDecoder::kStreamEnd);
  EXPECT_EQ(out_pos, 0);
  // All 5 bytes are consumed and nothing is written.
  EXPECT_EQ(in_pos, 5);
  // A call after the end reports kStreamEnd again.
  EXPECT_EQ(decoder.Decode(input, in_pos, 5, true, out, out_pos, 10), InflateDecoder::kStreamEnd);

  // Five stored bytes, then trailing junk that must stay unread.
  const Bytes five = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x07, 0x07};
  // Decoding stops at the end of the final block; the two 0x07 bytes after it are neither decoded
  // nor treated as an error.
  EXPECT_EQ(InflateThroughStream(five, 1 << 20, 1 << 20), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(InflateDirect(five, 1, 2), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST(InflateDecoderTest, RejectsBuffersWithoutTheRequiredSlack) {
  InflateDecoder decoder;
  Bytes input(100, 0);
  Bytes out(1000);
  int32_t in_pos = 0, out_pos = 0;
  // in_end of 100 sits at the very end of a 100-byte buffer, leaving no input slack.
  EXPECT_THROW(decoder.Decode(input, in_pos, 100, true, out, out_pos, 10), ArgumentOutOfRangeException);
  // in_end of 10 leaves 90 bytes of input slack, yet out_end of 800 in a 1,000-byte buffer must be
  // refused.
  EXPECT_THROW(decoder.Decode(input, in_pos, 10, false, out, out_pos, 800), ArgumentOutOfRangeException);
  in_pos = 20;
  // in_pos of 20 lies past in_end of 10.
  EXPECT_THROW(decoder.Decode(input, in_pos, 10, false, out, out_pos, 10), ArgumentOutOfRangeException);
  decoder.Dispose();
  // Dispose may be called twice; any Decode after it throws ObjectDisposedException.
  decoder.Dispose();
  in_pos = 0;
  EXPECT_THROW(decoder.Decode(input, in_pos, 10, false, out, out_pos, 10), ObjectDisposedException);
}

}  // namespace
}  // namespace tabrix::core::reader::zip
