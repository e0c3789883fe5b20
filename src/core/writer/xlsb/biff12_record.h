// BIFF12 record framing shared by every binary part of an XLSB package:
// a 1- or 2-byte record type, the payload size as a 7-bit variable-length
// integer, then the payload.
#pragma once

#include <cstdint>
#include <span>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::xlsb {

namespace Biff12Record {

inline constexpr int32_t kMaxRecordType = 16'383;
// Four size bytes hold 28 bits.
inline constexpr int32_t kMaxPayloadSize = (1 << 28) - 1;

// Appends the header and advances past payload_size bytes, returning them
// for the caller to fill; they are not cleared.
std::span<uint8_t> BeginRecord(ByteBuffer& buffer, int32_t record_type, int32_t payload_size);
inline int32_t VarIntSize(uint32_t value) noexcept {
  return value < (1u << 7) ? 1 : value < (1u << 14) ? 2 : value < (1u << 21) ? 3 : 4;
}
void WriteRecordType(ByteBuffer& buffer, int32_t record_type);
void WriteVarUInt(ByteBuffer& buffer, uint32_t value);
// The header for payload's length followed by its bytes.
void WriteRecord(ByteBuffer& buffer, int32_t record_type, std::span<const uint8_t> payload);

}  // namespace Biff12Record

}  // namespace tabrix::core::writer::xlsb
