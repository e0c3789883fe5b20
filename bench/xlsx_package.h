// One-sheet XLSX packages built from their XML, for sheets the library's own
// writer does not make: the layout spreadsheet programs write, formulas,
// comments and processing instructions. The parts go into a plain ZIP,
// deflated by zlib at its default level, without data descriptors.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace xlsx_package {

using Bytes = std::vector<uint8_t>;

// The table SheetXml's string cells index: "Item number 0" onwards.
inline constexpr int kItemStrings = 2'000;

inline std::string ColumnName(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Rows of 10 cells as spreadsheet writers lay them out: shared strings
// (ItemSst), date-styled serials, integers and decimals. With markup, every
// row also holds a comment after its start tag and a processing instruction
// before its sixth cell, neither of which changes what the row reads as.
inline std::string SheetXml(int rows, bool markup = false) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><dimension ref=\"A1:J" +
      std::to_string(rows) + "\"/><sheetData>";
  s.reserve(size_t{markup ? 340u : 300u} * static_cast<size_t>(rows));
  uint64_t x = 0x9E3779B97F4A7C15;
  char value[64];
  for (int row = 1; row <= rows; ++row) {
    const std::string r = std::to_string(row);
    s += "<row r=\"" + r + "\" spans=\"1:10\">";
    if (markup) s += "<!-- row " + r + " checked -->";
    for (int c = 0; c < 10; ++c) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      if (markup && c == 5) s += "<?audit id=\"" + r + "\"?>";
      s += "<c r=\"" + ColumnName(c) + r + "\"";
      switch (c) {
        case 0: case 3: case 7:
          s += " t=\"s\"><v>" + std::to_string(x % kItemStrings) + "</v></c>";
          break;
        case 1: case 8:
          s += " s=\"1\"><v>" + std::to_string(36526 + x % 9000) + "</v></c>";  // dates
          break;
        case 2: case 5:
          s += "><v>" + std::to_string(x % 1000000) + "</v></c>";
          break;
        default:
          std::snprintf(value, sizeof value, "%.*f", static_cast<int>(1 + x % 6), static_cast<double>(x % 100000000) / 1000.0);
          s += "><v>" + std::string(value) + "</v></c>";
      }
    }
    s += "</row>";
  }
  s += "</sheetData></worksheet>";
  return s;
}

inline std::string ItemSst() {
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (int i = 0; i < kItemStrings; ++i) sst += "<si><t>Item number " + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  return sst;
}

inline std::string Deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void Put(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes Zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  Bytes out;
  Bytes central;
  for (const auto& [name, data] : parts) {
    const std::string packed = Deflate(data);
    const uint32_t crc = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    const uint64_t offset = out.size();
    Put(out, 0x04034b50, 4), Put(out, 20, 2), Put(out, 0, 2), Put(out, 8, 2), Put(out, 0, 4);
    Put(out, crc, 4), Put(out, packed.size(), 4), Put(out, data.size(), 4), Put(out, name.size(), 2), Put(out, 0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    Put(central, 0x02014b50, 4), Put(central, 20, 2), Put(central, 20, 2), Put(central, 0, 2), Put(central, 8, 2);
    Put(central, 0, 4), Put(central, crc, 4), Put(central, packed.size(), 4), Put(central, data.size(), 4);
    Put(central, name.size(), 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2), Put(central, 0, 2);
    Put(central, 0, 4), Put(central, offset, 4);
    central.insert(central.end(), name.begin(), name.end());
  }
  const uint64_t directory = out.size();
  out.insert(out.end(), central.begin(), central.end());
  Put(out, 0x06054b50, 4), Put(out, 0, 2), Put(out, 0, 2), Put(out, parts.size(), 2), Put(out, parts.size(), 2);
  Put(out, central.size(), 4), Put(out, directory, 4), Put(out, 0, 2);
  return out;
}

// A workbook of one sheet with its shared strings and a date style (index 1).
inline Bytes OneSheetPackage(const std::string& sst, const std::string& sheet) {
  return Zip({
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/styles.xml",
       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs count=\"2\">"
       "<xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
      {"xl/sharedStrings.xml", sst},
      {"xl/worksheets/sheet1.xml", sheet},
  });
}

}  // namespace xlsx_package
