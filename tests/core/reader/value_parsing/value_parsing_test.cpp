// Number parsing differential against std::from_chars (bit for bit), the
// boundary table and date-format recognition.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "core/reader/value_parsing/value_parsing.h"

namespace tabrix::core::reader::value_parsing {
namespace {

// Compares bit patterns rather than values, so 0.0 and -0.0 count as different and a sign lost on
// zero is caught.
uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// The oracle: from_chars over the text without a leading '+'. Values out of
// double's range are +-infinity or +-0, as the fallback platform gives them;
// strtod (in the C locale this process runs in) tells which.
bool Oracle(const std::string& text, double& value) {
  // std::from_chars accepts no leading '+', so one is stripped here.
  std::string_view body = text;
  bool plus = !body.empty() && body[0] == '+';
  if (plus) body.remove_prefix(1);
  // After a stripped '+', a second sign as in "+-1" would otherwise parse as -1, so it is refused
  // to allow one sign at most.
  if (!body.empty() && (body[0] == '-' || body[0] == '+') && plus) return false;
  double d = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), d);
  // Only text consumed to its last character is valid, so trailing letters or spaces make the
  // oracle refuse.
  if (r.ptr != body.data() + body.size()) return false;
  // On out-of-range input from_chars leaves d unchanged, so strtod supplies the signed result;
  // e.g. "-1e400" gives -inf and "1e-400" gives 0.
  if (r.ec == std::errc::result_out_of_range) {
    d = std::strtod(std::string(body).c_str(), nullptr);
    EXPECT_TRUE(std::isinf(d) || d == 0) << text;
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = d;
  return true;
}

// Returns n random decimal digits; with nonzero_first a leading '0' is redrawn from '1'..'9', so
// the first digit is significant and the digit count exact.
std::string Digits(std::mt19937_64& rng, int n, bool nonzero_first) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    char c = static_cast<char>('0' + rng() % 10);
    if (i == 0 && nonzero_first && c == '0') c = '1' + static_cast<char>(rng() % 9);
    s += c;
  }
  return s;
}

// Decimal text of the shapes cells hold, and of the shapes that stress the
// fast path's edges.
std::string RandomDecimal(std::mt19937_64& rng) {
  std::string s;
  // Ten shapes are equally likely: 0 to 3 everyday, 4 to 6 long mantissas with exponents, 7 long
  // runs, 8 extremes, 9 printed doubles.
  const int shape = static_cast<int>(rng() % 10);
  // Sign 1 prefixes '-', sign 2 prefixes '+', and 0 or 3 leave the text unsigned, so half the
  // texts carry no sign.
  const int sign = static_cast<int>(rng() % 4);
  if (sign == 1) s += '-';
  if (sign == 2 && shape != 9) s += '+';
  if (shape <= 3) {  // everyday numbers: up to 19 digits around a point
    int total = 1 + static_cast<int>(rng() % 19);
    // point ranges over 0..total: 0 gives ".123", total gives "123" or, one time in four, "123.".
    int point = static_cast<int>(rng() % (total + 1));
    std::string d = Digits(rng, total, false);
    s += d.substr(0, point);
    if (point < total || rng() % 4 == 0) s += '.' + d.substr(point);
  } else if (shape <= 6) {  // 15 to 19 digits, powers of ten around the fast path's range
    s += Digits(rng, 15 + static_cast<int>(rng() % 5), true);
    s += rng() % 2 ? 'e' : 'E';
    // Exponents run from -80 to 80, written with 'e' or 'E', and half the non-negative ones carry
    // an explicit '+'.
    int e = static_cast<int>(rng() % 161) - 80;
    if (e >= 0 && rng() % 2) s += '+';
    s += std::to_string(e);
  } else if (shape == 7) {  // long runs: leading zeros, trailing zeros, 20-40 digits
    // Half the time the digits follow "0." and 0 to 24 zeros; otherwise they form an integer that,
    // with up to 40 digits plus 0 to 5 trailing zeros, can pass 19 digits.
    if (rng() % 2) s += "0." + std::string(rng() % 25, '0');
    s += Digits(rng, 1 + static_cast<int>(rng() % 40), true);
    if (rng() % 2) s += std::string(rng() % 6, '0');
  } else if (shape == 8) {  // extremes: near subnormal, near overflow, far out
    s += Digits(rng, 1 + static_cast<int>(rng() % 19), true);
    // Exponents of -300 to -359 or 290 to 319 sit near subnormals and overflow; tripling one time
    // in eight reaches e-1077 or e957, far past double's range.
    int e = rng() % 2 ? -300 - static_cast<int>(rng() % 60) : 290 + static_cast<int>(rng() % 30);
    if (rng() % 8 == 0) e *= 3;
    s += 'e' + std::to_string(e);
  } else {  // shortest and near-shortest renderings of random doubles
    // The mask clears the sign bit and the lowest exponent bit, so the exponent field is never all
    // ones and d is finite and non-negative.
    double d = std::bit_cast<double>(rng() & 0x7FEFFFFFFFFFFFFFull);
    char buf[64];
    // Half take the shortest round-trip form; the rest use scientific form with 14 to 18 digits
    // after the point, 15 to 19 significant digits in all.
    auto r = rng() % 2 ? std::to_chars(buf, buf + sizeof buf, d)
                       : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific,
                                       14 + static_cast<int>(rng() % 5));
    s += std::string(buf, r.ptr);
  }
  return s;
}

TEST(ValueParsingNumbers, MatchesFromCharsBitForBitOnAMillionRandomDecimals) {
  std::mt19937_64 rng(20240229);
  int fast = 0, everyday = 0, everyday_fast = 0, mismatches = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    const std::string text = RandomDecimal(rng);
    double expected = 0;
    const bool valid = Oracle(text, expected);
    // A non-zero start value makes a success that never writes its output show up as a bit
    // mismatch.
    double got = -12345;
    const bool ok = ValueParsing::TryParseNumber(text, got);
    if (ok != valid || (ok && Bits(got) != Bits(expected))) {
      // Only the first ten mismatches are printed; all are counted for the final check.
      if (++mismatches <= 10) ADD_FAILURE() << text << " -> " << got << " expected " << expected;
      continue;
    }
    double quick = 0;
    // The fast path may decline any text; declining is never a failure, only a wrong value is.
    if (ValueParsing::TryParseNumberFast(text, quick)) {
      ++fast;
      if (Bits(quick) != Bits(expected) && ++mismatches <= 10) ADD_FAILURE() << "fast path: " << text;
    }
    // Everyday means at most 21 characters and no exponent, e.g. "-1234.5678" but not "1e5".
    const bool is_everyday = text.size() <= 21 && text.find_first_of("eE") == std::string::npos;
    everyday += is_everyday;
    everyday_fast += is_everyday && ValueParsing::TryParseNumberFast(text, quick);
  }
  EXPECT_EQ(mismatches, 0);
  // Everyday cell numbers almost never need the fallback.
  EXPECT_GT(everyday_fast, everyday * 99 / 100) << everyday_fast << " of " << everyday;
  // More than 70% of all texts must be taken by the fast path.
  EXPECT_GT(fast, 700'000);
}

TEST(ValueParsingNumbers, BuildsEveryPowerOfTenInRangeBitExactOrDeclines) {
  std::mt19937_64 rng(42);
  int accepted = 0;
  for (int i = 0; i < 300'000; ++i) {
    // Shifting right by 0 to 63 bits gives mantissas of every width, paired with powers of ten
    // from -64 to 64.
    uint64_t w = rng() >> (rng() % 64);
    int q = static_cast<int>(rng() % 129) - 64;
    double got;
    // Declines are allowed; every value TryBuildDouble does build must equal the oracle's reading
    // of the text w e q.
    if (!ValueParsing::TryBuildDouble(w, q, false, got)) continue;
    ++accepted;
    double expected;
    ASSERT_TRUE(Oracle(std::to_string(w) + "e" + std::to_string(q), expected));
    ASSERT_EQ(Bits(got), Bits(expected)) << w << "e" << q;
  }
  // At most 10,000 of the 300,000 draws, about 3.3%, may be declined.
  EXPECT_GT(accepted, 290'000);
}

// Values exactly halfway between two doubles round to even: an odd 54-bit
// integer scaled by a power of two, written with 19 digits or fewer. Only
// q = -4..23 can be exact, and there the halfway test decides.
TEST(ValueParsingNumbers, RoundsExactHalfwayCasesToEven) {
  std::mt19937_64 rng(7);
  int tested = 0;
  for (int i = 0; i < 200'000; ++i) {
    const int q = static_cast<int>(rng() % 28) - 4;
    // Setting bits 53 and 0 makes m odd with 54 bits, one more than a double's significand holds,
    // so m times any power of two lies exactly between two doubles.
    uint64_t m = (rng() >> 10) | (uint64_t{1} << 53) | 1;  // odd, 54 bits
    std::string text;
    if (q >= 0) {
      uint64_t p5 = 1;
      for (int k = 0; k < q; ++k) p5 *= 5;
      // k approximates m / 5^q and is forced odd, so k * 5^q is odd as well.
      uint64_t k = m / p5;
      if ((k & 1) == 0) ++k;
      __extension__ unsigned __int128 mm = static_cast<unsigned __int128>(k) * p5;
      // The product must stay in [2^53, 2^54) to remain a 54-bit halfway value; other draws are
      // skipped.
      if (mm >> 54 != 0 || mm >> 53 == 0) continue;
      // digits = k * 2^s with s >= q, q trailing powers of ten
      const int s = q + static_cast<int>(rng() % 3);
      // The text k * 2^(s-q) e q has the value k * 5^q * 2^s, an odd 54-bit integer times a power
      // of two.
      __extension__ unsigned __int128 digits = static_cast<unsigned __int128>(k) << (s - q);
      if (digits >= static_cast<unsigned __int128>(10'000'000'000'000'000'000ull)) continue;
      text = std::to_string(static_cast<uint64_t>(digits)) + "e" + std::to_string(q);
    } else {
      __extension__ unsigned __int128 digits = m;
      // For q < 0 the value m * 2^q is written as m * 5^-q with exponent q; e.g. q = -1 turns m
      // into 5m e-1.
      for (int k = 0; k < -q; ++k) digits *= 5;  // m / 2^-q = m * 5^-q / 10^-q
      if (digits >= static_cast<unsigned __int128>(10'000'000'000'000'000'000ull)) continue;
      text = std::to_string(static_cast<uint64_t>(digits)) + "e" + std::to_string(q);
    }
    double expected, got;
    ASSERT_TRUE(Oracle(text, expected));
    ASSERT_TRUE(ValueParsing::TryParseNumber(text, got));
    ASSERT_EQ(Bits(got), Bits(expected)) << text;
    ++tested;
  }
  // More than 1000 of the 200,000 draws must survive the 54-bit and 19-digit filters.
  EXPECT_GT(tested, 1000);
}

// One row: input text, whether TryParseNumber accepts it, the exact expected double and whether
// TryParseNumberFast accepts it.
struct NumberCase {
  const char* text;
  bool ok;
  double value;
  bool fast;  // taken by the fast path
};

TEST(ValueParsingNumbers, BoundaryTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const NumberCase cases[] = {
      {"1.5", true, 1.5, true},
      {"0", true, 0.0, true},
      {"-0", true, -0.0, true},
      {"-0.000", true, -0.0, true},
      {"+12", true, 12, true},
      {".5", true, 0.5, true},
      {"5.", true, 5, true},
      {"1e5", true, 100000, true},
      {"1E+05", true, 100000, true},
      {"9007199254740992", true, 9007199254740992.0, true},  // 2^53: exact path
      {"9007199254740993", true, 9007199254740992.0, true},  // 2^53 + 1: ties to even
      {"9007199254740995", true, 9007199254740996.0, true},
      {"9999999999999999999", true, 1e19, true},              // 19 digits
      {"12345678901234567890", true, 12345678901234567890.0, false},  // 20 significant digits
      {"123456789012345678901", true, 1.2345678901234568e20, false},
      {"0.000000000000000000001", true, 1e-21, true},  // 22 digits, 1 significant
      {"00000000000000000000000001.5", true, 1.5, true},
      {"1.0000000000000000000", true, 1.0, false},  // trailing zeros count
      {"0.1", true, 0.1, true},
      {"0.3", true, 0.3, true},
      {"1.7976931348623157e308", true, 1.7976931348623157e308, false},
      {"1.7976931348623159e308", true, inf, false},
      {"2.2250738585072014e-308", true, 2.2250738585072014e-308, false},
      {"4.9e-324", true, 4.9406564584124654e-324, false},  // subnormal: fallback
      {"2.4e-324", true, 0.0, false},
      {"1e400", true, inf, false},
      {"-1e400", true, -inf, false},
      {"1e-400", true, 0.0, false},
      {"-1e-400", true, -0.0, false},
      {"1e1234", true, inf, false},  // four exponent digits: fallback
      {"1e99999999999999999999", true, inf, false},
      {"0e99999999999999999999", true, 0.0, false},
      {" 12 ", true, 12, false},
      {"\t-3.25\r\n", true, -3.25, false},
      {"Infinity", true, inf, false},
      {"-infinity", true, -inf, false},
      {"1e", false, 0, false},
      {"1e+", false, 0, false},
      {"1,5", false, 0, false},
      {"1 000", false, 0, false},
      {"1.2.3", false, 0, false},
      {"", false, 0, false},
      {" ", false, 0, false},
      {"-", false, 0, false},
      {".", false, 0, false},
      {"+-1", false, 0, false},
      {"inf", false, 0, false},
      {"0x10", false, 0, false},
      {"(12)", false, 0, false},
      {"$12", false, 0, false},
      {"12e3.5", false, 0, false},
      {"\xD9\xA1", false, 0, false},  // ARABIC-INDIC DIGIT ONE
  };
  for (const NumberCase& c : cases) {
    // Seeded with a value no row expects, so a result that is never written fails the bit check.
    double value = -999;
    EXPECT_EQ(ValueParsing::TryParseNumber(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      // Bit comparison makes rows such as "-0" and "-1e-400" prove that negative zero comes back.
      EXPECT_EQ(Bits(value), Bits(c.value)) << '"' << c.text << "\" gave " << value;
    }
    double quick = 0;
    // Checked on every row, rejected ones included, which the fast path must decline as well.
    EXPECT_EQ(ValueParsing::TryParseNumberFast(c.text, quick), c.fast) << '"' << c.text << '"';
  }
  double nan = 0;
  // NaN is checked with isnan, since any NaN bit pattern passes.
  ASSERT_TRUE(ValueParsing::TryParseNumber("NaN", nan));
  EXPECT_TRUE(std::isnan(nan));
  // The byte-span overload reads the same text.
  const uint8_t bytes[] = {'2', '.', '5'};
  double from_bytes = 0;
  ASSERT_TRUE(ValueParsing::TryParseNumber(std::span<const uint8_t>(bytes), from_bytes));
  EXPECT_EQ(from_bytes, 2.5);
}

TEST(ValueParsingNumbers, AReaderKeepingLongNumbersAsTextCanCapTheDigits) {
  double v;
  // The third argument caps significant digits: 15 digits pass, 16 are declined.
  EXPECT_TRUE(ValueParsing::TryParseNumberFast("123456789012345", v, 15));
  EXPECT_FALSE(ValueParsing::TryParseNumberFast("1234567890123456", v, 15));
  // Leading zeros do not count, so this text has 13 significant digits and passes the cap of 15.
  EXPECT_TRUE(ValueParsing::TryParseNumberFast("0.0000001234567890123", v, 15));
  EXPECT_FALSE(ValueParsing::TryParseNumberFast("123456789012345678901", v, 40)) << "19 at most";
}

TEST(ValueParsingNumbers, IgnoresACommaDecimalLocaleSetInTheProcess) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The string setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
  }
  double value = 0;
  const bool dot = ValueParsing::TryParseNumber("1234.5", value);
  const double dot_value = value;
  // Surrounding spaces keep this text off the fast path, so the fallback is checked under the
  // comma locale too.
  const bool fallback_dot = ValueParsing::TryParseNumber(" 1234.5e-1 ", value);
  const double fallback_value = value;
  const bool comma = ValueParsing::TryParseNumber("1234,5", value);
  // Restored right after the calls, so later tests run in the previous locale whatever the checks
  // report.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(dot);
  EXPECT_EQ(dot_value, 1234.5);
  EXPECT_TRUE(fallback_dot);
  EXPECT_EQ(fallback_value, 123.45);
  EXPECT_FALSE(comma);
}

TEST(ValueParsingNumbers, ExponentsAndSignificantDigits) {
  int32_t e = 0;
  // An exponent takes an optional sign and one to three digits: "999" passes; "1234", empty and
  // sign-only text fail.
  EXPECT_TRUE(ValueParsing::TryParseExponent("+12", e));
  EXPECT_EQ(e, 12);
  EXPECT_TRUE(ValueParsing::TryParseExponent("-3", e));
  EXPECT_EQ(e, -3);
  EXPECT_TRUE(ValueParsing::TryParseExponent("999", e));
  EXPECT_FALSE(ValueParsing::TryParseExponent("", e));
  EXPECT_FALSE(ValueParsing::TryParseExponent("-", e));
  EXPECT_FALSE(ValueParsing::TryParseExponent("1234", e));
  EXPECT_FALSE(ValueParsing::TryParseExponent("1a", e));
  // Leading zeros are not significant but trailing ones are: "000.00120" counts 1, 2 and 0, and
  // "0.0" counts none.
  EXPECT_EQ(ValueParsing::CountSignificantDigits("000.00120"), 3);
  EXPECT_EQ(ValueParsing::CountSignificantDigits("10.05"), 4);
  EXPECT_EQ(ValueParsing::CountSignificantDigits("0.0"), 0);
}

// ---- Date formats ---------------------------------------------------------

TEST(ValueParsingDateFormats, RecognisesBuiltInIds) {
  // Every listed id must be recognised; the second list, neighbouring ids and a negative one, must
  // not.
  for (int id : {14, 15, 20, 22, 27, 36, 45, 46, 47, 50, 58, 71, 81}) {
    EXPECT_TRUE(ValueParsing::IsBuiltInDateFormat(id)) << id;
  }
  for (int id : {0, 1, 9, 13, 23, 26, 37, 44, 48, 49, 59, 70, 82, 164, -14}) {
    EXPECT_FALSE(ValueParsing::IsBuiltInDateFormat(id)) << id;
  }
}

TEST(ValueParsingDateFormats, RecognisesCustomCodes) {
  const std::pair<const char*, bool> cases[] = {
      {"yyyy-mm-dd", true},
      {"YYYY", true},
      {"h:mm AM/PM", true},
      {"[h]:mm", true},          // the m after the bracket decides
      {"[Red]0.00", false},
      {"[$-409]d-mmm-yy", true},
      {"0.00", false},
      {"#,##0", false},
      {"\"day\" 0", false},      // date letters only inside quotes
      {"\"unterminated yyyy", false},
      {"[unterminated yyyy", false},
      {"\\d0", false},           // escaped d
      {"\\d\\a\\y d", true},
      {"General", false},
      {"0.00E+00", false},
      {"@", false},
      {"", false},
      {"\xC3\xA9 ss", true},    // non-ASCII before a date letter
      {"mm:ss.0", true},
      // Elapsed time alone: one bracketed unit, any repetition and case.
      {"[h]", true},
      {"[hh]", true},
      {"[mm]", true},
      {"[s]", true},
      {"[ss]", true},
      {"[ss].00", true},
      {"[HH]", true},
      {"[Mm]", true},
      {"[Magenta]0", false},     // a colour that starts with m
      {"[>=100]0", false},
      {"[$-409]0.00", false},
      {"[]0", false},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(ValueParsing::IsDateFormatCode(code), expected) << code;
  }
}

}  // namespace
}  // namespace tabrix::core::reader::value_parsing
