/*
 * Checks that Utf8ToChars converts UTF-8 to UTF-16, putting U+FFFD for each malformed or truncated
 * sequence, and hands the result to its callback exactly once. Inputs just below and at 256 bytes
 * cover the stack and pool buffers the case names describe.
 */
#include "core/writer/zip/utf8_to_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace tabrix::core::writer::zip {
namespace {

// Passes calls as the callback's state so the test can check there was one call; the view is
// copied into out during that call.
std::u16string Decode(const std::string& utf8) {
  std::u16string out;
  int calls = 0;
  Utf8ToChars(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()), calls,
              [&out](std::u16string_view chars, int& state) {
                ++state;
                out.assign(chars);
              });
  EXPECT_EQ(calls, 1);
  return out;
}

TEST(Utf8ToChars, DecodesOnTheStackAndFromThePoolAlike) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units from four bytes
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"empty", "", u""},
      {"255 bytes, last on the stack", std::string(251, 'a') + emoji, std::u16string(251, u'a') + u"\U0001F600"},
      {"256 bytes, first from the pool", std::string(252, 'a') + emoji, std::u16string(252, u'a') + u"\U0001F600"},
      {"all four-byte sequences", emoji + emoji + emoji, u"\U0001F600\U0001F600\U0001F600"},
      {"two- and three-byte", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"malformed subparts", "a\xE2\x82z\xFF\xC0\xAF", u"a\uFFFDz\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end, long", std::string(300, 'b') + "\xF0\x9F\x98", std::u16string(300, u'b') + u"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.utf8), c.utf16) << c.name;
}

}  // namespace
}  // namespace tabrix::core::writer::zip
