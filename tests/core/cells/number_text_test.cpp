/*
 * Tests NumberText::Format, which writes a double's text into a caller's span and reports false
 * when it does not fit, against a table of expected forms, a locale change and a million random
 * doubles, and NumberText::WriteInt64 against std::to_string. The random run requires that every
 * text parses back to the same bits, that a value under 1e9 exact at 10^k for k up to 4 prints in
 * fixed form with exactly k decimals, and that any other value's significant digits are its
 * shortest round-trip digits followed only by zeros.
 */
#include "core/cells/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace tabrix::core::writer {
namespace {

std::string Format(double value) {
  char text[cells::NumberText::kMaxLength];
  // Starts at -1 so a call that never sets it shows up in the returned string's size.
  int32_t written = -1;
  EXPECT_TRUE(cells::NumberText::Format(value, std::span<char>(text), written));
  return std::string(text, static_cast<size_t>(written));
}

TEST(NumberText, FormsTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {5, "5"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-0.25, "-0.25"},
      {123456789.5, "123456789.5"},
      {999999999.9999, "999999999.9999"},
      {0.0001, "0.0001"},
      {3.14159, "3.14159"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e9, "1000000000"},
      {1234567890.5, "1234567890.5"},
      {1e14, "100000000000000"},
      {1e15, "1E+15"},
      {1e-5, "1E-05"},
      {0.00001, "1E-05"},
      {-1.5e-7, "-1.5E-07"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
      {4.9406564584124654e-324, "5E-324"},
      {-2.2250738585072014e-308, "-2.2250738585072014E-308"},
      {123456789012345678.0, "1.2345678901234568E+17"},
      {12345678901234567.0, "12345678901234568"},
      {0.00012345, "0.00012345"},
      {-1e-20, "-1E-20"},
      {0.5, "0.5"},
      {2.5e-4, "0.00025"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
      {std::nan(""), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.text;
}

// "123.5" is five chars: a span of four fails and sets written to 0, while exactly five succeeds,
// so no room for a terminator is needed.
TEST(NumberText, ReportsTooSmallDestination) {
  char text[8];
  int32_t written = -1;
  EXPECT_FALSE(cells::NumberText::Format(123.5, std::span<char>(text, 4), written));
  EXPECT_EQ(written, 0);
  EXPECT_TRUE(cells::NumberText::Format(123.5, std::span<char>(text, 5), written));
  EXPECT_EQ(std::string(text, written), "123.5");
}

TEST(NumberText, IgnoresTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  // Tries two locales that use a decimal comma and skips only when neither is installed.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  // EXPECT rather than ASSERT, so the saved locale is restored even when a check fails.
  EXPECT_EQ(Format(1.5), "1.5");
  EXPECT_EQ(Format(1.25e-9), "1.25E-09");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(NumberText, SignedIntegerDigits) {
  char text[24];
  // 2^53 + 1 cannot be held by a double (the table shows it printing as ...992), so this catches
  // any detour through floating point; the int64 minimum has no positive counterpart to negate.
  for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{9'007'199'254'740'993},
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    int32_t n = cells::NumberText::WriteInt64(v, text);
    EXPECT_EQ(std::string(text, n), std::to_string(v));
  }
}

// Shortest round-trip digits of |value| without sign, point or exponent.
std::string ShortestDigits(double value) {
  // to_chars in scientific form without a precision gives the shortest round-trip digits; e.g.
  // 0.00025 becomes "2.5e-04", and the digits are "25".
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  std::string digits;
  for (const char* p = sci; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  return digits;
}

// The smallest scale 10^k (k <= 4) at which the value is exact, or -1.
int ExactScale(double value) {
  // Zero, NaN, infinities and magnitudes of 1e9 or more return -1, which sends them to the
  // shortest-digits check.
  if (value == 0 || !(std::fabs(value) < 1e9)) return -1;
  double scale = 1;
  for (int k = 0; k <= 4; ++k, scale *= 10) {
    double x = value * scale;
    double r = std::nearbyint(x);  // default rounding: ties to even
    // 1.5: at k=0 it rounds to 2, but at k=1 15/10 equals 1.5, so 1. For 2.5e-4, k=4 gives 2.5,
    // which rounds to 2, so it returns -1, though the table still prints it in fixed form.
    if (r / scale == value) return k;
  }
  return -1;
}

TEST(NumberText, MillionRandomDoublesRoundTripAndUseFixedFormExactlyWhenExact) {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int64_t> small(-1'000'000'000'000, 1'000'000'000'000);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> exponent(0, 7);
  std::uniform_real_distribution<double> uniform(-2e9, 2e9);
  int fixed_seen = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    double x;
    // Sources are raw bit patterns, integers divided by 10^0 to 10^7, uniform values in ±2e9, and
    // four-decimal values within ±9.9999, which mostly land in the fixed branch.
    switch (pick(rng)) {
      case 0:
        x = std::bit_cast<double>(rng());
        // Non-finite patterns are skipped; the table covers NaN and the infinities.
        if (!std::isfinite(x)) continue;
        break;
      case 1: x = static_cast<double>(small(rng)) / std::pow(10.0, exponent(rng)); break;
      case 2: x = uniform(rng); break;
      default: x = static_cast<double>(small(rng) % 100000) / 10000.0; break;
    }
    std::string text = Format(x);
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // Comparing bits rather than values also tells 0 from -0.
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(x)) << text;

    if (x == 0) continue;  // "0" and "-0" are in the table
    int k = ExactScale(x);
    size_t point = text.find('.');
    if (k >= 0) {
      ++fixed_seen;
      ASSERT_EQ(text.find('E'), std::string::npos) << text;
      size_t decimals = point == std::string::npos ? 0 : text.size() - point - 1;
      ASSERT_EQ(decimals, static_cast<size_t>(k)) << text;
    } else {
      std::string digits;
      for (char c : text.substr(0, text.find('E'))) {
        if (c >= '0' && c <= '9') digits += c;
      }
      // Leading zeros are dropped, so "0.00012345" yields "12345" to compare with the shortest
      // digits.
      digits.erase(0, digits.find_first_not_of('0'));
      std::string expected = ShortestDigits(x);
      ASSERT_EQ(digits.substr(0, expected.size()), expected) << text;
      // Only zeros may follow the shortest digits, as in "1000000000", whose shortest digits are
      // "1".
      ASSERT_EQ(digits.find_first_not_of('0', expected.size()), std::string::npos) << text;
    }
  }
  // Makes sure the fixed-form branch actually ran for a large share of values.
  EXPECT_GT(fixed_seen, 100'000);
}

}  // namespace
}  // namespace tabrix::core::writer
