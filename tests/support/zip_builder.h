// Builds small ZIP packages byte by byte so tests can corrupt any field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tabrix::test {

// One entry to write. The defaults give a stored entry whose headers agree with its data, and each
// other member bends one field away from that.
struct ZipEntrySpec {
  std::string name;
  std::string data;           // uncompressed bytes
  bool deflate = false;
  // 0xFFFF means no override: method 8 is written when deflate is set, else 0.
  uint16_t method_override = 0xFFFF;  // write this method instead
  // Added to the real size in both headers, while the CRC still covers the real data: 10 bytes
  // with a delta of -1 declare 9.
  int64_t declared_size_delta = 0;    // lie about the uncompressed size
  bool corrupt_crc = false;
  bool encrypted = false;
  std::string local_name;     // when non-empty, the local header carries this name
  std::string local_extra;    // extra field of the local header
  // Only the central header uses ZIP64: its sizes and offset become 0xFFFFFFFF and the real values
  // go into a 24-byte extra field, while the local header keeps 32-bit values.
  bool zip64 = false;         // write sizes and offset through a ZIP64 extra field
  // Writes the 0xFFFFFFFF markers in the central header but no extra field to resolve them.
  bool zip64_without_extra = false;
};

struct ZipPackage {
  std::vector<uint8_t> bytes;
};

// All fields are little-endian, low byte first.
inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Put64(std::vector<uint8_t>& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

// A windowBits of -15 gives raw deflate with no zlib header or checksum, which is what method 8
// stores. The buffer is sized from deflateBound plus slack so a single Z_FINISH call finishes,
// then trimmed to total_out.
inline std::string RawDeflate(const std::string& data, int level = 6) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Options for the end records.
struct ZipTail {
  std::string comment;
  std::string trailing;  // bytes after the comment
  bool zip64_end = false;  // write ZIP64 end record + locator with marker values
  // -2 makes the locator point at the real start of the ZIP64 end record; any other value is
  // written as-is, so -1 becomes all ones.
  int64_t zip64_offset_override = -2;  // -2: correct
  bool corrupt_zip64_signature = false;
};

// Writes each local header and its data into out while building the central headers in a separate
// buffer, then appends the directory and end records. Each offset is out's size at the moment its
// record starts.
inline std::vector<uint8_t> BuildZip(const std::vector<ZipEntrySpec>& entries, const ZipTail& tail = {}) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> central;
  for (const ZipEntrySpec& e : entries) {
    std::string stored = e.deflate ? RawDeflate(e.data) : e.data;
    uint16_t method = e.method_override != 0xFFFF ? e.method_override : (e.deflate ? 8 : 0);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                               static_cast<uInt>(e.data.size())));
    if (e.corrupt_crc) crc ^= 1;
    // The size goes through int64_t so a negative delta works; the headers keep only the low 32
    // bits.
    uint64_t usize = static_cast<uint64_t>(static_cast<int64_t>(e.data.size()) + e.declared_size_delta);
    uint64_t offset = out.size();
    const std::string& lname = e.local_name.empty() ? e.name : e.local_name;
    // Bit 0 marks the entry as encrypted, but the stored bytes are left unencrypted.
    uint16_t flags = e.encrypted ? 1 : 0;
    // Local header.
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, flags);
    Put16(out, method);
    // The modification time and date are both zero.
    Put32(out, 0);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(stored.size()));
    Put32(out, static_cast<uint32_t>(usize));
    Put16(out, static_cast<uint16_t>(lname.size()));
    Put16(out, static_cast<uint16_t>(e.local_extra.size()));
    out.insert(out.end(), lname.begin(), lname.end());
    out.insert(out.end(), e.local_extra.begin(), e.local_extra.end());
    out.insert(out.end(), stored.begin(), stored.end());
    // Central header.
    std::vector<uint8_t> extra;
    bool z64 = e.zip64 || e.zip64_without_extra;
    if (e.zip64) {
      Put16(extra, 1);
      // The extra field is 24 bytes: uncompressed size, compressed size, then offset, 8 bytes
      // each, under id 1.
      Put16(extra, 24);
      Put64(extra, usize);
      Put64(extra, stored.size());
      Put64(extra, offset);
    }
    Put32(central, 0x02014B50);
    Put16(central, 45);
    Put16(central, 20);
    Put16(central, flags);
    Put16(central, method);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, z64 ? 0xFFFFFFFF : static_cast<uint32_t>(stored.size()));
    Put32(central, z64 ? 0xFFFFFFFF : static_cast<uint32_t>(usize));
    Put16(central, static_cast<uint16_t>(e.name.size()));
    Put16(central, static_cast<uint16_t>(extra.size()));
    // Comment length, disk number, internal attributes and external attributes are all zero.
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, z64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    central.insert(central.end(), e.name.begin(), e.name.end());
    central.insert(central.end(), extra.begin(), extra.end());
  }
  uint64_t dir_offset = out.size();
  out.insert(out.end(), central.begin(), central.end());
  if (tail.zip64_end) {
    uint64_t z64_at = out.size();
    Put32(out, tail.corrupt_zip64_signature ? 0x06064B51 : 0x06064B50);
    // 44 counts the bytes of the record after this size field.
    Put64(out, 44);
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, entries.size());
    Put64(out, entries.size());
    Put64(out, central.size());
    Put64(out, dir_offset);
    // The locator names disk 0, gives the record's offset, and gives a total of one disk.
    Put32(out, 0x07064B50);
    Put32(out, 0);
    Put64(out, tail.zip64_offset_override == -2 ? z64_at : static_cast<uint64_t>(tail.zip64_offset_override));
    Put32(out, 1);
  }
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  // With a ZIP64 end, the classic record holds only markers, so a reader must take the counts,
  // directory size and offset from the ZIP64 record.
  Put16(out, tail.zip64_end ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  Put16(out, tail.zip64_end ? 0xFFFF : static_cast<uint32_t>(entries.size()));
  Put32(out, tail.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(central.size()));
  Put32(out, tail.zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(dir_offset));
  Put16(out, static_cast<uint16_t>(tail.comment.size()));
  out.insert(out.end(), tail.comment.begin(), tail.comment.end());
  out.insert(out.end(), tail.trailing.begin(), tail.trailing.end());
  return out;
}

// "[Content_Types].xml" of a one-sheet workbook whose parts stand at their
// usual names, with the shared strings and styles when it has them: other
// readers find the parts by it.
inline std::string SpreadsheetContentTypes(bool shared_strings, bool styles) {
  // The common prefix of every spreadsheet content type written below.
  constexpr const char* kType = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + std::string(kType) + "sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + kType + "worksheet+xml\"/>";
  // Each optional part gets an override only when the caller says the package has it.
  if (shared_strings) {
    types += "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + std::string(kType) +
             "sharedStrings+xml\"/>";
  }
  if (styles) types += "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + std::string(kType) + "styles+xml\"/>";
  return types + "</Types>";
}

}  // namespace tabrix::test
