// What the package encryption and decryption benchmarks share: a 10 MB XLSX
// written once per run by the library's own writer, its Agile-encrypted twin
// (SHA-512, AES-256, spin count 100,000), the cryptographic floor both
// directions are set against, and the peers, run as child processes that
// time their own work (start-up and module loading not counted).
//
// Every benchmark reports CPU time as its time: the library's runs and the
// floor measure this process's CPU time, the peers their own. On a shared,
// busy machine that compares work with work; wall time is a counter beside it.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "tall_workbook.h"
#include "tabrix.h"

namespace crypto_bench {

namespace fs = std::filesystem;

inline constexpr const char* kPassword = "Bench-Passw0rd";
inline constexpr int32_t kPasswordLength = 14;
// Enough rows of ten mixed columns for a package of about 10 MB.
inline constexpr int64_t kRows = 170'000;
inline constexpr int32_t kSpinCount = 100'000;
inline constexpr size_t kSegment = 4096;

struct Folder : ScratchFolder {
  Folder() : ScratchFolder("tabrix_bench_crypto_") {}
};

inline const fs::path& Scratch() {
  static Folder folder;
  return folder.path;
}

// The source tree, found from this file: CMake compiles the benchmarks by
// their full paths.
inline fs::path SourceTree() { return fs::path(__FILE__).parent_path().parent_path(); }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes(static_cast<size_t>(fs::file_size(path)));
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) bytes.clear();
  if (in != nullptr) std::fclose(in);
  return bytes;
}

inline const std::string& PlainFile() {
  static const std::string file = tall::WriteTallXlsx((Scratch() / "plain.xlsx").string(), kRows, false);
  return file;
}

inline const std::string& EncryptedFile() {
  static const std::string file = [] {
    const std::string& plain = PlainFile();
    if (plain.empty()) return std::string();
    std::string p = (Scratch() / "encrypted.xlsx").string();
    if (xl_encrypt_package(plain.data(), static_cast<int32_t>(plain.size()), p.data(), static_cast<int32_t>(p.size()),
                           kPassword, kPasswordLength) != XL_OK)
      return std::string();
    return p;
  }();
  return file;
}

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times one iteration's work by this process's CPU time (set as the
// iteration's manual time) and keeps its wall time for a counter.
class IterationTimer {
 public:
  IterationTimer() : cpu_(CpuSeconds()), wall_(std::chrono::steady_clock::now()) {}
  void Stop(benchmark::State& state, double& wall_total) {
    state.SetIterationTime(CpuSeconds() - cpu_);
    wall_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  }

 private:
  double cpu_;
  std::chrono::steady_clock::time_point wall_;
};

inline void ReportSize(benchmark::State& state, int64_t bytes, double wall_total) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsIterationInvariantRate,
                                              benchmark::Counter::kIs1000);
  state.counters["wall_ms"] = wall_total * 1000.0 / static_cast<double>(state.iterations());
}

// ---- The floor: what any implementation must compute ----

// The password hash: H0 over salt and password, then spin rounds of
// SHA-512 over LE32(i) + H(i-1) with one digest context, fetched once and
// restarted without looking the algorithm up again.
inline void SpinFloor(uint8_t (&hash)[64]) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  static const uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EVP_DigestInit_ex2(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, kSalt, sizeof kSalt);
  EVP_DigestUpdate(ctx, kPassword, kPasswordLength);
  EVP_DigestFinal_ex(ctx, hash, nullptr);
  uint8_t work[4 + 64];
  std::memcpy(work + 4, hash, 64);
  for (int32_t i = 0; i < kSpinCount; ++i) {
    std::memcpy(work, &i, 4);
    EVP_DigestInit_ex2(ctx, nullptr, nullptr);
    EVP_DigestUpdate(ctx, work, sizeof work);
    EVP_DigestFinal_ex(ctx, work + 4, nullptr);
  }
  std::memcpy(hash, work + 4, 64);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

// AES-256-CBC over 4096-byte segments, each with the IV the format derives
// from the salt and the segment index; one cipher context keyed once.
inline void SegmentsFloor(const uint8_t* key, uint8_t* data, size_t length, bool encrypt) {
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  EVP_DigestInit_ex2(md, sha512, nullptr);
  EVP_CipherInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key, nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(cipher, 0);
  static const uint8_t kSalt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  uint8_t digest[64];
  int n = 0;
  for (size_t offset = 0, index = 0; offset < length; offset += kSegment, ++index) {
    const uint32_t counter = static_cast<uint32_t>(index);
    EVP_DigestInit_ex2(md, nullptr, nullptr);
    EVP_DigestUpdate(md, kSalt, sizeof kSalt);
    EVP_DigestUpdate(md, &counter, 4);
    EVP_DigestFinal_ex(md, digest, nullptr);
    EVP_CipherInit_ex(cipher, nullptr, nullptr, nullptr, digest, -1);
    const int count = static_cast<int>(std::min(kSegment, length - offset));
    EVP_CipherUpdate(cipher, data + offset, &n, data + offset, count);
  }
  EVP_MD_CTX_free(md);
  EVP_MD_free(sha512);
  EVP_CIPHER_CTX_free(cipher);
}

inline void HmacFloor(const uint8_t* data, size_t length, uint8_t (&mac)[64]) {
  static const uint8_t kKey[64] = {7};
  unsigned int n = 0;
  HMAC(EVP_sha512(), kKey, sizeof kKey, data, length, mac, &n);
}

// ---- Peers ----

struct PeerTime {
  double cpu = -1;
  double wall = -1;
};

// Runs a script with an interpreter; the script prints the CPU and the wall
// seconds its work took. Both are negative when it fails.
inline PeerTime RunTimedScript(const std::string& interpreter, const std::string& name, const std::string& script,
                             const std::string& args) {
  const fs::path file = Scratch() / name;
  const fs::path out = Scratch() / (name + ".out");
  std::ofstream(file) << script;
  const std::string command = interpreter + " " + file.string() + " " + args + " > " + out.string();
  PeerTime time;
  if (std::system(command.c_str()) != 0) return time;
  std::ifstream in(out);
  if (!(in >> time.cpu >> time.wall)) time = PeerTime{};
  return time;
}

}  // namespace crypto_bench
