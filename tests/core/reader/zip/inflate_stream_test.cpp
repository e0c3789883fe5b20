/*
 * Checks InflateStream over a ScriptedStream that hands over prepared compressed bytes and counts
 * its reads. Output must end exactly where the deflate data ends, though more bytes follow, and an
 * empty read must not touch the inner stream. Failures of the inner stream must pass through, data
 * errors must repeat on every later read, and the stream must be forward-only and read-only and
 * dispose what it owns.
 */
#include "core/reader/zip/inflate_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/zip/deflate_fixtures.h"

namespace tabrix::core::reader::zip {
namespace {

using testing::Bytes;

// Serves its bytes and then, when asked to, fails; counts the reads.
class ScriptedStream final : public Stream {
 public:
  ScriptedStream(Bytes data, bool fail_at_end) : data_(std::move(data)), fail_at_end_(fail_at_end) {}
  ~ScriptedStream() override { Dispose(); }
  bool CanRead() const override { return true; }
  size_t Read(std::span<uint8_t> buffer) override {
    ++reads;
    const size_t n = std::min(buffer.size(), data_.size() - pos_);
    // Only with fail_at_end does running out of bytes throw; otherwise it returns 0, the normal
    // end signal.
    if (n == 0 && fail_at_end_) throw IOException("The source went away.");
    if (n != 0) std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Public so a test can keep a raw pointer to the inner stream after ownership moves and check
  // how often it was read.
  int reads = 0;

 private:
  Bytes data_;
  size_t pos_ = 0;
  bool fail_at_end_;
};

Bytes ReadAll(Stream& stream) {
  Bytes out;
  uint8_t buffer[10000];
  // Stops at the first zero-byte read, which is the end signal for these streams.
  for (size_t n; (n = stream.Read(buffer)) != 0;) out.insert(out.end(), buffer, buffer + n);
  return out;
}

TEST(InflateStreamTest, EndsExactlyAtTheEndOfTheDeflateData) {
  const Bytes data = testing::SheetXml(250'000, 3);
  Bytes compressed = testing::ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
  compressed.insert(compressed.end(), 300, 0xFF);  // what follows the entry is not ours
  auto inner = std::make_unique<ScriptedStream>(compressed, false);
  ScriptedStream* source = inner.get();
  InflateStream stream(std::move(inner));

  uint8_t none[1];
  EXPECT_EQ(stream.Read(std::span<uint8_t>(none, 0)), 0u);
  // A zero-length buffer is answered without a single read of the inner stream.
  EXPECT_EQ(source->reads, 0);

  EXPECT_EQ(ReadAll(stream), data);
  uint8_t more[16];
  // Once ended, each further read keeps returning 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream.Read(more), 0u);
}

TEST(InflateStreamTest, FailuresPropagateAndPersist) {
  // The inner stream's own failure passes through unchanged.
  const Bytes data = testing::RandomBytes(5000, 8);
  Bytes compressed = testing::ZlibDeflate(data, 6, Z_DEFAULT_STRATEGY);
  // Keeping only the first half of the compressed bytes makes the deflate data end early.
  compressed.resize(compressed.size() / 2);
  InflateStream failing(std::make_unique<ScriptedStream>(compressed, true));
  EXPECT_THROW(ReadAll(failing), IOException);

  // A data error leaves the stream unusable: later reads fail the same way.
  InflateStream truncated(std::make_unique<ScriptedStream>(compressed, false));
  // The second pass must throw the same message, not resume and not return a quiet end.
  for (int i = 0; i < 2; ++i) {
    try {
      ReadAll(truncated);
      ADD_FAILURE() << "truncated data read without error";
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "The deflate stream is truncated.");
    }
  }
}

TEST(InflateStreamTest, IsAForwardOnlyReadableStreamThatOwnsItsInner) {
  EXPECT_THROW(InflateStream(nullptr), ArgumentNullException);

  // An empty final stored block: the header bits mark it final and stored, then LEN is 0 and NLEN
  // is 0xFFFF.
  auto inner = std::make_unique<ScriptedStream>(Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}, false);
  ScriptedStream* source = inner.get();
  InflateStream stream(std::move(inner));
  EXPECT_TRUE(stream.CanRead());
  EXPECT_FALSE(stream.CanSeek());
  EXPECT_FALSE(stream.CanWrite());
  EXPECT_THROW(stream.Length(), NotSupportedException);
  EXPECT_THROW(stream.Position(), NotSupportedException);
  EXPECT_THROW(stream.Seek(0, SeekOrigin::Begin), NotSupportedException);
  const uint8_t byte = 1;
  EXPECT_THROW(stream.Write(std::span<const uint8_t>(&byte, 1)), NotSupportedException);
  stream.Flush();

  stream.Dispose();
  stream.Dispose();
  EXPECT_TRUE(source->IsDisposed());
  EXPECT_FALSE(stream.CanRead());
  uint8_t out[4];
  EXPECT_THROW(stream.Read(out), ObjectDisposedException);
}

}  // namespace
}  // namespace tabrix::core::reader::zip
