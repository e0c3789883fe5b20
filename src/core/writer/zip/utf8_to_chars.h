// The bridge for text cells given as UTF-8 to row writers that store UTF-16
// (XLSB, XLS), so those cells take the same path as UTF-16 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/platform/array_pool.h"

namespace tabrix::core::writer::zip {

// Decodes into out, which holds at least bytes.size() + 1 units; malformed
// subparts become U+FFFD. Returns the number of units written.
size_t DecodeUtf8ToUtf16(std::span<const uint8_t> bytes, std::span<char16_t> out) noexcept;

// Calls callback(chars, state) once with exactly the decoded characters.
// Short texts decode on the stack; longer ones into a pooled array.
template <typename State, typename Callback>
void Utf8ToChars(std::span<const uint8_t> bytes, State& state, Callback&& callback) {
  constexpr size_t kStackChars = 256;
  const size_t room = bytes.size() + 1;
  if (room <= kStackChars) {
    char16_t stack[kStackChars];
    size_t n = DecodeUtf8ToUtf16(bytes, stack);
    callback(std::u16string_view(stack, n), state);
    return;
  }
  PooledArray<char16_t> rented(room);
  size_t n = DecodeUtf8ToUtf16(bytes, rented.span());
  callback(std::u16string_view(rented.data(), n), state);
}

}  // namespace tabrix::core::writer::zip
