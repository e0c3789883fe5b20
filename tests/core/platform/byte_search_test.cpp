// One case table run against every byte-search path the processor can run,
// each checked against a plain reference loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/platform/byte_search.h"

namespace tabrix::core {
namespace {

// Returns the first position whose byte is in set, or kNotFound; an empty set never matches, so it
// always answers kNotFound.
size_t ReferenceIndexOfAny(const std::vector<uint8_t>& data, const std::vector<uint8_t>& set) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (std::find(set.begin(), set.end(), data[i]) != set.end()) return i;
  }
  return kNotFound;
}

// std::search answers data.begin() for an empty sequence, so an empty sequence is found at 0 even
// in empty data; it answers end only when a non-empty sequence is absent.
size_t ReferenceIndexOf(const std::vector<uint8_t>& data, const std::vector<uint8_t>& seq) {
  auto it = std::search(data.begin(), data.end(), seq.begin(), seq.end());
  return it == data.end() && !seq.empty() ? kNotFound : static_cast<size_t>(it - data.begin());
}

// Parameterised over each VectorPath; SetUp takes that path's kernel table, and when Kernels
// returns null, meaning this processor cannot run the path, the whole test is skipped rather than
// failed.
class ByteSearchPaths : public ::testing::TestWithParam<VectorPath> {
 protected:
  void SetUp() override {
    kernels_ = ByteSearch::Kernels(GetParam());
    if (kernels_ == nullptr) GTEST_SKIP() << ToString(GetParam()) << " not supported here";
  }
  const ByteSearchKernels* kernels_ = nullptr;
};

// Small alphabets make matches likely at every position, including the last
// bytes that vector loops leave to their tails.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n, int alphabet) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(0x60 + rng() % alphabet);
  return v;
}

TEST_P(ByteSearchPaths, FindsTheFirstByteAtEveryPositionAndLength) {
  // Thirty bytes past the longest length searched are still 'a', so a kernel reading beyond length
  // finds no 'x'.
  std::vector<uint8_t> data(300, 'a');
  for (size_t length = 0; length <= 200; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      // One 'x' is placed at `at` and restored below, so each case sees exactly one match; at ==
      // length leaves the buffer all 'a' and expects kNotFound.
      if (at < length) data[at] = 'x';
      const size_t expected = at < length ? at : kNotFound;
      ASSERT_EQ(kernels_->index_of(data.data(), length, 'x'), expected) << length << " " << at;
      if (at < length) data[at] = 'a';
    }
  }
  // Bytes above 0x7F compare as unsigned bytes.
  std::vector<uint8_t> high = {0x00, 0x7F, 0x80, 0xFF, 0x80};
  EXPECT_EQ(kernels_->index_of(high.data(), high.size(), 0x80), 2u);
  EXPECT_EQ(kernels_->index_of(high.data(), high.size(), 0xFF), 3u);
}

TEST_P(ByteSearchPaths, FindsAnyByteOfASetOfEverySize) {
  std::mt19937 rng(1);
  for (int round = 0; round < 4000; ++round) {
    // Data of 0 to 149 bytes from 40 letters, and a set of 0 to 19 bytes drawn from 60 letters, so
    // many set bytes never occur and some sets are empty.
    auto data = RandomBytes(rng, rng() % 150, 40);
    std::vector<uint8_t> set(rng() % 20);  // beyond the vector limit too
    for (auto& b : set) b = static_cast<uint8_t>(0x60 + rng() % 60);
    ASSERT_EQ(kernels_->index_of_any(data.data(), data.size(), set.data(), set.size()),
              ReferenceIndexOfAny(data, set))
        << "round " << round;
  }
  // The only stop byte is the closing quote, the last byte, so the answer is csv.size() - 1 and
  // must come from the tail after any vector blocks.
  const std::string_view csv = "plain text that ends with a quote\"";
  const std::string_view stops = ",\"\r\n";
  EXPECT_EQ(kernels_->index_of_any(reinterpret_cast<const uint8_t*>(csv.data()), csv.size(),
                                   reinterpret_cast<const uint8_t*>(stops.data()), stops.size()),
            csv.size() - 1);
}

TEST_P(ByteSearchPaths, FindsASequenceOfEveryLength) {
  std::mt19937 rng(2);
  for (int round = 0; round < 6000; ++round) {
    // Three letters make partial matches common, so a kernel that stops at the first differing
    // byte is checked often.
    auto data = RandomBytes(rng, rng() % 200, 3);
    std::vector<uint8_t> seq;
    // In about half the rounds the sequence is cut from the data, so a match exists, though an
    // earlier copy may be the answer; len may be 0.
    if (!data.empty() && rng() % 2) {
      size_t from = rng() % data.size();
      size_t len = std::min<size_t>(rng() % 40, data.size() - from);
      seq.assign(data.begin() + from, data.begin() + from + len);
    } else {
      seq = RandomBytes(rng, rng() % 8, 3);
    }
    ASSERT_EQ(kernels_->index_of_sequence(data.data(), data.size(), seq.data(), seq.size()),
              ReferenceIndexOf(data, seq))
        << "round " << round;
  }
  const std::string_view xml = "<row r=\"1\"><c/></row><row r=\"2\"></row>";
  const std::string_view end_tag = "</row>";
  EXPECT_EQ(kernels_->index_of_sequence(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(),
                                        reinterpret_cast<const uint8_t*>(end_tag.data()),
                                        end_tag.size()),
            xml.find(end_tag));
}

TEST_P(ByteSearchPaths, FindsALeadByteFollowedByEitherOfTwo) {
  std::mt19937 rng(3);
  // A small alphabet makes leads without a follower, and followers without a
  // lead, common at every position, the vector blocks' last byte included.
  for (int round = 0; round < 6000; ++round) {
    auto data = RandomBytes(rng, rng() % 200, 4);
    size_t expected = kNotFound;
    // Stops at i + 1 < size, so a lead in the last byte never counts.
    for (size_t i = 0; i + 1 < data.size(); ++i) {
      if (data[i] == 0x60 && (data[i + 1] == 0x61 || data[i + 1] == 0x63)) {
        expected = i;
        break;
      }
    }
    ASSERT_EQ(kernels_->index_of_pair(data.data(), data.size(), 0x60, 0x61, 0x63), expected) << "round " << round;
  }
  // Blocks without a follower are passed whole: one pair anywhere in a long
  // run of leads, at every position, blocks' edges included.
  std::vector<uint8_t> leads(300, 0x60);
  for (size_t at = 0; at + 1 < leads.size(); ++at) {
    // Every lead before `at` is followed by another lead, 0x60, which is not a follower, so the
    // first pair is exactly at `at`.
    leads[at + 1] = 0x63;
    ASSERT_EQ(kernels_->index_of_pair(leads.data(), leads.size(), 0x60, 0x61, 0x63), at) << at;
    leads[at + 1] = 0x60;
  }
  // Every follower has been set back to 0x60, so no pair remains.
  EXPECT_EQ(kernels_->index_of_pair(leads.data(), leads.size(), 0x60, 0x61, 0x63), kNotFound);
  const std::string_view xml = "<row><c><f>Sheet2!A1</f><v>?</v></c><!-- x --></row>";
  // '<' before 'f', 'v' or 'c' is skipped; '?' appears only inside the v element, not after a '<',
  // so the first pair is the comment's "<!".
  EXPECT_EQ(kernels_->index_of_pair(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), '<', '!', '?'),
            xml.find("<!--"));
  // A lead as the last byte has no follower.
  EXPECT_EQ(kernels_->index_of_pair(reinterpret_cast<const uint8_t*>(xml.data()), 1, '<', 'r', 'r'), kNotFound);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ByteSearchPaths,
                         ::testing::Values(VectorPath::Scalar, VectorPath::Sse2, VectorPath::Avx2),
                         [](const ::testing::TestParamInfo<VectorPath>& info) {
                           // Each instance is named after its path, so a failure names the kernel
                           // set it came from.
                           return std::string(ToString(info.param));
                         });

TEST(ByteSearch, PublicCallsUseTheBestPathAndTakeText) {
  EXPECT_EQ(ByteSearch::IndexOf(std::string_view("yyyy-mm-dd"), '-'), 4u);
  // ';' at 4 comes before '[' at 5, so the first byte of the set wins, not the first byte listed.
  EXPECT_EQ(ByteSearch::IndexOfAny(std::string_view("0.00;[Red]"), std::string_view("[;")), 4u);
  EXPECT_EQ(ByteSearch::IndexOf(std::string_view("abcabd"), std::string_view("abd")), 3u);
  // An empty sequence is found at 0, as in ReferenceIndexOf; an empty set, below, finds nothing.
  EXPECT_EQ(ByteSearch::IndexOf(std::string_view("abc"), std::string_view("")), 0u);
  EXPECT_EQ(ByteSearch::IndexOf(std::string_view("abc"), std::string_view("abcd")), kNotFound);
  EXPECT_EQ(ByteSearch::IndexOfAny(std::string_view("abc"), std::string_view("")), kNotFound);
  // Scalar and the chosen best path must both report support on any machine running these tests.
  EXPECT_TRUE(IsSupported(VectorPath::Scalar));
  EXPECT_TRUE(IsSupported(BestVectorPath()));
}

}  // namespace
}  // namespace tabrix::core
