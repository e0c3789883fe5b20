/*
 * Runs xl_csv_aggregate_memory and xl_csv_aggregate_file with host callbacks that record what they
 * saw, then checks the folded result, the thread rules and the error paths. One Probe is shared by
 * all the callbacks of a run and holds counters, thread flags and the set of live states. Each
 * HostState keeps the records it accumulated in rendered form, and Combine appends right to left,
 * so the final state shows both record order and content. Aggregate wraps every call and checks
 * state ownership afterwards. BigCsv builds a multi-megabyte input with quoted fields that
 * straddle chunk seams, so partitioned runs are tested where a chunk starts inside a field.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tabrix.h"

namespace {

using tabrix::test::TempDir;
using tabrix::test::WriteFileBytes;

// Copies the library's last error message into a string. A null pointer gives an empty string,
// which the tests compare with "" to mean no message was set.
std::string LastError() {
  int32_t len = 0;
  const uint8_t* bytes = xl_last_error_ptr(&len);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)) : std::string();
}

// What the host's callbacks saw. Each state keeps the records it was given,
// so the final state shows their order and content; the counters and
// thread checks show who called what where.
struct Probe {
  // Captured when the Probe is built, so the probe must be made on the thread that calls the
  // aggregate export; the callbacks compare their own thread against it.
  std::thread::id caller = std::this_thread::get_id();
  // Atomic because seed, accumulate and combine may run on several worker threads at once.
  std::atomic<int> seeds{0}, accumulates{0}, combines{0}, frees{0};
  std::atomic<bool> worker_call_on_caller{false}, free_off_caller{false};
  int seed_fails_at = 0;            // the nth seed returns 3 after making its state
  std::string accumulate_fails_on;  // accumulate returns 7 on this record
  bool combine_fails = false;       // the first combine returns 9
  // Guards live, the set of states that were seeded and not yet freed; the atomic counters need no
  // lock.
  std::mutex mutex;
  std::set<void*> live;
};

// The state of one fold: the records Accumulate rendered, one per line, in the order they arrived.
struct HostState {
  std::string records;
};

Probe* P(void* user) { return static_cast<Probe*>(user); }

// Flags any worker callback that runs on the calling thread; Aggregate fails the run if this was
// ever set.
void OnWorker(Probe* p) {
  if (std::this_thread::get_id() == p->caller) p->worker_call_on_caller = true;
}

// Creates and publishes the state before deciding whether to fail, so a failing seed still hands
// over a state that the library must free. When seed_fails_at is 0 it never matches, because the
// prefix increment yields 1 first.
int32_t Seed(void** out, void* user) {
  Probe* p = P(user);
  OnWorker(p);
  auto* s = new HostState();
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    p->live.insert(s);
  }
  *out = s;
  // With seed_fails_at 3, the first two seeds return 0 and the third returns 3.
  return ++p->seeds == p->seed_fails_at ? 3 : 0;
}

// Renders a record as its cells joined by "|", after checking the shape of the view. It returns 98
// for a count/pointer mismatch and 99 for a bad cell, so a malformed view shows up as a wrong
// status.
int32_t Accumulate(void* state, const xl_row_view* row, void* user) {
  Probe* p = P(user);
  OnWorker(p);
  ++p->accumulates;
  // A zero cell count must come with a null cells pointer, and a nonzero count with a non-null
  // one.
  if ((row->cell_count == 0) != (row->cells == nullptr)) return 98;
  std::string r;
  for (int32_t i = 0; i < row->cell_count; ++i) {
    const xl_cell& c = row->cells[i];
    // Each cell must carry its own index, text NUL-terminated just past length, and the empty kind
    // exactly when its length is zero.
    if (c.column != i || c.text[c.length] != '\0' || c.kind != (c.length == 0 ? XL_CELL_EMPTY : XL_CELL_STRING))
      return 99;
    r += i == 0 ? "" : "|";
    r.append(c.text, static_cast<size_t>(c.length));
  }
  // The comparison is on the rendered form. For example, record 5001 renders as
  // "5001|plain54|15003", because 5001 % 97 is 54 and 5001 * 3 is 15003.
  if (!p->accumulate_fails_on.empty() && r == p->accumulate_fails_on) return 7;
  static_cast<HostState*>(state)->records += r + "\n";
  return 0;
}

// Appends right's records to left's, so the result equals expected only if each combine puts the
// earlier chunk's state on the left. The counter spans the whole run, so with combine_fails only
// the first combine fails.
int32_t Combine(void* left, void* right, void* user) {
  Probe* p = P(user);
  OnWorker(p);
  if (++p->combines == 1 && p->combine_fails) return 9;
  static_cast<HostState*>(left)->records += static_cast<HostState*>(right)->records;
  return 0;
}

// Called by the library and by Aggregate for the returned state. Erasing from live lets Aggregate
// check which states remain.
void FreeState(void* state, void* user) {
  Probe* p = P(user);
  if (std::this_thread::get_id() != p->caller) p->free_off_caller = true;
  ++p->frees;
  std::lock_guard<std::mutex> lock(p->mutex);
  p->live.erase(state);
  delete static_cast<HostState*>(state);
}

// The second field is left at 0. The probe is the user pointer that every callback gets back.
csv_aggregation Callbacks(Probe* p) {
  return csv_aggregation{sizeof(csv_aggregation), 0, Seed, Accumulate, Combine, FreeState, p};
}

// Fields not set stay zero, and the argument messages below treat zero as the default for
// delimiter, quote, max_cell_bytes and detect_bom.
csv_parallel_options Parallel(int32_t degree, int32_t header_row = 0) {
  csv_parallel_options o{};
  o.struct_size = sizeof o;
  o.degree_of_parallelism = degree;
  o.header_row = header_row;
  return o;
}

// About 6 MiB of records after a header. At every mebibyte from the first
// data record, where the automatic chunks of every degree meet, a quoted
// field full of line breaks straddles the seam, so the quick record scan of
// the next chunk starts inside it. expected gets the records as Accumulate
// renders them.
std::string BigCsv(std::string& expected) {
  const std::string header = "id,text,n\n";
  std::string data = header;
  // The header is 10 bytes, so the first seam is at byte 1048586.
  size_t next_seam = header.size() + (1u << 20);
  // Stops once the data passes 6 MiB plus 1000 bytes, which puts a straddling record across six
  // seams.
  for (int i = 0; data.size() < (6u << 20) + 1000; ++i) {
    std::string id = std::to_string(i);
    // Within 200 bytes of the seam, writes the straddling record in place of an ordinary one.
    if (data.size() + 200 > next_seam) {
      // Grows inner by the 7-byte piece "q\nq,1\r\n" until the field ends at least 300 bytes past
      // the seam. The piece holds line breaks and a comma, so a scan that starts mid-field sees
      // lines that look like records.
      std::string inner;
      while (data.size() + id.size() + 2 + inner.size() < next_seam + 300) inner += "q\nq,1\r\n";
      data += id + ",\"" + inner + "\",x\n";
      expected += id + "|" + inner + "|x\n";
      next_seam += 1u << 20;
    } else {
      // Every fifth record quotes a field holding a comma and doubled quotes; it is rendered as
      // a,"b" in expected.
      bool quoted = i % 5 == 0;
      std::string text = quoted ? "\"a,\"\"b\"\"\"" : "plain" + std::to_string(i % 97);
      data += id + "," + text + "," + std::to_string(i * 3) + "\n";
      expected += id + "|" + (quoted ? std::string("a,\"b\"") : text) + "|" + std::to_string(i * 3) + "\n";
    }
  }
  return data;
}

// Builds the input once per process. exp is declared first, so it exists when BigCsv fills it, and
// each caller gets its own copy of the expected text.
const std::string& Big(std::string* expected) {
  static std::string exp;
  static const std::string data = BigCsv(exp);
  *expected = exp;
  return data;
}

struct Outcome {
  int32_t status;
  std::string records;
};

// Runs one aggregation and checks the rules every run keeps, whatever its
// result: no seed, accumulate or combine on the calling thread, free_state
// only there, every state but the returned one freed.
Outcome Aggregate(Probe& p, const std::string& data, const csv_parallel_options* parallel,
                  const std::string* file = nullptr) {
  csv_aggregation agg = Callbacks(&p);
  // A non-null sentinel, so that a failed run which leaves out untouched is caught by the null
  // check below.
  void* out = reinterpret_cast<void*>(1);
  int32_t status = file ? xl_csv_aggregate_file(file->data(), static_cast<int32_t>(file->size()), &agg, parallel, &out)
                        : xl_csv_aggregate_memory(reinterpret_cast<const uint8_t*>(data.data()),
                                                  static_cast<int32_t>(data.size()), &agg, parallel, &out);
  EXPECT_FALSE(p.worker_call_on_caller.load());
  EXPECT_FALSE(p.free_off_caller.load());
  Outcome o{status, {}};
  if (status == XL_OK) {
    EXPECT_NE(out, nullptr);
    // On success, exactly the returned state is live and every other seeded state was freed, so
    // frees equals seeds minus one.
    EXPECT_EQ(p.live, std::set<void*>{out});
    EXPECT_EQ(p.frees.load(), p.seeds.load() - 1);
    o.records = static_cast<HostState*>(out)->records;
    // Freed here on the test thread, which is the caller, so free_off_caller stays false.
    FreeState(out, &p);
  } else {
    // On failure, out is cleared and every seeded state was freed, including one made by a failing
    // seed.
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(p.live.empty());
    EXPECT_EQ(p.frees.load(), p.seeds.load());
  }
  return o;
}

TEST(CsvAggregate, FoldEqualsTheRecordsAtEveryDegreeFromMemoryAndFile) {
  std::string expected;
  const std::string& data = Big(&expected);
  TempDir dir;
  std::string file = dir / "big.csv";
  WriteFileBytes(file, data);
  for (int32_t degree : {1, 2, 4, 8}) {
    for (const std::string* path : {static_cast<const std::string*>(nullptr), static_cast<const std::string*>(&file)}) {
      Probe p;
      // header_row 1 keeps the header out of the fold, matching expected, which starts at the
      // first data record.
      csv_parallel_options parallel = Parallel(degree, 1);
      Outcome o = Aggregate(p, data, &parallel, path);
      ASSERT_EQ(o.status, XL_OK) << LastError();
      EXPECT_TRUE(o.records == expected) << "degree " << degree << (path ? " file" : " memory");
      // A partitioned run combines one state per chunk (six or more here);
      // a chunk parsed again after a wrong guess seeds one more.
      if (degree == 1) {
        EXPECT_EQ(p.seeds.load(), 1);
        EXPECT_EQ(p.combines.load(), 0);
      } else {
        // n chunk states need n - 1 combines, so six or more chunks give at least five combines
        // and one more seed than combines.
        EXPECT_GE(p.combines.load(), 5);
        EXPECT_GT(p.seeds.load(), p.combines.load());
      }
    }
  }
}

TEST(CsvAggregate, ACallbackResultEndsTheRunAndEveryStateIsFreed) {
  std::string expected;
  const std::string& data = Big(&expected);
  // Each case names the callback that fails and the status the run must return.
  struct Case {
    const char* name;
    int seed_fails_at;
    const char* accumulate_fails_on;
    bool combine_fails;
    int32_t status;
  } cases[] = {
      {"first seed", 1, "", false, 3},
      {"a later seed", 3, "", false, 3},
      {"accumulate", 0, "5001|plain54|15003", false, 7},
      {"combine", 0, "", true, 9},
  };
  for (const Case& c : cases) {
    for (int32_t degree : {1, 4}) {
      // A degree-1 run seeds once and never combines, so a later-seed failure or a combine failure
      // cannot occur there.
      if (degree == 1 && (c.combine_fails || c.seed_fails_at > 1)) continue;
      Probe p;
      p.seed_fails_at = c.seed_fails_at;
      p.accumulate_fails_on = c.accumulate_fails_on;
      p.combine_fails = c.combine_fails;
      csv_parallel_options parallel = Parallel(degree, 1);
      EXPECT_EQ(Aggregate(p, data, &parallel).status, c.status) << c.name << " degree " << degree;
      // A status returned by a callback is passed through without setting a last error message.
      EXPECT_EQ(LastError(), "") << c.name;
    }
  }
}

TEST(CsvAggregate, EmptySmallAndHeaderOnlyInputs) {
  {
    Probe p;
    csv_aggregation agg = Callbacks(&p);
    void* out = nullptr;
    // Null data with zero length and null options are accepted: one seed, no records, and the
    // seeded state is returned.
    ASSERT_EQ(xl_csv_aggregate_memory(nullptr, 0, &agg, nullptr, &out), XL_OK);
    EXPECT_EQ(p.seeds.load(), 1);
    EXPECT_EQ(p.accumulates.load(), 0);
    ASSERT_NE(out, nullptr);
    FreeState(out, &p);
  }
  {
    std::string data, expected;
    for (int i = 0; i < 100; ++i) {
      data += std::to_string(i) + ",r\n";
      expected += std::to_string(i) + "|r\n";
    }
    Probe p;
    // 100 short records at degree 8 still take one state and no combine.
    csv_parallel_options parallel = Parallel(8);
    EXPECT_EQ(Aggregate(p, data, &parallel).records, expected);
    EXPECT_EQ(p.seeds.load(), 1);
    EXPECT_EQ(p.combines.load(), 0);
  }
  {
    Probe p;
    // header_row 5 lies past both records, so every record is skipped and the run still succeeds
    // with nothing folded.
    csv_parallel_options parallel = Parallel(2, 5);
    Outcome o = Aggregate(p, "a\nb\n", &parallel);
    EXPECT_EQ(o.status, XL_OK);
    EXPECT_EQ(o.records, "");
    EXPECT_EQ(p.seeds.load(), 1);
  }
}

TEST(CsvAggregate, ReadFailuresGiveTheirMessage) {
  TempDir dir;
  std::string missing = dir / "missing.csv";
  Probe p;
  EXPECT_EQ(Aggregate(p, {}, nullptr, &missing).status, XL_E_FAILED);
  EXPECT_NE(LastError(), "");
  // A file is read through a window that must grow for a long record; the
  // limit stops it there.
  std::string wide = dir / "wide.csv";
  WriteFileBytes(wide, "a,b\n" + std::string(100'000, 'x') + "\n");
  csv_parallel_options parallel = Parallel(1);
  // The 100000-byte record exceeds this limit long before the read window can hold it.
  parallel.max_cell_bytes = 1024;
  Probe q;
  EXPECT_EQ(Aggregate(q, {}, &parallel, &wide).status, XL_E_FAILED);
  // The message names the configured limit and the 65536-byte point where the read stopped, not
  // the record's full length.
  EXPECT_EQ(LastError(), "A CSV field exceeds csv_parallel_options.max_cell_bytes (1024 bytes): its record runs on past 65536 bytes.");
}

// A quote opened near the start of a file and never closed makes the rest
// of it one field: every degree refuses it for the cell limit, with the
// message of the sequential read.
TEST(CsvAggregate, AnUnclosedQuoteInAFileIsRefusedAtEveryDegree) {
  TempDir dir;
  std::string path = dir / "unclosed.csv";
  std::string data = "id,text\n1,\"never closed\n";
  while (data.size() < (1u << 20)) data += "12345,plain text\n";
  WriteFileBytes(path, data);
  for (int32_t degree : {1, 2, 8}) {
    csv_parallel_options parallel = Parallel(degree);
    parallel.max_cell_bytes = 65'536;
    Probe p;
    EXPECT_EQ(Aggregate(p, {}, &parallel, &path).status, XL_E_FAILED) << "degree " << degree;
    EXPECT_EQ(LastError(), "A CSV field exceeds csv_parallel_options.max_cell_bytes (65536 bytes): its record runs on past 65536 bytes.") << "degree " << degree;
  }
}

TEST(CsvAggregate, ArgumentChecksInOrderWithTheirMessages) {
  Probe p;
  csv_aggregation good = Callbacks(&p);
  void* out = nullptr;
  const uint8_t byte = 'a';

  csv_aggregation small = good;
  small.struct_size = 3;
  // Only an exact struct_size is accepted; the message gives the expected and the received size.
  ASSERT_EQ(xl_csv_aggregate_memory(&byte, 1, &small, nullptr, &out), XL_E_ARGUMENT);
  const std::string previous = LastError();
  EXPECT_EQ(previous, "csv_aggregation.struct_size must be exactly 48; got 3.");
  // Pointer and length checks leave the previous last error alone.
  EXPECT_EQ(xl_csv_aggregate_memory(&byte, 1, &good, nullptr, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(xl_csv_aggregate_memory(&byte, -1, &good, nullptr, &out), XL_E_ARGUMENT);
  EXPECT_EQ(xl_csv_aggregate_memory(nullptr, 1, &good, nullptr, &out), XL_E_ARGUMENT);
  // A zero-length path and a null path with a length are also rejected without a message.
  EXPECT_EQ(xl_csv_aggregate_file("x.csv", 0, &good, nullptr, &out), XL_E_ARGUMENT);
  EXPECT_EQ(xl_csv_aggregate_file(nullptr, 5, &good, nullptr, &out), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), previous);

  csv_aggregation missing = good;
  missing.seed = nullptr;
  missing.combine = nullptr;
  // A null aggregation gets its own message.
  EXPECT_EQ(xl_csv_aggregate_memory(&byte, 1, nullptr, nullptr, &out), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "csv_aggregation must not be NULL.");
  // Both missing callbacks are named in one message, and the file is never opened because the
  // callback check fails first.
  EXPECT_EQ(xl_csv_aggregate_file("x.csv", 5, &missing, nullptr, &out), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), "csv_aggregation.seed, csv_aggregation.combine must not be NULL.");

  // In the degree case header_row is also bad, yet only the degree message appears, so degree is
  // checked before header_row.
  struct {
    void (*edit)(csv_parallel_options&);
    const char* message;
  } cases[] = {
      {[](csv_parallel_options& o) { o = {}; },
       "csv_parallel_options.struct_size must be exactly 28; got 0. Pass NULL for defaults, not a zeroed struct."},
      {[](csv_parallel_options& o) { o.degree_of_parallelism = -2, o.header_row = -1; },
       "csv_parallel_options.degree_of_parallelism must be 0 (processor count) or positive; got -2."},
      {[](csv_parallel_options& o) { o.header_row = -1; },
       "csv_parallel_options.header_row must be 0 (no header) or a 1-based record number; got -1."},
      {[](csv_parallel_options& o) { o.max_cell_bytes = -1; },
       "csv_parallel_options.max_cell_bytes must be 0 (default) or positive; got -1."},
      {[](csv_parallel_options& o) { o.delimiter = 256; },
       "csv_parallel_options.delimiter must be 0 (default) or a byte value 1-255; got 256."},
      {[](csv_parallel_options& o) { o.quote = -1; },
       "csv_parallel_options.quote must be 0 (default) or a byte value 1-255; got -1."},
      {[](csv_parallel_options& o) { o.detect_bom = 3; },
       "csv_parallel_options.detect_bom must be XL_OPT_DEFAULT/FALSE/TRUE (0/1/2); got 3."},
  };
  for (const auto& c : cases) {
    // Parallel(0) is valid on its own, since 0 means the processor count, so each edit alone
    // causes the error. out stays null after each rejection.
    csv_parallel_options o = Parallel(0);
    c.edit(o);
    EXPECT_EQ(xl_csv_aggregate_memory(&byte, 1, &good, &o, &out), XL_E_ARGUMENT);
    EXPECT_EQ(LastError(), c.message);
    EXPECT_EQ(out, nullptr);
  }
  // No rejected call got as far as a seed.
  EXPECT_EQ(p.seeds.load(), 0);
}

TEST(CsvAggregate, DelimiterQuoteAndByteOrderMarkSettingsApply) {
  Probe p;
  csv_parallel_options o = Parallel(1);
  o.delimiter = ';';
  o.quote = '\'';
  // With mark detection off, the three mark bytes stay in the first field, and the quote ' keeps
  // the ; inside b;c.
  o.detect_bom = XL_OPT_FALSE;
  EXPECT_EQ(Aggregate(p, "\xEF\xBB\xBF" "a;'b;c'\n", &o).records, "\xEF\xBB\xBF" "a|b;c\n");
}

}  // namespace
