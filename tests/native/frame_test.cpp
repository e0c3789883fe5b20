/*
 * Tests the native frame. It checks the per-thread last-error message as read through
 * xl_last_error and xl_last_error_ptr, and the NativeHandle registry that maps integer ids to
 * typed objects. The error tests set and clear messages directly with SetLastError and
 * ClearLastError, then read them back through the exports. They cover the sizing protocol, pointer
 * reuse, UTF-8 repair and isolation between threads. The handle tests register HandleObject
 * subclasses and check id order, lookups and removals that match kinds, and that racing closes or
 * registrations stay consistent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "native/last_error.h"
#include "native/native_handle.h"
#include "tabrix.h"

using namespace tabrix::native;

namespace {

std::string LastError() {
  int32_t len = 0;
  const uint8_t* p = xl_last_error_ptr(&len);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)) : std::string();
}

TEST(Frame, AbiVersionIsSixAndLeavesLastErrorAlone) {
  SetLastError("kept");
  EXPECT_EQ(xl_abi_version(), 6);
  EXPECT_EQ(LastError(), "kept");
}

TEST(Frame, LastErrorProtocol) {
  const std::string msg = "The workbook contains no sheets.";
  SetLastError(msg);
  const int32_t n = static_cast<int32_t>(msg.size());
  uint8_t buf[64];
  // The message is 32 bytes, so a capacity of 31 reports too small and 32 copies it. Argument
  // errors report an out length of 0.
  struct Case {
    const char* name;
    uint8_t* buffer;
    int32_t capacity;
    int32_t status;
    int32_t out_len;
    bool copied;
  } cases[] = {
      {"sizing call", nullptr, 0, XL_E_BUFFER_TOO_SMALL, n, false},
      {"one byte short", buf, n - 1, XL_E_BUFFER_TOO_SMALL, n, false},
      {"exact", buf, n, XL_OK, n, true},
      {"larger", buf, 64, XL_OK, n, true},
      {"null buffer with capacity", nullptr, 5, XL_E_ARGUMENT, 0, false},
      {"negative capacity", buf, -1, XL_E_ARGUMENT, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every byte is refilled with 0xAB before each case, so any byte the call did not write can be
    // detected.
    std::memset(buf, 0xAB, sizeof buf);
    // The out length is seeded with a nonzero value to prove every case writes it, including the 0
    // for argument errors.
    int32_t out = 12345;
    EXPECT_EQ(xl_last_error(c.buffer, c.capacity, &out), c.status);
    EXPECT_EQ(out, c.out_len);
    if (c.copied) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)), msg);
      // With room to spare, the byte just past the message keeps 0xAB.
      if (c.capacity > n) EXPECT_EQ(buf[n], 0xAB) << "no NUL is appended";
    } else {
      EXPECT_EQ(buf[0], 0xAB) << "buffer left untouched";
    }
  }
  // A null out-length pointer is an argument error, and reading never clears the stored message.
  EXPECT_EQ(xl_last_error(buf, 10, nullptr), XL_E_ARGUMENT);
  EXPECT_EQ(LastError(), msg) << "xl_last_error never clears";
}

// With no message, even the sizing call returns XL_OK with length 0, and the pointer export
// accepts a null length pointer.
TEST(Frame, NoMessageGivesZeroLengthAndNullPointer) {
  ClearLastError();
  int32_t out = 7;
  EXPECT_EQ(xl_last_error(nullptr, 0, &out), XL_OK);
  EXPECT_EQ(out, 0);
  out = 7;
  EXPECT_EQ(xl_last_error_ptr(&out), nullptr);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(xl_last_error_ptr(nullptr), nullptr);
}

// A 300-byte message sets the array size. Shorter messages, and a message of the same length after
// ClearLastError, return the same pointer. The 301-byte case checks only that two back-to-back
// reads agree, not that the pointer matches the first.
TEST(Frame, PointerStableUntilALongerMessage) {
  SetLastError(std::string(300, 'x'));
  int32_t len = 0;
  const uint8_t* first = xl_last_error_ptr(&len);
  EXPECT_EQ(len, 300);
  SetLastError("short");
  EXPECT_EQ(xl_last_error_ptr(&len), first) << "a shorter message reuses the array";
  EXPECT_EQ(len, 5);
  ClearLastError();
  SetLastError(std::string(300, 'y'));
  EXPECT_EQ(xl_last_error_ptr(&len), first);
  SetLastError(std::string(301, 'z'));
  EXPECT_EQ(xl_last_error_ptr(&len), xl_last_error_ptr(&len));
  EXPECT_EQ(len, 301);
}

// The lone byte 0xE9 is replaced by the three-byte UTF-8 encoding of U+FFFD.
TEST(Frame, MalformedUtf8MessageIsRepaired) {
  SetLastError("bad \xE9 byte");
  EXPECT_EQ(LastError(), "bad \xEF\xBF\xBD byte");
}

// A new thread starts with no message, and its own message is not visible to the main thread.
TEST(Frame, LastErrorIsPerThread) {
  SetLastError("main thread");
  std::string seen_before, seen_after;
  std::thread t([&] {
    seen_before = LastError();
    SetLastError("worker");
    seen_after = LastError();
  });
  t.join();
  EXPECT_EQ(seen_before, "");
  EXPECT_EQ(seen_after, "worker");
  EXPECT_EQ(LastError(), "main thread");
}

// Dispose is counted atomically so the race test can assert exactly one disposal per object.
struct KindA : HandleObject {
  std::atomic<int> disposed{0};
  void Dispose() noexcept override { ++disposed; }
};
struct KindB : HandleObject {};

// The test expects consecutive ids for three registrations in a row, whatever their kind, and
// treats id 0 as never registered.
TEST(Handles, IdsIncreaseAcrossKindsAndWrongKindStays) {
  int64_t a = NativeHandle::Register(std::make_shared<KindA>());
  int64_t b = NativeHandle::Register(std::make_shared<KindB>());
  int64_t c = NativeHandle::Register(std::make_shared<KindA>());
  EXPECT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);

  EXPECT_EQ(NativeHandle::Get<KindA>(0), nullptr);
  EXPECT_NE(NativeHandle::Get<KindA>(a), nullptr);
  EXPECT_EQ(NativeHandle::Get<KindA>(b), nullptr) << "wrong kind";
  std::shared_ptr<KindA> removed;
  // Removal with the wrong kind fails and leaves the entry, so a handle of one kind cannot be
  // closed as another.
  EXPECT_FALSE(NativeHandle::TryRemove<KindA>(b, &removed));
  EXPECT_NE(NativeHandle::Get<KindB>(b), nullptr) << "wrong-kind removal leaves it";
  EXPECT_TRUE(NativeHandle::TryRemove<KindA>(a, &removed));
  // A second removal of the same id fails, which is how a double close shows up.
  EXPECT_FALSE(NativeHandle::TryRemove<KindA>(a, &removed)) << "second close";
  EXPECT_EQ(NativeHandle::Get<KindA>(a), nullptr);
  std::shared_ptr<KindB> rb;
  EXPECT_TRUE(NativeHandle::TryRemove<KindB>(b, &rb));
  std::shared_ptr<KindA> rc;
  EXPECT_TRUE(NativeHandle::TryRemove<KindA>(c, &rc));
  EXPECT_FALSE(NativeHandle::TryRemove<KindA>(0, &rc));
}

// In each of 200 rounds, both threads spin on go so their TryRemove calls overlap. Only the one
// that succeeds disposes, and the local object keeps the instance alive so its count can be read
// afterwards.
TEST(Handles, ExactlyOneOfTwoRacingClosesWins) {
  for (int round = 0; round < 200; ++round) {
    auto object = std::make_shared<KindA>();
    int64_t id = NativeHandle::Register(object);
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    auto closer = [&] {
      while (!go.load()) {
      }
      std::shared_ptr<KindA> removed;
      if (NativeHandle::TryRemove<KindA>(id, &removed)) {
        removed->Dispose();
        ++wins;
      }
    };
    std::thread t1(closer), t2(closer);
    go = true;
    t1.join();
    t2.join();
    ASSERT_EQ(wins.load(), 1);
    ASSERT_EQ(object->disposed.load(), 1);
  }
}

TEST(Handles, ConcurrentRegistrationsGetDistinctIds) {
  // 8 threads register 500 objects each, 4000 ids in all. Sorting them and finding no adjacent
  // equal pair proves they are unique, and each is then removed as KindB.
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(NativeHandle::Register(std::make_shared<KindB>()));
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int64_t> all;
  for (auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (int64_t id : all) {
    std::shared_ptr<KindB> r;
    EXPECT_TRUE(NativeHandle::TryRemove<KindB>(id, &r));
  }
}

}  // namespace
