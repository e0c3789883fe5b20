// One entry of a package being written: created when the entry is opened,
// completed by its entry stream when it is closed, then kept for the central
// directory. The record also lays out its own ZIP headers.
#pragma once

#include <cstdint>
#include <string>

#include "core/writer/byte_buffer.h"
#include "core/writer/zip/compression_level.h"

namespace tabrix::core::writer::zip {

// ZIP fields are unsigned little-endian.
inline void AppendU32(ByteBuffer& out, uint32_t value) { out.WriteInt32(static_cast<int32_t>(value)); }
inline void AppendU64(ByteBuffer& out, uint64_t value) {
  AppendU32(out, static_cast<uint32_t>(value));
  AppendU32(out, static_cast<uint32_t>(value >> 32));
}

struct ZipEntryRecord {
  static constexpr uint16_t kFlagDataDescriptor = 0x0008;
  static constexpr uint16_t kFlagUtf8Name = 0x0800;
  static constexpr uint16_t kMethodStored = 0;
  static constexpr uint16_t kMethodDeflate = 8;
  static constexpr uint16_t kVersionDefault = 20;
  static constexpr uint16_t kVersionZip64 = 45;
  static constexpr int64_t kZip64Threshold = 0xFFFFFFFF;
  static constexpr int32_t kLocalHeaderFixedSize = 30;

  std::string name;  // UTF-8
  int64_t local_header_offset = 0;
  int64_t compressed_size = 0;  // entry data only, no data descriptor
  int64_t uncompressed_size = 0;
  CompressionLevel level = CompressionLevel::Fastest;
  uint32_t crc32 = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint16_t flags = 0;
  uint16_t method = kMethodDeflate;

  // A 32-bit field holds the value, or 0xFFFFFFFF when ZIP64 carries it.
  static uint32_t Escaped32(int64_t value) noexcept {
    return value >= kZip64Threshold ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  }
  // Both sizes are escaped together even when only one of them is large.
  bool NeedsZip64Sizes() const noexcept {
    return compressed_size >= kZip64Threshold || uncompressed_size >= kZip64Threshold;
  }
  int32_t LocalHeaderLength() const noexcept {
    return kLocalHeaderFixedSize + static_cast<int32_t>(name.size());
  }

  // Flags and method as they are now; CRC and sizes zero, no extra field.
  void AppendLocalHeader(ByteBuffer& out) const;
  // 8-byte sizes when the record needs them.
  void AppendDataDescriptor(ByteBuffer& out) const;
  void AppendCentralHeader(ByteBuffer& out) const;
};

}  // namespace tabrix::core::writer::zip
