#include "core/reader/zip/decompressed_byte_counter.h"

#include <limits>

#include "core/platform/errors.h"

namespace tabrix::core::reader::zip {

void DecompressedByteCounter::Add(int64_t n) {
  if (n <= 0 || limit_ <= 0) return;
  // Wrap-around is computed on unsigned values so an overflowing total is
  // seen as negative rather than relied on as signed overflow.
  uint64_t before = static_cast<uint64_t>(count_.fetch_add(n, std::memory_order_acq_rel));
  int64_t total = static_cast<int64_t>(before + static_cast<uint64_t>(n));
  if (total < 0) throw ExcelLimitExceededException(limit_name_, limit_, std::numeric_limits<int64_t>::max());
  if (total > limit_) throw ExcelLimitExceededException(limit_name_, limit_, total);
}

int64_t DecompressedByteCounter::Remaining() const {
  if (limit_ <= 0) return std::numeric_limits<int64_t>::max();
  return limit_ - Count();
}

std::shared_ptr<DecompressedByteCounter> DecompressedByteCounter::Snapshot() const {
  auto copy = std::make_shared<DecompressedByteCounter>(limit_, limit_name_);
  copy->count_.store(Count(), std::memory_order_release);
  return copy;
}

}  // namespace tabrix::core::reader::zip
