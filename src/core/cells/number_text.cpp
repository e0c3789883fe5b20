/*
 * Formats numbers as ASCII text: integers through a two-digit pair table, and doubles as fixed
 * decimals with up to four places or, failing that, as shortest round-trip digits in plain or E
 * notation. Format builds the text in a local buffer and copies it only when the destination span
 * is large enough; ToString wraps it.
 */
#include "core/cells/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tabrix::core::cells {

namespace {

// Decimal pairs 00 to 99; the pair for n starts at offset 2n.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr double kScales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
constexpr uint64_t kIntScales[] = {1, 10, 100, 1000, 10000};

int DigitCount(uint64_t v) noexcept {
  int n = 1;
  while (v >= 10000) {
    v /= 10000;
    n += 4;
  }
  if (v >= 1000) return n + 3;
  if (v >= 100) return n + 2;
  if (v >= 10) return n + 1;
  return n;
}

// Fills exactly `count` digits ending at end, leading zeros included.
void PutDigitsBackwards(uint64_t v, char* end, int count) noexcept {
  while (count >= 2) {
    std::memcpy(end - 2, kPairs + 2 * (v % 100), 2);
    v /= 100;
    end -= 2;
    count -= 2;
  }
  if (count == 1) end[-1] = static_cast<char>('0' + v % 10);
}

// Ties go to the even neighbour; x - trunc(x) is exact, so the tie test is too.
double RoundHalfEven(double x) noexcept {
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

int FormatFixed(double r, int k, char* out) noexcept {
  char* p = out;
  if (r < 0) *p++ = '-';
  // r is already scaled by 10^k, so its integer part holds every digit; for r 1205 and k 2 the
  // text is 12.05.
  uint64_t whole = static_cast<uint64_t>(std::fabs(r));
  uint64_t int_part = whole / kIntScales[k];
  p += NumberText::WriteDigits(int_part, p);
  if (k > 0) {
    *p++ = '.';
    PutDigitsBackwards(whole % kIntScales[k], p + k, k);
    p += k;
  }
  return static_cast<int>(p - out);
}

int FormatGeneral(double value, char* out) noexcept {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  if (std::isinf(value)) {
    std::memcpy(p, "Infinity", 8);
    return static_cast<int>(p - out) + 8;
  }
  // Shortest round-trip digits, taken from the scientific form d.ddde±x.
  char sci[40];
  // to_chars with no precision gives the shortest digits that read back to the same double.
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  char digits[20];
  int n = 0;
  const char* q = sci;
  while (q < res.ptr && *q != 'e') {
    if (*q != '.') digits[n++] = *q;
    ++q;
  }
  int exp10 = 0;
  // from_chars does not accept a leading plus, so it is skipped.
  std::from_chars(q + (q[1] == '+' ? 2 : 1), res.ptr, exp10);
  int e = exp10 + 1;  // value = 0.d1...dn x 10^e
  // Plain notation for e from -3 up to 15, or up to the digit count when that is larger; 0.0001
  // has e -3 and stays plain, 0.00001 becomes 1E-05.
  if (e >= -3 && e <= (n > 15 ? n : 15)) {
    if (e >= n) {
      std::memcpy(p, digits, n);
      p += n;
      std::memset(p, '0', e - n);
      p += e - n;
    } else if (e > 0) {
      std::memcpy(p, digits, e);
      p += e;
      *p++ = '.';
      std::memcpy(p, digits + e, n - e);
      p += n - e;
    } else {
      *p++ = '0';
      *p++ = '.';
      std::memset(p, '0', -e);
      p += -e;
      std::memcpy(p, digits, n);
      p += n;
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, n - 1);
      p += n - 1;
    }
    *p++ = 'E';
    int x = e - 1;
    *p++ = x < 0 ? '-' : '+';
    unsigned ax = static_cast<unsigned>(x < 0 ? -x : x);
    // The exponent keeps at least two digits: 1e20 prints as 1E+20.
    int count = ax < 10 ? 2 : DigitCount(ax);
    PutDigitsBackwards(ax, p + count, count);
    p += count;
  }
  return static_cast<int>(p - out);
}

}  // namespace

int32_t NumberText::WriteDigits(uint64_t value, char* destination) noexcept {
  int n = DigitCount(value);
  PutDigitsBackwards(value, destination + n, n);
  return n;
}

int32_t NumberText::WriteInt64(int64_t value, char* destination) noexcept {
  if (value >= 0) return WriteDigits(static_cast<uint64_t>(value), destination);
  *destination = '-';
  // Negating in unsigned arithmetic keeps the minimum int64 value from overflowing.
  return 1 + WriteDigits(0 - static_cast<uint64_t>(value), destination + 1);
}

bool NumberText::Format(double value, std::span<char> destination, int32_t& written) {
  char text[kMaxLength];
  int n = -1;
  // Tries 0 to 4 decimals and keeps the first whose rounded value divides back to exactly value;
  // 12.5 fails at k 0 (12) and gives 125 at k 1, printed 12.5.
  if (value != 0 && std::fabs(value) < 1e9) {
    for (int k = 0; k < 5; ++k) {
      double r = RoundHalfEven(value * kScales[k]);
      if (r / kScales[k] == value) {
        n = FormatFixed(r, k, text);
        break;
      }
    }
  }
  // Zero, values of 1e9 or more, NaN, infinities and values needing more places fall here;
  // negative zero prints as -0.
  if (n < 0) n = FormatGeneral(value, text);
  // A too-short destination gets nothing and written is set to 0.
  if (static_cast<size_t>(n) > destination.size()) {
    written = 0;
    return false;
  }
  std::memcpy(destination.data(), text, static_cast<size_t>(n));
  written = n;
  return true;
}

std::string NumberText::ToString(double value) {
  char text[kMaxLength];
  int32_t n = 0;
  Format(value, std::span<char>(text), n);
  return std::string(text, static_cast<size_t>(n));
}

}  // namespace tabrix::core::cells
