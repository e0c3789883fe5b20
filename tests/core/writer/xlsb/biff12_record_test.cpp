/*
 * Checks how BIFF12 record headers are encoded. The type is one byte below 128, or else two bytes
 * of 7 bits each with the high bit set on the first. The payload size follows as a 7-bit
 * variable-length integer of up to four bytes. BeginRecord writes the header and reserves the
 * payload in place, returning a span into the buffer. Its bytes must equal those built by
 * WriteRecordType, WriteVarUInt and a copied payload, and those of WriteRecord. Out-of-range types
 * and sizes are refused with nothing written.
 */
#include "core/writer/xlsb/biff12_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/platform/errors.h"

namespace tabrix::core::writer::xlsb {
namespace {

// Copies the written bytes so whole headers compare with EXPECT_EQ.
std::vector<uint8_t> Bytes(const ByteBuffer& buffer) {
  auto span = buffer.WrittenSpan();
  return {span.begin(), span.end()};
}

TEST(Biff12RecordTest, HeadersEncodeTypeAndSize) {
  struct Case {
    int32_t type;
    int32_t size;
    std::vector<uint8_t> header;
  };
  // Sizes are written low 7 bits first. 65546 = 4 × 16384 + 10 gives 0x8A (10 with the
  // continuation bit), 0x80 (0 with it) and 0x04. 16383 is the largest type and takes two bytes,
  // 0xFF 0x7F.
  const Case cases[] = {
      {129, 0, {0x81, 0x01, 0x00}},       {148, 16, {0x94, 0x01, 0x10}}, {0, 25, {0x00, 0x19}},
      {660, 4, {0x94, 0x05, 0x04}},       {1, 200, {0x01, 0xC8, 0x01}},  {127, 127, {0x7F, 0x7F}},
      {128, 128, {0x80, 0x01, 0x80, 0x01}}, {16383, 16384, {0xFF, 0x7F, 0x80, 0x80, 0x01}},
      {2, 65546, {0x02, 0x8A, 0x80, 0x04}},
  };
  for (const Case& c : cases) {
    // A capacity of 16 is smaller than the larger payloads, so the buffer has to grow.
    ByteBuffer buffer(16);
    std::span<uint8_t> payload = Biff12Record::BeginRecord(buffer, c.type, c.size);
    EXPECT_EQ(payload.size(), static_cast<size_t>(c.size));
    // The payload span starts right after the header inside the buffer, and Length already counts
    // the payload.
    EXPECT_EQ(payload.data(), buffer.Data() + c.header.size()) << c.type;
    EXPECT_EQ(buffer.Length(), static_cast<int32_t>(c.header.size()) + c.size);
    // Cut back to the header so only its bytes are compared.
    buffer.SetLength(static_cast<int32_t>(c.header.size()));
    EXPECT_EQ(Bytes(buffer), c.header) << "type " << c.type << " size " << c.size;
    // VarIntSize is the header length less the type's one or two bytes.
    EXPECT_EQ(Biff12Record::VarIntSize(static_cast<uint32_t>(c.size)),
              static_cast<int32_t>(c.header.size()) - (c.type < 128 ? 1 : 2));
  }
  // 2^21 − 1 and 2^28 − 1 are the largest sizes that fit in three and four bytes.
  EXPECT_EQ(Biff12Record::VarIntSize(2'097'151), 3);
  EXPECT_EQ(Biff12Record::VarIntSize(268'435'455), 4);
}

TEST(Biff12RecordTest, InPlaceAndScratchRecordsAreIdentical) {
  ByteBuffer in_place(8), scratch(8), through_scratch(8);
  // 0x94 + 0x80 is 276, a two-byte type.
  std::span<uint8_t> body = Biff12Record::BeginRecord(in_place, 0x94 + 0x80, 12);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);

  for (int i = 0; i < 12; ++i) scratch.WriteByte(static_cast<uint8_t>(i * 7));
  // The same record built the other way, with the size known only after the payload was written.
  Biff12Record::WriteRecordType(through_scratch, 0x94 + 0x80);
  Biff12Record::WriteVarUInt(through_scratch, static_cast<uint32_t>(scratch.Length()));
  through_scratch.WriteBytes(scratch.WrittenSpan());
  EXPECT_EQ(Bytes(in_place), Bytes(through_scratch));

  ByteBuffer whole(8);
  Biff12Record::WriteRecord(whole, 0x94 + 0x80, scratch.WrittenSpan());
  EXPECT_EQ(Bytes(whole), Bytes(in_place));
}

TEST(Biff12RecordTest, RefusesTypesAndSizesTheHeaderCannotHold) {
  ByteBuffer buffer(8);
  // 16384 would need a third type byte, and 1 << 28 a fifth size byte.
  EXPECT_THROW(Biff12Record::BeginRecord(buffer, 16384, 0), ArgumentOutOfRangeException);
  EXPECT_THROW(Biff12Record::BeginRecord(buffer, -1, 0), ArgumentOutOfRangeException);
  EXPECT_THROW(Biff12Record::BeginRecord(buffer, 1, 1 << 28), ArgumentOutOfRangeException);
  EXPECT_THROW(Biff12Record::BeginRecord(buffer, 1, -1), ArgumentOutOfRangeException);
  // Refused calls leave the buffer empty.
  EXPECT_EQ(buffer.Length(), 0);
}

}  // namespace
}  // namespace tabrix::core::writer::xlsb
