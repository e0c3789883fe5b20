// Reads back what the XLS writer produced: the Workbook stream of a compound
// file, its BIFF records, and a check of the INDEX and DBCELL offsets that no
// ordinary reader verifies.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/reader/cfb/cfb_container.h"

namespace tabrix::test_support {

// A record as read back, keeping the header's stream offset so the offsets that INDEX and DBCELL
// store can be compared with where records really are.
struct BiffRecord {
  uint16_t type = 0;
  size_t offset = 0;  // of the record header in the stream
  std::vector<uint8_t> payload;

  // Copies bytes in host order with no bounds check, so at plus the width must lie within payload.
  uint16_t U16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, payload.data() + at, 2);
    return v;
  }
  uint32_t U32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, payload.data() + at, 4);
    return v;
  }
};

inline std::vector<uint8_t> WorkbookStreamOf(std::span<const uint8_t> file) {
  return tabrix::core::reader::cfb::CfbContainer::OpenMemory(file)->ReadStream("Workbook");
}

// Records from offset up to and including the next EOF.
inline std::vector<BiffRecord> SubstreamAt(const std::vector<uint8_t>& stream, size_t offset) {
  std::vector<BiffRecord> records;
  while (offset + 4 <= stream.size()) {
    uint16_t head[2];
    std::memcpy(head, stream.data() + offset, 4);
    // A header or payload that would run past the stream's end ends the list quietly, so a
    // truncated substream shows up later as a missing EOF.
    if (offset + 4 + head[1] > stream.size()) break;
    records.push_back({head[0], offset, {stream.begin() + offset + 4, stream.begin() + offset + 4 + head[1]}});
    offset += 4 + head[1];
    // The EOF record itself is kept, which lets callers test records.back().
    if (head[0] == 0x000A) break;
  }
  return records;
}

inline std::vector<BiffRecord> OfType(const std::vector<BiffRecord>& records, uint16_t type) {
  std::vector<BiffRecord> out;
  for (const BiffRecord& r : records) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

// Stream offsets of the sheets' BOF records, from the globals' BOUNDSHEETs.
inline std::vector<uint32_t> SheetOffsets(const std::vector<uint8_t>& stream) {
  std::vector<uint32_t> offsets;
  // Each BOUNDSHEET's first four payload bytes are its sheet's BOF offset; the order is that of
  // the globals.
  for (const BiffRecord& r : OfType(SubstreamAt(stream, 0), 0x0085)) offsets.push_back(r.U32(0));
  return offsets;
}

// Cell records are read as row at payload byte 0 and first column at byte 2.
inline bool IsCellRecord(uint16_t type) {
  switch (type) {
    case 0x0203: case 0x027E: case 0x00BD: case 0x0204: case 0x00FD: case 0x0205: case 0x0201: return true;
    default: return false;
  }
}

// Checks every worksheet's INDEX, DBCELL, ROW and DIMENSIONS records against
// the records that are really there; returns "" or the first discrepancy.
inline std::string CheckSheetIndexes(const std::vector<uint8_t>& stream) {
  auto fail = [](size_t sheet, const std::string& what) { return "sheet " + std::to_string(sheet) + ": " + what; };
  std::vector<uint32_t> offsets = SheetOffsets(stream);
  if (offsets.empty()) return "no BOUNDSHEET";
  for (size_t s = 0; s < offsets.size(); ++s) {
    std::vector<BiffRecord> records = SubstreamAt(stream, offsets[s]);
    if (records.empty() || records.front().type != 0x0809 || records.front().U16(2) != 0x0010) {
      return fail(s, "BOUNDSHEET offset does not point at a worksheet BOF");
    }
    if (records.back().type != 0x000A) return fail(s, "no EOF");
    std::vector<BiffRecord> index = OfType(records, 0x020B);
    if (index.size() != 1) return fail(s, "expected one INDEX");
    std::map<uint32_t, size_t> row_pos;
    std::map<uint32_t, size_t> first_cell;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> row_columns;  // first, last + 1 seen in cells
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> row_declared;
    std::vector<BiffRecord> dbcells;
    size_t defcolwidth = 0;
    uint32_t max_col_end = 0;
    for (const BiffRecord& r : records) {
      // The globals substream starts at offset 0, so 0 here can only mean no DEFCOLWIDTH was seen,
      // which the INDEX check rejects.
      if (r.type == 0x0055) defcolwidth = r.offset;
      if (r.type == 0x00D7) dbcells.push_back(r);
      if (r.type == 0x0208) {
        row_pos[r.U16(0)] = r.offset;
        row_declared[r.U16(0)] = {r.U16(2), r.U16(4)};
      }
      if (IsCellRecord(r.type)) {
        uint32_t row = r.U16(0);
        uint32_t first = r.U16(2);
        // A 0x00BD record spans columns and stores its last column in its final two bytes.
        uint32_t last = r.type == 0x00BD ? r.U16(r.payload.size() - 2) : first;
        // Only a row's first cell record is kept, the one the DBCELL offsets are checked against.
        first_cell.try_emplace(row, r.offset);
        auto [it, fresh] = row_columns.try_emplace(row, first, last + 1);
        if (!fresh) {
          it->second.first = std::min(it->second.first, first);
          it->second.second = std::max(it->second.second, last + 1);
        }
        max_col_end = std::max(max_col_end, last + 1);
      }
    }
    const BiffRecord& idx = index.front();
    // Row count is the highest ROW index plus one, so a gap fails the check below: ROW records for
    // rows 0 and 5 give 6 rows but only two entries.
    const uint32_t rows = row_pos.empty() ? 0 : row_pos.rbegin()->first + 1;
    // The INDEX payload holds the row end at byte 8, the DEFCOLWIDTH offset at 12, then one 4-byte
    // DBCELL offset per block from byte 16.
    if (idx.U32(8) != rows) return fail(s, "INDEX row count " + std::to_string(idx.U32(8)));
    if (idx.U32(12) != defcolwidth || defcolwidth == 0) return fail(s, "INDEX DEFCOLWIDTH offset");
    // Blocks hold 32 rows: 33 rows need 2 blocks, and with 40 rows the last block holds 8.
    const size_t blocks = (rows + 31) / 32;
    if ((idx.payload.size() - 16) / 4 != blocks || dbcells.size() != blocks) return fail(s, "block count");
    if (row_pos.size() != rows || first_cell.size() != rows) return fail(s, "rows without ROW or cells");
    for (size_t b = 0; b < blocks; ++b) {
      const BiffRecord& db = dbcells[b];
      if (idx.U32(16 + 4 * b) != db.offset) return fail(s, "INDEX entry " + std::to_string(b));
      const uint32_t first = static_cast<uint32_t>(32 * b);
      const uint32_t count = std::min<uint32_t>(32, rows - first);
      if (db.payload.size() != 4 + 2 * count) return fail(s, "DBCELL size " + std::to_string(b));
      // The back offset is measured from the DBCELL's header back to its block's first ROW record.
      if (db.offset - db.U32(0) != row_pos[first]) return fail(s, "DBCELL back offset " + std::to_string(b));
      // The first row offset counts from 20 bytes past that ROW record's start to the row's first
      // cell record.
      if (row_pos[first] + 20 + db.U16(4) != first_cell[first]) return fail(s, "DBCELL first row offset");
      for (uint32_t i = 1; i < count; ++i) {
        size_t step = first_cell[first + i] - first_cell[first + i - 1];
        // Later entries are the distance between consecutive rows' first cells, capped at 0xFFFF
        // to fit 16 bits; a 70000-byte step expects 65535.
        if (db.U16(4 + 2 * i) != std::min<size_t>(step, 0xFFFF)) {
          return fail(s, "DBCELL row offset of row " + std::to_string(first + i));
        }
      }
    }
    for (const auto& [row, declared] : row_declared) {
      // A row with a ROW record but no cells compares against the {0, 0} that operator[] inserts.
      if (declared != row_columns[row]) return fail(s, "ROW columns of row " + std::to_string(row));
    }
    std::vector<BiffRecord> dims = OfType(records, 0x0200);
    // DIMENSIONS must be unique, with the row end at byte 4 equal to the row count and the column
    // end at byte 10 equal to one past the widest cell.
    if (dims.size() != 1 || dims[0].U32(4) != rows || dims[0].U16(10) != max_col_end) return fail(s, "DIMENSIONS");
  }
  return "";
}

}  // namespace tabrix::test_support
