// Runs the worksheet row enumerator over arbitrary sheet XML, handed to it as
// the entry stream of a small fixed workbook (shared strings, a date style).
// The input is read twice: once whole, once trickled through a tiny window at
// the piece size its first byte picks. Both must give the same rows, and
// every cell must turn into a string and a date without reading outside its
// region, its stored text valid UTF-8. Limits and shared-string indexes past
// the table end the rows with their message.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/errors.h"
#include "core/platform/stream.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/tabrix_options.h"
#include "core/reader/xlsx/xlsx_row_enumerator.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "support/trickle_stream.h"

namespace {

using tabrix::core::ExcelLimitExceededException;
using tabrix::core::InvalidDataException;
using tabrix::core::reader::TabrixOptions;
using tabrix::core::reader::xlsx::CreateXlsxRowEnumerator;
using tabrix::core::reader::xlsx::XlsxRowSource;
using tabrix::core::reader::xlsx::XlsxWorkbook;

using tabrix::test::TrickleStream;

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Stored entries; checksums are not verified, so none are written.
std::vector<uint8_t> StoredZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> central;
  for (const auto& [name, data] : parts) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put(out, 0x04034b50, 4), Put(out, 10, 2), Put(out, 0, 2), Put(out, 0, 2), Put(out, 0, 4), Put(out, 0, 4);
    Put(out, static_cast<uint32_t>(data.size()), 4), Put(out, static_cast<uint32_t>(data.size()), 4);
    Put(out, static_cast<uint32_t>(name.size()), 2), Put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    Put(central, 0x02014b50, 4), Put(central, 10, 2), Put(central, 10, 2), Put(central, 0, 2), Put(central, 0, 2);
    Put(central, 0, 4), Put(central, 0, 4), Put(central, static_cast<uint32_t>(data.size()), 4);
    Put(central, static_cast<uint32_t>(data.size()), 4), Put(central, static_cast<uint32_t>(name.size()), 2);
    Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 4);
    Put(central, offset, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  const uint32_t directory = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put(out, 0x06054b50, 4), Put(out, 0, 2), Put(out, 0, 2), Put(out, static_cast<uint32_t>(parts.size()), 2);
  Put(out, static_cast<uint32_t>(parts.size()), 2), Put(out, static_cast<uint32_t>(central.size()), 4);
  Put(out, directory, 4), Put(out, 0, 2);
  return out;
}

std::shared_ptr<XlsxWorkbook> Workbook(bool date1904) {
  static const auto make = [](bool d1904) {
    static std::vector<uint8_t> packages[2];
    const std::string main = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::vector<uint8_t>& package = packages[d1904 ? 1 : 0];
    package = StoredZip({
        {"xl/workbook.xml", "<workbook " + main +
                                " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
                                (d1904 ? "<workbookPr date1904=\"1\"/>" : "") +
                                "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/styles.xml", "<styleSheet " + main + "><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
        {"xl/sharedStrings.xml", "<sst " + main + "><si><t>one</t></si><si><t>tw\xC3\xB6</t></si><si><t/></si></sst>"},
        {"xl/worksheets/sheet1.xml", "<worksheet " + main + "><sheetData/></worksheet>"},
    });
    TabrixOptions options;
    options.VerifyZipChecksums = false;
    options.InternStrings = d1904;  // both cache paths get their turn
    return XlsxWorkbook::OpenMemory(package, &options);
  };
  static const std::shared_ptr<XlsxWorkbook> books[2] = {make(false), make(true)};
  return books[date1904 ? 1 : 0];
}

// The rows as text, up to a limit failure if one comes.
std::string ReadAll(const std::shared_ptr<XlsxWorkbook>& workbook, const uint8_t* data, size_t size, int32_t window,
                    size_t step) {
  XlsxRowSource source;
  source.Workbook = workbook;
  source.EntryStream = std::make_unique<TrickleStream>(std::span<const uint8_t>(data, size), step);
  source.BufferSize = window;
  auto rows = CreateXlsxRowEnumerator(std::move(source));
  std::string out;
  try {
    while (rows->MoveNext()) {
      const auto row = rows->CurrentRow();
      out += '[';
      for (int32_t i = 0; i < row.Count(); ++i) {
        // Each column once, in order, whatever order the cells came in.
        if (i > 0 && row.Cells[static_cast<size_t>(i)].Column <= row.Cells[static_cast<size_t>(i) - 1].Column)
          std::abort();
        const auto cell = row.GetCell(i);
        // Text is handed out as stored, so it must be UTF-8 already.
        if (!tabrix::core::utf8::IsValid({reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size()}))
          std::abort();
        const auto text = cell.GetString();
        tabrix::core::DateTime date;
        out += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ':' + std::to_string(cell.Kind) + '=' +
               *text + (cell.TryGetDateTime(workbook->IsDate1904(), date) ? "d" : "") + ' ';
      }
      out += ']';
    }
  } catch (const ExcelLimitExceededException& e) {
    out += "!";
    out += e.what();
  } catch (const InvalidDataException& e) {
    // A shared-string index past the table.
    out += "!";
    out += e.what();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint8_t control = data[0];
  auto workbook = Workbook((control & 0x80) != 0);
  const size_t step = 1 + (control & 0x0F) * 3;
  const int32_t window = 16 << ((control >> 4) & 0x07);
  const std::string whole = ReadAll(workbook, data + 1, size - 1, 1 << 20, size);
  const std::string trickled = ReadAll(workbook, data + 1, size - 1, window, step);
  if (whole != trickled) std::abort();
  return 0;
}
