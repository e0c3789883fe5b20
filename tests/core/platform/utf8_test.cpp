// The UTF-8 validator's paths, each checked against a plain decoder loop:
// the vector paths judge whole blocks and carry state across them, so cases
// sit just before, on and after every block edge.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/platform/utf8.h"

namespace tabrix::core::utf8 {
namespace {

// Well-formed iff every maximal subpart decodes to a scalar value; the
// decoder answers U+FFFD for malformed input, so a genuine U+FFFD is told
// apart by its bytes.
bool Reference(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length;
    const char32_t c = DecodeOne(text, i, &length);
    if (c == 0xFFFD && text.substr(i, length) != "\xEF\xBF\xBD") return false;
    i += length;
  }
  return true;
}

class Utf8Paths : public ::testing::TestWithParam<VectorPath> {
 protected:
  void SetUp() override {
    validator_ = ValidatorFor(GetParam());
    if (validator_ == nullptr) GTEST_SKIP() << ToString(GetParam()) << " not supported here";
  }
  // The path's answer on a copy of exactly the text's size, so the address
  // sanitizer sees any read past either end.
  bool Run(std::string_view text) const {
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    return validator_(exact.get(), text.size());
  }
  // The path's answer, which the public call must share.
  bool Check(std::string_view text) const {
    const bool valid = Run(text);
    EXPECT_EQ(IsValid(text), valid) << Hex(text);
    return valid;
  }
  static std::string Hex(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
      static const char kDigits[] = "0123456789ABCDEF";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
      out += ' ';
    }
    return out;
  }
  Validator validator_ = nullptr;
};

struct Piece {
  const char* bytes;
  bool valid;
};

const Piece kPieces[] = {
    {"\xC3\xA9", true},               // U+00E9
    {"\xC2\x80", true},               // smallest 2-byte
    {"\xDF\xBF", true},               // largest 2-byte
    {"\xE0\xA0\x80", true},           // smallest 3-byte
    {"\xE4\xB8\xAD", true},           // U+4E2D
    {"\xED\x9F\xBF", true},           // just below the surrogates
    {"\xEE\x80\x80", true},           // just above them
    {"\xEF\xBF\xBD", true},           // U+FFFD itself
    {"\xEF\xBF\xBF", true},           // U+FFFF
    {"\xF0\x90\x80\x80", true},       // smallest 4-byte
    {"\xF0\x9F\x98\x80", true},       // an emoji
    {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
    {"\x80", false},                  // lone continuation
    {"\xBF", false},
    {"\xC3\xA9\x80", false},          // one continuation too many
    {"\xE4\xB8\xAD\xAD", false},
    {"\xF0\x9F\x98\x80\x80", false},
    {"\xC0\x80", false},              // overlong 2-byte
    {"\xC1\xBF", false},
    {"\xC0", false},
    {"\xE0\x80\x80", false},          // overlong 3-byte
    {"\xE0\x9F\xBF", false},
    {"\xF0\x80\x80\x80", false},      // overlong 4-byte
    {"\xF0\x8F\xBF\xBF", false},
    {"\xED\xA0\x80", false},          // surrogates
    {"\xED\xBF\xBF", false},
    {"\xED\xB0\x80", false},
    {"\xF4\x90\x80\x80", false},      // above U+10FFFF
    {"\xF4\xBF\xBF\xBF", false},
    {"\xF5\x80\x80\x80", false},
    {"\xF7\xBF\xBF\xBF", false},
    {"\xF8\x88\x80\x80\x80", false},
    {"\xFF", false},
    {"\xFE\x80", false},
    {"\xC3", false},                  // truncated
    {"\xE4\xB8", false},
    {"\xE4", false},
    {"\xF0\x9F\x98", false},
    {"\xF0\x9F", false},
    {"\xF0", false},
    {"\xE4\xC3\xA9", false},          // truncated, then a whole character
    {"\xF0\x9F\xE4\xB8\xAD", false},
};

// Prefixes of every length up to past two 32-byte blocks, ASCII or holding
// 3-byte characters (so the block before is a vector block, not skipped).
std::string Prefix(size_t length, bool wide) {
  std::string out;
  if (wide) {
    out.assign(length % 3, 'a');
    while (out.size() < length) out += "\xE4\xB8\xAD";
  } else {
    out.assign(length, 'a');
  }
  return out;
}

TEST_P(Utf8Paths, EveryFormAtEveryOffsetAroundTheBlockEdges) {
  const char* const kSuffixes[] = {"", "z", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "\xC3\xA9",
                                   "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD"};
  for (const Piece& piece : kPieces) {
    ASSERT_EQ(Reference(piece.bytes), piece.valid) << Hex(piece.bytes);
    for (bool wide : {false, true}) {
      for (size_t at = 0; at <= 70; ++at) {
        for (const char* suffix : kSuffixes) {
          const std::string text = Prefix(at, wide) + piece.bytes + suffix;
          ASSERT_EQ(Check(text), piece.valid) << Hex(text);
        }
      }
    }
  }
}

TEST_P(Utf8Paths, EveryLengthUpTo65EndingWholeOrCutOff) {
  const char* const kChars[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "q"};
  for (size_t length = 0; length <= 65; ++length) {
    for (const char* last : kChars) {
      // ASCII, then a character that ends exactly at the end.
      const size_t width = std::char_traits<char>::length(last);
      if (width > length) continue;
      std::string text = Prefix(length - width, false) + last;
      ASSERT_EQ(text.size(), length);
      EXPECT_TRUE(Check(text)) << length;
      std::string wide = Prefix(length - width, true) + last;
      EXPECT_TRUE(Check(wide)) << length;
      if (width > 1) {
        // The same character missing its last byte.
        text.pop_back();
        wide.pop_back();
        EXPECT_FALSE(Check(text)) << length;
        EXPECT_FALSE(Check(wide)) << length;
      }
    }
  }
}

// Every pair of first two bytes, with up to three continuations after it,
// placed at the start, across a 16-byte edge and across a 32-byte edge.
TEST_P(Utf8Paths, EveryTwoByteStartAgreesWithTheReference) {
  for (size_t at : {size_t{0}, size_t{14}, size_t{31}, size_t{45}}) {
    const std::string prefix = Prefix(at, at > 40);
    for (int b0 = 0x80; b0 <= 0xFF; ++b0) {
      for (int b1 = 0; b1 <= 0xFF; ++b1) {
        std::string text = prefix;
        text += static_cast<char>(b0);
        text += static_cast<char>(b1);
        for (int conts = 0; conts <= 3; ++conts) {
          if (conts > 0) text += '\x80';
          if (Reference(text) != Run(text)) {
            ADD_FAILURE() << Hex(text);
            return;
          }
        }
      }
    }
  }
}

// Random mixes of characters of every width with an occasional stray byte.
TEST_P(Utf8Paths, AgreesWithTheReferenceOnRandomText) {
  const std::vector<std::string> kChars = {
      "a", "Z", " ", "7", "\xC3\xA4", "\xC3\x9F", "\xD0\x96", "\xCE\xA9", "\xC3\xA9",  // de, ru, el, fr
      "\xE6\x97\xA5", "\xE3\x81\x82", "\xEF\xBF\xBD", "\xED\x9F\xBF", "\xE0\xA0\x80",   // ja, edges
      "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80"};
  const uint8_t kStray[] = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                            0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x7F};
  std::mt19937 rng(20261214);
  size_t invalid = 0;
  for (int round = 0; round < 4000; ++round) {
    const size_t length = rng() % 300;
    // Runs of one kind of text, as cells hold them: all ASCII, all wide, mixed.
    const int style = static_cast<int>(rng() % 3);
    std::string text;
    while (text.size() < length) {
      size_t pick = rng() % kChars.size();
      if (style == 0 && rng() % 8 != 0) pick = rng() % 4;
      if (style == 1) pick = 9 + rng() % 3;
      text += kChars[pick];
    }
    const int damage = static_cast<int>(rng() % 4);
    if (damage == 1 && !text.empty()) text[rng() % text.size()] = static_cast<char>(kStray[rng() % sizeof kStray]);
    if (damage == 2 && !text.empty()) text.resize(rng() % text.size());
    if (damage == 3) text.insert(text.begin() + static_cast<long>(rng() % (text.size() + 1)),
                                 static_cast<char>(kStray[rng() % sizeof kStray]));
    const bool expected = Reference(text);
    invalid += !expected;
    ASSERT_EQ(Check(text), expected) << Hex(text);
  }
  EXPECT_GT(invalid, 500u);  // the damage really made invalid text
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Utf8Paths,
                         ::testing::Values(VectorPath::Scalar, VectorPath::Sse2, VectorPath::Avx2),
                         [](const ::testing::TestParamInfo<VectorPath>& info) {
                           return std::string(ToString(info.param));
                         });

}  // namespace
}  // namespace tabrix::core::utf8
