// Encrypting a 10 MB XLSX package with a password (Agile: SHA-512, AES-256,
// spin count 100,000) from file to file and from memory to memory; beside
// it in the same run the floor (read the package, the spin rounds, the
// segment cipher and the HMAC over the ciphertext straight on OpenSSL, write
// the ciphertext) and officecrypto-tool (npm, tests/tools/install_npm.sh)
// encrypting the same file, which it reads and writes whole.
#include "encrypted_workbook.h"

namespace {

using namespace crypto_bench;

bool Ready(benchmark::State& state) {
  if (PlainFile().empty()) {
    state.SkipWithError("could not write the benchmark workbook");
    return false;
  }
  return true;
}

std::string Output() { return (Scratch() / "out.xlsx").string(); }

void BM_EncryptFloor(benchmark::State& state) {
  if (!Ready(state)) return;
  double wall = 0;
  for (auto _ : state) {
    IterationTimer timer;
    std::vector<uint8_t> bytes = ReadFile(PlainFile());
    bytes.resize((bytes.size() + 15) / 16 * 16);
    uint8_t hash[64];
    SpinFloor(hash);
    SegmentsFloor(hash, bytes.data(), bytes.size(), true);
    uint8_t mac[64];
    HmacFloor(bytes.data(), bytes.size(), mac);
    std::FILE* out = std::fopen(Output().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    benchmark::DoNotOptimize(mac);
    timer.Stop(state, wall);
  }
  ReportSize(state, static_cast<int64_t>(fs::file_size(PlainFile())), wall);
}

void BM_EncryptFileToFile(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string& in = PlainFile();
  const std::string out = Output();
  double wall = 0;
  for (auto _ : state) {
    IterationTimer timer;
    if (xl_encrypt_package(in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()),
                           kPassword, kPasswordLength) != XL_OK)
      return state.SkipWithError("xl_encrypt_package failed");
    timer.Stop(state, wall);
  }
  ReportSize(state, static_cast<int64_t>(fs::file_size(in)), wall);
}

void BM_EncryptMemoryToMemory(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<uint8_t> package = ReadFile(PlainFile());
  double wall = 0;
  for (auto _ : state) {
    IterationTimer timer;
    xl_buffer buffer{};
    if (xl_encrypt_package_to_memory(package.data(), static_cast<int32_t>(package.size()), kPassword, kPasswordLength,
                                     &buffer) != XL_OK)
      return state.SkipWithError("xl_encrypt_package_to_memory failed");
    benchmark::DoNotOptimize(buffer.data);
    xl_free_buffer(&buffer);
    timer.Stop(state, wall);
  }
  ReportSize(state, static_cast<int64_t>(package.size()), wall);
}

// officecrypto-tool: read the package, encrypt, write the result, timed
// inside node by its process CPU time.
void BM_OfficecryptoEncrypt(benchmark::State& state) {
  if (!Ready(state)) return;
  const fs::path tool = SourceTree() / "tests/tools/node_modules/officecrypto-tool";
  if (!fs::exists(tool)) return state.SkipWithError("officecrypto-tool not installed (tests/tools/install_npm.sh)");
  double wall = 0;
  for (auto _ : state) {
    const PeerTime time = RunTimedScript(
        "node", "encrypt.js",
        "const fs = require('fs');\n"
        "const oc = require(process.argv[2]);\n"
        "const t = process.cpuUsage(), w = process.hrtime.bigint();\n"
        "const input = fs.readFileSync(process.argv[3]);\n"
        "fs.writeFileSync(process.argv[4], oc.encrypt(input, {password: process.argv[5]}));\n"
        "const d = process.cpuUsage(t);\n"
        "console.log((d.user + d.system) / 1e6, Number(process.hrtime.bigint() - w) / 1e9);\n",
        tool.string() + " " + PlainFile() + " " + Output() + " " + kPassword);
    if (time.cpu < 0) return state.SkipWithError("officecrypto-tool failed");
    state.SetIterationTime(time.cpu);
    wall += time.wall;
  }
  ReportSize(state, static_cast<int64_t>(fs::file_size(PlainFile())), wall);
}

BENCHMARK(BM_EncryptFloor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptFileToFile)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptMemoryToMemory)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfficecryptoEncrypt)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
