/*
 * Lays out the three ZIP structures of one entry from the record's fields: the local header
 * written before the data with zero CRC and sizes, the data descriptor written after it, and the
 * central directory header. Each builder reads the fields as they are when called. The entry
 * stream must therefore store the CRC, sizes and final flags in the record before the descriptor
 * and central header are appended.
 */
#include "core/writer/zip/zip_entry_record.h"

#include "core/formats/signatures.h"

namespace tabrix::core::writer::zip {

namespace {

constexpr uint16_t kZip64ExtraId = 0x0001;

}  // namespace

void ZipEntryRecord::AppendLocalHeader(ByteBuffer& out) const {
  AppendU32(out, formats::zip::kLocalHeaderSignature);
  out.WriteUInt16(kVersionDefault);
  out.WriteUInt16(flags);
  out.WriteUInt16(method);
  out.WriteUInt16(dos_time);
  out.WriteUInt16(dos_date);
  // CRC, compressed size and uncompressed size start at bytes 14, 18 and 22 of this header; the
  // entry stream patches those offsets once the values are known.
  AppendU32(out, 0);
  AppendU32(out, 0);
  AppendU32(out, 0);
  out.WriteUInt16(static_cast<uint16_t>(name.size()));
  out.WriteUInt16(0);
  out.WriteBytes(name);
}

void ZipEntryRecord::AppendDataDescriptor(ByteBuffer& out) const {
  AppendU32(out, formats::zip::kDataDescriptorSignature);
  AppendU32(out, crc32);
  if (NeedsZip64Sizes()) {
    AppendU64(out, static_cast<uint64_t>(compressed_size));
    AppendU64(out, static_cast<uint64_t>(uncompressed_size));
  } else {
    AppendU32(out, static_cast<uint32_t>(compressed_size));
    AppendU32(out, static_cast<uint32_t>(uncompressed_size));
  }
}

void ZipEntryRecord::AppendCentralHeader(ByteBuffer& out) const {
  const bool zip64_sizes = NeedsZip64Sizes();
  const bool zip64_offset = local_header_offset >= kZip64Threshold;
  // Each 8-byte ZIP64 value counts once: the two sizes make 2 and the offset 1. For example, large
  // sizes with a small offset give k = 2, a 16-byte payload and a 20-byte extra field.
  const int k = (zip64_sizes ? 2 : 0) + (zip64_offset ? 1 : 0);
  AppendU32(out, formats::zip::kCentralHeaderSignature);
  out.WriteUInt16(kVersionDefault);
  out.WriteUInt16(k > 0 ? kVersionZip64 : kVersionDefault);
  out.WriteUInt16(flags);
  out.WriteUInt16(method);
  out.WriteUInt16(dos_time);
  out.WriteUInt16(dos_date);
  AppendU32(out, crc32);
  AppendU32(out, zip64_sizes ? 0xFFFFFFFFu : static_cast<uint32_t>(compressed_size));
  AppendU32(out, zip64_sizes ? 0xFFFFFFFFu : static_cast<uint32_t>(uncompressed_size));
  out.WriteUInt16(static_cast<uint16_t>(name.size()));
  out.WriteUInt16(static_cast<uint16_t>(k > 0 ? 4 + 8 * k : 0));
  out.WriteUInt16(0);  // comment length
  out.WriteUInt16(0);  // disk number start
  out.WriteUInt16(0);  // internal attributes
  AppendU32(out, 0);      // external attributes
  AppendU32(out, Escaped32(local_header_offset));
  out.WriteBytes(name);
  if (k == 0) return;
  out.WriteUInt16(kZip64ExtraId);
  out.WriteUInt16(static_cast<uint16_t>(8 * k));
  if (zip64_sizes) {
    AppendU64(out, static_cast<uint64_t>(uncompressed_size));
    AppendU64(out, static_cast<uint64_t>(compressed_size));
  }
  if (zip64_offset) AppendU64(out, static_cast<uint64_t>(local_header_offset));
}

}  // namespace tabrix::core::writer::zip
