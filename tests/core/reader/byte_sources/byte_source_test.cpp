// One contract table run against every byte source kind, then the ownership
// rules of building a source from a stream, counted through a fake stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/file_stream.h"
#include "core/platform/memory_stream.h"
#include "core/reader/byte_sources/byte_source.h"
#include "core/reader/byte_sources/byte_source_stream.h"
#include "core/reader/byte_sources/cached_byte_source.h"
#include "core/reader/byte_sources/file_byte_source.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/byte_sources/source_stream.h"
#include "core/reader/byte_sources/stream_byte_source.h"

namespace tabrix::core::reader::byte_sources {
namespace {

// typeid on a polymorphic reference gives the dynamic type, which lets tests check which concrete
// source FromStream picked.
const std::type_info& TypeOf(const ByteSource& source) { return typeid(source); }

// The seeded mt19937 keeps the bytes identical from run to run; each byte is the low 8 bits of one
// draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& content) {
    // mkstemp rewrites the trailing XXXXXX in place, so name must be a writable array.
    char name[] = "/tmp/tabrix_bytesrc_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    size_t done = 0;
    // write may write less than asked, so the loop resumes from done.
    while (done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  // Removes the file when the TempFile is destroyed.
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A stream over a byte vector whose capabilities and failures the test sets,
// counting disposals and reads.
class FakeStream : public Stream {
 public:
  explicit FakeStream(std::vector<uint8_t> bytes, bool seekable = true)
      : bytes_(std::move(bytes)), seekable_(seekable) {}
  ~FakeStream() override { Dispose(); }

  // Capabilities turn false after disposal, as a disposed stream's would.
  bool CanRead() const override { return !IsDisposed(); }
  bool CanSeek() const override { return !IsDisposed() && seekable_; }
  int64_t Length() override {
    ThrowIfDisposed();
    // A non-seekable fake refuses Length and SetPosition, which steers FromStream to copying the
    // stream into memory.
    if (!seekable_) ThrowNotSupported("seeking");
    if (fail_length) throw IOException("length failed");
    return static_cast<int64_t>(bytes_.size());
  }
  // Position answers even after disposal, unlike the other members.
  int64_t Position() override { return position_; }
  void SetPosition(int64_t position) override {
    ThrowIfDisposed();
    if (!seekable_) ThrowNotSupported("seeking");
    position_ = position;
  }
  size_t Read(std::span<uint8_t> buffer) override {
    ThrowIfDisposed();
    ++reads;
    // reads is counted before this check. So fail_read_after = 2 lets two reads succeed and makes
    // the third throw.
    if (fail_read_after >= 0 && reads > fail_read_after) throw IOException("read failed");
    if (position_ >= static_cast<int64_t>(bytes_.size())) return 0;
    // max_read caps each call; a value of 7 forces short reads on any caller that must loop.
    size_t n = std::min({buffer.size(), bytes_.size() - static_cast<size_t>(position_), max_read});
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return n;
  }
  // Growing the bytes after a source is built shows whether the source kept the earlier length.
  void Append(uint8_t b) { bytes_.push_back(b); }

  int disposals = 0;
  int reads = 0;
  int fail_read_after = -1;
  bool fail_length = false;
  size_t max_read = SIZE_MAX;

 protected:
  // Counts disposals reaching DisposeCore; tests compare it with 0 or 1 to check who disposed the
  // stream.
  void DisposeCore() noexcept override { ++disposals; }

 private:
  std::vector<uint8_t> bytes_;
  bool seekable_;
  int64_t position_ = 0;
};

// A source that claims more bytes than it has, and counts calls.
class ShortSource final : public ByteSource {
 public:
  ShortSource(std::vector<uint8_t> bytes, int64_t declared)
      : bytes_(std::move(bytes)), declared_(declared) {}
  // Length reports declared_ even when fewer bytes exist, so ReadExactly meets a zero read before
  // it is done.
  int64_t Length() const override { return declared_; }
  // Returns 0 past the real bytes and otherwise at most what remains of them, never reaching
  // declared_.
  size_t ReadAt(int64_t offset, std::span<uint8_t> destination) override {
    ThrowIfNegativeOffset(offset);
    ++reads;
    if (offset >= static_cast<int64_t>(bytes_.size())) return 0;
    size_t n = std::min(destination.size(), bytes_.size() - static_cast<size_t>(offset));
    std::memcpy(destination.data(), bytes_.data() + offset, n);
    return n;
  }
  // Counts every call with no guard, so a count above 1 shows a repeated disposal.
  void Dispose() noexcept override { ++disposals; }
  // Atomic so the counts stay exact if several threads read at once.
  std::atomic<int> reads{0};
  std::atomic<int> disposals{0};

 private:
  std::vector<uint8_t> bytes_;
  int64_t declared_;
};

// ---- The contract table -------------------------------------------------

struct Kind {
  // Used as the test instance name, so it may hold only letters, digits and underscores.
  std::string name;
  bool in_memory;  // TryGetMemory answers true
  // Builds a fresh source from the test content or from the temporary file holding the same bytes;
  // the file kinds ignore the vector.
  std::function<std::shared_ptr<ByteSource>(const std::vector<uint8_t>&, const TempFile&)> make;
};

// The ten kinds cover direct construction and the FromStream paths. These are a file handle,
// borrowed and owned memory, a memory stream, a seekable stream with full and 7-byte reads, a
// copied non-seekable stream, and caches over memory and over a file. leave_open is false
// throughout, so each source owns its stream.
std::vector<Kind> AllKinds() {
  return {
      {"FileOpen", false,
       [](const auto&, const TempFile& f) { return FileByteSource::Open(f.Path()); }},
      {"FileFromStream", false,
       [](const auto&, const TempFile& f) {
         return ByteSource::FromStream(std::shared_ptr<Stream>(FileStream::OpenRead(f.Path())), false);
       }},
      {"MemoryBorrowed", true,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         return std::make_shared<MemoryByteSource>(std::span<const uint8_t>(c));
       }},
      {"MemoryOwned", true,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         return std::make_shared<MemoryByteSource>(std::vector<uint8_t>(c));
       }},
      {"MemoryFromStream", true,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         return ByteSource::FromStream(std::make_shared<MemoryStream>(std::span<const uint8_t>(c)), false);
       }},
      {"SeekableStream", false,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         return ByteSource::FromStream(std::make_shared<FakeStream>(c, true), false);
       }},
      {"ShortReadStream", false,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         auto s = std::make_shared<FakeStream>(c, true);
         s->max_read = 7;
         return ByteSource::FromStream(s, false);
       }},
      {"NonSeekableCopy", true,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         return ByteSource::FromStream(std::make_shared<FakeStream>(c, false), false);
       }},
      {"CachedOverMemory", false,
       [](const std::vector<uint8_t>& c, const TempFile&) {
         // A cache does not offer its inner memory, so in_memory is false even over a
         // MemoryByteSource.
         return std::make_shared<CachedByteSource>(
             std::make_shared<MemoryByteSource>(std::vector<uint8_t>(c)), 4096, 4096 * 3);
       }},
      {"CachedOverFile", false,
       [](const std::vector<uint8_t>&, const TempFile& f) {
         return std::make_shared<CachedByteSource>(FileByteSource::Open(f.Path()), 1000, 1000 * 4);
       }},
  };
}

class ByteSourceContract : public ::testing::TestWithParam<size_t> {
 protected:
  static constexpr size_t kSize = 100'003;  // not a multiple of any block size
  // content_ is declared before file_, so it is built before TempFile writes it out. Swapping the
  // members would write content_ before it exists.
  ByteSourceContract() : content_(RandomBytes(kSize, 7)), file_(content_) {}
  // GetParam indexes Kinds(). Each test builds a new source, so one test's disposal never reaches
  // another.
  std::shared_ptr<ByteSource> Make() const { return Kinds()[GetParam()].make(content_, file_); }
  static const std::vector<Kind>& Kinds() {
    // Built once and reused, since the suite asks for the kinds per test and per name.
    static const std::vector<Kind> kinds = AllKinds();
    return kinds;
  }
  std::vector<uint8_t> content_;
  TempFile file_;
};

TEST_P(ByteSourceContract, ReportsItsLengthAndReadsEveryOffsetWithoutSharedPosition) {
  auto source = Make();
  EXPECT_EQ(source->Length(), static_cast<int64_t>(kSize));
  // The offsets include 4095 and 4096 on either side of a 4096 boundary, one in the middle, and
  // the last ten bytes and the last byte, where block-based kinds could misplace a read.
  for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{4095}, int64_t{4096}, int64_t{999},
                         int64_t{50'000}, int64_t{kSize - 10}, int64_t{kSize - 1}}) {
    std::vector<uint8_t> out(10, 0xEE);
    size_t n = source->ReadAt(offset, out);
    // ReadAt may return fewer bytes than asked, as the 7-byte kind does. It must still return at
    // least one before the end and never more than remain; at kSize - 1 that is exactly 1.
    ASSERT_GE(n, 1u) << offset;
    ASSERT_LE(n, std::min<size_t>(10, kSize - static_cast<size_t>(offset)));
    EXPECT_EQ(0, std::memcmp(out.data(), content_.data() + offset, n)) << offset;
  }
  std::vector<uint8_t> all(kSize);
  // ReadExactly must loop over those short reads to fill all 100,003 bytes.
  source->ReadExactly(0, all);
  EXPECT_EQ(all, content_);
}

TEST_P(ByteSourceContract, ReturnsZeroAtOrPastTheEndAndForAnEmptyDestination) {
  auto source = Make();
  std::vector<uint8_t> out(16);
  // At or past the end ReadAt returns 0 rather than throwing, even at INT64_MAX, where adding the
  // 16-byte length would overflow.
  EXPECT_EQ(source->ReadAt(kSize, out), 0u);
  EXPECT_EQ(source->ReadAt(kSize + 12345, out), 0u);
  EXPECT_EQ(source->ReadAt(INT64_MAX, out), 0u);
  EXPECT_EQ(source->ReadAt(5, std::span<uint8_t>()), 0u);
  // An empty ReadExactly succeeds even past the end, since there is nothing to read.
  source->ReadExactly(kSize + 99, std::span<uint8_t>());  // empty: nothing to do
}

TEST_P(ByteSourceContract, RejectsANegativeOffsetNamingIt) {
  auto source = Make();
  std::vector<uint8_t> out(4);
  try {
    source->ReadAt(-1, out);
    FAIL() << "no exception";
  } catch (const ArgumentOutOfRangeException& e) {
    // The exception names the parameter and keeps the rejected value as text.
    EXPECT_EQ(e.ParamName(), "offset");
    EXPECT_EQ(e.ActualValue(), "-1");
    EXPECT_STREQ(e.what(), "Specified argument was out of the range of valid values: offset.");
  }
  // ReadExactly checks the offset the same way.
  EXPECT_THROW(source->ReadExactly(-5, out), ArgumentOutOfRangeException);
}

TEST_P(ByteSourceContract, ReadExactlyPastTheEndIsEndOfStream) {
  auto source = Make();
  std::vector<uint8_t> out(20);
  try {
    // Only 10 bytes remain for a 20-byte request, so ReadExactly fails with the shared
    // end-of-stream message instead of returning a short count.
    source->ReadExactly(kSize - 10, out);
    FAIL() << "no exception";
  } catch (const EndOfStreamException& e) {
    EXPECT_EQ(std::string(e.what()), messages::kEndOfStream);
  }
}

TEST_P(ByteSourceContract, ServesConcurrentReadersAtDifferentOffsets) {
  auto source = Make();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Eight threads each make 200 ReadExactly calls at random offsets. Every request fits, since
  // offset is at most kSize - len.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The seed 100 + t gives each thread its own repeatable sequence.
      std::mt19937 rng(100 + t);
      std::vector<uint8_t> out(3000);
      for (int i = 0; i < 200; ++i) {
        size_t len = 1 + rng() % out.size();
        size_t offset = rng() % (kSize - len + 1);
        std::span<uint8_t> dst(out.data(), len);
        source->ReadExactly(static_cast<int64_t>(offset), dst);
        // Mismatches are counted atomically and checked once all threads have joined.
        if (std::memcmp(dst.data(), content_.data() + offset, len) != 0) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_P(ByteSourceContract, OffersMemoryOnlyWhenItHoldsTheBytes) {
  auto source = Make();
  std::span<const uint8_t> memory;
  // The answer must match the kind's in_memory flag. A yes must cover all kSize bytes, and a no
  // must leave the span empty.
  bool has = source->TryGetMemory(memory);
  EXPECT_EQ(has, Kinds()[GetParam()].in_memory);
  if (has) {
    ASSERT_EQ(memory.size(), kSize);
    EXPECT_EQ(0, std::memcmp(memory.data(), content_.data(), kSize));
  } else {
    EXPECT_TRUE(memory.empty());
  }
}

TEST_P(ByteSourceContract, FailsEveryReadAfterDisposalAndDisposesOnce) {
  auto source = Make();
  // Disposing twice must not throw. Afterwards reads throw and no memory is offered, even by the
  // in-memory kinds.
  source->Dispose();
  source->Dispose();
  std::vector<uint8_t> out(4);
  EXPECT_THROW(source->ReadAt(0, out), ObjectDisposedException);
  std::span<const uint8_t> memory;
  EXPECT_FALSE(source->TryGetMemory(memory));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ByteSourceContract,
                         ::testing::Range<size_t>(0, AllKinds().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return AllKinds()[info.param].name;
                         });

// Covers the case where offset 0 is already the end, including a zero-length file.
TEST(ByteSourceContractEmpty, EveryKindOfLengthZeroReadsNothing) {
  std::vector<uint8_t> empty;
  TempFile file(empty);
  for (const Kind& kind : AllKinds()) {
    auto source = kind.make(empty, file);
    std::vector<uint8_t> out(8);
    EXPECT_EQ(source->Length(), 0) << kind.name;
    EXPECT_EQ(source->ReadAt(0, out), 0u) << kind.name;
    EXPECT_THROW(source->ReadExactly(0, out), EndOfStreamException) << kind.name;
  }
}

// ---- Choosing a source for a stream, and who disposes what ----------------

TEST(ByteSourceFromStream, CopiesANonSeekableStreamAndDisposesItUnlessLeftOpen) {
  auto bytes = RandomBytes(200'000, 3);
  for (bool leave_open : {false, true}) {
    auto stream = std::make_shared<FakeStream>(bytes, false);
    // A non-seekable stream cannot be read in place, so TryCreate declines with nullptr and leaves
    // the stream alone. FromStream then copies the stream into a MemoryByteSource.
    EXPECT_EQ(ByteSource::TryCreate(stream, leave_open), nullptr);
    EXPECT_EQ(stream->disposals, 0) << "TryCreate saying no leaves the stream alone";
    auto source = ByteSource::FromStream(stream, leave_open);
    EXPECT_EQ(TypeOf(*source), typeid(MemoryByteSource));
    // Without leave_open the stream is disposed once the copy is made. Disposing the source later
    // does not dispose it again.
    EXPECT_EQ(stream->disposals, leave_open ? 0 : 1);
    std::vector<uint8_t> all(bytes.size());
    source->ReadExactly(0, all);
    EXPECT_EQ(all, bytes);
    source->Dispose();
    EXPECT_EQ(stream->disposals, leave_open ? 0 : 1) << "the copy has no owner";
  }
}

TEST(ByteSourceFromStream, DisposesAStreamWhoseCopyFailsUnlessLeftOpen) {
  for (bool leave_open : {false, true}) {
    auto stream = std::make_shared<FakeStream>(RandomBytes(500'000, 4), false);
    // The third read throws partway through the copy. FromStream must still dispose the stream it
    // was handed unless leave_open is set.
    stream->fail_read_after = 2;
    EXPECT_THROW(ByteSource::FromStream(stream, leave_open), IOException);
    EXPECT_EQ(stream->disposals, leave_open ? 0 : 1);
  }
}

TEST(ByteSourceFromStream, CapsTheCopyOfANonSeekableStreamAtTheMaximumArrayLength) {
  auto exact = std::make_shared<FakeStream>(RandomBytes(100, 5), false);
  // A cap of 100 admits exactly 100 bytes. One more byte fails, with the cap as Limit and 101 as
  // Actual.
  EXPECT_EQ(detail::CopyToMemorySource(*exact, 100)->Length(), 100);
  auto over = std::make_shared<FakeStream>(RandomBytes(101, 5), false);
  try {
    detail::CopyToMemorySource(*over, 100);
    FAIL() << "no exception";
  } catch (const ExcelLimitExceededException& e) {
    EXPECT_EQ(e.LimitName(), "ArrayMaxLength");
    EXPECT_EQ(e.Limit(), 100);
    EXPECT_EQ(e.Actual(), 101);
    EXPECT_STREQ(e.what(), "ArrayMaxLength limit exceeded: 101 exceeds 100.");
  }
}

TEST(ByteSourceFromStream, ReadsASeekableStreamInPlaceAndDisposesItWithTheSource) {
  auto bytes = RandomBytes(1000, 6);
  for (bool leave_open : {false, true}) {
    auto stream = std::make_shared<FakeStream>(bytes, true);
    // A seekable stream is read in place by a StreamByteSource. The stream is disposed only once
    // across two Dispose calls, and only without leave_open.
    auto source = ByteSource::FromStream(stream, leave_open);
    EXPECT_EQ(TypeOf(*source), typeid(StreamByteSource));
    EXPECT_EQ(stream->disposals, 0);
    source->Dispose();
    source->Dispose();
    EXPECT_EQ(stream->disposals, leave_open ? 0 : 1);
  }
}

TEST(ByteSourceFromStream, DisposesTheStreamWhenBuildingTheSourceFailsUnlessLeftOpen) {
  for (bool leave_open : {false, true}) {
    auto stream = std::make_shared<FakeStream>(RandomBytes(10, 1), true);
    // Length fails while the source is built, so FromStream throws and must dispose the stream
    // unless leave_open is set.
    stream->fail_length = true;
    EXPECT_THROW(ByteSource::FromStream(stream, leave_open), IOException);
    EXPECT_EQ(stream->disposals, leave_open ? 0 : 1);
  }
}

TEST(ByteSourceFromStream, AStreamSourceKeepsTheLengthItHadWhenMade) {
  // The source records the length at creation; the bytes appended below stay invisible, so a read
  // at 2 returns 2 bytes, not 4.
  auto stream = std::make_shared<FakeStream>(std::vector<uint8_t>{1, 2, 3, 4}, true);
  auto source = ByteSource::FromStream(stream, true);
  stream->Append(5);
  stream->Append(6);
  EXPECT_EQ(source->Length(), 4);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(source->ReadAt(2, out), 2u);  // never past the length it had
  EXPECT_EQ(source->ReadAt(4, out), 0u);
}

TEST(ByteSourceFromStream, ReadsAReadOnlyMemoryStreamInItsBufferWhateverItsPosition) {
  auto bytes = RandomBytes(64, 8);
  for (bool leave_open : {false, true}) {
    auto stream = std::make_shared<MemoryStream>(std::span<const uint8_t>(bytes));
    // The position of 10 is ignored. The source spans the stream's whole buffer from its first
    // byte, at the caller's own address.
    stream->SetPosition(10);
    auto source = ByteSource::FromStream(stream, leave_open);
    ASSERT_EQ(TypeOf(*source), typeid(MemoryByteSource));
    std::span<const uint8_t> memory;
    ASSERT_TRUE(source->TryGetMemory(memory));
    EXPECT_EQ(memory.data(), bytes.data()) << "read in place, not copied";
    EXPECT_EQ(memory.size(), bytes.size());
    source->Dispose();
    EXPECT_EQ(stream->IsDisposed(), !leave_open);
  }
}

TEST(ByteSourceFromStream, ReadsAWritableMemoryStreamInPlaceOnlyWhenHandedOver) {
  std::vector<uint8_t> bytes = RandomBytes(64, 9);
  auto kept = std::make_shared<MemoryStream>();
  kept->Write(bytes);
  // The caller keeps writing rights, so the bytes could move: not in place.
  EXPECT_EQ(TypeOf(*ByteSource::FromStream(kept, true)), typeid(StreamByteSource));
  // Handed over with leave_open false, the same kind of stream gives a MemoryByteSource of its 64
  // bytes and is disposed with the source.
  auto handed = std::make_shared<MemoryStream>();
  handed->Write(bytes);
  auto source = ByteSource::FromStream(handed, false);
  EXPECT_EQ(TypeOf(*source), typeid(MemoryByteSource));
  EXPECT_EQ(source->Length(), 64);
  source->Dispose();
  EXPECT_TRUE(handed->IsDisposed());
}

TEST(ByteSourceFromStream, ReadsAFileStreamThroughItsHandle) {
  auto bytes = RandomBytes(5000, 10);
  TempFile file(bytes);
  for (bool leave_open : {false, true}) {
    // Position 1234 shows that FileByteSource reads by offset from the file's start, not from the
    // stream's cursor, and leaves that cursor where it was.
    std::shared_ptr<FileStream> stream = FileStream::OpenRead(file.Path());
    stream->SetPosition(1234);
    auto source = ByteSource::FromStream(stream, leave_open);
    ASSERT_EQ(TypeOf(*source), typeid(FileByteSource));
    std::vector<uint8_t> all(bytes.size());
    source->ReadExactly(0, all);
    EXPECT_EQ(all, bytes);
    EXPECT_EQ(stream->Position(), 1234) << "positional reads leave the stream's position";
    source->Dispose();
    EXPECT_EQ(stream->IsDisposed(), !leave_open);
  }
}

TEST(ByteSourceFromStream, TakesTheSourceOverFromASourceStream) {
  auto inner = std::make_shared<ShortSource>(RandomBytes(100, 11), 100);
  auto wrapper = std::make_shared<SourceStream>(inner, false);
  // FromStream unwraps an exact SourceStream that owns its source and returns that source itself.
  // Ownership moves to the caller, so disposing the wrapper afterwards leaves the source alive.
  auto source = ByteSource::FromStream(wrapper, false);
  EXPECT_EQ(source.get(), inner.get()) << "the very source, no adapter";
  EXPECT_FALSE(wrapper->IsDisposed()) << "the wrapper is not disposed by the hand-over";
  wrapper->Dispose();
  EXPECT_EQ(inner->disposals, 0) << "the wrapper no longer owns it";
  source->Dispose();
  EXPECT_EQ(inner->disposals, 1);
}

TEST(ByteSourceFromStream, LeavesASourceStreamItsSourceWhenLeftOpenOrNotOwning) {
  // Left open: a generic seekable stream; the SourceStream keeps its source.
  auto inner = std::make_shared<ShortSource>(RandomBytes(100, 12), 100);
  auto wrapper = std::make_shared<SourceStream>(inner, false);
  // With leave_open true the SourceStream must keep working, so FromStream wraps it as a
  // StreamByteSource instead of taking its source.
  auto source = ByteSource::FromStream(wrapper, true);
  EXPECT_EQ(TypeOf(*source), typeid(StreamByteSource));
  source->Dispose();
  EXPECT_FALSE(wrapper->IsDisposed());
  wrapper->Dispose();
  EXPECT_EQ(inner->disposals, 1);

  // A SourceStream that does not own its source: the stream itself is taken.
  auto inner2 = std::make_shared<ShortSource>(RandomBytes(100, 13), 100);
  // Here true makes the SourceStream borrow its source, so there is nothing to take over and the
  // stream itself is wrapped and disposed.
  auto borrowing = std::make_shared<SourceStream>(inner2, true);
  auto source2 = ByteSource::FromStream(borrowing, false);
  EXPECT_EQ(TypeOf(*source2), typeid(StreamByteSource));
  source2->Dispose();
  EXPECT_TRUE(borrowing->IsDisposed());
  EXPECT_EQ(inner2->disposals, 0);

  // Only exactly a SourceStream hands its source over.
  struct DerivedSourceStream : SourceStream {
    using SourceStream::SourceStream;
  };
  auto inner3 = std::make_shared<ShortSource>(RandomBytes(100, 14), 100);
  // A subclass fails the exact-type check, so it is wrapped like any other stream. Disposing that
  // wrapper disposes the derived stream, which disposes the source it owns.
  auto derived = std::make_shared<DerivedSourceStream>(inner3, false);
  auto source3 = ByteSource::FromStream(derived, false);
  EXPECT_EQ(TypeOf(*source3), typeid(StreamByteSource));
  source3->Dispose();
  EXPECT_EQ(inner3->disposals, 1) << "disposing the derived stream disposed its source";
}

TEST(ByteSourceReadExactly, ASourceShorterThanItsLengthIsEndOfStream) {
  // This source declares 100 bytes but holds 50, so 60 bytes cannot be read in full while exactly
  // 50 can.
  ShortSource source(RandomBytes(50, 15), 100);
  std::vector<uint8_t> out(60);
  EXPECT_THROW(source.ReadExactly(0, out), EndOfStreamException);
  std::vector<uint8_t> ok(50);
  source.ReadExactly(0, ok);
}

// ---- SourceStream ---------------------------------------------------------

TEST(SourceStream, ReadsSeeksAndRefusesWhatAReadOnlyStreamCannotDo) {
  auto bytes = RandomBytes(100, 16);
  // With false, the stream owns the MemoryByteSource.
  SourceStream stream(std::make_shared<MemoryByteSource>(std::vector<uint8_t>(bytes)), false);
  EXPECT_TRUE(stream.CanRead());
  EXPECT_TRUE(stream.CanSeek());
  EXPECT_FALSE(stream.CanWrite());
  EXPECT_EQ(stream.Length(), 100);
  std::vector<uint8_t> out(30);
  EXPECT_EQ(stream.Read(out), 30u);
  EXPECT_EQ(stream.Position(), 30);
  // Seek returns the new position. End minus 10 is 90, which leaves 10 bytes for the 30-byte read.
  EXPECT_EQ(stream.Seek(-10, SeekOrigin::End), 90);
  EXPECT_EQ(stream.Read(out), 10u);
  EXPECT_EQ(0, std::memcmp(out.data(), bytes.data() + 90, 10));
  // Seeking past the end is allowed, as with 105 in a 100-byte source; the next Read just returns
  // 0.
  EXPECT_EQ(stream.Seek(5, SeekOrigin::Current), 105);
  EXPECT_EQ(stream.Read(out), 0u);
  EXPECT_EQ(stream.Seek(7, SeekOrigin::Begin), 7);
  try {
    // 7 - 8 would be -1, so the seek fails naming value, and the position stays at 7.
    stream.Seek(-8, SeekOrigin::Current);
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "value");
  }
  EXPECT_EQ(stream.Position(), 7) << "a failed seek leaves the position";
  try {
    // An out-of-range origin is rejected with origin as the named parameter.
    stream.Seek(0, static_cast<SeekOrigin>(7));
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "origin");
  }
  try {
    stream.SetPosition(-1);
    FAIL();
  } catch (const ArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.ParamName(), "value");
  }
  EXPECT_THROW(stream.Write(out), NotSupportedException);
  // Flush does not throw, even though Write does.
  stream.Flush();
  stream.Dispose();
  EXPECT_THROW(stream.Read(out), ObjectDisposedException);
}

TEST(SourceStream, DisposesItsSourceOnlyWhenItOwnsIt) {
  auto owned = std::make_shared<ShortSource>(RandomBytes(10, 17), 10);
  auto borrowed = std::make_shared<ShortSource>(RandomBytes(10, 18), 10);
  {
    SourceStream a(owned, false);
    SourceStream b(borrowed, true);
  }
  EXPECT_EQ(owned->disposals, 1);
  EXPECT_EQ(borrowed->disposals, 0);
}

// ---- ByteSourceStream -----------------------------------------------------

TEST(ByteSourceStream, ReadsItsRangeAndNeverPastIt) {
  auto bytes = RandomBytes(1000, 19);
  ShortSource source(bytes, 1000);
  // A zero-length range at offset 10 returns 0 without calling the source at all.
  ByteSourceStream empty(source, 10, 0, true);
  std::vector<uint8_t> out(64);
  EXPECT_EQ(empty.Read(out), 0u);
  EXPECT_EQ(source.reads.load(), 0);

  for (bool buffered : {true, false}) {
    // 250 bytes from offset 100 are read in 7-byte chunks. 250 is not a multiple of 7, so the
    // final read must be cut at the range end, buffered or not.
    ByteSourceStream stream(source, 100, 250, buffered);
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(7);
    for (size_t n; (n = stream.Read(chunk)) != 0;) got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 350));
  }
}

TEST(ByteSourceStream, ServesSmallReadsFromOneBufferAndLargeOnesDirectly) {
  auto bytes = RandomBytes(300'000, 20);
  ShortSource source(bytes, 300'000);
  ByteSourceStream buffered(source, 0, 300'000, true);
  std::vector<uint8_t> small(100);
  // 600 reads of 100 bytes take 60,000 bytes from one fill of kBufferSize.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(buffered.Read(small), 100u);  // 60,000 bytes
  EXPECT_EQ(source.reads.load(), 1) << "one 64 KiB fill serves them all";
  std::vector<uint8_t> large(ByteSourceStream::kBufferSize);
  // What the buffer still holds comes first, without touching the source.
  EXPECT_EQ(buffered.Read(large), ByteSourceStream::kBufferSize - 60'000);
  EXPECT_EQ(source.reads.load(), 1);
  // With the buffer drained, a read of kBufferSize bytes bypasses the buffer and goes to the
  // source in one call.
  ASSERT_EQ(buffered.Read(large), large.size());
  EXPECT_EQ(source.reads.load(), 2) << "a large read goes straight to the source";

  ByteSourceStream unbuffered(source, 0, 300'000, false);
  // reads is reset so that only the unbuffered stream's calls are counted, and each small read is
  // one source call.
  source.reads = 0;
  for (int i = 0; i < 10; ++i) unbuffered.Read(small);
  EXPECT_EQ(source.reads.load(), 10);
}

TEST(ByteSourceStream, IsForwardOnlyAndRejectsBadRanges) {
  ShortSource source(RandomBytes(10, 21), 10);
  ByteSourceStream stream(source, 0, 10, true);
  EXPECT_FALSE(stream.CanSeek());
  EXPECT_FALSE(stream.CanWrite());
  EXPECT_THROW(stream.Length(), NotSupportedException);
  EXPECT_THROW(stream.Position(), NotSupportedException);
  EXPECT_THROW(stream.Seek(0, SeekOrigin::Begin), NotSupportedException);
  // A negative offset, a negative length, and an offset whose end (INT64_MAX + 5) would overflow
  // are each rejected at construction.
  EXPECT_THROW(ByteSourceStream(source, -1, 5, true), ArgumentOutOfRangeException);
  EXPECT_THROW(ByteSourceStream(source, 0, -5, true), ArgumentOutOfRangeException);
  EXPECT_THROW(ByteSourceStream(source, INT64_MAX, 5, true), ArgumentOutOfRangeException);
  // The stream does not own the source: disposing the stream stops its reads but leaves the source
  // undisposed.
  stream.Dispose();
  std::vector<uint8_t> out(4);
  EXPECT_THROW(stream.Read(out), ObjectDisposedException);
  EXPECT_EQ(source.disposals.load(), 0) << "the source is not the stream's";
}

}  // namespace
}  // namespace tabrix::core::reader::byte_sources
