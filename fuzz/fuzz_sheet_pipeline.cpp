// Runs the sheet pipeline over an arbitrary worksheet part: the first byte
// picks the family (XLSX or XLSB), the chunk size and the degree; the rest is
// the part, stored in a small fixed package. The cutters, the chunk producer,
// the chunk-mode enumerators and the tail parse all see hostile bytes. An
// XLSB part is cut only at complete records, and an XLSX chunk that ends
// inside markup sends the rest of the sheet to the tail parse, so when both
// succeed the pipeline must give the rows of a sequential read, rows without
// cells included. Only the engine's own exceptions are expected.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/parser/sheet_pipeline_runner.h"
#include "core/platform/errors.h"
#include "core/platform/memory_stream.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsb/xlsb_workbook.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/writer/zip/zip_entry_stream.h"
#include "core/writer/zip/zip_package_writer.h"

namespace {

using namespace tabrix::core;
using namespace tabrix::core::reader;
using Lines = std::vector<std::string>;

const TabrixOptions& Options() {
  static const TabrixOptions options = [] {
    TabrixOptions o;
    o.MaxCellBytes = 1 << 16;
    return o;
  }();
  return options;
}

std::vector<uint8_t> Package(bool xlsb, const std::string& sheet) {
  const std::string ext = xlsb ? "bin" : "xml";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"worksheet\" Target=\"worksheets/sheet1." + ext + "\"/></Relationships>";
  std::string workbook;
  if (xlsb) {
    // BrtBundleSh: visible, sheet id 1, relationship "rId1", name "S".
    const std::u16string parts[] = {u"rId1", u"S"};
    std::string body(8, '\0');
    body[4] = 1;
    for (const std::u16string& text : parts) {
      body += std::string{static_cast<char>(text.size()), 0, 0, 0};
      for (char16_t c : text) body += std::string{static_cast<char>(c), 0};
    }
    workbook = std::string{'\x9C', '\x01', static_cast<char>(body.size())} + body;
  } else {
    workbook =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  }
  MemoryStream out;
  writer::zip::ZipPackageWriter zip(out);
  for (const auto& [name, data] : std::vector<std::pair<std::string, std::string>>{
           {"xl/workbook." + ext, workbook}, {"xl/_rels/workbook." + ext + ".rels", rels},
           {"xl/worksheets/sheet1." + ext, sheet}}) {
    auto entry = zip.OpenEntry(name, writer::zip::CompressionLevel::NoCompression);
    entry->Write({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    entry->Close();
  }
  zip.Finish();
  return out.TakeBytes();
}

std::string Render(const cell_model::Row& row) {
  std::string line;
  for (int32_t i = 0; i < row.Count(); ++i) {
    const cell_model::CellValue cell = row.GetCell(i);
    line += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ":" + std::to_string(cell.Kind) + ":" +
            *cell.GetString() + "|";
  }
  return line;
}

RowAggregation<Lines> Collect() {
  RowAggregation<Lines> a;
  a.Seed = [] { return Lines(); };
  a.Accumulate = [](Lines& lines, const cell_model::Row& row) { lines.push_back(Render(row)); };
  a.Combine = [](Lines earlier, Lines later) {
    earlier.insert(earlier.end(), later.begin(), later.end());
    return earlier;
  };
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool xlsb = (data[0] & 1) != 0;
  const int32_t chunk_size = 16 + 8 * ((data[0] >> 1) & 0x1F);
  const int32_t degree = 2 + 2 * (data[0] >> 6);
  const std::vector<uint8_t> package = Package(xlsb, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  try {
    std::shared_ptr<IExcelWorkbook> workbook;
    if (xlsb) {
      workbook = xlsb::XlsbWorkbook::OpenMemory(package, &Options());
    } else {
      workbook = xlsx::XlsxWorkbook::OpenMemory(package, &Options());
    }
    const std::shared_ptr<IExcelSheet> sheet = workbook->GetSheet(0);
    Lines parallel;
    bool parallel_ok = true;
    try {
      std::unique_ptr<parser::SheetPipelineSource> source = parser::SheetPipelineSource::For(*sheet);
      parallel = parser::SheetPipelineRunner::Aggregate(*source, Collect(), data[0] & 2 ? 1 : 0, degree, chunk_size);
    } catch (const Exception&) {
      parallel_ok = false;
    }
    if (!parallel_ok) return 0;
    Lines sequential;
    std::unique_ptr<IExcelRowEnumerator> rows = sheet->OpenRows();
    for (int skip = data[0] & 2 ? 1 : 0; rows->MoveNext();) {
      if (skip > 0) {
        --skip;
        continue;
      }
      sequential.push_back(Render(rows->CurrentRow()));
    }
    if (sequential != parallel) __builtin_trap();
  } catch (const Exception&) {
  }
  return 0;
}
