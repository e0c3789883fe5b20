// Runs the XLSB row enumerator over arbitrary worksheet records, handed to it
// as the sheet stream of a small fixed workbook (shared strings, a date
// style). The input is read twice: once whole, once trickled at the piece
// size its first byte picks; both must give the same rows or the same
// failure. The same bytes also go through the shared-string parsers (whole
// and streamed, which must agree) and the table-part parser. Only the
// engine's own exceptions are expected, and every text and message must be
// valid UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/platform/stream.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsb/xlsb_row_enumerator.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"
#include "support/trickle_stream.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::reader;
namespace Biff12 = tabrix::core::reader::xlsb::Biff12;
using tabrix::core::reader::xlsb::XlsbWorkbook;

using tabrix::test::TrickleStream;

std::string Record(uint32_t type, const std::string& body) {
  std::string r;
  if (type < 0x80) {
    r += static_cast<char>(type);
  } else {
    r += static_cast<char>((type & 0x7F) | 0x80);
    r += static_cast<char>(type >> 7);
  }
  r += static_cast<char>(body.size());  // every body here is under 128 bytes
  return r + body;
}

std::string Wide(const std::string& ascii) {
  std::string b{static_cast<char>(ascii.size()), 0, 0, 0};
  for (char c : ascii) b += std::string{c, 0};
  return b;
}

const TabrixOptions& Options() {
  static const TabrixOptions options = [] {
    TabrixOptions o;
    o.MaxCellBytes = 1 << 20;
    return o;
  }();
  return options;
}

// Sheet "S", shared strings "a", "bc", "" and a null item, cell XF 1 a date.
std::shared_ptr<XlsbWorkbook> Workbook() {
  static const std::vector<uint8_t> package = [] {
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>";
    const std::string workbook = Record(156, std::string(8, '\0') + Wide("rId1") + Wide("S"));
    const std::string styles = Record(617, std::string(4, '\0')) + Record(47, std::string(16, '\0')) +
                               Record(47, std::string("\0\0\x0E\0", 4) + std::string(12, '\0')) +
                               Record(618, "");
    const std::string sst = Record(19, '\0' + Wide("a")) + Record(19, '\0' + Wide("bc")) +
                            Record(19, '\0' + Wide("")) + Record(19, std::string(1, '\0') + "\xFF\xFF\xFF\xFF");
    MemoryStream out;
    writer::zip::ZipPackageWriter zip(out);
    for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
             {"xl/workbook.bin", workbook},
             {"xl/_rels/workbook.bin.rels", rels},
             {"xl/styles.bin", styles},
             {"xl/sharedStrings.bin", sst},
             {"xl/worksheets/sheet1.bin", ""}}) {
      auto entry = zip.OpenEntry(name, writer::zip::CompressionLevel::NoCompression);
      entry->Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
      entry->Close();
    }
    zip.Finish();
    return out.TakeBytes();
  }();
  static const std::shared_ptr<XlsbWorkbook> workbook = XlsbWorkbook::OpenMemory(package, &Options());
  return workbook;
}

// The rows as text, or the failure's message after the rows before it.
std::string ReadAll(std::unique_ptr<Stream> stream) {
  std::string out;
  try {
    XlsbWorkbook::Enumerator rows(Workbook(), std::move(stream), 4096, ReaderLease());
    while (rows.MoveNext()) {
      const cell_model::Row row = rows.CurrentRow();
      for (int32_t i = 0; i < row.Count(); ++i) {
        // Each column once, in order, whatever order the records came in.
        if (i > 0 && row.Cells[static_cast<size_t>(i)].Column <= row.Cells[static_cast<size_t>(i) - 1].Column)
          std::abort();
        const cell_model::CellValue cell = row.GetCell(i);
        // Every string handed out is UTF-8, whatever units the file holds.
        if (!utf8::IsValid({reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size()})) std::abort();
        out += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ":" + std::to_string(cell.Kind) + ":" +
               *cell.GetString() + "|";
        DateTime date;
        if (cell.TryGetDateTime(false, date)) out += "d";
      }
      out += "\n";
    }
  } catch (const Exception& e) {
    out += std::string("!") + e.what();
  }
  return out;
}

std::string Strings(const xlsb::Biff12SharedStrings& table) {
  const auto bytes = table.Bytes();
  std::string out;
  for (int32_t i = 0; i < table.Count(); ++i) {
    out.append(reinterpret_cast<const char*>(bytes.data()) + table.Offsets[static_cast<size_t>(i)],
               static_cast<size_t>(table.Offsets[static_cast<size_t>(i) + 1] - table.Offsets[static_cast<size_t>(i)]));
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + (data[0] & 0x3F);
  const std::span<const uint8_t> input(data + 1, size - 1);

  const std::string whole = ReadAll(std::make_unique<MemoryStream>(input));
  const std::string trickled = ReadAll(std::make_unique<TrickleStream>(input, step));
  if (whole != trickled) __builtin_trap();

  std::string from_memory;
  std::string streamed;
  try {
    from_memory = Strings(Biff12::ParseSharedStrings(input, Options()));
  } catch (const Exception& e) {
    from_memory = e.what();
  }
  try {
    TrickleStream stream(input, step);
    streamed = Strings(Biff12::ParseSharedStringsStreaming(stream, static_cast<int64_t>(input.size()), Options()));
  } catch (const Exception& e) {
    streamed = e.what();
  }
  if (from_memory != streamed || !utf8::IsValid(from_memory)) __builtin_trap();

  try {
    const tables::TablePart table = XlsbWorkbook::ParseTablePart(0, input);
    std::string names = table.Name() + table.StyleName().value_or("");
    for (const std::string& column : table.Columns()) names += column;
    if (!utf8::IsValid(names)) __builtin_trap();
  } catch (const Exception& e) {
    if (!utf8::IsValid(e.what())) __builtin_trap();
  }
  return 0;
}
