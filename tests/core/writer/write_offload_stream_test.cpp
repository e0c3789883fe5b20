/*
 * Tests WriteOffloadStream, which wraps an inner stream and passes bytes to it through a queue
 * drained by a consumer running alongside the caller. Bytes reach the inner stream in submission
 * order, whether they come from copying Write calls or from pooled arrays handed over with
 * EnqueueOwned. A zip package comes out byte for byte the same with or without the wrapper. An
 * inner failure reaches the producer, including one blocked on a full queue, and then sticks.
 * Flush ends writing. EnqueueCopy and Chunk are the helpers the tests share: one hands over a
 * pooled copy, the other builds patterned bytes.
 */
#include "core/writer/write_offload_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/errors.h"
#include "core/writer/byte_buffer.h"
#include "core/writer/zip/probe_stream.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"

namespace tabrix::core::writer {
namespace {

using test::ProbeStream;

// Hands a filled array from the buffer pool over, as the sheet writers do.
void EnqueueCopy(WriteOffloadStream& stream, std::span<const uint8_t> bytes) {
  // The count passed to EnqueueOwned, not the array's size, says how many bytes are valid; a count
  // larger than the array is refused.
  std::span<uint8_t> array = ByteBuffer::Pool().Rent(bytes.size());
  std::copy(bytes.begin(), bytes.end(), array.begin());
  stream.EnqueueOwned(array, static_cast<int32_t>(bytes.size()));
}

std::vector<uint8_t> Chunk(int index, size_t size) {
  std::vector<uint8_t> out(size);
  // Byte values wrap at 256, so chunks with different indices start from different values; for
  // example, index 2 begins 62, 63, 64.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(index * 31 + i);
  return out;
}

TEST(WriteOffloadStream, KeepsOrderUnderSlowInnerStream) {
  // Both ending paths must deliver every queued byte before the inner stream is left.
  for (bool close_explicitly : {true, false}) {
    auto probe = std::make_unique<ProbeStream>();
    ProbeStream* inner = probe.get();
    // Each inner write takes 1 ms, so the producer runs ahead and the queue fills.
    inner->delay = std::chrono::milliseconds(1);
    std::vector<uint8_t> expected;
    WriteOffloadStream stream(std::move(probe));
    {
      std::mt19937 rng(42);
      for (int i = 0; i < 120; ++i) {
        // Sizes are 0 to 5000 and can be 0 only when i is a multiple of 3, so some empty chunks
        // are mixed in. The fixed seed keeps the run repeatable.
        std::vector<uint8_t> chunk = Chunk(i, rng() % 5000 + (i % 3 == 0 ? 0 : 1));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        // Alternating the copying and the ownership-passing paths checks that the two keep one
        // shared order.
        if (i % 2 == 0) {
          stream.Write(chunk);
        } else {
          EnqueueCopy(stream, chunk);
        }
      }
      // The quiet Dispose also delivers everything queued first.
      if (close_explicitly) {
        stream.Close();
      } else {
        stream.Dispose();
      }
    }
    // The flag is printed so a failure shows which ending path lost or reordered bytes.
    EXPECT_EQ(inner->bytes, expected) << close_explicitly;
  }
}

TEST(WriteOffloadStream, PackageIsIdenticalWithAndWithoutIt) {
  std::vector<uint8_t> data;
  // About 3 MB of row XML; the value formula varies the digits so both compression levels have
  // real work to do.
  for (int row = 0; data.size() < 3'000'000; ++row) {
    std::string r = "<row r=\"" + std::to_string(row) + "\"><c><v>" + std::to_string(row * 7919 % 100003) + "</v></c></row>";
    data.insert(data.end(), r.begin(), r.end());
  }
  auto build = [&](bool offload, zip::CompressionLevel level, std::vector<zip::ZipEntryRecord>& records) {
    ProbeStream out;
    zip::ZipPackageWriter package(out);
    std::unique_ptr<Stream> entry = package.OpenEntry("xl/worksheets/sheet1.xml", level);
    // The wrapper takes ownership of the entry stream, so everything later goes through it.
    if (offload) entry = std::make_unique<WriteOffloadStream>(std::move(entry));
    // Slices of 64 KiB; the last one holds only what is left.
    for (size_t i = 0; i < data.size(); i += 65'536) {
      entry->Write(std::span<const uint8_t>(data).subspan(i, std::min<size_t>(65'536, data.size() - i)));
    }
    // Closing through the wrapper has to complete the entry before Finish, or the two packages
    // would differ.
    entry->Close();
    package.Finish();
    records = package.CompletedEntries();
    return out.bytes;
  };
  for (auto level : {zip::CompressionLevel::Fastest, zip::CompressionLevel::Optimal}) {
    for (int attempt = 0;; ++attempt) {
      std::vector<zip::ZipEntryRecord> direct_records, offload_records;
      std::vector<uint8_t> direct = build(false, level, direct_records);
      std::vector<uint8_t> offloaded = build(true, level, offload_records);
      // The two may straddle a tick of the 2-second DOS clock; then try again.
      if (direct_records[0].dos_time != offload_records[0].dos_time && attempt < 3) continue;
      EXPECT_EQ(direct, offloaded);
      break;
    }
  }
}

TEST(WriteOffloadStream, InnerFailureReachesTheProducerAndDisposeStillDisposesInner) {
  auto probe = std::make_unique<ProbeStream>();
  ProbeStream* inner = probe.get();
  // The final expectation shows that the inner stream keeps the first chunk and that its next
  // write fails.
  inner->fail_write = 1;
  WriteOffloadStream stream(std::move(probe));
  stream.Write(Chunk(0, 100));
  // A quick consumer fails the enqueue itself; otherwise Flush, which waits
  // for the consumer, reports it.
  try {
    EnqueueCopy(stream, Chunk(1, 100));
    stream.Flush();
    FAIL();
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "No space left on device.");
  }
  // After a failure the stream stays failed: every later Write, enqueue and Close rethrows it.
  EXPECT_THROW(stream.Write(Chunk(2, 10)), IOException);
  EXPECT_THROW(EnqueueCopy(stream, Chunk(3, 10)), IOException);
  EXPECT_THROW(stream.Close(), IOException);
  // The inner stream is disposed even though Close threw.
  EXPECT_TRUE(inner->IsDisposed());
  stream.Dispose();
  // Close after Dispose throws nothing.
  stream.Close();  // after dispose: nothing
  EXPECT_EQ(inner->bytes, Chunk(0, 100));
}

// An inner stream whose first write waits for a signal and then fails.
class GatedFailingStream final : public Stream {
 public:
  explicit GatedFailingStream(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  bool CanWrite() const override { return true; }
  // Setting entered before blocking tells the test the consumer is inside the inner write; the
  // gate holds it there until the test opens it.
  void Write(std::span<const uint8_t>) override {
    entered.store(true);
    gate_.wait();
    throw IOException("inner stream failed");
  }
  std::atomic<bool> entered{false};

 private:
  std::shared_future<void> gate_;
};

TEST(WriteOffloadStream, ProducerWaitingOnFullQueueGetsTheFailure) {
  std::promise<void> open_gate;
  auto inner = std::make_unique<GatedFailingStream>(open_gate.get_future().share());
  GatedFailingStream* gated = inner.get();
  WriteOffloadStream stream(std::move(inner));

  std::atomic<int> handed_over{0};
  std::string failure;
  std::thread producer([&] {
    try {
      // One item in the inner write, four queued, the sixth waits.
      for (int i = 0; i < 6; ++i) {
        stream.Write(Chunk(i, 64));
        handed_over.fetch_add(1);
      }
    } catch (const IOException& e) {
      failure = e.what();
    }
  });
  while (handed_over.load() < 5 || !gated->entered.load()) std::this_thread::yield();
  // Gives the producer time to block on the sixth item; a larger queue would show more than five
  // hand-overs here.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(handed_over.load(), 5);  // the sixth is waiting
  // The inner write now throws. The failure has to wake the blocked producer, or join never
  // returns.
  open_gate.set_value();
  producer.join();
  EXPECT_EQ(failure, "inner stream failed");
  EXPECT_THROW(stream.Close(), IOException);
}

TEST(WriteOffloadStream, WritingEndsWithFlush) {
  auto probe = std::make_unique<ProbeStream>();
  ProbeStream* inner = probe.get();
  WriteOffloadStream stream(std::move(probe));
  stream.Write({});
  // Empty writes and empty hand-overs send nothing inward, so the inner stream sees a single write
  // of 10 bytes.
  EnqueueCopy(stream, {});  // length 0: the array goes straight back
  stream.Write(Chunk(0, 10));
  stream.Flush();
  EXPECT_EQ(inner->writes, (std::vector<size_t>{10}));
  EXPECT_EQ(inner->flushes, 1);
  // Once Flush has run, new bytes are refused with InvalidOperationException, but Close stays
  // allowed.
  EXPECT_THROW(stream.Write(Chunk(1, 10)), InvalidOperationException);
  EXPECT_THROW(EnqueueCopy(stream, Chunk(2, 10)), InvalidOperationException);
  std::span<uint8_t> array = ByteBuffer::Pool().Rent(16);
  // The argument error wins over the after-Flush state error, so the length is checked first.
  EXPECT_THROW(stream.EnqueueOwned(array, 17), ArgumentOutOfRangeException);
  stream.Close();
  EXPECT_TRUE(inner->IsDisposed());
  EXPECT_EQ(inner->writes.size(), 1u);
}

}  // namespace
}  // namespace tabrix::core::writer
