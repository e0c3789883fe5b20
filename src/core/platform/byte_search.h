// Vectorised byte searches shared by the text scanners: one byte, any byte of
// a small set, a byte sequence, and a byte followed by either of two. Each
// search has a scalar, an SSE2 and an AVX2 kernel; the public calls use the
// fastest one the processor runs, and Kernels(path) hands out a single path
// so tests can run every one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/platform/cpu_features.h"

namespace tabrix::core {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// One path's kernels. Each returns the index of the first match, or kNotFound.
struct ByteSearchKernels {
  size_t (*index_of)(const uint8_t* data, size_t size, uint8_t value) noexcept;
  // Sets of up to ByteSearch::kMaxVectorSet bytes are searched with vectors;
  // larger sets fall back to a table scan on every path.
  size_t (*index_of_any)(const uint8_t* data, size_t size, const uint8_t* set,
                         size_t set_size) noexcept;
  // An empty sequence matches at 0.
  size_t (*index_of_sequence)(const uint8_t* data, size_t size, const uint8_t* sequence,
                              size_t sequence_size) noexcept;
  // The first i with data[i] == lead and data[i + 1] either follow byte.
  size_t (*index_of_pair)(const uint8_t* data, size_t size, uint8_t lead, uint8_t follow_a,
                          uint8_t follow_b) noexcept;
};

namespace ByteSearch {
inline constexpr size_t kMaxVectorSet = 16;

// The kernels of the best path this processor runs.
const ByteSearchKernels& Best() noexcept;
inline std::span<const uint8_t> Bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline size_t IndexOf(std::span<const uint8_t> data, uint8_t value) noexcept {
  return Best().index_of(data.data(), data.size(), value);
}
inline size_t IndexOfAny(std::span<const uint8_t> data, std::span<const uint8_t> set) noexcept {
  return Best().index_of_any(data.data(), data.size(), set.data(), set.size());
}
inline size_t IndexOf(std::span<const uint8_t> data, std::span<const uint8_t> sequence) noexcept {
  return Best().index_of_sequence(data.data(), data.size(), sequence.data(), sequence.size());
}

inline size_t IndexOfPair(std::span<const uint8_t> data, uint8_t lead, uint8_t follow_a,
                          uint8_t follow_b) noexcept {
  return Best().index_of_pair(data.data(), data.size(), lead, follow_a, follow_b);
}

inline size_t IndexOf(std::string_view text, char value) noexcept {
  return IndexOf(Bytes(text), static_cast<uint8_t>(value));
}
inline size_t IndexOfAny(std::string_view text, std::string_view set) noexcept {
  return IndexOfAny(Bytes(text), Bytes(set));
}
inline size_t IndexOf(std::string_view text, std::string_view sequence) noexcept {
  return IndexOf(Bytes(text), Bytes(sequence));
}

// The kernels of one path, or null when this processor cannot run it.
const ByteSearchKernels* Kernels(VectorPath path) noexcept;
}  // namespace ByteSearch

}  // namespace tabrix::core
