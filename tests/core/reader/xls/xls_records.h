// Builds BIFF8 workbook streams record by record for tests, and reads a
// sheet's rows back as short comparable strings.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/excel_reader_interfaces.h"

namespace tabrix::test_support {

// Little-endian body bytes.
class Body {
 public:
  // Keeps the low byte of v. U16 and U32 build on it low byte first, so U16(0x0809) appends 09
  // then 08.
  Body& U8(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Body& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  Body& U32(uint32_t v) { return U16(v).U16(v >> 16); }
  // The double's bit pattern, low 32 bits first.
  Body& F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U32(static_cast<uint32_t>(bits)).U32(static_cast<uint32_t>(bits >> 32));
  }
  // Bytes as given, with no length or option byte; callers write those themselves.
  Body& Raw(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Body& Raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

class BiffBuilder {
 public:
  BiffBuilder& Add(uint16_t type, const Body& body) { return Add(type, body.bytes); }
  // Writes the 16-bit type and the body's length, then the body. The length keeps only its low 16
  // bits, so bodies must stay within 65535 bytes.
  BiffBuilder& Add(uint16_t type, const std::vector<uint8_t>& body) {
    Body header;
    header.U16(type).U16(static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), header.bytes.begin(), header.bytes.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  // dt names the substream, as the tests use it: 0x0005 the globals, 0x0010 a worksheet, 0x0020 a
  // chart. Version 0x0600 is BIFF8.
  BiffBuilder& Bof(uint16_t dt, uint16_t version = 0x0600) { return Add(0x0809, Body().U16(version).U16(dt).U32(0).U32(0).U32(0)); }
  BiffBuilder& Eof() { return Add(0x000A, Body()); }
  // An 8-bit name; returns where the lbPlyPos field sits, to patch later.
  size_t BoundSheet(const std::string& name, uint8_t hs_state = 0, uint8_t dt = 0) {
    // Four bytes past the record header is the body's first field, written as zero until Patch32
    // sets the sheet's offset.
    const size_t at = bytes.size() + 4;
    // The byte after the name length is the option byte; 0 means one byte per character.
    Add(0x0085, Body().U32(0).U8(hs_state).U8(dt).U8(static_cast<uint32_t>(name.size())).U8(0).Raw(name));
    return at;
  }
  // Writes v little-endian over four bytes already in the buffer, so at + 3 must lie within it.
  void Patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // An XF whose format index is ifmt, with every other field zero.
  BiffBuilder& Xf(uint16_t ifmt) { return Add(0x00E0, Body().U16(0).U16(ifmt).U16(0).U16(0).U32(0).U32(0).U32(0).U16(0)); }
  BiffBuilder& Row(uint16_t row) { return Add(0x0208, Body().U16(row).U16(0).U16(1).U16(0xFF).U32(0).U32(0x100)); }
  BiffBuilder& Number(uint16_t row, uint16_t col, double v, uint16_t xf = 0) {
    return Add(0x0203, Body().U16(row).U16(col).U16(xf).F64(v));
  }
  // A BLANK record with XF 0.
  BiffBuilder& Blank(uint16_t row, uint16_t col) { return Add(0x0201, Body().U16(row).U16(col).U16(0)); }
  size_t Size() const { return bytes.size(); }

  std::vector<uint8_t> bytes;
};

// One row as "col:kind:value" items; numbers printed with %.17g.
inline std::string DescribeRow(const tabrix::core::reader::cell_model::Row& row) {
  using namespace tabrix::core::reader;
  std::string out;
  for (const cell_model::CellDesc& cell : row.Cells) {
    // Cells are separated by one space, so a row with no cells gives "".
    if (!out.empty()) out += ' ';
    out += std::to_string(cell.Column) + ":" + std::to_string(cell.Kind) + ":";
    // Numeric cells print with %.17g, which round-trips the double and drops trailing zeros, so
    // 0.02 prints as "0.02". Other cells print their text.
    if (cell.HasNumber) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", cell.Number);
      out += buf;
    } else {
      const auto& region = cell.TextSource == cell_model::kTextInSharedStrings ? row.SharedStrings : row.RowText;
      out.append(reinterpret_cast<const char*>(region.data()) + cell.TextOffset,
                 static_cast<size_t>(cell.TextLength));
    }
  }
  return out;
}

// One string per row the sheet yields, with empty rows included as "".
inline std::vector<std::string> ReadRows(const tabrix::core::reader::IExcelSheet& sheet) {
  std::vector<std::string> rows;
  auto rows_of = sheet.OpenRows();
  while (rows_of->MoveNext()) rows.push_back(DescribeRow(rows_of->CurrentRow()));
  return rows;
}

}  // namespace tabrix::test_support
