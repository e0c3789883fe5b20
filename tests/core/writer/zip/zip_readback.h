// Reads a written package back with Python's zipfile, an independent reader,
// and reports every field the tests compare: the central directory as
// zipfile sees it, the raw local header, the data descriptor and the end
// records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tabrix::test {

// A directory removed with its content when the test ends.
class ScratchDir {
 public:
  // Creates a fresh directory under the system temp path, or leaves the path empty when creation
  // fails, so later joins yield only the bare name.
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tabrix-zip-XXXXXX").string();
    // The template buffer is edited in place on success, so pattern then holds the created
    // directory's real name.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so two objects never remove the same directory.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The default open mode truncates an existing file; write errors are not reported.
inline void WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file yields an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exit code of a shell command, its output discarded.
inline int RunQuiet(const std::string& command) {
  // system returns a wait status; a shell that did not exit normally, such as one killed by a
  // signal, maps to -1.
  int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Plain fields use zipfile's central-directory view, local_ fields come from the raw local header,
// and descriptor_ fields from the bytes after the compressed data.
struct InspectedEntry {
  std::string name;
  uint32_t flags = 0, method = 0, crc = 0, version_needed = 0;
  int64_t compressed_size = 0, size = 0, header_offset = 0;
  std::string extra_hex;  // raw central-directory extra field
  uint32_t local_version = 0, local_flags = 0, local_method = 0, local_crc = 0;
  int64_t local_compressed_size = 0, local_size = 0;
  bool has_descriptor = false;
  int descriptor_length = 0;
  uint32_t descriptor_crc = 0;
  int64_t descriptor_compressed_size = 0, descriptor_size = 0;
  int64_t data_crc = -1;  // CRC of what zipfile decompressed; -1 when not read
};

// Holds one parsed run of the script; zip64 fields stay zero unless the script printed a zip64
// line, and entries stays empty when the archive has more than 1000 entries, while count still
// holds the real number.
struct InspectedArchive {
  int exit_code = -1;
  std::string testzip;
  int64_t count = 0;
  uint32_t eocd_entries = 0, eocd_size = 0, eocd_offset = 0;
  bool zip64 = false;
  int64_t zip64_record_size = 0, zip64_made = 0, zip64_needed = 0, zip64_entries = 0,
          zip64_cd_size = 0, zip64_cd_offset = 0, zip64_locator_pointer = 0, zip64_disks = 0;
  std::vector<InspectedEntry> entries;
};

// Prints one space-separated line per record, led by a tag. Names go out as hex and an empty extra
// field as '-', so no field holds whitespace. The descriptor is read as 24 bytes with 64-bit sizes
// when either size reaches the 32-bit maximum, otherwise as 16.
inline constexpr const char* kInspectScript = R"PY(
import struct, sys, zipfile, zlib
path, read_data = sys.argv[1], sys.argv[2] == '1'
data = open(path, 'rb').read()
z = zipfile.ZipFile(path)
print('testzip', (z.testzip() or 'ok') if read_data else 'skipped')
infos = z.infolist()
print('count', len(infos))
sig, _, _, n1, n2, size, off, _ = struct.unpack('<IHHHHIIH', data[-22:])
print('eocd', n1, size, off)
if len(data) >= 98 and data[-42:-38] == b'PK\x06\x07':
    _, _, ptr, disks = struct.unpack('<IIQI', data[-42:-22])
    _, rsize, made, need, _, _, c1, c2, csize, coff = struct.unpack('<IQHHIIQQQQ', data[-98:-42])
    print('zip64', rsize, made, need, c1, csize, coff, ptr, disks)
if len(infos) > 1000:
    sys.exit(0)
for i in infos:
    o = i.header_offset
    _, lver, lflag, lmeth, _, _, lcrc, lcs, lus, ln, le = struct.unpack('<IHHHHHIIIHH', data[o:o + 30])
    d = o + 30 + ln + le + i.compress_size
    big = i.file_size >= 0xFFFFFFFF or i.compress_size >= 0xFFFFFFFF
    if data[d:d + 4] == b'PK\x07\x08':
        if big:
            dd = struct.unpack('<IQQ', data[d + 4:d + 24]); dlen = 24
        else:
            dd = struct.unpack('<III', data[d + 4:d + 16]); dlen = 16
    else:
        dd = (0, 0, 0); dlen = 0
    crc = zlib.crc32(z.read(i)) if read_data else -1
    print('entry', i.filename.encode('utf-8').hex(), i.flag_bits, i.compress_type, i.CRC,
          i.extract_version, i.compress_size, i.file_size, i.header_offset, i.extra.hex() or '-',
          lver, lflag, lmeth, lcrc, lcs, lus, dlen, dd[0], dd[1], dd[2], crc)
)PY";

// Decodes two hex digits per byte; a trailing odd digit is dropped, and stoi throws on a non-hex
// pair.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// read_data: also decompress and checksum every entry (slow for huge ones).
inline InspectedArchive InspectWithPython(const std::string& path, bool read_data = true) {
  // The script and its output files live in this directory and are deleted on return.
  ScratchDir dir;
  InspectedArchive archive;
  {
    // The inner scope closes the stream, so the script is flushed before Python runs.
    std::ofstream script(dir / "inspect.py");
    script << kInspectScript;
  }
  // Debian's python3 modules load only under Debian's own interpreter.
  const std::string command = "/usr/bin/python3 " + (dir / "inspect.py") + " " + path + (read_data ? " 1" : " 0") +
                              " > " + (dir / "out.txt") + " 2> " + (dir / "err.txt");
  // The raw system status is stored without decoding, so only its comparison with zero is
  // meaningful.
  archive.exit_code = std::system(command.c_str());
  if (archive.exit_code != 0) {
    // A non-fatal failure: the test continues with an archive whose fields are still defaults.
    ADD_FAILURE() << "zipfile could not read " << path << ":\n" << ReadFileText(dir / "err.txt");
    return archive;
  }
  std::istringstream lines(ReadFileText(dir / "out.txt"));
  std::string line;
  // Lines with an unknown tag are skipped.
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "testzip") {
      in >> archive.testzip;
    } else if (tag == "count") {
      in >> archive.count;
    } else if (tag == "eocd") {
      in >> archive.eocd_entries >> archive.eocd_size >> archive.eocd_offset;
    } else if (tag == "zip64") {
      archive.zip64 = true;
      in >> archive.zip64_record_size >> archive.zip64_made >> archive.zip64_needed >> archive.zip64_entries >>
          archive.zip64_cd_size >> archive.zip64_cd_offset >> archive.zip64_locator_pointer >> archive.zip64_disks;
    } else if (tag == "entry") {
      // The extraction order below must match the script's print order field for field.
      InspectedEntry e;
      std::string name_hex;
      in >> name_hex >> e.flags >> e.method >> e.crc >> e.version_needed >> e.compressed_size >> e.size >>
          e.header_offset >> e.extra_hex >> e.local_version >> e.local_flags >> e.local_method >> e.local_crc >>
          e.local_compressed_size >> e.local_size >> e.descriptor_length >> e.descriptor_crc >>
          e.descriptor_compressed_size >> e.descriptor_size >> e.data_crc;
      e.name = FromHex(name_hex);
      // Turns the script's '-' marker back into an empty extra field.
      if (e.extra_hex == "-") e.extra_hex.clear();
      // The script prints length 0 when no descriptor signature follows the data.
      e.has_descriptor = e.descriptor_length != 0;
      archive.entries.push_back(std::move(e));
    }
  }
  return archive;
}

}  // namespace tabrix::test
