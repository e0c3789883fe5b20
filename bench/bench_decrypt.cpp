// Decrypting a 10 MB Agile-encrypted XLSX (SHA-512, AES-256, spin count
// 100,000): whole in memory and as a stream from the file, both with the
// integrity check; beside it in the same run the floor (the spin rounds,
// the segment cipher and the HMAC over the same bytes, straight on OpenSSL)
// and msoffcrypto-tool's in-process decrypt of the same file. Opening and
// reading every row of the encrypted and the plain workbook shows what the
// decryption adds to a full read.
#include <algorithm>
#include <memory>

#include "core/crypto/encrypted_package_opener.h"
#include "core/platform/file_stream.h"
#include "core/reader/excel_password.h"
#include "core/reader/tabrix_options.h"
#include "encrypted_workbook.h"

namespace {

using namespace crypto_bench;
using tabrix::core::FileStream;
using tabrix::core::Stream;
namespace EncryptedPackageOpener = tabrix::core::crypto::EncryptedPackageOpener;
using tabrix::core::reader::ExcelPassword;
using tabrix::core::reader::TabrixOptions;

TabrixOptions Options() {
  TabrixOptions options;
  options.Password = std::make_shared<const ExcelPassword>(kPassword);
  options.VerifyEncryptedIntegrity = true;
  return options;
}

bool Ready(benchmark::State& state) {
  if (EncryptedFile().empty()) {
    state.SkipWithError("could not write or encrypt the benchmark workbook");
    return false;
  }
  return true;
}

// Reads the file, derives the key, checks the HMAC over the ciphertext and
// decrypts it in place.
void BM_DecryptFloor(benchmark::State& state) {
  if (!Ready(state)) return;
  double wall = 0;
  for (auto _ : state) {
    IterationTimer timer;
    std::vector<uint8_t> bytes = ReadFile(EncryptedFile());
    uint8_t hash[64];
    SpinFloor(hash);
    uint8_t mac[64];
    HmacFloor(bytes.data(), bytes.size(), mac);
    const size_t body = (bytes.size() - 8) / 16 * 16;
    SegmentsFloor(hash, bytes.data() + 8, body, false);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::DoNotOptimize(mac);
    timer.Stop(state, wall);
  }
  ReportSize(state, static_cast<int64_t>(fs::file_size(EncryptedFile())), wall);
}

void BM_DecryptToMemory(benchmark::State& state) {
  if (!Ready(state)) return;
  const TabrixOptions options = Options();
  double wall = 0;
  size_t size = 0;
  for (auto _ : state) {
    IterationTimer timer;
    std::vector<uint8_t> bytes = ReadFile(EncryptedFile());
    std::vector<uint8_t> package = EncryptedPackageOpener::DecryptToMemory(bytes, options);
    size = package.size();
    benchmark::DoNotOptimize(package.data());
    timer.Stop(state, wall);
  }
  if (size != fs::file_size(PlainFile())) state.SkipWithError("decrypted package has the wrong size");
  ReportSize(state, static_cast<int64_t>(fs::file_size(EncryptedFile())), wall);
}

void BM_DecryptStreamFromFile(benchmark::State& state) {
  if (!Ready(state)) return;
  const TabrixOptions options = Options();
  std::vector<uint8_t> buffer(65'536);
  double wall = 0;
  int64_t total = 0;
  for (auto _ : state) {
    IterationTimer timer;
    std::unique_ptr<Stream> stream =
        EncryptedPackageOpener::OpenStream(FileStream::OpenRead(EncryptedFile()), false, options);
    total = 0;
    for (size_t n; (n = stream->Read(buffer)) > 0;) total += static_cast<int64_t>(n);
    stream->Dispose();
    timer.Stop(state, wall);
  }
  if (total != static_cast<int64_t>(fs::file_size(PlainFile()))) state.SkipWithError("wrong decrypted length");
  ReportSize(state, static_cast<int64_t>(fs::file_size(EncryptedFile())), wall);
}

// msoffcrypto-tool: open, derive the key, decrypt into memory (its default,
// without the integrity check), timed inside Python by its CPU time.
void BM_MsoffcryptoDecrypt(benchmark::State& state) {
  if (!Ready(state)) return;
  double wall = 0;
  for (auto _ : state) {
    const PeerTime time = RunTimedScript(
        "/usr/bin/python3", "decrypt.py",
        "import io, sys, time\n"
        "import msoffcrypto\n"
        "t, w = time.process_time(), time.perf_counter()\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    office = msoffcrypto.OfficeFile(f)\n"
        "    office.load_key(password=sys.argv[2])\n"
        "    out = io.BytesIO()\n"
        "    office.decrypt(out)\n"
        "print(time.process_time() - t, time.perf_counter() - w)\n"
        "if len(out.getvalue()) != int(sys.argv[3]): sys.exit(1)\n",
        EncryptedFile() + " " + kPassword + " " + std::to_string(fs::file_size(PlainFile())));
    if (time.cpu < 0) return state.SkipWithError("msoffcrypto-tool failed (python3-msoffcrypto-tool installed?)");
    state.SetIterationTime(time.cpu);
    wall += time.wall;
  }
  ReportSize(state, static_cast<int64_t>(fs::file_size(EncryptedFile())), wall);
}

// Opens the workbook through the C interface and reads every row.
void OpenAndRead(benchmark::State& state, const std::string& path, const char* password) {
  if (!Ready(state)) return;
  xl_open_options options{};
  options.struct_size = sizeof options;
  options.password = password;
  options.password_len = password ? kPasswordLength : 0;
  double wall = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    IterationTimer timer;
    int64_t workbook = 0, cursor = 0;
    if (xl_open_file(path.data(), static_cast<int32_t>(path.size()), XL_FORMAT_XLSX, &options, &workbook) != XL_OK ||
        xl_rows_open(workbook, 0, &cursor) != XL_OK)
      return state.SkipWithError("could not open the workbook");
    rows = 0;
    xl_row_view view;
    while (xl_rows_next_view(cursor, &view) == XL_OK) ++rows;
    xl_rows_close(cursor);
    xl_close(workbook);
    timer.Stop(state, wall);
  }
  if (rows != kRows) state.SkipWithError("wrong row count");
  ReportSize(state, static_cast<int64_t>(fs::file_size(path)), wall);
}

void BM_OpenReadEncrypted(benchmark::State& state) { OpenAndRead(state, EncryptedFile(), kPassword); }
void BM_OpenReadPlain(benchmark::State& state) { OpenAndRead(state, PlainFile(), nullptr); }

BENCHMARK(BM_DecryptFloor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptToMemory)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptStreamFromFile)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsoffcryptoDecrypt)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenReadEncrypted)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenReadPlain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
