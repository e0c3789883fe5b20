/*
 * Checks that the CSV row enumerator gives the same rows and record offsets however its input
 * arrives. Input comes from a memory span or through a TrickleStream at several read sizes and
 * window sizes, with the fast path on or off, and under each mask kernel paired with either
 * prefix-XOR kernel. Feeds() builds that matrix, and Read() turns one feed into an enumerator and
 * drains it with the shared Drain helper. Each test compares against written-out rows, or against
 * the slow in-memory reading. Further tests cover the column and cell-size limits, cancellation
 * between batches, and Dispose.
 */
#include "core/reader/csv/csv_row_enumerator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/csv/csv_test_support.h"
#include "support/trickle_stream.h"

namespace tabrix::core::reader::csv {
namespace {

using test::TrickleStream;
using test::csv::Drain;
using test::csv::Rows;

// Views the string's bytes without copying, so the string must stay alive for as long as any
// enumerator built on the span reads it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One way of feeding the enumerator: from memory, or through a stream that
// hands out `step` bytes per read into a window that starts at `buffer`
// bytes; with or without the fast path; with one scanner kernel.
struct Feed {
  std::string name;
  size_t step = 0;  // 0: memory
  // Starting window size handed to the stream constructor; Read uses it only when step is nonzero.
  int32_t buffer = CsvRowEnumerator::kBufferSize;
  bool fast = true;
  // Installed through UseScannerKernels before the first move; defaults to the best kernel for
  // this processor.
  CsvMaskKernel masks = BestCsvMaskKernel();
  // Read passes CsvPrefixXorClmul() when this is true and CsvPrefixXorShifts otherwise.
  bool clmul = true;
};

// Each mode gives one memory feed plus five steps times two windows, so 2 × 11 = 22 feeds, then
// one per available mask kernel and prefix kernel pairing, all read 7 bytes at a time.
std::vector<Feed> Feeds() {
  std::vector<Feed> feeds;
  for (bool fast : {true, false}) {
    std::string mode = fast ? "fast" : "slow";
    feeds.push_back({"memory " + mode, 0, CsvRowEnumerator::kBufferSize, fast});
    // Steps 1 and 2 split every token across reads, 7 lands reads at odd offsets, 64 equals the
    // width of the 64-bit masks, and 1 MiB hands short inputs over in a single read.
    for (size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{1} << 20}) {
      // A 16-byte starting window is smaller than many records, so the enumerator must grow or
      // refill it in the middle of records.
      for (int32_t buffer : {16, CsvRowEnumerator::kBufferSize}) {
        feeds.push_back({"step " + std::to_string(step) + " buffer " + std::to_string(buffer) + " " + mode, step,
                         buffer, fast});
      }
    }
  }
  for (auto [name, masks] : CsvMaskKernels()) {
    for (bool clmul : {true, false}) {
      // Leaves out the carry-less pairing wherever CsvPrefixXorClmul returns null.
      if (clmul && CsvPrefixXorClmul() == nullptr) continue;
      feeds.push_back({std::string("kernel ") + name + (clmul ? " clmul" : " shifts"), 7,
                       CsvRowEnumerator::kBufferSize, true, masks, clmul});
    }
  }
  return feeds;
}

// Builds the enumerator over a span when step is 0, otherwise over a TrickleStream it owns, with
// no cancellation flag and the feed's window. The path and kernel switches are set before the
// first MoveNext, then Drain reads every row and fills offsets when asked.
Rows Read(const std::string& input, const Feed& feed, const CsvReaderOptions& options,
          std::vector<int64_t>* offsets = nullptr) {
  std::unique_ptr<CsvRowEnumerator> e;
  if (feed.step == 0) {
    e = std::make_unique<CsvRowEnumerator>(Bytes(input), options, ReaderLease());
  } else {
    e = std::make_unique<CsvRowEnumerator>(std::make_unique<TrickleStream>(input, feed.step), options, ReaderLease(),
                                           nullptr, feed.buffer);
  }
  if (!feed.fast) e->DisableFastPath();
  e->UseScannerKernels(feed.masks, feed.clmul ? CsvPrefixXorClmul() : CsvPrefixXorShifts);
  return Drain(*e, offsets);
}

// Only delimiter, quote and BOM detection differ from the defaults.
CsvReaderOptions Dialect(uint8_t delimiter, uint8_t quote, bool bom = true) {
  CsvReaderOptions o;
  o.Delimiter = delimiter;
  o.Quote = quote;
  o.DetectEncodingFromByteOrderMark = bom;
  return o;
}

// One input with the field texts it must give; options default to comma and double quote.
struct Case {
  const char* name;
  std::string input;
  Rows rows;
  CsvReaderOptions options = CsvReaderOptions();
};

std::vector<Case> Cases() {
  // With x62 the doubled quote sits at offsets 63 and 64, on both sides of a 64-byte boundary;
  // with a63, CR is at 63 and LF at 64.
  const std::string x62(62, 'x');
  const std::string a63(63, 'a');
  std::string spanning = "p\"";
  std::string spanning_text;
  // Every tenth byte is a comma and the other multiples of 17 are LF. The 150 bytes after the
  // leading 3 bytes of p and an opening quote end at offset 153, so the quoted field runs through
  // three 64-byte blocks.
  for (int i = 0; i < 150; ++i) spanning_text += i % 10 == 0 ? ',' : i % 17 == 0 ? '\n' : 'k';
  // These cases fix the dialect's rules. A quote opens a field only as its first byte, and text
  // after a closing quote is appended with any later quotes kept. An unclosed quote takes the rest
  // of the input. CR, LF and CR LF each end one record, and CR LF still ends a record when LF is
  // the delimiter.
  return {
      {"empty input", "", {}},
      {"no line end", "a,b", {{"a", "b"}}},
      {"CR LF at the end", "a,b\r\n", {{"a", "b"}}},
      {"lone LF is one empty field", "\n", {{""}}},
      {"empty middle field", "a,,b", {{"a", "", "b"}}},
      {"trailing delimiter", "a,b,", {{"a", "b", ""}}},
      {"empty line between", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"two quotes are empty", "\"\"", {{""}}},
      {"doubled quote collapses", "\"x\"\"y\"", {{"x\"y"}}},
      {"doubled quote at the end", "\"a\"\"\"", {{"a\""}}},
      {"quoted delimiter", "\"a,b\"", {{"a,b"}}},
      {"quoted CR LF kept", "\"a\r\nb\",c\n", {{"a\r\nb", "c"}}},
      {"text after closing quote", "\"ab\"cd,e", {{"abcd", "e"}}},
      {"quote inside unquoted field", "ab\"cd,e", {{"ab\"cd", "e"}}},
      {"irregular record inside a batch", "x\n\"ab\"cd,e\ny", {{"x"}, {"abcd", "e"}, {"y"}}},
      {"quotes after closing quote", "\"a\"b\"c\",d", {{"ab\"c\"", "d"}}},
      {"quote after spaces is data", " \"a\"", {{" \"a\""}}},
      {"open quote takes the rest", "\"open,\nrest\r\n", {{"open,\nrest\r\n"}}},
      {"open quote after a record", "a\n\"bc", {{"a"}, {"bc"}}},
      {"lone CR ends a record", "a\rb", {{"a"}, {"b"}}},
      {"CR LF ends a record", "a\r\nb", {{"a"}, {"b"}}},
      {"CR CR LF", "a\r\r\nb", {{"a"}, {""}, {"b"}}},
      {"final quoted field", "x\n\"a\"", {{"x"}, {"a"}}},
      {"final field with doubled quote", "x\n\"a\"\"b\"", {{"x"}, {"a\"b"}}},
      {"BOM skipped", "\xEF\xBB\xBF" "a,b", {{"a", "b"}}},
      {"BOM kept when off", "\xEF\xBB\xBF" "a,b", {{"\xEF\xBB\xBF" "a", "b"}}, Dialect(',', '"', false)},
      {"BOM later is data", "a\n\xEF\xBB\xBF" "b", {{"a"}, {"\xEF\xBB\xBF" "b"}}},
      {"short input with BOM check", "ab", {{"ab"}}},
      {"doubled quote across blocks", "\"" + x62 + "\"\"y\"", {{x62 + "\"y"}}},
      {"CR LF across blocks", a63 + "\r\nb", {{a63}, {"b"}}},
      {"quoted field over three blocks", "p,\"" + spanning_text + "\",z\n", {{"p", spanning_text, "z"}}},
      {"semicolon and apostrophe", "'a;b';c\n'it''s'", {{"a;b", "c"}, {"it's"}}, Dialect(';', '\'')},
      {"tab", "a\tb\n\"c\td\"\te", {{"a", "b"}, {"c\td", "e"}}, Dialect('\t', '"')},
      {"delimiter equal to quote", "a,b\n", {{"a", "b"}}, Dialect(',', ',')},
      {"LF as delimiter", "a\nb\r\nc", {{"a", "b"}, {"c"}}, Dialect('\n', '"')},
  };
}

// Every case runs on every feed, so each expectation must hold for both paths, every read size and
// every kernel pairing.
TEST(CsvRowEnumerator, CasesGiveTheSameRowsOnEveryFeed) {
  for (const Case& c : Cases()) {
    for (const Feed& feed : Feeds()) {
      SCOPED_TRACE(std::string(c.name) + " / " + feed.name);
      EXPECT_EQ(Read(c.input, feed, c.options), c.rows);
    }
  }
}

// Many short records cross the 128-record batch; every record's offset is
// its first byte, whichever path produced it.
TEST(CsvRowEnumerator, BatchesAndOffsets) {
  // The input opens with the 3-byte UTF-8 mark, so the first record's offset is 3: offsets count
  // raw input bytes, the mark included.
  std::string input = "\xEF\xBB\xBF";
  Rows expected;
  std::vector<int64_t> starts;
  for (int i = 0; i < 700; ++i) {
    starts.push_back(static_cast<int64_t>(input.size()));
    std::string a = "r" + std::to_string(i);
    // i % 97 == 5 picks 5, 102, 199 and so on for text after a closing quote; i % 50 == 0 picks 0,
    // 50, 100 and so on for a 300-field row ended by CR LF; every other record ends in a doubled
    // quote.
    if (i % 97 == 5) {
      input += "\"" + a + "\"x," + a + "\n";  // the slow path takes this one
      expected.push_back({a + "x", a});
    } else if (i % 50 == 0) {
      std::vector<std::string> wide;
      for (int k = 0; k < 300; ++k) wide.push_back(std::to_string(k));
      for (int k = 0; k < 300; ++k) input += wide[static_cast<size_t>(k)] + (k + 1 < 300 ? "," : "\r\n");
      expected.push_back(wide);
    } else {
      input += a + ",\"" + a + "\"\"\"\n";
      expected.push_back({a, a + "\""});
    }
  }
  for (const Feed& feed : Feeds()) {
    SCOPED_TRACE(feed.name);
    std::vector<int64_t> offsets;
    EXPECT_EQ(Read(input, feed, CsvReaderOptions(), &offsets), expected);
    EXPECT_EQ(offsets, starts);
  }
}

// Random CSV over a small alphabet full of quotes, delimiters and line ends:
// the fast path must give what the byte path gives, at every read size.
TEST(CsvRowEnumerator, FastPathMatchesBytePathOnRandomInput) {
  // A fixed seed makes every round reproducible, and the trace prints the input that failed.
  std::mt19937 rng(20261212);
  const std::vector<CsvReaderOptions> dialects = {Dialect(',', '"'), Dialect(';', '\''), Dialect('\t', '"'),
                                                  Dialect('|', '"'), Dialect(0, 0xFF)};
  for (int round = 0; round < 1500; ++round) {
    const CsvReaderOptions& o = dialects[static_cast<size_t>(round) % dialects.size()];
    // The quote is listed twice so it comes up twice as often as other bytes. 0xEF can open what
    // looks like the start of a mark, but never a whole one, because 0xBB and 0xBF are not in the
    // alphabet.
    const char alphabet[] = {'a', 'b', ' ', static_cast<char>(o.Delimiter), static_cast<char>(o.Quote),
                             static_cast<char>(o.Quote), '\r', '\n', static_cast<char>(0xEF)};
    // Every tenth round draws up to 1999 bytes, the others up to 159.
    size_t length = rng() % (round % 10 == 0 ? 2000 : 160);
    std::string input;
    for (size_t i = 0; i < length; ++i) input += alphabet[rng() % sizeof alphabet];
    SCOPED_TRACE(::testing::PrintToString(input));
    // The reference is the in-memory byte path; the compared feeds keep the fast path on and the
    // best mask kernel.
    Feed slow{"slow", 0, CsvRowEnumerator::kBufferSize, false};
    std::vector<int64_t> want_offsets;
    Rows want = Read(input, slow, o, &want_offsets);
    // One memory feed, and one stream feed with a random step from 1 to 70 and a 16-byte window.
    std::vector<Feed> feeds = {{"memory", 0}, {"step", 1 + rng() % 70, 16}};
    if (round < 40) {
      // In the first 40 rounds every read size from 1 up to the input's length is tried as well.
      for (size_t step = 1; step <= input.size(); ++step) feeds.push_back({"every step", step, 16});
    }
    for (const Feed& feed : feeds) {
      std::vector<int64_t> offsets;
      // ASSERT stops at the first mismatch, so the trace shows a single failing input.
      ASSERT_EQ(Read(input, feed, o, &offsets), want) << feed.name << " " << feed.step;
      ASSERT_EQ(offsets, want_offsets) << feed.name << " " << feed.step;
    }
  }
}

// 16383 commas make 16384 empty fields, the most allowed. A line of 16384 commas makes 16385, so
// the second MoveNext throws after the row holding a has come out.
TEST(CsvRowEnumerator, ColumnLimit) {
  for (bool fast : {true, false}) {
    std::string ok(16383, ',');
    Feed feed{"memory", 0, CsvRowEnumerator::kBufferSize, fast};
    // Both rows are at the maximum width, and the second one is checked to have every field.
    Rows rows = Read(ok + "\n" + ok, feed, CsvReaderOptions());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].size(), 16384u);
    std::string too_wide = "a\n" + std::string(16384, ',');
    // Built directly rather than through Read so the test can step to the failing record and catch
    // the exception itself.
    CsvRowEnumerator e(Bytes(too_wide), CsvReaderOptions(), ReaderLease());
    if (!fast) e.DisableFastPath();
    ASSERT_TRUE(e.MoveNext());
    try {
      e.MoveNext();
      FAIL() << "no limit error";
    } catch (const ExcelLimitExceededException& error) {
      EXPECT_STREQ(error.what(), "Columns limit exceeded: 16385 exceeds 16384.");
    }
  }
}

// A 40 MB field against the 32 MiB default: the window stops growing at the
// limit and the move fails with it; the rows before it come out first.
TEST(CsvRowEnumerator, CellLimitOnAHugeField) {
  // After the header, a quote opens a 40,000,000-byte field, which is more than the
  // 33,554,432-byte (32 MiB) default MaxCellBytes.
  std::string input = "head,er\n\"";
  input.append(40'000'000, 'z');
  input += "\"\n";
  // The stream hands out 1 MiB per read, so the window has to grow many times before it reaches
  // the limit.
  CsvRowEnumerator e(std::make_unique<TrickleStream>(std::move(input), size_t{1} << 20), CsvReaderOptions(),
                     ReaderLease());
  ASSERT_TRUE(e.MoveNext());
  EXPECT_EQ(test::csv::FieldsOf(e.CurrentRow()), (std::vector<std::string>{"head", "er"}));
  try {
    e.MoveNext();
    FAIL() << "no limit error";
  } catch (const ExcelLimitExceededException& error) {
    EXPECT_STREQ(error.what(), "A CSV field exceeds MaxCellBytes (33554432 bytes): its record runs on past 33554432 bytes.");
    EXPECT_EQ(error.LimitName(), "MaxCellBytes");
  }
}

// The limit is a 100-byte cell, with 8-byte reads and a 16-byte window. The last field is 300
// unquoted bytes with no line end, so it passes the limit while it is still being read.
TEST(CsvRowEnumerator, SmallCellLimitAndCancellation) {
  CsvReaderOptions o;
  o.MaxCellBytes = 100;
  std::string long_field(300, 'q');
  CsvRowEnumerator e(std::make_unique<TrickleStream>("ok\n" + long_field, 8), o, ReaderLease(), nullptr, 16);
  ASSERT_TRUE(e.MoveNext());
  EXPECT_THROW(e.MoveNext(), ExcelLimitExceededException);

  std::atomic<bool> cancel{false};
  std::string rows = "a\nb\n";
  // The flag is handed over by pointer. Both records are parsed in the first batch, so a flag set
  // after the first move is seen only when the batch runs out.
  CsvRowEnumerator c(Bytes(rows), CsvReaderOptions(), ReaderLease(), &cancel);
  ASSERT_TRUE(c.MoveNext());
  cancel = true;
  EXPECT_TRUE(c.MoveNext());  // still in the parsed batch
  EXPECT_THROW(c.MoveNext(), OperationCanceledException);
}

// Dispose can be called twice. Afterwards MoveNext returns false and CurrentRow is an empty row,
// not the last one read.
TEST(CsvRowEnumerator, DisposedEnumeratorEnds) {
  std::string input = "a\nb\n";
  CsvRowEnumerator e(Bytes(input), CsvReaderOptions(), ReaderLease());
  ASSERT_TRUE(e.MoveNext());
  e.Dispose();
  e.Dispose();
  EXPECT_FALSE(e.MoveNext());
  EXPECT_EQ(e.CurrentRow().Count(), 0);
}

}  // namespace
}  // namespace tabrix::core::reader::csv
