// DuckDB as the benchmarks' peer, loaded with dlopen from the npm package
// @duckdb/node-api (tests/tools/install_npm.sh puts it under
// tests/tools/node_modules); --duckdb=PATH names another libduckdb.so. Only
// the few C functions the benchmarks call are bound, declared by hand: the
// package ships no header.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

namespace duckdb_peer {

inline std::string& LibraryPath() {
  // The source tree, found from this file: CMake compiles by full paths.
  static std::string path = (std::filesystem::path(__FILE__).parent_path().parent_path() /
                             "tests/tools/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so")
                                .string();
  return path;
}

// Takes --duckdb=PATH out of the arguments' meaning (benchmark ignores it).
inline void ReadArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--duckdb=", 9) == 0) LibraryPath() = argv[i] + 9;
}

struct Api {
  int (*open)(const char*, void**);
  int (*connect)(void*, void**);
  int (*query)(void*, const char*, void*);
  double (*value_double)(void*, uint64_t, uint64_t);
  const char* (*result_error)(void*);
  void (*destroy_result)(void*);
  void (*disconnect)(void**);
  void (*close)(void**);

  // Null when the library is missing.
  static const Api* Get() {
    static const Api* loaded = []() -> const Api* {
      void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) return nullptr;
      auto* d = new Api();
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

// One in-memory database and connection with a thread count; queries
// return the first column of the first row as a double.
class Session {
 public:
  explicit Session(int threads) : api_(Api::Get()) {
    if (api_ == nullptr || api_->open(nullptr, &db_) != 0 || api_->connect(db_, &conn_) != 0) {
      error_ = api_ == nullptr ? "libduckdb.so not found (tests/tools/install_npm.sh installs @duckdb/node-api)"
                               : "duckdb_open failed";
      return;
    }
    double ignored = 0;
    Query("SET threads = " + std::to_string(threads), &ignored);
  }
  ~Session() {
    if (conn_ != nullptr) api_->disconnect(&conn_);
    if (db_ != nullptr) api_->close(&db_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Empty when the session is usable.
  const std::string& Error() const { return error_; }

  bool Query(const std::string& sql, double* first, uint64_t column = 0) {
    alignas(16) unsigned char result[256] = {};
    if (api_->query(conn_, sql.c_str(), result) != 0) {
      error_ = api_->result_error(result);
      api_->destroy_result(result);
      return false;
    }
    *first = api_->value_double(result, column, 0);
    api_->destroy_result(result);
    return true;
  }

 private:
  const Api* api_;
  void* db_ = nullptr;
  void* conn_ = nullptr;
  std::string error_;
};

}  // namespace duckdb_peer
