// xlwt fixtures and xlrd's reading of them (tests/core/reader/xls/xls_oracle.py),
// and the same dump made from this library's reading of a workbook.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/cfb/olefile_oracle.h"
#include "core/reader/excel_reader_interfaces.h"
#include "support/temp_dir.h"

namespace tabrix::test_support {

namespace fs = std::filesystem;
using namespace tabrix::core::reader;

// The Python side of the oracle, found under the source tree.
inline const std::string kOracle = std::string(TABRIX_SOURCE_DIR) + "/tests/core/reader/xls/xls_oracle.py";

// values.xls, dates1904.xls and tall.xls, made once per test process.
inline const fs::path& Fixtures() {
  // Built once by a static lambda. If the script fails the path is empty, which the tests assert
  // against before using it.
  static const fs::path dir = [] {
    fs::path d = OracleScratch() / "xls_values";
    fs::create_directories(d);
    // The script's output is discarded; only its exit status decides.
    const std::string command = std::string(kDebianPython) + " " + kOracle + " make " + d.string() + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? d : fs::path();
  }();
  return dir;
}

inline std::string XlrdDump(const fs::path& file) {
  const fs::path out = file.string() + ".xlrd.txt";
  const std::string command =
      std::string(kDebianPython) + " " + kOracle + " dump " + file.string() + " > " + out.string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "xlrd failed";
  return tabrix::test::ReadText(out.string());
}

// Lower-case hex, two digits per byte: {0x0A, 0xFF} gives "0aff". An empty run gives "-" so the
// field is never blank.
inline std::string Hex(const uint8_t* p, size_t n) {
  if (n == 0) return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Maps error text to its BIFF error code, so "#DIV/0!" becomes "7"; text not in the map passes
// through unchanged.
inline std::string ErrorCode(std::string_view text) {
  static const std::map<std::string_view, int> codes = {{"#NULL!", 0},  {"#DIV/0!", 7}, {"#VALUE!", 15},
                                                        {"#REF!", 23},  {"#NAME?", 29}, {"#NUM!", 36},
                                                        {"#N/A", 42}};
  auto it = codes.find(text);
  return it == codes.end() ? std::string(text) : std::to_string(it->second);
}

// The same lines as xls_oracle.py dump, from this library's reading.
inline std::string Dump(IExcelWorkbook& workbook) {
  // The first line holds W, the 1904 flag as 0 or 1, and the sheet count, tab-separated.
  std::string out = "W\t" + std::to_string(workbook.IsDate1904() ? 1 : 0) + "\t" +
                    std::to_string(workbook.SheetCount()) + "\n";
  for (int32_t s = 0; s < workbook.SheetCount(); ++s) {
    auto sheet = workbook.GetSheet(s);
    std::string rows_text;
    // Counts every row the enumerator yields, empty ones too, so it ends as the sheet's row count
    // for the S line.
    int32_t row_number = 0;
    auto rows = sheet->OpenRows();
    for (; rows->MoveNext(); ++row_number) {
      const cell_model::Row row = rows->CurrentRow();
      // Empty rows add no R line but still advance the count.
      if (row.Cells.empty()) continue;
      rows_text += "R\t" + std::to_string(row_number) + "\n";
      for (const cell_model::CellDesc& cell : row.Cells) {
        // Text lives either in the row's shared-string region or in its own row text, as
        // TextSource says; offset and length index into that region.
        const auto& region = cell.TextSource == cell_model::kTextInSharedStrings ? row.SharedStrings : row.RowText;
        const std::string_view text(reinterpret_cast<const char*>(region.data()) + cell.TextOffset,
                                    static_cast<size_t>(cell.TextLength));
        rows_text += "C\t" + std::to_string(cell.Column) + "\t";
        switch (cell.Kind) {
          case cell_model::kCellString:
            rows_text += "s\t" + Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            break;
          case cell_model::kCellNumber:
          case cell_model::kCellDate:
            rows_text += cell.Kind == cell_model::kCellDate ? "d\t" : "n\t";
            // Numbers and dates go out as the hex of the double's eight bytes, so they compare bit
            // for bit.
            rows_text += Hex(reinterpret_cast<const uint8_t*>(&cell.Number), 8);
            break;
          case cell_model::kCellBoolean:
            rows_text += "b\t" + std::string(text);
            break;
          // Any other kind is written as an error, with its text turned into a code.
          default:
            rows_text += "e\t" + ErrorCode(text);
        }
        rows_text += "\n";
      }
    }
    // The S line needs the final row count, so it is written only after the rows; their lines were
    // held in rows_text so they can follow it.
    out += "S\t" + Hex(reinterpret_cast<const uint8_t*>(sheet->Name().data()), sheet->Name().size()) + "\t" +
           std::to_string(static_cast<int>(sheet->Visibility())) + "\t" + std::to_string(row_number) + "\n";
    out += rows_text;
  }
  return out;
}

}  // namespace tabrix::test_support
