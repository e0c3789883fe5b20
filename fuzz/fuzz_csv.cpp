// CSV bytes read every way the reader can: from memory on the fast path and
// on the byte path, through a trickling stream into a small window, as
// encoded text (named, or by its byte-order mark), and in the dialect the
// sniffer finds. The first three bytes choose the dialect, the read size and
// the encoding. The fast path and the
// byte path must agree; only the engine's own exceptions are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/csv/csv_dialect_resolver.h"
#include "core/reader/csv/csv_reader.h"
#include "core/reader/csv/csv_row_enumerator.h"
#include "core/reader/csv/csv_sniffer.h"
#include "support/trickle_stream.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;
using namespace tabrix::core::reader::csv;

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows Drain(IExcelRowEnumerator& rows) {
  Rows out;
  for (int n = 0; n < 100000 && rows.MoveNext(); ++n) {
    const cell_model::Row row = rows.CurrentRow();
    std::vector<std::string> fields;
    int64_t text = 0;
    for (int32_t i = 0; i < row.Count(); ++i) {
      cell_model::CellValue cell = row.GetCell(i);
      fields.emplace_back(reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size());
      text += static_cast<int64_t>(cell.Text.size());
    }
    // The row blob writer sizes a row by this bound.
    if (row.TextBytesBound < text) std::abort();
    out.push_back(std::move(fields));
  }
  return out;
}

// Rows, or the failure's message when reading stopped on one.
std::string Outcome(Rows& rows, std::unique_ptr<CsvRowEnumerator> e) {
  try {
    rows = Drain(*e);
    return {};
  } catch (const Exception& error) {
    return error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint8_t kDelimiters[] = {',', ';', '\t', '|', '"', '\n', 0};
  CsvReaderOptions options;
  options.Delimiter = data[0] < 0xF0 ? kDelimiters[data[0] % sizeof kDelimiters] : data[0];
  options.Quote = data[1] < 0xF0 ? (data[1] % 2 == 0 ? '"' : '\'') : data[1];
  options.DetectEncodingFromByteOrderMark = (data[2] & 1) != 0;
  options.MaxCellBytes = 1 << 20;
  const size_t step = 1 + (data[2] >> 4);
  std::span<const uint8_t> body(data + 3, size - 3);

  // The dialect the sniffer finds must read as the open functions apply it.
  try {
    CsvReaderOptions sniffed = options;
    sniffed.SniffDialect = true;
    sniffed = CsvDialectResolver::ResolveBytes(body, sniffed);
    Rows rows;
    Outcome(rows, CsvReader::Create(body, &sniffed)->OpenRows());
  } catch (const Exception&) {
  }

  Rows fast, slow, streamed;
  std::string fast_error = Outcome(fast, std::make_unique<CsvRowEnumerator>(body, options, ReaderLease()));
  auto byte_path = std::make_unique<CsvRowEnumerator>(body, options, ReaderLease());
  byte_path->DisableFastPath();
  std::string slow_error = Outcome(slow, std::move(byte_path));
  if (fast_error != slow_error || fast != slow) std::abort();
  std::string stream_error = Outcome(
      streamed, std::make_unique<CsvRowEnumerator>(std::make_unique<tabrix::test::TrickleStream>(body, step),
                                                   options, ReaderLease(), nullptr, 16));
  // A stream's window meets the cell limit where memory never does.
  if (stream_error.empty() && (!fast_error.empty() || streamed != fast)) std::abort();

  // With mark detection on, a reader takes the encoding a UTF-16 or UTF-32
  // mark names, from memory and from a stream alike.
  if (options.DetectEncodingFromByteOrderMark) {
    try {
      Rows from_memory, from_stream;
      std::string memory_error = Outcome(from_memory, CsvReader::Create(body, &options)->OpenRows());
      auto trickle = std::make_shared<tabrix::test::TrickleStream>(body, step);
      std::string trickle_error = Outcome(from_stream, CsvReader::Create(trickle, false, &options)->OpenRows());
      if (memory_error.empty() && trickle_error.empty() && from_memory != from_stream) std::abort();
    } catch (const Exception&) {
    }
  }

  static const char* kEncodings[] = {"utf-16le", "utf-16be", "utf-32le", "utf-32be", "windows-1252", "GB18030"};
  if ((data[2] & 2) != 0) {
    options.Encoding = TextEncoding::FromName(kEncodings[(data[2] >> 2) % 6]);
    try {
      auto reader = CsvReader::Create(body, &options);
      Rows rows;
      Outcome(rows, reader->OpenRows());
    } catch (const Exception&) {
    }
  }
  return 0;
}
