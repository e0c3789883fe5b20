// How a ZIP entry is compressed. The values are fixed: writer options carry
// them, and ZipPackageWriter::OpenEntry refuses anything else.
#pragma once

#include <cstdint>

namespace tabrix::core::writer::zip {

enum class CompressionLevel : int32_t {
  Optimal = 0,
  Fastest = 1,
  NoCompression = 2,
  SmallestSize = 3,
};

}  // namespace tabrix::core::writer::zip
