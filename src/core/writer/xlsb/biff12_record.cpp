/*
 * Encodes BIFF12 record headers into a ByteBuffer. The type and size are range-checked first. The
 * type then goes out as one or two 7-bit groups and the size as a variable-length integer. Header
 * and payload space are reserved together.
 */
#include "core/writer/xlsb/biff12_record.h"

#include <cstring>

#include "core/platform/errors.h"
#include "core/platform/text.h"

namespace tabrix::core::writer::xlsb {

namespace {

// Out-of-range values would be silently cut by the encoding and shift every
// later record, so they are refused.
void CheckType(int32_t record_type) {
  if (record_type < 0 || record_type > Biff12Record::kMaxRecordType) {
    throw ArgumentOutOfRangeException("recordType", text::Decimal(record_type));
  }
}

void CheckSize(int64_t size) {
  if (size < 0 || size > Biff12Record::kMaxPayloadSize) {
    throw ArgumentOutOfRangeException("payloadSize", text::Decimal(size));
  }
}

uint8_t* PutType(uint8_t* p, int32_t record_type) noexcept {
  // Types below 128 take one byte. Larger ones give their low 7 bits with the high bit set, then
  // the rest; e.g. 300 gives 0xAC, 0x02. The 16,383 limit keeps that second byte below 128.
  if (record_type < 128) {
    *p++ = static_cast<uint8_t>(record_type);
  } else {
    *p++ = static_cast<uint8_t>((record_type & 0x7F) | 0x80);
    *p++ = static_cast<uint8_t>(record_type >> 7);
  }
  return p;
}

uint8_t* PutVarUInt(uint8_t* p, uint32_t value) noexcept {
  // Seven bits per byte, low bits first, with the high bit marking that more follow; e.g. 200
  // gives 0xC8, 0x01.
  while (value >= 0x80) {
    *p++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *p++ = static_cast<uint8_t>(value);
  return p;
}

}  // namespace

std::span<uint8_t> Biff12Record::BeginRecord(ByteBuffer& buffer, int32_t record_type, int32_t payload_size) {
  CheckType(record_type);
  CheckSize(payload_size);
  // Two bytes cover the longest type, so one Reserve call makes room for the header and payload
  // together.
  uint8_t* start = buffer.Reserve(2 + VarIntSize(static_cast<uint32_t>(payload_size)) + int64_t{payload_size});
  uint8_t* p = PutVarUInt(PutType(start, record_type), static_cast<uint32_t>(payload_size));
  buffer.Advance((p - start) + int64_t{payload_size});
  return {p, static_cast<size_t>(payload_size)};
}

void Biff12Record::WriteRecordType(ByteBuffer& buffer, int32_t record_type) {
  CheckType(record_type);
  uint8_t* start = buffer.Reserve(2);
  buffer.Advance(PutType(start, record_type) - start);
}

void Biff12Record::WriteVarUInt(ByteBuffer& buffer, uint32_t value) {
  // A uint32 needs at most five 7-bit groups.
  uint8_t* start = buffer.Reserve(5);
  buffer.Advance(PutVarUInt(start, value) - start);
}

void Biff12Record::WriteRecord(ByteBuffer& buffer, int32_t record_type, std::span<const uint8_t> payload) {
  // Checked on the full size before the cast to int32, so an oversized span is refused rather than
  // wrapped.
  CheckSize(static_cast<int64_t>(payload.size()));
  std::span<uint8_t> body = BeginRecord(buffer, record_type, static_cast<int32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(body.data(), payload.data(), payload.size());
}

}  // namespace tabrix::core::writer::xlsb
