// Text as escaped XML character data, including SpreadsheetML's own "_xHHHH_"
// form for characters XML cannot carry and for text that would read as one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer::xlsx {

namespace XmlEscape {

// Appends the escaped UTF-8 form of text; malformed UTF-8 becomes U+FFFD.
void Write(ByteBuffer& buffer, std::string_view text);
void Write(ByteBuffer& buffer, std::u16string_view text);

// True for the ASCII characters that need escaping and for 0xEF, the lead
// byte of U+F000..U+FFFF (which covers U+FFFE and U+FFFF).
bool IsVerbatimStopByte(uint8_t b) noexcept;

}  // namespace XmlEscape

}  // namespace tabrix::core::writer::xlsx
