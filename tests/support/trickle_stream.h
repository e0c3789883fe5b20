// A read-only stream that hands out at most `step` bytes per read, so readers
// are driven across every refill boundary.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/platform/stream.h"

namespace tabrix::test {

class TrickleStream final : public core::Stream {
 public:
  // Borrows the bytes: the caller keeps them alive.
  TrickleStream(std::span<const uint8_t> data, size_t step) : data_(data), step_(step == 0 ? 1 : step) {}
  // Owns a copy of the text.
  TrickleStream(std::string owned, size_t step)
      : owned_(std::move(owned)),
        data_(reinterpret_cast<const uint8_t*>(owned_.data()), owned_.size()),
        step_(step == 0 ? 1 : step) {}
  ~TrickleStream() override { Dispose(); }

  bool CanRead() const override { return true; }
  size_t Read(std::span<uint8_t> buffer) override {
    const size_t n = std::min({buffer.size(), step_, data_.size()});
    if (n != 0) std::memcpy(buffer.data(), data_.data(), n);
    data_ = data_.subspan(n);
    return n;
  }

 private:
  std::string owned_;
  std::span<const uint8_t> data_;
  size_t step_;
};

}  // namespace tabrix::test
