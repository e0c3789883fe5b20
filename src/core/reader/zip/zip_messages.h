// Sentences the ZIP reader reports, shared by the whole-entry and streamed paths.
#pragma once

namespace tabrix::core::reader::zip {

inline constexpr const char* kEntryTooShort =
    "The ZIP entry produced less data than its declared uncompressed size.";
inline constexpr const char* kEntryTooLong =
    "The ZIP entry produced more data than its declared uncompressed size.";
inline constexpr const char* kCrcMismatch = "The ZIP entry's data does not match its CRC-32.";

}  // namespace tabrix::core::reader::zip
