// The bytes of an entry read whole: a pooled array, or a slice of the
// package's own memory for a stored entry, or nothing for a missing entry.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/array_pool.h"

namespace tabrix::core::reader::zip {

class ZipEntryBytes {
 public:
  ZipEntryBytes() = default;
  ZipEntryBytes(PooledArray<uint8_t> array, std::span<const uint8_t> memory)
      : array_(std::move(array)), memory_(memory) {}
  ZipEntryBytes(ZipEntryBytes&&) noexcept = default;
  ZipEntryBytes& operator=(ZipEntryBytes&&) noexcept = default;

  // Exactly the entry's uncompressed size.
  std::span<const uint8_t> Memory() const { return memory_; }
  std::string_view Text() const {
    return {reinterpret_cast<const char*>(memory_.data()), memory_.size()};
  }
  void Dispose() noexcept {
    array_.Reset();
    memory_ = {};
  }

 private:
  PooledArray<uint8_t> array_;
  std::span<const uint8_t> memory_;
};

}  // namespace tabrix::core::reader::zip
