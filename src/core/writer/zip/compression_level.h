// How a ZIP entry is compressed. The values are fixed: writer options carry
// them, and ZipPackageWriter::OpenEntry refuses anything else.
#pragma once

#include <cstdint>
#include <string>

namespace tabrix::core::writer::zip {

enum class CompressionLevel : int32_t {
  Optimal = 0,
  Fastest = 1,
  NoCompression = 2,
  SmallestSize = 3,
};

// The member's name, as writer options print it.
inline std::string CompressionLevelName(CompressionLevel level) {
  switch (level) {
    case CompressionLevel::Optimal: return "Optimal";
    case CompressionLevel::Fastest: return "Fastest";
    case CompressionLevel::NoCompression: return "NoCompression";
    case CompressionLevel::SmallestSize: return "SmallestSize";
  }
  return std::to_string(static_cast<int32_t>(level));
}

}  // namespace tabrix::core::writer::zip
