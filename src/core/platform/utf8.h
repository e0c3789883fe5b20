// UTF-8 and UTF-16 transcoding with U+FFFD for malformed input, using the
// maximal-subpart rule so results match other conforming decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabrix::core::utf8 {

// Decodes one scalar value at text[i]; on malformed input returns U+FFFD and
// the length of the maximal subpart (at least 1). Requires i < text.size().
char32_t DecodeOne(std::string_view text, size_t i, size_t* length) noexcept;
bool IsValid(std::string_view text) noexcept;
// Returns text unchanged when valid, else with each malformed subpart replaced.
std::string Sanitize(std::string_view text);
void AppendScalar(std::string& out, char32_t scalar);
std::u16string ToUtf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string FromUtf16(std::u16string_view text);
// UTF-16 code units the text decodes to (a malformed subpart counts one).
size_t Utf16Length(std::string_view text) noexcept;

}  // namespace tabrix::core::utf8
