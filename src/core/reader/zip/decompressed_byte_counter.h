// A budget of decompressed bytes. One counter is shared by the parts a
// workbook reads itself; each worksheet enumeration counts against its own
// snapshot, so separate enumerations do not add up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tabrix::core::reader::zip {

class DecompressedByteCounter {
 public:
  // A limit of 0 or less means unlimited.
  DecompressedByteCounter(int64_t limit, std::string limit_name)
      : limit_name_(std::move(limit_name)), limit_(limit) {}

  // Counts n bytes; throws the limit failure once the total passes the limit
  // (the count keeps the bytes).
  void Add(int64_t n);
  // The largest int64 when unlimited; otherwise limit - count (may be <= 0).
  int64_t Remaining() const;
  std::shared_ptr<DecompressedByteCounter> Snapshot() const;

  const std::string& LimitName() const { return limit_name_; }
  int64_t Limit() const { return limit_; }
  int64_t Count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::string limit_name_;
  int64_t limit_;
  std::atomic<int64_t> count_{0};
};

}  // namespace tabrix::core::reader::zip
