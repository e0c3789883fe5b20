#include "core/reader/value_parsing/value_parsing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/platform/byte_search.h"

namespace tabrix::core::reader::value_parsing {

namespace {

__extension__ typedef unsigned __int128 uint128_t;

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// ---- Power-of-five table ------------------------------------------------
//
// 128-bit normalised approximations of 5^q, q = -64..64, at index 2(q + 64)
// (high word, then low word): the standard Eisel-Lemire table. q >= 0:
// truncated. -27 <= q < 0: floor(2^b / 5^-q) + 1 with b chosen for exactly 128
// bits, an upper bound that the exact halfway test for small q relies on.
// q < -27: floor(2^b / 5^-q) + 1 at b = 2z + 128 bits (z the bit length of
// 5^-q), then truncated to 128 bits. A table truncated for negative q too
// would round halfway values such as 5159067517249525.5 wrongly; the table is
// computed here rather than pasted so the rule stays visible.

struct U192 {
  uint64_t w[3] = {};  // little-endian words
  constexpr bool Bit(int i) const { return (w[i / 64] >> (i % 64)) & 1; }
  constexpr int BitLength() const {
    for (int i = 191; i >= 0; --i) {
      if (Bit(i)) return i + 1;
    }
    return 0;
  }
  constexpr void MulSmall(uint64_t m) {
    uint128_t carry = 0;
    for (auto& x : w) {
      uint128_t t = static_cast<uint128_t>(x) * m + carry;
      x = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
  }
  constexpr void ShiftLeft1(uint64_t in) {
    w[2] = (w[2] << 1) | (w[1] >> 63);
    w[1] = (w[1] << 1) | (w[0] >> 63);
    w[0] = (w[0] << 1) | in;
  }
  constexpr bool Ge(const U192& o) const {
    for (int i = 2; i >= 0; --i) {
      if (w[i] != o.w[i]) return w[i] > o.w[i];
    }
    return true;
  }
  constexpr void Sub(const U192& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < 3; ++i) {
      uint64_t a = w[i], b = o.w[i];
      uint64_t d = a - b - borrow;
      borrow = (a < b) || (a - b < borrow) ? 1 : 0;
      w[i] = d;
    }
  }
};

constexpr U192 Pow5(int n) {
  U192 p;
  p.w[0] = 1;
  for (int i = 0; i < n; ++i) p.MulSmall(5);
  return p;
}

constexpr std::array<uint64_t, 2> Pow5Entry(int q) {
  if (q >= 0) {
    U192 p = Pow5(q);
    const int len = p.BitLength();
    // Top 128 bits of p, normalised so bit 127 is set (truncated).
    uint128_t top = 0;
    for (int i = 0; i < 128; ++i) {
      const int bit = len - 1 - i;
      top = (top << 1) | ((bit >= 0 && p.Bit(bit)) ? 1 : 0);
    }
    return {static_cast<uint64_t>(top >> 64), static_cast<uint64_t>(top)};
  }
  const int n = -q;
  const U192 p = Pow5(n);
  const int z = p.BitLength();  // 2^z > 5^n > 2^(z-1)
  const int b = n <= 27 ? z + 127 : 2 * z + 128;
  // Long division of 2^b by 5^n, quotient bits from the top: the first 128
  // quotient bits form the entry; the +1 carries in only when every quotient
  // bit below them is 1 (always, when there are none).
  U192 r;
  uint128_t top = 0;
  int taken = 0;
  bool rest_all_ones = true;
  for (int i = b; i >= 0; --i) {
    r.ShiftLeft1(i == b ? 1 : 0);
    const bool qbit = r.Ge(p);
    if (qbit) r.Sub(p);
    if (taken == 0 && !qbit) continue;  // leading zeros of the quotient
    if (taken < 128) {
      top = (top << 1) | (qbit ? 1 : 0);
      ++taken;
    } else if (!qbit) {
      rest_all_ones = false;
    }
  }
  if (rest_all_ones) top += 1;
  return {static_cast<uint64_t>(top >> 64), static_cast<uint64_t>(top)};
}

constexpr std::array<uint64_t, 258> MakePow5Table() {
  std::array<uint64_t, 258> t{};
  for (int q = -64; q <= 64; ++q) {
    const auto e = Pow5Entry(q);
    t[static_cast<size_t>(2 * (q + 64))] = e[0];
    t[static_cast<size_t>(2 * (q + 64) + 1)] = e[1];
  }
  return t;
}

constexpr std::array<uint64_t, 258> kPow5 = MakePow5Table();
static_assert(kPow5[128] == 0x8000000000000000u && kPow5[129] == 0);                    // 5^0
static_assert(kPow5[130] == 0xA000000000000000u && kPow5[131] == 0);                    // 5^1
static_assert(kPow5[126] == 0xCCCCCCCCCCCCCCCCu && kPow5[127] == 0xCCCCCCCCCCCCCCCDu);  // 5^-1

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Eight ASCII digits at once (SWAR): whether all eight bytes are digits, and
// their value.
inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline bool AreEightDigits(uint64_t v) {
  return ((v & 0xF0F0F0F0F0F0F0F0u) |
          (((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) == 0x3333333333333333u;
}
inline uint64_t EightDigits(uint64_t v) {
  v -= 0x3030303030303030u;
  v = v * 10 + (v >> 8);
  constexpr uint64_t kMask = 0x000000FF000000FFu;
  return ((v & kMask) * 0x000F424000000064u + ((v >> 16) & kMask) * 0x0000271000000001u) >> 32;
}

// Accumulates the digits at p into mantissa (wrapping) and returns the end
// of the run.
inline const char* AccumulateDigits(const char* p, const char* end, uint64_t& mantissa) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const uint64_t v = Load8(p);
      if (!AreEightDigits(v)) break;
      mantissa = mantissa * 100'000'000 + EightDigits(v);
      p += 8;
    }
  }
  while (p != end && IsDigit(*p)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
  return p;
}

inline bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool EqualsAsciiIgnoreCase(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool ValueParsing::TryParseNumber(std::string_view text, double& value) noexcept {
  return TryParseNumberFast(text, value) || TryParseNumberFallback(text, value);
}

bool ValueParsing::TryParseNumberFast(std::string_view text, double& value,
                                      int32_t max_significant_digits) noexcept {
  // More than 19 significant digits could wrap the 64-bit mantissa.
  max_significant_digits = std::min(max_significant_digits, int32_t{19});
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end) return false;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  const char* const digits = p;
  // Wrapping is harmless: a run long enough to wrap is declined below.
  uint64_t mantissa = 0;
  p = AccumulateDigits(p, end, mantissa);
  size_t digit_count = static_cast<size_t>(p - digits);
  int64_t fraction_digits = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    p = AccumulateDigits(p, end, mantissa);
    fraction_digits = p - fraction;
    digit_count += static_cast<size_t>(fraction_digits);
  }
  if (digit_count == 0) return false;
  if (digit_count > static_cast<size_t>(max_significant_digits) &&
      CountSignificantDigits(std::string_view(digits, static_cast<size_t>(p - digits))) >
          max_significant_digits) {
    return false;
  }
  int32_t exponent = 0;
  if (p != end) {
    if ((*p != 'e' && *p != 'E') ||
        !TryParseExponent(std::string_view(p + 1, static_cast<size_t>(end - p - 1)), exponent)) {
      return false;
    }
  }
  const int64_t scale = fraction_digits - exponent;
  if (scale >= -22 && scale <= 22 && mantissa <= (uint64_t{1} << 53)) {
    // Both operands are exact, so one IEEE operation rounds correctly.
    double d = static_cast<double>(mantissa);
    d = scale > 0 ? d / kPow10[scale] : d * kPow10[-scale];
    value = negative ? -d : d;
    return true;
  }
  if (scale < -64 || scale > 64) return false;
  return TryBuildDouble(mantissa, static_cast<int32_t>(-scale), negative, value);
}

bool ValueParsing::TryBuildDouble(uint64_t w, int32_t q, bool negative, double& value) noexcept {
  if (q < -64 || q > 64) return false;
  if (w == 0) {
    value = negative ? -0.0 : 0.0;
    return true;
  }
  const int lz = std::countl_zero(w);
  w <<= lz;
  const size_t index = static_cast<size_t>(2 * (q + 64));
  const uint128_t first = static_cast<uint128_t>(w) * kPow5[index];
  uint64_t hi = static_cast<uint64_t>(first >> 64);
  uint64_t lo = static_cast<uint64_t>(first);
  if ((hi & 0x1FF) == 0x1FF) {
    // Close to a rounding boundary: refine with the entry's low word.
    const uint64_t second_hi =
        static_cast<uint64_t>((static_cast<uint128_t>(w) * kPow5[index + 1]) >> 64);
    lo += second_hi;
    if (lo < second_hi) ++hi;
    if (lo == ~uint64_t{0} && (q < -27 || q > 55)) return false;
  }
  const int upper = static_cast<int>(hi >> 63);
  uint64_t mantissa = hi >> (upper + 9);
  int32_t power2 = ((217706 * q) >> 16) + 63 + upper - lz + 1023;
  if (power2 <= 0) return false;  // subnormal: left to the fallback
  // Exactly halfway between two doubles (possible only where 5^q is exact):
  // round to even instead of up.
  if (lo <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << (upper + 9)) == hi) {
    mantissa &= ~uint64_t{1};
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (uint64_t{1} << 53)) {
    mantissa = uint64_t{1} << 52;
    ++power2;
  }
  mantissa &= ~(uint64_t{1} << 52);
  if (power2 >= 2047) return false;  // overflow: left to the fallback
  const uint64_t bits = mantissa | (static_cast<uint64_t>(power2) << 52) |
                        (negative ? uint64_t{1} << 63 : 0);
  value = std::bit_cast<double>(bits);
  return true;
}

bool ValueParsing::TryParseNumberFallback(std::string_view text, double& value) noexcept {
  size_t b = 0, e = text.size();
  while (b < e && IsWhite(text[b])) ++b;
  while (e > b && IsWhite(text[e - 1])) --e;
  bool negative = false;
  if (b < e && (text[b] == '-' || text[b] == '+')) negative = text[b++] == '-';
  const std::string_view body = text.substr(b, e - b);
  if (EqualsAsciiIgnoreCase(body, "infinity")) {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return true;
  }
  if (EqualsAsciiIgnoreCase(body, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Grammar: digits [. digits] [(e|E) [sign] digits], at least one mantissa
  // digit. Also find the decimal magnitude, to tell overflow from underflow.
  size_t i = 0;
  const size_t n = body.size();
  int64_t magnitude = 0;  // position of the first nonzero digit relative to the point
  bool nonzero = false;
  size_t mantissa_digits = 0;
  for (; i < n && IsDigit(body[i]); ++i, ++mantissa_digits) {
    if (nonzero) {
      ++magnitude;
    } else if (body[i] != '0') {
      nonzero = true;
      magnitude = 1;
    }
  }
  if (i < n && body[i] == '.') {
    for (++i; i < n && IsDigit(body[i]); ++i, ++mantissa_digits) {
      if (!nonzero) {
        if (body[i] != '0') {
          nonzero = true;
        } else {
          --magnitude;
        }
      }
    }
  }
  if (mantissa_digits == 0) return false;
  int64_t exponent = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (body[i] == '-' || body[i] == '+')) exponent_negative = body[i++] == '-';
    const size_t exponent_start = i;
    for (; i < n && IsDigit(body[i]); ++i) {
      // Saturates far beyond any double's range.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (i == exponent_start) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != n) return false;
  double d = 0;
  const auto result = std::from_chars(body.data(), body.data() + n, d, std::chars_format::general);
  if (result.ptr != body.data() + n) return false;
  if (result.ec == std::errc::result_out_of_range) {
    d = nonzero && magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc()) {
    return false;
  }
  value = negative ? -d : d;
  return true;
}

bool ValueParsing::TryParseDecimal(std::string_view text, double& value) noexcept {
  // The fallback's grammar once its extras are ruled out: white space at
  // either end and the symbols, which start with a letter.
  const size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (first >= text.size() || !(IsDigit(text[first]) || text[first] == '.') || IsWhite(text.back())) return false;
  return TryParseNumberFallback(text, value);
}

int32_t ValueParsing::CountSignificantDigits(std::string_view digits) noexcept {
  int32_t count = 0;
  for (char c : digits) {
    if (c == '.' || (c == '0' && count == 0)) continue;
    ++count;
  }
  return count;
}

bool ValueParsing::TryParseExponent(std::string_view text, int32_t& exponent) noexcept {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = text.size() - i;
  if (digits < 1 || digits > 3) return false;
  int32_t value = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  exponent = negative ? -value : value;
  return true;
}

bool ValueParsing::IsBuiltInDateFormat(int32_t id) noexcept {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58) || (id >= 71 && id <= 81);
}

namespace {

// [h], [mm], [SS]: one elapsed-time unit, any repetition, any case. Every
// other bracket (a colour, a condition, a locale) holds no date code.
bool IsElapsedUnit(std::string_view inside) noexcept {
  if (inside.empty()) return false;
  const char unit = static_cast<char>(inside[0] | 0x20);
  if (unit != 'h' && unit != 'm' && unit != 's') return false;
  for (char c : inside) {
    if (static_cast<char>(c | 0x20) != unit) return false;
  }
  return true;
}

}  // namespace

bool ValueParsing::IsDateFormatCode(std::string_view code) noexcept {
  constexpr std::string_view kDateLetters = "yYmMdDhHsS";
  if (ByteSearch::IndexOfAny(code, kDateLetters) == kNotFound) return false;
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (kDateLetters.find(c) != std::string_view::npos) return true;
    if (c == '"' || c == '[') {
      const size_t close = code.find(c == '"' ? '"' : ']', i + 1);
      if (close == std::string_view::npos) return false;
      if (c == '[' && IsElapsedUnit(code.substr(i + 1, close - i - 1))) return true;
      i = close + 1;
    } else if (c == '\\') {
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace tabrix::core::reader::value_parsing
