#include "core/parser/parallel_csv_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/reader/csv/csv_reader.h"
#include "support/csv_sniff_cases.h"
#include "support/temp_dir.h"

namespace tabrix::core::parser {
namespace {

using reader::cell_model::Row;
using reader::RowAggregation;
using reader::csv::CsvDataRange;
using reader::csv::CsvReader;
using reader::csv::CsvReaderOptions;
using test::TempDir;
using test::WriteFileBytes;

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A fold whose result shows every record, its order and its cells; live
// counts the states not yet freed, so a partition a run drops and leaks shows.
std::atomic<int> live{0};
struct Seen {
  Seen() { ++live; }
  ~Seen() { --live; }
  std::vector<std::string> Records;
  // Where the layout counted each chunk's records, beside how many it held.
  struct Part {
    int64_t First;
    int64_t Count;
    int64_t Held;
  };
  CsvChunkRecords Laid;
  std::vector<Part> Parts;
  void ClosePart() {
    if (Parts.empty()) Parts.push_back({Laid.First, Laid.Count, static_cast<int64_t>(Records.size())});
  }
};
using State = std::unique_ptr<Seen>;

std::string Render(const Row& row) {
  std::string out;
  for (int32_t i = 0; i < row.Count(); ++i) {
    auto text = row.GetCell(i).Text;
    out += i == 0 ? "[" : "|[";
    out.append(reinterpret_cast<const char*>(text.data()), text.size());
    out += "]";
  }
  return out;
}

RowAggregation<State> Concatenate(std::function<void(const std::string&)> check = {}) {
  return {
      [] { return std::make_unique<Seen>(); },
      [check](State& s, const Row& row) {
        std::string r = Render(row);
        if (check) check(r);
        s->Records.push_back(std::move(r));
      },
      [](State left, State right) {
        for (auto& r : right->Records) left->Records.push_back(std::move(r));
        return left;
      },
  };
}

CsvDataRange MemoryRange(const std::string& data) {
  CsvDataRange range;
  range.Length = static_cast<int64_t>(data.size());
  range.Memory = Bytes(data);
  return range;
}

std::vector<std::string> SequentialRecords(const std::string& data, const CsvReaderOptions& options, int32_t header) {
  auto reader = CsvReader::Create(Bytes(data), &options);
  State s = ParallelCsvProcessor::Sequential(*reader, Concatenate(), header);
  reader->Dispose();
  return s->Records;
}

struct Case {
  const char* name;
  std::string data;
  int32_t header = 0;
  // Every quote opens or closes a quoted field (doubled ones inside it), so
  // counting quotes finds every chunk's first record.
  bool regular = true;
};

std::vector<Case> Cases() {
  std::string long_record = "k," + std::string(300, 'v') + "\n";
  return {
      {"quoted line breaks", "a,\"x\ny\nz\",b\nc,\"\n\n\",d\n\"\n\",e,f\ng,h,\"i\r\nj\"\n"},
      {"doubled quotes around breaks", "\"a\"\"\n\"\"b\",c\n\"\"\"\n\",d\n\"\"\n\n"},
      {"lone CR and CR LF", "a,b\rc,d\r\ne,f\r\r\ng\n\rh"},
      {"byte-order mark", "\xEF\xBB\xBFh1,h2\n1,2\n3,4\n"},
      {"no final line break", "a,b\nc,\"d\ne\""},
      {"unterminated quote", "a,b\nc,\"d\ne,f\ng\n"},
      {"empty lines and trailing delimiters", "\n\na,\n,\n\n,,\n"},
      {"record longer than a chunk", "a\n" + long_record + "b\n" + long_record},
      {"quoted text that looks like records", "x,\"\nBAD,1\nBAD,2\n\"\ny,\"\r\nBAD\r\n\"\n"},
      {"header rows", "h1\nh2,\"\nh\"\n1,2\n3\n", 2},
      {"header past the end", "h1\nh2\n", 3},
      {"header on the last record", "h1\nh2\n", 2},
      {"CR LF pairs inside and outside quotes", "a,\"b\r\nc\"\r\n\"\"\"\r\n\"\r\n\r\nd\r\n"},
      {"quote inside an unquoted field", "a,b\"c\nd,\"e\nf\",g\nh\"\ni,j\n", 0, false},
      {"text after a closing quote", "\"a\"b\"c,d\ne\n\"f\ng\"\nh\n", 0, false},
  };
}

// The same bytes as a file range, read by position.
struct FileRange {
  explicit FileRange(const std::string& data) {
    WriteFileBytes(dir / "data.csv", data);
    range.File = FileHandle::Open(dir / "data.csv", FileHandle::Mode::Read);
    range.Length = static_cast<int64_t>(data.size());
  }
  TempDir dir;
  CsvDataRange range;
};

// Every chunk size from 1 byte up, at several degrees, in memory and in a
// file, against the sequential fold: every seam lands on every kind of byte
// once (inside quotes, between doubled quotes, between CR and LF). With
// regular quoting each chunk is parsed exactly once (one state per chunk,
// none made again for a re-parse), and the first pass counts exactly the
// records each chunk then holds.
TEST(ParallelCsvProcessor, PartitionedFoldEqualsSequentialAtEverySeam) {
  CsvReaderOptions options = CsvReaderOptions::Default();
  for (const Case& c : Cases()) {
    std::vector<std::string> expected = SequentialRecords(c.data, options, c.header);
    FileRange file(c.data);
    for (const CsvDataRange& range : {MemoryRange(c.data), file.range}) {
      const int64_t offset = c.header > 0 ? ParallelCsvProcessor::DataOffsetAfter(range, options, c.header)
                                          : ParallelCsvProcessor::ByteOrderMarkLength(range, options);
      // Files differ only in how the bytes are read: one degree is enough.
      for (int32_t degree : range.File ? std::vector<int32_t>{2} : std::vector<int32_t>{1, 2, 8}) {
        for (int64_t size = 1; size <= static_cast<int64_t>(c.data.size()) + 1; ++size) {
          const std::string where = std::string(c.name) + (range.File ? " file" : " memory") + " degree " +
                                    std::to_string(degree) + " chunk " + std::to_string(size);
          std::atomic<int> seeds{0};
          RowAggregation<State> aggregation = Concatenate();
          aggregation.Seed = [&] {
            ++seeds;
            return std::make_unique<Seen>();
          };
          State s = ParallelCsvProcessor::Partitioned(range, aggregation, options, c.header, degree, size);
          ASSERT_EQ(s->Records, expected) << where;
          if (c.regular && offset < range.Length) {
            const int32_t chunks = CsvChunkPlan::Create(offset, range.Length - offset, degree, size).Count();
            ASSERT_EQ(seeds.load(), chunks) << where;
          }

          std::unique_ptr<CsvLayout> layout = ParallelCsvProcessor::LayOut(range, options, c.header, degree, size, true);
          const ChunkSeed<State> seed_chunk = [](const CsvChunkRecords& records) {
            auto seen = std::make_unique<Seen>();
            seen->Laid = records;
            return seen;
          };
          aggregation.Combine = [](State left, State right) {
            left->ClosePart();
            right->ClosePart();
            for (auto& r : right->Records) left->Records.push_back(std::move(r));
            left->Parts.push_back(right->Parts[0]);
            return left;
          };
          State laid = ParallelCsvProcessor::Partitioned(range, *layout, aggregation, options, &seed_chunk);
          ASSERT_EQ(laid->Records, expected) << where;
          if (!c.regular || offset >= range.Length) continue;
          ASSERT_EQ(layout->Records(), static_cast<int64_t>(expected.size())) << where;
          laid->ClosePart();
          int64_t row = 0;
          for (const Seen::Part& part : laid->Parts) {
            ASSERT_EQ(part.First, row) << where;
            ASSERT_EQ(part.Count, part.Held) << where;
            row += part.Held;
          }
        }
      }
    }
  }
  EXPECT_EQ(live.load(), 0);
}

// A chunk that starts inside a quoted field sees rows that do not exist; a
// failure there is a wrong guess, not an error, and the run still matches
// the sequential fold. The stray quote of p"q (text to the parser) makes
// the quote count read the quoted field after it as outside quotes.
TEST(ParallelCsvProcessor, FailureOnAMisalignedChunkIsNotReported) {
  const std::string stray = "p\"q\ny,\"\nBAD,1\nBAD,2\n\"\nz\n";
  for (const std::string& data : {Cases()[8].data, stray}) {
    CsvDataRange range = MemoryRange(data);
    auto aggregation = Concatenate([](const std::string& r) {
      if (r.rfind("[BAD", 0) == 0) throw std::runtime_error("phantom row");
    });
    std::vector<std::string> expected = SequentialRecords(data, CsvReaderOptions::Default(), 0);
    for (int64_t size = 1; size <= static_cast<int64_t>(data.size()); ++size) {
      State s = ParallelCsvProcessor::Partitioned(range, aggregation, CsvReaderOptions::Default(), 0, 4, size);
      ASSERT_EQ(s->Records, expected) << data << " chunk " << size;
    }
  }
  EXPECT_EQ(live.load(), 0);
}

// Real failures in two chunks: the earlier one in input order is raised,
// and every state the run made is freed.
TEST(ParallelCsvProcessor, FirstFailureInInputOrderWinsAndNothingLeaks) {
  std::string data;
  for (int i = 0; i < 2000; ++i) data += "r" + std::to_string(i) + ",x\n";
  CsvDataRange range = MemoryRange(data);
  auto aggregation = Concatenate([](const std::string& r) {
    if (r == "[r700]|[x]") throw InvalidDataException("first");
    if (r == "[r1900]|[x]") throw InvalidDataException("second");
  });
  for (int32_t degree : {1, 2, 8}) {
    try {
      ParallelCsvProcessor::Partitioned(range, aggregation, CsvReaderOptions::Default(), 0, degree, 256);
      ADD_FAILURE() << "no failure at degree " << degree;
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "first") << "degree " << degree;
    }
    EXPECT_EQ(live.load(), 0);
  }
}

// A file is searched for a chunk's first record in growing blocks, each
// with the byte after it: wherever the record end falls against the block
// edges (a CR LF split by one, a closing quote on the byte after one), the
// file finds the start the memory scan finds.
TEST(ParallelCsvProcessor, FileRecordStartsMatchMemoryAcrossReadBlocks) {
  for (int64_t edge : {4096, 4096 + 32'768}) {
    for (int64_t at = edge - 3; at <= edge + 2; ++at) {
      // The chunk starts at 1, inside the quoted field or in a plain one;
      // the record end sits at `at`.
      const std::string quoted = "\"" + std::string(static_cast<size_t>(at - 2), 'x') + "\"\r\nnext\n";
      const std::string plain = "p" + std::string(static_cast<size_t>(at - 1), 'y') + "\r\nnext\n";
      for (const std::string* data : {&quoted, &plain}) {
        const bool in_quotes = data == &quoted;
        FileRange file(*data);
        const CsvChunk chunk{1, static_cast<int64_t>(data->size()), 1};
        const int64_t expected = ParallelCsvProcessor::RecordStartAfter(MemoryRange(*data), chunk, '"', in_quotes);
        ASSERT_EQ(expected, at + 2);
        EXPECT_EQ(ParallelCsvProcessor::RecordStartAfter(file.range, chunk, '"', in_quotes), expected)
            << "record end at " << at << (in_quotes ? " quoted" : " plain");
      }
    }
  }
}

// A record longer than a file's parse can hold fails that parse, so the
// layout neither reads on to its end nor counts its text to size a table:
// the search for a chunk's first record stops at the record limit, and the
// text counts are dropped. Memory is parsed in place, without the limit, and
// is counted as before.
TEST(ParallelCsvProcessor, AFileRecordPastTheCellLimitIsNeitherSearchedNorCounted) {
  CsvReaderOptions options = CsvReaderOptions::Default();
  options.MaxCellBytes = 1024;  // the first window, 64 KiB, still holds more
  const std::string data = "a,b\n1,\"" + std::string(100'000, 'x') + "\"\n2,y\n";
  FileRange file(data);
  const CsvDataRange memory = MemoryRange(data);
  EXPECT_EQ(ParallelCsvProcessor::RecordLimit(file.range, options), CsvReader::Enumerator::kBufferSize);
  EXPECT_EQ(ParallelCsvProcessor::RecordLimit(memory, options), 0);

  const CsvChunk chunk{50'000, static_cast<int64_t>(data.size()), 1};
  const int64_t after_long = static_cast<int64_t>(data.size()) - 4;
  const int64_t limit = ParallelCsvProcessor::RecordLimit(file.range, options);
  EXPECT_EQ(ParallelCsvProcessor::RecordStartAfter(memory, chunk, '"', true, limit), after_long);
  EXPECT_EQ(ParallelCsvProcessor::RecordStartAfter(file.range, chunk, '"', true), after_long);
  EXPECT_EQ(ParallelCsvProcessor::RecordStartAfter(file.range, chunk, '"', true, 60'000), after_long);
  EXPECT_EQ(ParallelCsvProcessor::RecordStartAfter(file.range, chunk, '"', true, 40'000), ParallelCsvProcessor::kNone);

  const int32_t text_columns[] = {1};
  std::unique_ptr<CsvLayout> counted = ParallelCsvProcessor::LayOut(memory, options, 0, 4, 16'384, true, text_columns);
  ASSERT_FALSE(counted->TextBefore.empty());
  EXPECT_EQ(counted->TextBefore.back(), 1 + 100'000 + 1);
  std::unique_ptr<CsvLayout> dropped = ParallelCsvProcessor::LayOut(file.range, options, 0, 4, 16'384, true, text_columns);
  EXPECT_TRUE(dropped->TextBefore.empty());
  EXPECT_EQ(dropped->Records(), 3);
  // Within the limit, a file is counted as memory is.
  options.MaxCellBytes = 1 << 20;
  std::unique_ptr<CsvLayout> kept = ParallelCsvProcessor::LayOut(file.range, options, 0, 4, 16'384, true, text_columns);
  EXPECT_EQ(kept->TextBefore, counted->TextBefore);
}

TEST(ParallelCsvProcessor, CanPartitionNeedsTwoThreadsAQuarterMebibyteAndUtf8) {
  CsvReaderOptions utf8 = CsvReaderOptions::Default();
  CsvReaderOptions latin = utf8;
  latin.Encoding = TextEncoding::Windows1252();
  CsvReaderOptions declared = utf8;
  declared.Encoding = TextEncoding::Utf8();
  EXPECT_TRUE(ParallelCsvProcessor::CanPartition(2, 262'144, utf8));
  EXPECT_TRUE(ParallelCsvProcessor::CanPartition(2, 262'144, declared));
  EXPECT_FALSE(ParallelCsvProcessor::CanPartition(1, 1 << 30, utf8));
  EXPECT_FALSE(ParallelCsvProcessor::CanPartition(8, 262'143, utf8));
  EXPECT_FALSE(ParallelCsvProcessor::CanPartition(8, 1 << 30, latin));
}

// The processor's reader sniffs a file range through a stream that cannot
// seek and a memory range in place; both find what the open exports find.
TEST(ParallelCsvProcessor, OpenReaderSniffsFileAndMemoryRangesAlike) {
  CsvReaderOptions sniff;
  sniff.SniffDialect = true;
  for (const test::SniffCase& c : test::SniffCases()) {
    SCOPED_TRACE(c.name);
    FileRange file(c.text);
    for (const CsvDataRange& range : {file.range, MemoryRange(c.text)}) {
      std::shared_ptr<CsvReader> reader = ParallelCsvProcessor::OpenReader(range, sniff);
      EXPECT_EQ(reader->Options().Delimiter, static_cast<uint8_t>(c.delimiter));
      EXPECT_EQ(reader->Options().Quote, static_cast<uint8_t>(c.quote));
      CsvReaderOptions given;
      given.Delimiter = static_cast<uint8_t>(c.delimiter);
      given.Quote = static_cast<uint8_t>(c.quote);
      State s = ParallelCsvProcessor::Sequential(*reader, Concatenate(), 0);
      EXPECT_EQ(s->Records, SequentialRecords(c.text, given, 0));
      reader->Dispose();
    }
  }
}

}  // namespace
}  // namespace tabrix::core::parser
