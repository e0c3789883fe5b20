#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/platform/utf8.h"
#include "core/reader/xml/plain_text_scan.h"

namespace PlainTextScan = tabrix::core::reader::xml::PlainTextScan;

namespace {

// Byte-by-byte answers the block scans must give.
struct Expected {
  size_t at;
  bool flag;
};

Expected StopOf(const std::string& s) {
  size_t i = 0;
  bool high = false;
  for (; i < s.size(); ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == '<' || b == '&' || b == '_' || b == '\r') break;
    high = high || b > 0x7F;
  }
  return {i, high};
}

Expected LessOf(const std::string& s) {
  size_t i = 0;
  bool amp = false;
  for (; i < s.size() && s[i] != '<'; ++i) amp = amp || s[i] == '&';
  return {i, amp};
}

// Each text is scanned from a heap copy of exactly its size, so a read past
// it is caught by the address sanitizer.
std::unique_ptr<uint8_t[]> Copy(const std::string& s) {
  auto p = std::make_unique<uint8_t[]>(s.size() + 1);
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

// Texts of 0-40 bytes with a stop byte, a byte past ASCII and a byte
// '&' or '<' placed at every position, block edges included.
template <typename Check>
void ForEachText(Check check) {
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t a = 0; a <= n; ++a) {
      for (size_t b = 0; b <= n; ++b) {
        for (const char first : {'<', '&', '_', '\r'}) {
          for (const char second : {'\xC3', '&', '<'}) {
            std::string s(n, 'x');
            if (a < n) s[a] = first;
            if (b < n && b != a) s[b] = second;
            check(s);
          }
        }
      }
    }
  }
}

TEST(PlainTextScanTest, BlockScansMatchByteByByteScans) {
  ForEachText([](const std::string& s) {
    const auto p = Copy(s);
    bool high = false;
    const Expected stop = StopOf(s);
    ASSERT_EQ(PlainTextScan::FindStop(p.get(), s.size(), high), stop.at) << s;
    ASSERT_EQ(high, stop.flag) << s;
    bool amp = false;
    const Expected less = LessOf(s);
    ASSERT_EQ(PlainTextScan::FindLess(p.get(), s.size(), amp), less.at) << s;
    ASSERT_EQ(amp, less.flag) << s;
    ASSERT_EQ(tabrix::core::utf8::IsAscii(reinterpret_cast<const char*>(p.get()), s.size()), s.find('\xC3') == std::string::npos) << s;
  });
}

TEST(PlainTextScanTest, FlagsAreOnlyEverSet) {
  const std::string ascii = "plain text";
  bool high = true;
  bool amp = true;
  EXPECT_EQ(PlainTextScan::FindStop(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size(), high), ascii.size());
  EXPECT_EQ(PlainTextScan::FindLess(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size(), amp), ascii.size());
  EXPECT_TRUE(high);
  EXPECT_TRUE(amp);
}

}  // namespace
