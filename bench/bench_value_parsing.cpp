// Number parsing, nanoseconds per value, on a mix shaped like spreadsheet
// cells, against std::from_chars; and ISO date-times on the vector and the
// scalar path.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/reader/value_parsing/iso_date_parser.h"
#include "core/reader/value_parsing/value_parsing.h"

namespace {

using tabrix::core::DateTime;
namespace IsoDateParser = tabrix::core::reader::value_parsing::IsoDateParser;
namespace ValueParsing = tabrix::core::reader::value_parsing::ValueParsing;

// 40% amounts with two decimals, 25% integers (counts, ids, years), 20%
// full-precision doubles as writers print them (shortest round trip), 10%
// percentages and small fractions, 5% scientific; one in five negative.
const std::vector<std::string>& Mix() {
  // The lambda runs once and builds 4096 strings from fixed seed 5, so every run parses the same
  // mix.
  static const std::vector<std::string> mix = [] {
    std::mt19937_64 rng(5);
    std::vector<std::string> v;
    char buf[64];
    for (int i = 0; i < 4096; ++i) {
      // One draw in five yields a leading minus sign.
      std::string s = rng() % 5 == 0 ? "-" : "";
      // kind is taken from 0 to 19: below 8 is 40%, 8 to 12 is 25%, 13 to 16 is 20%, 17 and 18 are
      // 10%, and 19 is 5%.
      const int kind = static_cast<int>(rng() % 20);
      if (kind < 8) {
        // This gives an amount with two decimals, such as "12345.07".
        std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(rng() % 100000),
                      static_cast<unsigned long long>(rng() % 100));
      } else if (kind < 13) {
        // A shift of 4 to 63 bits spreads the digit counts: a shift of 63 leaves 0 or 1, while a
        // shift of 4 leaves up to 60 significant bits.
        std::snprintf(buf, sizeof buf, "%llu",
                      static_cast<unsigned long long>(rng() >> (rng() % 60 + 4)));
      } else if (kind < 17) {
        // The top 53 bits divided by 2^53 give a value in [0, 1), scaled by 1 or 1000. to_chars
        // then prints it shortest-round-trip, and one byte is reserved for the terminator.
        double d = static_cast<double>(rng() >> 11) / static_cast<double>(1ull << 53) *
                   (rng() % 2 ? 1000.0 : 1.0);
        *std::to_chars(buf, buf + sizeof buf - 1, d).ptr = '\0';
      } else if (kind < 19) {
        // %04 pads the fraction, so 42 prints as "0.0042".
        std::snprintf(buf, sizeof buf, "0.%04llu", static_cast<unsigned long long>(rng() % 10000));
      } else {
        // This gives a form like "3.141E-07": one nonzero leading digit, three decimals and a
        // signed two-digit exponent.
        std::snprintf(buf, sizeof buf, "%llu.%03lluE%s%02llu",
                      static_cast<unsigned long long>(rng() % 9 + 1),
                      static_cast<unsigned long long>(rng() % 1000), rng() % 2 ? "-" : "+",
                      static_cast<unsigned long long>(rng() % 30));
      }
      v.push_back(s + buf);
    }
    return v;
  }();
  return mix;
}

// The result flag is ignored; summing d keeps the parse from being optimised away.
void BM_ParseNumber_Tabrix(benchmark::State& state) {
  const auto& mix = Mix();
  double sum = 0;
  for (auto _ : state) {
    for (const std::string& s : mix) {
      double d = 0;
      ValueParsing::TryParseNumber(s, d);
      sum += d;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mix.size()));
  // Inverting the rate of values per second gives the time per value.
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations() * mix.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseNumber_FromChars(benchmark::State& state) {
  const auto& mix = Mix();
  double sum = 0;
  for (auto _ : state) {
    for (const std::string& s : mix) {
      double d = 0;
      // On input that matches no number, from_chars leaves d untouched at 0.
      std::from_chars(s.data(), s.data() + s.size(), d);
      sum += d;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mix.size()));
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations() * mix.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every string is 27 characters long (4+1+2+1+2+1+2+1+2+1+2+1+7), the length the vector parser's
// name refers to. Days stop at 28, so every month is valid. The seed is fixed at 6.
const std::vector<std::string>& Dates() {
  static const std::vector<std::string> dates = [] {
    std::mt19937 rng(6);
    std::vector<std::string> v;
    // 40 bytes holds the 27 characters plus the terminator.
    char buf[40];
    for (int i = 0; i < 4096; ++i) {
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u.%07u", 1900 + rng() % 200,
                    1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60,
                    rng() % 10'000'000);
      v.emplace_back(buf);
    }
    return v;
  }();
  return dates;
}

template <bool kVector>
void BM_IsoDateTime(benchmark::State& state) {
  // kVector is a template constant, so the scalar instantiation never skips.
  if (kVector && !IsoDateParser::HasVectorPath()) {
    state.SkipWithError("no SSSE3");
    return;
  }
  const auto& dates = Dates();
  int64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& s : dates) {
      DateTime t;
      if (kVector) {
        IsoDateParser::TryParseVector27(s, t);
      } else {
        IsoDateParser::TryParseScalar(s, t);
      }
      // Summing Ticks keeps the parse from being elided. Unlike the number benchmarks, no
      // items-processed count is set here.
      sum += t.Ticks;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations() * dates.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The two number parsers run on the same Mix() strings, so their ns_per_value counters compare
// directly.
BENCHMARK(BM_ParseNumber_Tabrix);
BENCHMARK(BM_ParseNumber_FromChars);
BENCHMARK(BM_IsoDateTime<true>)->Name("BM_IsoDateTime_Vector");
BENCHMARK(BM_IsoDateTime<false>)->Name("BM_IsoDateTime_Scalar");

}  // namespace

BENCHMARK_MAIN();
