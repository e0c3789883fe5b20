// One row-aligned piece of a worksheet part, handed from the chunk producer
// to a worker. The buffer moves with the chunk, so exactly one side returns
// it to the pool.
#pragma once

#include <cstdint>
#include <span>

#include "core/platform/array_pool.h"

namespace tabrix::core::parser {

struct SheetChunk {
  // Holds the chunk at [0, Length); the rented array may be longer.
  PooledArray<uint8_t> Buffer;
  int32_t Length = 0;

  std::span<const uint8_t> Bytes() const noexcept { return {Buffer.data(), static_cast<size_t>(Length)}; }
};

}  // namespace tabrix::core::parser
