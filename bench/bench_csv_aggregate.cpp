// Bytes per second of summing two numeric columns of a 500 MB CSV through
// xl_csv_aggregate_file at 1, 2, 4 and 8 threads, beside DuckDB summing the
// same columns with the same thread counts, and beside the memchr floor (one
// thread counting line feeds over the mapped file). DuckDB comes from the
// npm package @duckdb/node-api (tests/tools/install_npm.sh puts it under
// tests/tools/node_modules) and is loaded with dlopen; its cases are skipped
// when the library is missing. --duckdb=PATH names another libduckdb.so.
// The file is written once to the temporary folder and kept for later runs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "tabrix.h"

namespace {

constexpr int64_t kTargetBytes = 500'000'000;
std::string duckdb_path = (std::filesystem::path(__FILE__).parent_path().parent_path() /
                           "tests/tools/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so")
                              .string();

// Columns: id, price (a decimal), quantity (an integer) and a note, quoted
// with a delimiter inside on one line in eight.
const std::string& CsvPath() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "tabrix_bench_aggregate.csv").string();
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && st.st_size >= kTargetBytes) return p;
    std::string part = p + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) return std::string();
    std::string chunk;
    int64_t written = 0;
    uint64_t x = 88172645463325252ull;
    for (long long id = 0; written < kTargetBytes; ++id) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      char line[128];
      int n = std::snprintf(line, sizeof line, (x & 7) == 0 ? "%lld,%llu.%02llu,%llu,\"note %llu, quoted\"\n"
                                                            : "%lld,%llu.%02llu,%llu,plain note %llu\n",
                            id, static_cast<unsigned long long>(x % 10000),
                            static_cast<unsigned long long>((x >> 20) % 100),
                            static_cast<unsigned long long>((x >> 30) % 1000),
                            static_cast<unsigned long long>(x >> 50));
      chunk.append(line, static_cast<size_t>(n));
      written += n;
      if (chunk.size() > (1u << 20)) {
        std::fwrite(chunk.data(), 1, chunk.size(), f);
        chunk.clear();
      }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
    std::rename(part.c_str(), p.c_str());
    return p;
  }();
  return path;
}

int64_t FileBytes() {
  struct stat st {};
  return stat(CsvPath().c_str(), &st) == 0 ? st.st_size : 0;
}

struct Sums {
  double price = 0;
  int64_t quantity = 0;
};

int32_t Seed(void** out, void*) {
  *out = new Sums();
  return 0;
}

int32_t Accumulate(void* state, const xl_row_view* row, void*) {
  if (row->cell_count < 3) return 0;
  auto* s = static_cast<Sums*>(state);
  const xl_cell& p = row->cells[1];
  const xl_cell& q = row->cells[2];
  double price = 0;
  int64_t quantity = 0;
  std::from_chars(p.text, p.text + p.length, price);
  std::from_chars(q.text, q.text + q.length, quantity);
  s->price += price;
  s->quantity += quantity;
  return 0;
}

int32_t Combine(void* left, void* right, void*) {
  auto* l = static_cast<Sums*>(left);
  auto* r = static_cast<Sums*>(right);
  l->price += r->price;
  l->quantity += r->quantity;
  return 0;
}

void FreeState(void* state, void*) { delete static_cast<Sums*>(state); }

void BM_Tabrix(benchmark::State& state) {
  const std::string& path = CsvPath();
  csv_aggregation agg{sizeof(csv_aggregation), 0, Seed, Accumulate, Combine, FreeState, nullptr};
  csv_parallel_options options{};
  options.struct_size = sizeof options;
  options.degree_of_parallelism = static_cast<int32_t>(state.range(0));
  Sums last;
  for (auto _ : state) {
    void* out = nullptr;
    if (xl_csv_aggregate_file(path.data(), static_cast<int32_t>(path.size()), &agg, &options, &out) != XL_OK) {
      state.SkipWithError("xl_csv_aggregate_file failed");
      return;
    }
    last = *static_cast<Sums*>(out);
    FreeState(out, nullptr);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes());
  state.counters["quantity"] = static_cast<double>(last.quantity);
}
BENCHMARK(BM_Tabrix)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The few DuckDB C functions used. Handles are pointers; a result record is
// a few dozen bytes, given generous room here.
struct DuckDb {
  int (*open)(const char*, void**);
  int (*connect)(void*, void**);
  int (*query)(void*, const char*, void*);
  double (*value_double)(void*, uint64_t, uint64_t);
  const char* (*result_error)(void*);
  void (*destroy_result)(void*);
  void (*disconnect)(void**);
  void (*close)(void**);

  static const DuckDb* Get() {
    static const DuckDb* loaded = []() -> const DuckDb* {
      void* lib = dlopen(duckdb_path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) return nullptr;
      auto* d = new DuckDb();
      bool ok = true;
      auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        ok = ok && fn != nullptr;
      };
      bind(d->open, "duckdb_open");
      bind(d->connect, "duckdb_connect");
      bind(d->query, "duckdb_query");
      bind(d->value_double, "duckdb_value_double");
      bind(d->result_error, "duckdb_result_error");
      bind(d->destroy_result, "duckdb_destroy_result");
      bind(d->disconnect, "duckdb_disconnect");
      bind(d->close, "duckdb_close");
      return ok ? d : nullptr;
    }();
    return loaded;
  }
};

void BM_DuckDb(benchmark::State& state) {
  const DuckDb* duck = DuckDb::Get();
  if (duck == nullptr) {
    state.SkipWithError("libduckdb.so not found (tests/tools/install_npm.sh installs @duckdb/node-api)");
    return;
  }
  void* db = nullptr;
  void* conn = nullptr;
  alignas(16) unsigned char result[256] = {};
  if (duck->open(nullptr, &db) != 0 || duck->connect(db, &conn) != 0) {
    state.SkipWithError("duckdb_open failed");
    return;
  }
  std::string threads = "SET threads = " + std::to_string(state.range(0));
  duck->query(conn, threads.c_str(), result);
  duck->destroy_result(result);
  std::string sql = "SELECT sum(price), sum(quantity) FROM read_csv('" + CsvPath() +
                    "', header = false, auto_detect = false, delim = ',', quote = '\"', "
                    "columns = {'id': 'BIGINT', 'price': 'DOUBLE', 'quantity': 'BIGINT', 'note': 'VARCHAR'})";
  double quantity = 0;
  for (auto _ : state) {
    std::memset(result, 0, sizeof result);
    if (duck->query(conn, sql.c_str(), result) != 0) {
      state.SkipWithError(duck->result_error(result));
      duck->destroy_result(result);
      break;
    }
    quantity = duck->value_double(result, 1, 0);
    duck->destroy_result(result);
  }
  duck->disconnect(&conn);
  duck->close(&db);
  state.SetBytesProcessed(state.iterations() * FileBytes());
  state.counters["quantity"] = quantity;
}
BENCHMARK(BM_DuckDb)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemchrFloor(benchmark::State& state) {
  int64_t size = FileBytes();
  int fd = open(CsvPath().c_str(), O_RDONLY | O_CLOEXEC);
  void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    if (fd >= 0) close(fd);
    state.SkipWithError("cannot map the file");
    return;
  }
  const char* begin = static_cast<const char*>(map);
  const char* end = begin + size;
  for (auto _ : state) {
    int64_t lines = 0;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
         ++p)
      ++lines;
    benchmark::DoNotOptimize(lines);
  }
  munmap(map, static_cast<size_t>(size));
  close(fd);
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_MemchrFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--duckdb=", 9) == 0) duckdb_path = argv[i] + 9;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
