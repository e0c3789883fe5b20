#include "core/parser/csv_chunk_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/parser/csv_record_boundary.h"
#include "core/platform/errors.h"

namespace tabrix::core::parser {
namespace {

TEST(CsvRecordBoundary, FindsTheFirstRecordStartOutsideQuotes) {
  struct {
    const char* bytes;
    int64_t expected;
  } cases[] = {
      {"ab\ncd", 3},       {"ab\r\ncd", 4},     {"ab\rcd", 3},       {"ab\n", -1},
      {"ab\r\n", -1},      {"ab\r", -1},        {"a\"\n\"\nb", 5},   {"a\"\"\nb", 4},
      {"\"x\ny", -1},      {"abc", -1},         {"", -1},            {"\n\nx", 1},
  };
  for (const auto& c : cases) {
    std::string s = c.bytes;
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    EXPECT_EQ(CsvRecordBoundary::FindRecordStart(bytes, '"', false), c.expected) << s;
  }
  std::string s = "x\ny";
  EXPECT_EQ(CsvRecordBoundary::FindRecordStart({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, '"', true),
            -1);
}

// Record ends against a byte-by-byte count, over random bytes rich in quotes
// and line breaks, whole and split at every position: the vector blocks,
// their seams and the chaining of two spans agree with the plain reading.
TEST(CsvRecordBoundary, CountsRecordEndsLikeAByteByByteReading) {
  using RecordEnds = CsvRecordBoundary::RecordEnds;
  auto reference = [](const std::string& s, int32_t next) {
    RecordEnds r;
    bool in_quotes = false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '"') {
        ++r.Quotes;
        in_quotes = !in_quotes;
        continue;
      }
      const int32_t after = i + 1 < s.size() ? static_cast<uint8_t>(s[i + 1]) : next;
      if (s[i] != '\n' && (s[i] != '\r' || after == '\n')) continue;
      ++(in_quotes ? r.Inside : r.Outside);
      if (i + 1 == s.size()) r.Last = in_quotes ? 2 : 1;
    }
    return r;
  };
  auto count = [](const std::string& s, int32_t next) {
    return CsvRecordBoundary::CountRecordEnds({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, next, '"');
  };
  uint32_t x = 12345;
  const char alphabet[] = {'a', ',', '"', '\r', '\n', 'b', 'c', 'd'};
  for (size_t length : {0, 1, 63, 64, 65, 127, 128, 200}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string s;
      for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245 + 12345;
        s += alphabet[(x >> 16) % (trial % 2 == 0 ? 8 : 5)];
      }
      for (int32_t next : {-1, int32_t{'\n'}, int32_t{'x'}}) {
        const RecordEnds whole = count(s, next);
        ASSERT_EQ(whole, reference(s, next)) << length << " " << trial;
        for (size_t cut = 0; cut <= s.size(); ++cut) {
          const std::string left = s.substr(0, cut);
          const std::string right = s.substr(cut);
          const int32_t between = right.empty() ? next : static_cast<uint8_t>(right[0]);
          RecordEnds joined = count(left, between).Then(count(right, next));
          // An empty right part leaves the last byte's verdict to the left one.
          if (right.empty()) joined.Last = count(left, next).Last;
          ASSERT_EQ(joined, whole) << length << " " << trial << " cut " << cut;
        }
      }
    }
  }
}

TEST(CsvChunkPlan, HandsEveryChunkOutOnceAndRefusesBadArguments) {
  CsvChunkPlan plan = CsvChunkPlan::Create(10, 25, 3, 10);
  ASSERT_EQ(plan.Count(), 3);
  std::vector<std::pair<int64_t, int64_t>> got;
  CsvChunk chunk;
  while (plan.TryTakeNext(&chunk)) got.emplace_back(chunk.Start, chunk.End);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{10, 20}, {20, 30}, {30, 35}}));
  EXPECT_FALSE(plan.TryTakeNext(&chunk));
  EXPECT_EQ(CsvChunkPlan::Create(0, 0, 1, 0).Count(), 1);
  EXPECT_EQ(CsvChunkPlan::Create(0, 65'537, 1, 0).Count(), 2);

  // Claimed from many threads at once, each index still goes out once.
  CsvChunkPlan many = CsvChunkPlan::Create(0, 100'000, 8, 7);
  std::vector<std::vector<int32_t>> claimed(8);
  std::vector<std::thread> threads;
  for (auto& mine : claimed)
    threads.emplace_back([&many, &mine] {
      CsvChunk c;
      while (many.TryTakeNext(&c)) mine.push_back(c.Index);
    });
  for (auto& t : threads) t.join();
  std::vector<int> seen(static_cast<size_t>(many.Count()));
  for (const auto& mine : claimed)
    for (int32_t i : mine) ++seen[static_cast<size_t>(i)];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), many.Count());

  for (auto [start, length, degree, name] :
       {std::tuple{int64_t{-1}, int64_t{0}, 1, "dataStart"}, std::tuple{int64_t{0}, int64_t{-1}, 1, "dataLength"},
        std::tuple{int64_t{0}, int64_t{0}, 0, "degreeOfParallelism"}}) {
    try {
      CsvChunkPlan::Create(start, length, degree, 0);
      ADD_FAILURE() << name;
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.ParamName(), name);
    }
  }
}

}  // namespace
}  // namespace tabrix::core::parser
