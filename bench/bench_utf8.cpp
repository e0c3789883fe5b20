// UTF-8 validation: 64 MiB of mixed text (about 30% of the characters not
// ASCII: German, Cyrillic, Japanese, Greek, French, emoji among English
// words), 64 MiB of CJK text and 64 MiB of ASCII in bytes per second, and
// cell-sized strings in time per call. Every path runs, beside the public
// IsValid and the decoder loop it replaced ("per-character decode").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/platform/utf8.h"

namespace {

namespace utf8 = tabrix::core::utf8;
using tabrix::core::VectorPath;

// The validator before the block kernels, kept as the yardstick: ASCII runs
// skipped 16 and 8 bytes at a time, every other character decoded by call.
bool PerCharacterDecode(const char* data, size_t size) noexcept {
  const std::string_view text(data, size);
  size_t i = 0;
#if defined(__SSE2__)
  const size_t n = text.size();
  if (n >= 16) {
    const auto ascii = [&](size_t at) {
      return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at))) == 0;
    };
    while (i + 16 <= n && ascii(i)) i += 16;
    if (i == n || (i + 16 > n && ascii(n - 16))) return true;
  }
#endif
  while (i < text.size()) {
    uint64_t word;
    if (i + 8 <= text.size() && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp = utf8::DecodeOne(text, i, &len);
    if (cp == 0xFFFD && !(len == 3 && text.compare(i, 3, "\xEF\xBF\xBD") == 0)) return false;
    i += len;
  }
  return true;
}

bool PublicIsValid(const char* data, size_t size) noexcept { return utf8::IsValid({data, size}); }

const char* const kAsciiWords[] = {"the",   "value", "sheet",  "row",    "column", "total", "2024",
                                   "price", "north", "amount", "report", "sales",  "of",    "and",
                                   "Q3",    "item",  "order",  "status", "paid",   "12.50", "customer"};
const char* const kWideWords[] = {
    "Straße", "Größe",  "Müller", "Übung",   "schön",     "Käse",  "Москва", "привет", "данные",
    "таблица", "東京",  "データ", "表計算", "こんにちは", "Αθήνα", "λόγος",  "πίνακας", "café",
    "élève",  "garçon", "déjà",   "où",      "😀",        "🚀"};

size_t Characters(std::string_view word, size_t* wide) {
  size_t chars = 0;
  for (unsigned char c : word) {
    if ((c & 0xC0) != 0x80) {
      ++chars;
      *wide += c >= 0x80;
    }
  }
  return chars;
}

// Words separated by spaces, non-ASCII words drawn while fewer than 30% of
// the characters so far are non-ASCII (with some chance either way, so the
// pattern does not repeat).
std::string MixedText(size_t size, std::mt19937& rng) {
  std::string out;
  out.reserve(size + 64);
  size_t chars = 0, wide = 0;
  while (out.size() < size) {
    const bool below = wide * 10 < chars * 3;
    const bool pick_wide = rng() % 10 < (below ? 7u : 1u);
    const char* word = pick_wide ? kWideWords[rng() % std::size(kWideWords)]
                                 : kAsciiWords[rng() % std::size(kAsciiWords)];
    chars += Characters(word, &wide) + 1;
    out += word;
    out += rng() % 16 == 0 ? '\n' : ' ';
  }
  return out;
}

std::string CjkText(size_t size, std::mt19937& rng) {
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    const unsigned r = rng() % 100;
    char32_t c = r < 70 ? 0x4E00 + rng() % 0x5200 : r < 95 ? 0x3041 + rng() % 0x56 : r < 98 ? 0x3002 : U' ';
    utf8::AppendScalar(out, c);
  }
  return out;
}

std::string AsciiText(size_t size, std::mt19937& rng) {
  std::string out;
  while (out.size() < size) {
    out += kAsciiWords[rng() % std::size(kAsciiWords)];
    out += ' ';
  }
  return out;
}

constexpr size_t kLong = size_t{64} << 20;

enum Text { kMixed, kCjk, kAscii };

const std::string& LongText(Text which) {
  static std::string texts[3];
  std::string& t = texts[which];
  if (t.empty()) {
    std::mt19937 rng(7 + which);
    t = which == kMixed ? MixedText(kLong, rng) : which == kCjk ? CjkText(kLong, rng) : AsciiText(kLong, rng);
    // Whole characters only: drop the last one if the cut went through it.
    t.resize(kLong);
    while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0x80) != 0) t.pop_back();
    if (!PerCharacterDecode(t.data(), t.size())) std::abort();
  }
  return t;
}

// A pool of cell texts laid out one after another, as a row buffer holds them.
struct Cells {
  std::string bytes;
  std::vector<uint32_t> starts;  // one more than cells
};

// Cells of exactly `length` bytes, each starting with a non-ASCII word (so
// the call is not answered by the ASCII check); length 0 means spreadsheet-like
// cells of 3 to 40 bytes of which about 30% hold non-ASCII text.
Cells MakeCells(size_t length, size_t count) {
  std::mt19937 rng(static_cast<unsigned>(length) + 3);
  Cells cells;
  cells.starts.push_back(0);
  while (cells.starts.size() <= count) {
    const size_t target = length != 0 ? length : 3 + rng() % 38;
    const bool wide = length != 0 || rng() % 10 < 3;
    std::string cell;
    while (cell.size() < target) {
      const bool pick_wide = wide && (cell.empty() || rng() % 2 == 0);
      const char* word = pick_wide ? kWideWords[rng() % std::size(kWideWords)]
                                   : kAsciiWords[rng() % std::size(kAsciiWords)];
      if (!cell.empty()) cell += ' ';
      cell += word;
    }
    while (cell.size() > target || !PerCharacterDecode(cell.data(), cell.size())) cell.pop_back();
    cell.append(target - cell.size(), 'x');
    cells.bytes += cell;
    cells.starts.push_back(static_cast<uint32_t>(cells.bytes.size()));
  }
  return cells;
}

utf8::Validator Implementation(int which) {
  switch (which) {
    case 0: return PerCharacterDecode;
    case 1: return PublicIsValid;
    case 2: return utf8::ValidatorFor(VectorPath::Avx2);
    case 3: return utf8::ValidatorFor(VectorPath::Sse2);
    default: return utf8::ValidatorFor(VectorPath::Scalar);
  }
}
const char* const kNames[] = {"per-character decode", "IsValid", "Avx2", "Ssse3", "Scalar"};

void BM_Long(benchmark::State& state, Text text, int which) {
  const utf8::Validator validate = Implementation(which);
  if (validate == nullptr) {
    state.SkipWithError("path not supported on this processor");
    return;
  }
  const std::string& t = LongText(text);
  for (auto _ : state) {
    bool ok = validate(t.data(), t.size());
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("valid text judged invalid");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
  state.SetLabel(kNames[which]);
}

// One call per iteration, walking a pool of 4096 cells.
void BM_Short(benchmark::State& state, size_t length, int which) {
  const utf8::Validator validate = Implementation(which);
  if (validate == nullptr) {
    state.SkipWithError("path not supported on this processor");
    return;
  }
  static Cells pools[4];
  const size_t slot = length == 0 ? 0 : length / 16 + 1;  // 8, 24, 40 -> 1, 2, 3
  Cells& cells = pools[slot];
  if (cells.starts.empty()) cells = MakeCells(length, 4096);
  const char* base = cells.bytes.data();
  const uint32_t* starts = cells.starts.data();
  size_t i = 0;
  bool all = true;
  for (auto _ : state) {
    const bool ok = validate(base + starts[i], starts[i + 1] - starts[i]);
    all &= ok;
    benchmark::DoNotOptimize(ok);
    i = (i + 1) & 4095;
  }
  if (!all) state.SkipWithError("valid text judged invalid");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(kNames[which]);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const kTexts[] = {"Mixed30pct", "Cjk", "Ascii"};
  for (int text = 0; text < 3; ++text) {
    for (int which = 0; which < 5; ++which) {
      std::string name = std::string("BM_Long/") + kTexts[text] + "/" + kNames[which];
      benchmark::RegisterBenchmark(name.c_str(), BM_Long, static_cast<Text>(text), which)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  }
  for (size_t length : {size_t{8}, size_t{24}, size_t{40}, size_t{0}}) {
    for (int which = 0; which < 5; ++which) {
      std::string name = std::string("BM_Short/") + (length == 0 ? std::string("Cells3to40") : std::to_string(length) + "B") +
                         "/" + kNames[which];
      benchmark::RegisterBenchmark(name.c_str(), BM_Short, length, which)->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
