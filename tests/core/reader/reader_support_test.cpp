/*
 * Exercises the reader's shared helpers. OnceGate runs a load action once across threads and keeps
 * a failure for every later caller. ReaderLifetime and ReaderLease hold back the close callback
 * until the owner has closed and the last lease is gone. Utf8StringCache returns sanitized text
 * and shares objects only for short texts. The ReaderSupport index, span, buffer-size and limit
 * checks are covered too. Thread tests line their callers up on a std::barrier so they contend at
 * the same moment.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/utf8_string_cache.h"
#include "core/reader/once_gate.h"
#include "core/reader/reader_lifetime.h"
#include "core/reader/reader_support.h"
#include "core/reader/tabrix_options.h"
#include "support/expect_limit.h"

namespace tabrix::core::reader {
namespace {

// Views the string's bytes in place without copying, so the span must not outlive the string it
// came from.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(OnceGate, ConcurrentCallersRunTheActionOnce) {
  OnceGate gate;
  std::atomic<int> runs{0};
  std::barrier start(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // The yield keeps the action running a little longer, so the other three threads reach Run
      // while it is still in progress and must not start it a second time.
      gate.Run([&] { runs.fetch_add(1); std::this_thread::yield(); }, [] {});
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(gate.IsDone());
}

// A throwing action marks the gate as failed for good. The cleanup passed with that first call
// runs once. Later calls run neither the action nor their own cleanup, and each rethrows the very
// object the first caller caught.
TEST(OnceGate, FailureIsFinalAndSharedByLaterCallers) {
  OnceGate gate;
  int runs = 0, cleanups = 0;
  auto failing = [&] {
    ++runs;
    throw InvalidDataException("broken shared strings");
  };
  const std::exception* first = nullptr;
  try {
    gate.Run(failing, [&] { ++cleanups; });
  } catch (const InvalidDataException& e) {
    first = &e;  // only its address is compared below
  }
  for (int call = 0; call < 2; ++call) {
    try {
      gate.Run(failing, [&] { ++cleanups; });
      FAIL() << "a failed load must not succeed later";
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "broken shared strings");
      EXPECT_EQ(&e, first) << "the same exception object is rethrown";
    }
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cleanups, 1);
  // A failed gate does not count as done.
  EXPECT_FALSE(gate.IsDone());
}

TEST(ReaderLifetime, OwnerCloseWaitsForTheLastLease) {
  int closes = 0;
  auto lifetime = std::make_shared<ReaderLifetime>([&] { ++closes; });
  ReaderLease lease(lifetime, "rows");
  // Close by the owner does not run the callback while a lease is outstanding; it only refuses new
  // leases, and the exception names the object that was requested.
  lifetime->Close();
  lifetime->Close();  // a second disposal of the workbook releases nothing
  EXPECT_EQ(closes, 0);
  // Only the lease is counted now. The racing test shows an unclosed lifetime with no leases
  // reporting 1, so the owner's share is counted until Close drops it.
  EXPECT_EQ(lifetime->Count(), 1);
  EXPECT_THROW(ReaderLease(lifetime, "XlsxWorkbook"), ObjectDisposedException);
  EXPECT_EQ(lifetime->Count(), 1) << "a refused acquisition leaves the count alone";
  lease.Release();
  lease.Release();
  // Releasing the last lease after Close runs the callback exactly once; the repeated Release adds
  // nothing.
  EXPECT_EQ(closes, 1);
  try {
    ReaderLease late(lifetime, "XlsxWorkbook");
    FAIL();
  } catch (const ObjectDisposedException& e) {
    EXPECT_EQ(e.ObjectName(), "XlsxWorkbook");
  }
}

// Two threads release one lease at the same instant, 500 times. The count must be back at 1, the
// owner's share, after every round, so a release that landed twice would show as drift.
TEST(ReaderLifetime, RacingReleasesOfOneLeaseCountOnce) {
  auto lifetime = std::make_shared<ReaderLifetime>([] {});
  for (int i = 0; i < 500; ++i) {
    ReaderLease lease(lifetime, "rows");
    std::barrier start(2);
    std::thread twin([&] {
      start.arrive_and_wait();
      lease.Release();
    });
    start.arrive_and_wait();
    lease.Release();
    twin.join();
    ASSERT_EQ(lifetime->Count(), 1);
  }
}

TEST(Utf8StringCache, RepeatedShortTextIsOneObjectLongTextIsFresh) {
  cell_model::Utf8StringCache cache;
  std::string s64(64, 'a'), s65(65, 'a');
  // At 64 bytes, the second lookup returns the same object as the first.
  EXPECT_EQ(cache.Get(Bytes(s64)).get(), cache.Get(Bytes(s64)).get());
  // One byte more and each lookup builds a new object, equal in content.
  cell_model::CellString long1 = cache.Get(Bytes(s65)), long2 = cache.Get(Bytes(s65));
  EXPECT_NE(long1.get(), long2.get());
  EXPECT_EQ(*long1, s65);
  // An empty span still yields a non-null, empty string.
  EXPECT_TRUE(cache.Get({}).get()->empty());
}

TEST(Utf8StringCache, AnswersEveryTextWithItsOwnDecoding) {
  // Enough texts to collide in 1024 slots: Latin-1 look-alikes of valid
  // UTF-8, lone bytes that are invalid UTF-8, and replacement characters.
  std::vector<std::string> texts;
  // For each byte from 0x80 to 0xFF the list gets three texts: the UTF-8 form of that code point,
  // the byte alone, and the byte after an 'x'. These decode differently, so a cache that mixed
  // them up would return the wrong text.
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string latin;
    utf8::AppendScalar(latin, static_cast<char32_t>(b));
    texts.push_back(latin);
    texts.push_back(std::string(1, static_cast<char>(b)));
    texts.push_back("x" + std::string(1, static_cast<char>(b)));
  }
  texts.push_back("\xEF\xBF\xBD");
  // Pushes the number of distinct texts well past the slot count, so entries are overwritten and
  // then looked up again.
  for (int i = 0; i < 3000; ++i) texts.push_back("cell" + std::to_string(i));
  cell_model::Utf8StringCache cache;
  // The first pass fills the cache and later passes hit whatever entries survived. Every answer
  // must equal a direct Sanitize of the same bytes.
  for (int pass = 0; pass < 3; ++pass)
    for (const std::string& text : texts)
      ASSERT_EQ(*cache.Get(Bytes(text)), utf8::Sanitize(text)) << "pass " << pass;
  // A lone invalid byte comes back as the three-byte sequence pushed above.
  EXPECT_EQ(*cache.Get(Bytes("\xE9")), "\xEF\xBF\xBD");
}

TEST(ReaderSupport, IndexSpanAndSizeHelpers) {
  // Valid indexes run from 0 to count - 1; both neighbours outside that range throw, naming the
  // parameter index.
  EXPECT_NO_THROW(ReaderSupport::CheckIndex(0, 1));
  for (int32_t bad : {-1, 1}) {
    try {
      ReaderSupport::CheckIndex(bad, 1);
      FAIL();
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.ParamName(), "index");
    }
  }

  // The table holds one more offset than there are strings, and string i spans offsets[i] to
  // offsets[i+1]. Index 2 gives start 3 and length 8 - 3 = 5; index 1 would be the empty span
  // 3..3.
  const int32_t offsets[] = {0, 3, 3, 8};
  auto span = ReaderSupport::GetSpan(offsets, 2);
  EXPECT_EQ(span.Start, 3);
  EXPECT_EQ(span.Length, 5);
  EXPECT_EQ(span.Index, 2);
  // An index below 0, or one at the last offset with no entry after it, comes back with Index -1
  // instead of throwing.
  for (int32_t bad : {-1, 3, INT32_MIN}) EXPECT_EQ(ReaderSupport::GetSpan(offsets, bad).Index, -1);
  EXPECT_EQ(ReaderSupport::GetSpan({}, 0).Index, -1) << "an empty offsets table has no strings";

  struct Clamp {
    int64_t size;
    int32_t expected;
  } clamps[] = {{0, 65536}, {-5, 65536}, {100, 4096}, {50'000, 50'000}, {10'000'000, 262'144}};
  for (const Clamp& c : clamps) EXPECT_EQ(ReaderSupport::ClampBufferSize(c.size), c.expected);

  // The offsets vector describes one fewer string than its length. One entry and no entries both
  // give an empty cache, 4,000,001 entries give 4,000,000 strings, and one string more than that
  // gives length 0.
  EXPECT_EQ(ReaderSupport::NewSharedStringCache(std::vector<int32_t>(1))->Length(), 0);
  EXPECT_EQ(ReaderSupport::NewSharedStringCache({})->Length(), 0);
  EXPECT_EQ(ReaderSupport::NewSharedStringCache(std::vector<int32_t>(4'000'001))->Length(),
            4'000'000);
  EXPECT_EQ(ReaderSupport::NewSharedStringCache(std::vector<int32_t>(4'000'002))->Length(), 0);
}

TEST(ReaderSupport, ConfiguredReaderLimitsApplyOnlyAboveZero) {
  TabrixOptions options;
  options.MaxZipEntries = 5;
  options.MaxSharedStringBytes = 64;
  // A count equal to the limit passes. ExpectLimit checks the option name, limit and actual value
  // reported once the limit is exceeded.
  ReaderSupport::CheckZipEntries(5, options);
  test::ExpectLimit([&] { ReaderSupport::CheckZipEntries(6, options); }, "MaxZipEntries", 5, 6);
  // CheckSharedStringBytes takes the options first, unlike CheckZipEntries.
  test::ExpectLimit([&] { ReaderSupport::CheckSharedStringBytes(options, 65); }, "MaxSharedStringBytes",
                    64, 65);
  // A limit of zero turns the check off, so any count passes.
  options.MaxZipEntries = 0;
  ReaderSupport::CheckZipEntries(1'000'000, options);
}

}  // namespace
}  // namespace tabrix::core::reader
