// A package opened from arbitrary bytes through format detection (workbook,
// relationships, styles, table parts, then the XLSX shared strings; a main
// part that the package relationships name as binary goes to the XLSB
// reader), and the same bytes fed as a raw shared-strings part (whole and
// streamed in small reads) and as a raw table part, so the scanners see
// hostile markup without a ZIP around it.
// Only the engine's own exceptions are expected.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/open/excel.h"
#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/package/package_workbook.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "support/trickle_stream.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;

namespace {

namespace Excel = tabrix::core::open::Excel;
using tabrix::test::TrickleStream;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  TabrixOptions options;
  // Corrupted parts should reach the scanners, not stop at the checksum.
  options.VerifyZipChecksums = false;
  options.MaxTotalDecompressedBytes = 64 << 20;
  try {
    auto workbook = Excel::Open(std::make_shared<byte_sources::MemoryByteSource>(input), ExcelFileFormat::Unknown, &options);
    if (auto* xlsx = dynamic_cast<xlsx::XlsxWorkbook*>(workbook.get())) xlsx->EnsureSharedStrings();
    if (auto* package = dynamic_cast<package::PackageWorkbook*>(workbook.get())) {
      size_t sink = package->Tables().size() + package->DateStyles().size();
      (void)sink;
    }
  } catch (const Exception&) {
  }
  const int64_t limit = 1 << 20;
  try {
    xlsx::XlsxWorkbook::ParseSharedFromMemory(input, static_cast<int64_t>(size), limit);
  } catch (const Exception&) {
  }
  try {
    TrickleStream stream(input, 13);
    xlsx::XlsxWorkbook::ParseSharedStreaming(stream, static_cast<int64_t>(size), limit);
  } catch (const Exception&) {
  }
  try {
    xlsx::XlsxWorkbook::ParseTablePart(0, input);
  } catch (const Exception&) {
  }
  return 0;
}
