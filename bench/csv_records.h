// A deterministic CSV shaped like an export of orders, for the CSV
// benchmarks: ten columns (id, a quoted "Last, First" name, amount, qty,
// date, category, score, flag, a quoted comment, code), about 112 bytes a
// record. About one comment in twelve holds a line break inside its quotes
// and one in forty a doubled quote, so chunk boundaries land inside quoted
// fields as they do in real exports. The same seed always gives the same
// bytes; the file is written once to the temporary folder and kept.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "index_columns.h"
#include "tabrix.h"

namespace csv_records {

constexpr int kColumns = 10;
constexpr int64_t kDefaultBytes = 500'000'000;

// The column names of the header the file does not have, in order.
inline const char* const kNames[kColumns] = {"id",       "name",  "amount", "qty",     "date",
                                             "category", "score", "flag",   "comment", "code"};

struct Generator {
  uint64_t x = 0x9E3779B97F4A7C15ull;

  uint64_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }

  // Appends record `id` to out.
  void Record(std::string& out, int64_t id) {
    static const char* const kLast[] = {"Smith", "Garcia", "Okafor", "Nguyen", "Muller", "Rossi", "Kowalski", "Tanaka"};
    static const char* const kFirst[] = {"Ana", "Ben", "Chidi", "Dana", "Emil", "Fatima", "Goran", "Hana"};
    static const char* const kCategory[] = {"books", "garden", "tools", "toys", "food", "music", "sport", "home"};
    static const char* const kWords[] = {"delivered", "late",   "box",     "damaged", "customer", "called",
                                         "refund",    "gift",   "wrapped", "again",   "thanks",   "urgent",
                                         "back",      "order",  "note",    "checked"};
    uint64_t a = Next();
    uint64_t b = Next();
    char line[256];
    // Days from 2015-01-01 over ten years, as a civil date.
    int64_t days = 16'436 + static_cast<int64_t>(a % 3'650);
    int64_t z = days + 719'468;
    int64_t era = z / 146'097;
    int64_t doe = z - era * 146'097;
    int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    int n = std::snprintf(line, sizeof line, "%lld,\"%s, %s\",%llu.%02llu,%llu,%04lld-%02lld-%02lld,%s,0.%04llu,%s,\"",
                          static_cast<long long>(id), kLast[a & 7], kFirst[(a >> 3) & 7],
                          static_cast<unsigned long long>((a >> 6) % 100'000),
                          static_cast<unsigned long long>((a >> 23) % 100),
                          static_cast<unsigned long long>((a >> 30) % 999 + 1), static_cast<long long>(year),
                          static_cast<long long>(month), static_cast<long long>(day), kCategory[(a >> 40) & 7],
                          static_cast<unsigned long long>((a >> 43) % 10'000), ((a >> 57) & 1) != 0 ? "true" : "false");
    out.append(line, static_cast<size_t>(n));
    int words = 3 + static_cast<int>(b % 7);
    for (int w = 0; w < words; ++w) {
      if (w > 0) out += ' ';
      out += kWords[(b >> (4 + 4 * w)) & 15];
    }
    if (b % 12 == 5) out += "\nsecond line";
    if (b % 40 == 7) out += " \"\"as said\"\"";
    n = std::snprintf(line, sizeof line, "\",%c%c-%05llu\n", 'A' + static_cast<char>((b >> 40) % 26),
                      'A' + static_cast<char>((b >> 45) % 26), static_cast<unsigned long long>((b >> 50) % 100'000));
    out.append(line, static_cast<size_t>(n));
  }
};

// The records of a file of about `bytes` bytes (whole records), in memory.
inline std::string Make(int64_t bytes) {
  std::string out;
  out.reserve(static_cast<size_t>(bytes) + 256);
  Generator g;
  for (int64_t id = 0; static_cast<int64_t>(out.size()) < bytes; ++id) g.Record(out, id);
  return out;
}

// Path of the benchmark file of about `bytes` bytes, written on first use;
// empty when it cannot be written.
inline std::string File(int64_t bytes = kDefaultBytes) {
  std::string path =
      (std::filesystem::temp_directory_path() / ("tabrix_bench_records_" + std::to_string(bytes) + ".csv")).string();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size >= bytes) return path;
  std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return std::string();
  std::string chunk;
  Generator g;
  int64_t written = 0;
  for (int64_t id = 0; written < bytes; ++id) {
    size_t before = chunk.size();
    g.Record(chunk, id);
    written += static_cast<int64_t>(chunk.size() - before);
    if (chunk.size() > (1u << 20)) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      chunk.clear();
    }
  }
  std::fwrite(chunk.data(), 1, chunk.size(), f);
  if (std::fclose(f) != 0) return std::string();
  std::rename(part.c_str(), path.c_str());
  return path;
}

inline int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// A file this machine has just written, or read again and again, sits in the
// page cache in 4 KiB pages, which the kernel copies out at about a quarter
// of the speed of the large pages its read-ahead brings in from disk (0.13 s
// against 0.04 s for 500 MB here): every reader would pay that. Flushing and
// dropping the file's cached pages first leaves it as any file read from
// disk is, for every reader measured beside it.
inline void DropFromPageCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Typed specs of the ten columns, by index.
inline std::vector<xl_column_spec> Specs() {
  return IndexSpecs({XL_TYPE_INT64, XL_TYPE_STRING, XL_TYPE_FLOAT64, XL_TYPE_INT64, XL_TYPE_DATE, XL_TYPE_STRING,
                     XL_TYPE_FLOAT64, XL_TYPE_BOOL, XL_TYPE_STRING, XL_TYPE_STRING});
}

// The same columns for DuckDB's read_csv.
inline const char* DuckDbColumns() {
  return "columns = {'id': 'BIGINT', 'name': 'VARCHAR', 'amount': 'DOUBLE', 'qty': 'BIGINT', 'date': 'DATE', "
         "'category': 'VARCHAR', 'score': 'DOUBLE', 'flag': 'BOOLEAN', 'comment': 'VARCHAR', 'code': 'VARCHAR'}";
}

}  // namespace csv_records
