#include "core/reader/schema/white_space.h"

#include <cstddef>

#include "core/platform/utf8.h"

namespace tabrix::core::reader::schema {

namespace {

bool IsWhiteSpace(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the scalar that ends at end (end > 0): back over continuation
// bytes, at most three, to a lead byte.
size_t LastScalarStart(std::string_view text, size_t end) noexcept {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = 1;
    if (!IsWhiteSpace(utf8::DecodeOne(text, begin, &length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = LastScalarStart(text, end);
    if (start < begin) start = begin;
    size_t length = 1;
    char32_t c = utf8::DecodeOne(text, start, &length);
    // A malformed tail decodes shorter than it spans: not white space.
    if (start + length != end || !IsWhiteSpace(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tabrix::core::reader::schema
