#include "core/parser/csv_chunk_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/parser/csv_record_boundary.h"
#include "core/platform/errors.h"
#include "core/reader/csv/csv_reader.h"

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

// Regular CSV: quoted fields with delimiters, doubled quotes and line breaks
// inside (some longer than a 64-byte block), text after a closing quote,
// empty fields, ragged records and LF, CR LF and lone CR record ends. Over
// the records that begin before the stop, the counted text of each column
// is what the parser's cells hold, however the bytes are fed.
TEST(CsvRecordBoundary, CountsFieldTextAsTheParserReadsIt) {
  using reader::csv::CsvReader;
  uint32_t x = 2024;
  auto next = [&x](uint32_t n) {
    x = x * 1103515245 + 12345;
    return (x >> 16) % n;
  };
  const char* const ends[] = {"\n", "\r\n", "\r"};
  for (int trial = 0; trial < 40; ++trial) {
    std::string csv;
    const int records = 1 + static_cast<int>(next(30));
    for (int r = 0; r < records; ++r) {
      const int fields = 1 + static_cast<int>(next(5));
      for (int f = 0; f < fields; ++f) {
        if (f > 0) csv += ',';
        switch (next(6)) {
          case 0: break;
          case 1: csv += std::string(next(90), 'p'); break;
          case 2: {
            csv += '"';
            for (uint32_t n = next(80); n > 0; --n) {
              const char c = "ab,Q\r\n\nc"[next(8)];
              csv += c == 'Q' ? std::string("\"\"") : std::string(1, c);
            }
            csv += '"';
            break;
          }
          case 3: csv += "\"q\"tail"; break;
          // Quotes inside a field that does not start with one are text.
          case 4: csv += next(2) == 0 ? "a\"\"b" : "say \"hi\" x"; break;
          default: csv += "\"\""; break;
        }
      }
      if (r + 1 < records || trial % 2 == 0) csv += ends[next(3)];
    }
    // The parser's cells: where each record starts and each column's text.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(csv.data()), csv.size());
    std::vector<std::pair<int64_t, std::vector<int64_t>>> parsed;
    {
      auto reader = CsvReader::Create(bytes, nullptr);
      auto rows = reader->OpenRows();
      while (rows->MoveNext()) {
        const auto row = rows->CurrentRow();
        std::vector<int64_t> text(4, 0);
        for (int32_t i = 0; i < row.Count() && i < 4; ++i) text[static_cast<size_t>(i)] = static_cast<int64_t>(row.GetCell(i).Text.size());
        parsed.emplace_back(rows->CurrentRecordOffset(), text);
      }
      rows->Dispose();
      reader->Dispose();
    }
    // Columns 0, 2 and 3 in slots 0, 1, 2.
    const std::vector<int32_t> slots = {0, -1, 1, 2};
    for (int64_t stop : {int64_t{1}, static_cast<int64_t>(csv.size() / 2), static_cast<int64_t>(csv.size())}) {
      std::vector<int64_t> expected(3, 0);
      for (const auto& [offset, text] : parsed) {
        if (offset >= stop) break;
        expected[0] += text[0];
        expected[1] += text[2];
        expected[2] += text[3];
      }
      for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{100}, csv.size() + 1}) {
        CsvRecordBoundary::FieldTextCounter counter(slots, 3, ',', '"', 0, stop);
        for (size_t at = 0; at < csv.size() && !counter.Done(); at += piece) {
          const size_t n = std::min(piece, csv.size() - at);
          counter.Feed(bytes.subspan(at, n), at + n < csv.size() ? bytes[at + n] : -1);
        }
        counter.Finish();
        ASSERT_EQ(counter.Bytes(), expected)
            << "trial " << trial << " stop " << stop << " piece " << piece;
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
