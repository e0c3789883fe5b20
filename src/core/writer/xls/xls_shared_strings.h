// The XLS workbook's shared-string table. Each distinct text is encoded once,
// straight into its final SST form, and a repeat costs only cutting the
// candidate back off the blob. Lookups hash a bounded sample of the bytes, so
// a long text costs no more to hash than a short one; a bucket that collects
// eight strings moves to a full-content hash, which keeps adversarial
// sampled collisions from turning lookups linear.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::xls {

class XlsSharedStrings {
 public:
  static constexpr int32_t kInitialBlobCapacity = 65'536;
  static constexpr int32_t kMaxChain = 8;

  using HashFunction = uint32_t (*)(std::span<const uint8_t>) noexcept;

  // The sampled hash is replaceable so tests can force collisions.
  explicit XlsSharedStrings(HashFunction primary_hash = &PrimaryHash) : primary_hash_(primary_hash) {}

  // UTF-8 text (malformed bytes as U+FFFD); returns its 0-based index and
  // counts one use.
  int32_t Add(std::string_view text);

  int32_t TotalCount() const noexcept { return total_; }
  int32_t DistinctCount() const noexcept { return static_cast<int32_t>(starts_.size()); }

  // Bytes Write will roughly produce; 0 when nothing was added.
  int32_t EstimateSize() const noexcept;

  // SST, its CONTINUE records and EXTSST; nothing when no text was added. The
  // globals are written from stream offset 0, so buffer positions are stream
  // offsets.
  void Write(ByteBuffer& buffer) const;

  void Dispose() noexcept;

  static uint32_t PrimaryHash(std::span<const uint8_t> bytes) noexcept;
  static uint32_t FullHash(std::span<const uint8_t> bytes) noexcept;

 private:
  std::span<const uint8_t> Entry(int32_t index) const noexcept;
  int32_t FindInChain(int32_t head, std::span<const uint8_t> candidate) const noexcept;
  int32_t Append(int32_t candidate_start, int32_t next);

  std::unique_ptr<ByteBuffer> blob_;
  std::vector<int32_t> starts_;
  std::vector<int32_t> next_;
  std::unordered_map<uint32_t, int32_t> primary_;
  std::unordered_map<uint32_t, int32_t> secondary_;
  HashFunction primary_hash_;
  // Blob length up to the last accepted string; a pending candidate lies after it.
  int32_t committed_ = 0;
  int32_t total_ = 0;
};

}  // namespace tabrix::core::writer::xls
