// One central-directory record as the index keeps it: fixed size, names left
// as raw bytes inside the directory copy.
#pragma once

#include <cstdint>

namespace tabrix::core::reader::zip {

struct ZipEntryRef {
  int64_t LocalHeaderOffset = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  int32_t NameOffset = 0;
  int32_t NameLength = 0;
  uint32_t Crc = 0;
  uint16_t Method = 0;
  uint16_t Flags = 0;
};
static_assert(sizeof(ZipEntryRef) == 40);

}  // namespace tabrix::core::reader::zip
