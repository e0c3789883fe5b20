// BIFF12 records and small XLSB packages assembled byte by byte, so a test
// can write exactly the records it is about.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/reader/cell_model/row.h"
#include "core/reader/excel_reader_interfaces.h"
#include "core/reader/xlsx/xlsx_package.h"

namespace tabrix::test::xlsb {

using tabrix::test::BuildPackage;
using tabrix::test::PartList;

using Bytes = std::string;

inline void U8(Bytes& b, uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
inline void U16(Bytes& b, uint32_t v) {
  U8(b, v);
  U8(b, v >> 8);
}
inline void U32(Bytes& b, uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}
inline void F64(Bytes& b, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  U32(b, static_cast<uint32_t>(bits));
  U32(b, static_cast<uint32_t>(bits >> 32));
}
// An XLWideString of UTF-16 units.
inline void Wide(Bytes& b, const std::u16string& s) {
  U32(b, static_cast<uint32_t>(s.size()));
  for (char16_t c : s) U16(b, c);
}
inline void NullWide(Bytes& b) { U32(b, 0xFFFFFFFF); }
inline Bytes U32Bytes(uint32_t v) {
  Bytes b;
  U32(b, v);
  return b;
}
inline Bytes F64Bytes(double v) {
  Bytes b;
  F64(b, v);
  return b;
}
inline Bytes WideBytes(const std::u16string& s) {
  Bytes b;
  Wide(b, s);
  return b;
}

// Header as writers lay it out: type in one or two bytes, size as 7-bit groups.
inline Bytes Record(uint32_t type, const Bytes& body) {
  Bytes r;
  if (type < 0x80) {
    U8(r, type);
  } else {
    U8(r, (type & 0x7F) | 0x80);
    U8(r, type >> 7);
  }
  uint32_t size = static_cast<uint32_t>(body.size());
  do {
    U8(r, (size & 0x7F) | (size >= 0x80 ? 0x80 : 0));
    size >>= 7;
  } while (size != 0);
  return r + body;
}

// The column and style every full cell record starts with.
inline Bytes CellHead(uint32_t column, uint32_t style = 0) {
  Bytes b;
  U32(b, column);
  U32(b, style);
  return b;
}
inline Bytes RowHdr(uint32_t row) {
  Bytes b;
  U32(b, row);
  return Record(0, b + Bytes(13, '\0'));
}
inline Bytes EndSheetData() { return Record(146, {}); }
inline Bytes Real(uint32_t column, double v, uint32_t style = 0) {
  Bytes b = CellHead(column, style);
  F64(b, v);
  return Record(5, b);
}
inline Bytes Str(uint32_t column, const std::u16string& s) {
  Bytes b = CellHead(column);
  Wide(b, s);
  return Record(6, b);
}
inline Bytes Isst(uint32_t column, uint32_t index) {
  Bytes b = CellHead(column);
  U32(b, index);
  return Record(7, b);
}

inline Bytes BundleSheet(uint32_t state, const std::u16string& rel_id, const std::u16string& name) {
  Bytes b;
  U32(b, state);
  U32(b, 1);
  Wide(b, rel_id);
  Wide(b, name);
  return Record(156, b);
}
inline Bytes WbProp(uint32_t flags) {
  Bytes b;
  U32(b, flags);
  U32(b, 0);
  return Record(153, b);
}

inline std::string WorkbookBinRels(int sheets) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= sheets; ++i) {
    xml += "<Relationship Id=\"rId" + std::to_string(i) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet" + std::to_string(i) + ".bin\"/>";
  }
  return xml + "</Relationships>";
}

// One visible sheet "S" with the given sheet records, plus any extra parts.
inline std::vector<uint8_t> OneSheet(const Bytes& sheet, PartList extra = {}) {
  PartList parts = {{"xl/workbook.bin", BundleSheet(0, u"rId1", u"S")},
                    {"xl/_rels/workbook.bin.rels", WorkbookBinRels(1)},
                    {"xl/worksheets/sheet1.bin", sheet}};
  for (auto& p : extra) parts.push_back(std::move(p));
  return BuildPackage(parts);
}

// Every row as "column:kind:text" cells joined by '|', the text as the cell
// model gives it to consumers (numbers formatted, shared strings decoded).
inline std::vector<std::string> ReadRows(core::reader::IExcelRowEnumerator& rows) {
  std::vector<std::string> out;
  while (rows.MoveNext()) {
    const core::reader::cell_model::Row row = rows.CurrentRow();
    std::string line;
    for (int32_t i = 0; i < row.Count(); ++i) {
      const core::reader::cell_model::CellValue cell = row.GetCell(i);
      if (i != 0) line += '|';
      line += std::to_string(row.Cells[static_cast<size_t>(i)].Column) + ":" + std::to_string(cell.Kind) + ":" +
              *cell.GetString();
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace tabrix::test::xlsb
