/*
 * Escapes text as XML character data using a 256-entry byte class table that is built once. Runs
 * of plain ASCII are copied as they are. Markup characters and control characters become entities
 * or _xHHHH_. An underscore is escaped only when it begins a complete _xHHHH_. Non-ASCII bytes are
 * decoded, so U+FFFE and U+FFFF become code escapes and malformed sequences become U+FFFD. Output
 * is written one input chunk at a time into room reserved for the worst case, then committed with
 * Advance. The UTF-16 overload converts to UTF-8 first.
 */
#include "core/writer/xlsx/xml_escape.h"

#include <array>
#include <cstring>

#include "core/platform/utf8.h"

namespace tabrix::core::writer::xlsx {

namespace {

enum : uint8_t { kPlain = 0, kEscape = 1, kUnderscore = 2, kNonAscii = 3 };

struct Tables {
  std::array<uint8_t, 256> byte_class{};
  std::array<bool, 256> verbatim_stop{};
  Tables() {
    // Bytes from 0x80 up are sent to the UTF-8 decoder rather than copied.
    for (int b = 0x80; b < 256; ++b) byte_class[b] = kNonAscii;
    // Tab and newline stay as they are; every other control byte, carriage return included, is
    // written as a code escape such as _x000D_.
    for (int b = 0; b < 0x20; ++b) {
      if (b != '\t' && b != '\n') byte_class[b] = kEscape;
    }
    for (char c : {'&', '<', '>', '"', '\''}) byte_class[uint8_t(c)] = kEscape;
    byte_class[uint8_t('_')] = kUnderscore;
    // Every ASCII byte that is not plain stops a verbatim copy, underscore included. Of the bytes
    // above 0x7F, only 0xEF does.
    for (int b = 0; b < 0x80; ++b) verbatim_stop[b] = byte_class[b] != kPlain;
    verbatim_stop[0xEF] = true;
  }
};

const Tables& GetTables() {
  // A function-local static is built on first use, and that initialisation runs only once even
  // across threads.
  static const Tables tables;
  return tables;
}

constexpr char kHex[] = "0123456789ABCDEF";

inline bool IsHex(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Always writes four hex digits, 7 bytes in all: for example, 0x1 becomes _x0001_ and '_' (0x5F)
// becomes _x005F_.
inline uint8_t* PutCodeEscape(uint8_t* p, uint32_t unit) {
  p[0] = '_';
  p[1] = 'x';
  p[2] = kHex[(unit >> 12) & 0xF];
  p[3] = kHex[(unit >> 8) & 0xF];
  p[4] = kHex[(unit >> 4) & 0xF];
  p[5] = kHex[unit & 0xF];
  p[6] = '_';
  return p + 7;
}

inline uint8_t* PutEscape(uint8_t* p, uint8_t c) {
  auto put = [&](const char* s, size_t n) {
    std::memcpy(p, s, n);
    return p + n;
  };
  switch (c) {
    case '&': return put("&amp;", 5);
    case '<': return put("&lt;", 4);
    case '>': return put("&gt;", 4);
    case '"': return put("&quot;", 6);
    case '\'': return put("&apos;", 6);
    // Control bytes reach this case, since only the five markup characters have entities.
    default: return PutCodeEscape(p, c);
  }
}

// An input byte never grows beyond 7 output bytes ("_x0001_"); a chunk may run
// over its end by the rest of one multi-byte sequence.
constexpr size_t kChunk = 4096;
// 4096 * 7 + 32 = 28704 bytes.
constexpr int64_t kChunkRoom = kChunk * 7 + 32;

}  // namespace

bool XmlEscape::IsVerbatimStopByte(uint8_t b) noexcept { return GetTables().verbatim_stop[b]; }

void XmlEscape::Write(ByteBuffer& buffer, std::string_view text) {
  const auto& cls = GetTables().byte_class;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Each pass reserves the worst case for one chunk, so the writes inside the pass need no
    // bounds checks.
    uint8_t* const start = buffer.Reserve(kChunkRoom);
    uint8_t* p = start;
    // A multi-byte sequence may carry i past chunk_end, which the 32 spare bytes cover.
    const size_t chunk_end = n - i > kChunk ? i + kChunk : n;
    while (i < chunk_end) {
      uint8_t b = s[i];
      switch (cls[b]) {
        case kPlain: {
          // The run stops at chunk_end, so the copy stays within the reserved room.
          size_t j = i + 1;
          while (j < chunk_end && cls[s[j]] == kPlain) ++j;
          std::memcpy(p, s + i, j - i);
          p += j - i;
          i = j;
          break;
        }
        case kEscape:
          p = PutEscape(p, b);
          ++i;
          break;
        case kUnderscore:
          // Only a complete "_xHHHH_" would be read back as an escape.
          if (n - i >= 7 && (s[i + 1] == 'x' || s[i + 1] == 'X') && IsHex(s[i + 2]) && IsHex(s[i + 3]) &&
              IsHex(s[i + 4]) && IsHex(s[i + 5]) && s[i + 6] == '_') {
            // For example, "_x0041_" comes out as "_x005F_x0041_", which reads back as the
            // original text instead of "A". The check also matches an uppercase X. A shorter form
            // such as "_x4_" is kept as it is.
            p = PutCodeEscape(p, '_');
          } else {
            *p++ = '_';
          }
          ++i;
          break;
        default: {
          size_t len;
          // len is the number of input bytes that the sequence, or the malformed part, took up.
          char32_t c = utf8::DecodeOne(text, i, &len);
          // These two noncharacters cannot appear in XML, so they are written as code escapes.
          if (c == 0xFFFE || c == 0xFFFF) {
            p = PutCodeEscape(p, c);
          } else if (c == 0xFFFD) {
            // Malformed input and a genuine U+FFFD both come out as EF BF BD.
            std::memcpy(p, "\xEF\xBF\xBD", 3);
            p += 3;
          } else {
            std::memcpy(p, s + i, len);
            p += len;
          }
          i += len;
          break;
        }
      }
    }
    // Commits only what was written, which is normally far less than the reserved room.
    buffer.Advance(p - start);
  }
}

void XmlEscape::Write(ByteBuffer& buffer, std::u16string_view text) {
  // Through UTF-8, where a lone surrogate has already become U+FFFD.
  Write(buffer, utf8::FromUtf16(text));
}

}  // namespace tabrix::core::writer::xlsx
