// Text as most of the world's workbooks hold it: about 30% of the strings
// past ASCII (German, Cyrillic, Japanese, Greek, French, an emoji) and 2%
// holding '&' or '<', so reading them costs what validating and decoding
// real text costs. Strings are drawn from keys; a key always gives the same
// string.
#pragma once

#include <cstdint>
#include <string>

namespace mixed_scripts {

// A key's string, as text (escaped_for_xml false) or as the XML that
// writes it.
inline std::string Text(uint64_t key, bool escaped_for_xml = false) {
  static const char* const kPastAscii[] = {
      "M\xC3\xBCller Stra\xC3\x9F" "e Gr\xC3\xB6\xC3\x9F" "e ",                                  // German
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD1\x83\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 ",  // Cyrillic
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD \xE6\xB8\x8B\xE8\xB0\xB7\xE5\x8C\xBA ",                  // Japanese
      "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1 \xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82 ",                  // Greek
      "\xC3\x89lodie \xC3\xA0 la cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e ",                           // French
      "party \xF0\x9F\x8E\x89 time ",                                                               // an emoji
  };
  static const char* const kAscii[] = {"customer record ", "invoice number ", "order line ",
                                       "region north ",    "supplier code ",  "warehouse bin "};
  const uint64_t bucket = key % 100;
  std::string s = bucket < 30 ? kPastAscii[(key / 100) % 6] : kAscii[(key / 100) % 6];
  s += std::to_string(key);
  if (bucket == 30) s += escaped_for_xml ? " R&amp;D" : " R&D";
  if (bucket == 31) s += escaped_for_xml ? " a&lt;b" : " a<b";
  return s;
}

}  // namespace mixed_scripts
