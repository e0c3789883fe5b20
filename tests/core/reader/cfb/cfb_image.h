// Builds small compound-file images in memory for tests: a valid layout that
// independent readers accept, plus the coordinates needed to damage it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabrix::test_support {

struct CfbStreamSpec {
  std::string name;  // ASCII
  std::vector<uint8_t> data;
  uint8_t object_type = 2;  // 1 makes an empty storage of that name
};

struct CfbLayout {
  int sector_shift = 9;
  // Sectors of the regular streams alternate, so no chain is consecutive.
  bool interleave = false;
  // All FAT sector numbers go into DIFAT sectors and the header slots stay
  // free; otherwise difat_holes leading header slots are left FREESECT.
  bool difat_sector = false;
  int difat_holes = 0;
};

struct CfbImage {
  std::vector<uint8_t> bytes;
  int32_t sector_size = 512;
  int32_t first_fat_sector = 0;
  int32_t directory_start = 0;
  int32_t mini_fat_start = -2;
  int32_t root_start = -2;
  int32_t fat_entries = 0;
  std::vector<int32_t> stream_start;  // per spec entry, directory entry i + 1

  int64_t SectorOffset(int32_t sector) const { return (int64_t{sector} + 1) * sector_size; }
  // The FAT sectors are laid out consecutively, so entry n sits at a fixed spot.
  int64_t FatEntryOffset(int32_t sector) const { return SectorOffset(first_fat_sector) + 4 * sector; }
  int64_t DirectoryEntryOffset(int index) const {
    return SectorOffset(directory_start) + 128 * index;  // first directory sector only
  }
  void PutU16(int64_t offset, uint16_t v) {
    bytes[offset] = static_cast<uint8_t>(v);
    bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  void PutU32(int64_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void PutU64(int64_t offset, uint64_t v) {
    PutU32(offset, static_cast<uint32_t>(v));
    PutU32(offset + 4, static_cast<uint32_t>(v >> 32));
  }
  void SetFat(int32_t sector, int32_t value) { PutU32(FatEntryOffset(sector), static_cast<uint32_t>(value)); }
  int32_t GetFat(int32_t sector) const { return GetI32(FatEntryOffset(sector)); }
  int32_t GetI32(int64_t o) const {
    return static_cast<int32_t>(bytes[o] | (bytes[o + 1] << 8) | (bytes[o + 2] << 16) |
                                (static_cast<uint32_t>(bytes[o + 3]) << 24));
  }
  int32_t SectorCount() const { return static_cast<int32_t>(bytes.size() / sector_size) - 1; }

  // Copies a chain's sector (not a FAT or DIFAT sector) to a new last sector
  // and frees its old place, so the end of the file can cut that one.
  // Returns the new sector number.
  int32_t MoveSectorToEnd(int32_t sector) {
    const int32_t moved = SectorCount();
    if (moved >= fat_entries) throw std::logic_error("the FAT has no entry for a new sector");
    std::vector<uint8_t> copy(bytes.begin() + SectorOffset(sector), bytes.begin() + SectorOffset(sector + 1));
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    for (int32_t s = 0; s < moved; ++s) {
      if (GetFat(s) == sector) SetFat(s, moved);
    }
    SetFat(moved, GetFat(sector));
    SetFat(sector, -1);
    auto retarget = [&](int64_t at) {
      if (GetI32(at) == sector) PutU32(at, static_cast<uint32_t>(moved));
    };
    retarget(48);
    retarget(60);
    if (directory_start == sector) directory_start = moved;
    if (mini_fat_start == sector) mini_fat_start = moved;
    if (root_start == sector) root_start = moved;
    // Regular streams (and the root's mini stream) start in regular sectors;
    // small streams start in mini sectors, whose numbers stay.
    int index = 0;
    for (int32_t d = directory_start; d >= 0; d = GetFat(d)) {
      for (int k = 0; k < sector_size / 128; ++k, ++index) {
        const int64_t entry = SectorOffset(d) + 128 * k;
        const uint64_t size = static_cast<uint32_t>(GetI32(entry + 120)) | (uint64_t(static_cast<uint32_t>(GetI32(entry + 124))) << 32);
        if (index != 0 && size < 4096) continue;
        retarget(entry + 116);
        if (index >= 1 && static_cast<size_t>(index - 1) < stream_start.size()) stream_start[index - 1] = GetI32(entry + 116);
      }
    }
    return moved;
  }
};

inline CfbImage BuildCfb(const std::vector<CfbStreamSpec>& streams, CfbLayout layout = {}) {
  constexpr int32_t kFree = -1, kEnd = -2, kFatSect = -3, kDifSect = -4;
  CfbImage image;
  const int32_t ss = 1 << layout.sector_shift;
  image.sector_size = ss;
  std::vector<std::vector<uint8_t>> sectors;
  std::vector<int32_t> fat;
  auto add_sector = [&](const uint8_t* data, size_t n) {
    std::vector<uint8_t> s(ss, 0);
    if (n != 0) std::memcpy(s.data(), data, std::min<size_t>(n, ss));
    sectors.push_back(std::move(s));
    fat.push_back(kEnd);
    return static_cast<int32_t>(sectors.size() - 1);
  };
  auto chain = [&](const std::vector<int32_t>& list) {
    for (size_t i = 0; i < list.size(); ++i) fat[list[i]] = i + 1 < list.size() ? list[i + 1] : kEnd;
    return list.empty() ? kEnd : list[0];
  };
  auto add_stream = [&](const std::vector<uint8_t>& data) {
    std::vector<int32_t> list;
    for (size_t o = 0; o < data.size(); o += ss) list.push_back(add_sector(data.data() + o, data.size() - o));
    return chain(list);
  };

  // Regular streams, optionally interleaved sector by sector.
  image.stream_start.assign(streams.size(), kEnd);
  std::vector<std::vector<int32_t>> lists(streams.size());
  std::vector<size_t> regular;
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].object_type == 2 && streams[i].data.size() >= 4096) regular.push_back(i);
  }
  for (size_t round = 0, done = 0; done < regular.size(); ++round) {
    done = 0;
    for (size_t i : regular) {
      const auto& d = streams[i].data;
      size_t o = round * ss;
      if (o >= d.size()) {
        ++done;
        continue;
      }
      lists[i].push_back(add_sector(d.data() + o, d.size() - o));
      if (!layout.interleave) {
        for (o += ss; o < d.size(); o += ss) lists[i].push_back(add_sector(d.data() + o, d.size() - o));
      }
    }
    if (!layout.interleave) break;
  }
  for (size_t i : regular) image.stream_start[i] = chain(lists[i]);

  // Small streams live in the mini stream, 64 bytes per mini sector.
  std::vector<uint8_t> mini_stream;
  std::vector<int32_t> mini_fat;
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& d = streams[i].data;
    if (streams[i].object_type != 2 || d.size() >= 4096 || d.empty()) continue;
    int32_t first = static_cast<int32_t>(mini_fat.size());
    for (size_t o = 0; o < d.size(); o += 64) {
      mini_stream.insert(mini_stream.end(), d.begin() + o, d.begin() + std::min(d.size(), o + 64));
      mini_stream.resize((mini_stream.size() + 63) / 64 * 64, 0);
      mini_fat.push_back(static_cast<int32_t>(mini_fat.size()) + 1);
    }
    mini_fat.back() = kEnd;
    image.stream_start[i] = first;
  }
  if (!mini_stream.empty()) {
    image.root_start = add_stream(mini_stream);
    std::vector<uint8_t> raw(mini_fat.size() * 4);
    std::memcpy(raw.data(), mini_fat.data(), raw.size());
    raw.resize((raw.size() + ss - 1) / ss * ss, 0xFF);
    image.mini_fat_start = add_stream(raw);
  }

  // Directory: root, then the entries in order as a right-sibling chain.
  std::vector<uint8_t> dir(128 * (streams.size() + 1), 0);
  auto put_entry = [&](size_t index, const std::string& name, uint8_t type, int32_t start,
                       uint64_t size, int32_t right, int32_t child) {
    uint8_t* e = dir.data() + 128 * index;
    for (size_t k = 0; k < name.size() && k < 31; ++k) e[2 * k] = static_cast<uint8_t>(name[k]);
    uint16_t len = static_cast<uint16_t>(2 * (std::min<size_t>(name.size(), 31) + 1));
    e[64] = static_cast<uint8_t>(len);
    e[65] = static_cast<uint8_t>(len >> 8);
    e[66] = type;
    e[67] = 1;  // black
    auto put32 = [&](int off, int32_t v) { std::memcpy(e + off, &v, 4); };
    put32(68, -1);
    put32(72, right);
    put32(76, child);
    put32(116, start);
    std::memcpy(e + 120, &size, 8);
  };
  put_entry(0, "Root Entry", 5, image.root_start, mini_stream.size(), -1, streams.empty() ? -1 : 1);
  for (size_t i = 0; i < streams.size(); ++i) {
    int32_t right = i + 1 < streams.size() ? static_cast<int32_t>(i + 2) : -1;
    bool is_stream = streams[i].object_type == 2;
    put_entry(i + 1, streams[i].name, streams[i].object_type, is_stream ? image.stream_start[i] : kEnd,
              is_stream ? streams[i].data.size() : 0, right, -1);
  }
  dir.resize((dir.size() + ss - 1) / ss * ss, 0);
  for (size_t k = 128 * (streams.size() + 1); k + 128 <= dir.size(); k += 128) {
    std::memset(dir.data() + k + 68, 0xFF, 12);  // unused entries: no siblings, no child
  }
  image.directory_start = add_stream(dir);

  // DIFAT sectors, then FAT sectors, at the end and consecutive; the FAT
  // covers itself. The header lists what fits its 109 slots (after any
  // leading holes), DIFAT sectors the rest, or everything in difat mode.
  const int32_t per = ss / 4;
  const int32_t per_difat = per - 1;
  const int32_t header_slots = layout.difat_sector ? 0 : 109 - layout.difat_holes;
  int32_t fat_sectors = 1;
  int32_t difat_count = 0;
  for (;;) {
    int32_t overflow = std::max(0, fat_sectors - header_slots);
    difat_count = (overflow + per_difat - 1) / per_difat;
    if (static_cast<int64_t>(sectors.size()) + fat_sectors + difat_count <= int64_t{fat_sectors} * per) break;
    ++fat_sectors;
  }
  const int32_t first_difat = static_cast<int32_t>(sectors.size());
  for (int32_t k = 0; k < difat_count; ++k) fat[add_sector(nullptr, 0)] = kDifSect;
  image.first_fat_sector = static_cast<int32_t>(sectors.size());
  for (int32_t k = 0; k < fat_sectors; ++k) fat[add_sector(nullptr, 0)] = kFatSect;
  fat.resize(static_cast<size_t>(fat_sectors) * per, kFree);
  image.fat_entries = fat_sectors * per;
  for (int32_t k = 0; k < fat_sectors; ++k) {
    std::memcpy(sectors[image.first_fat_sector + k].data(), fat.data() + k * per, ss);
  }

  std::vector<uint8_t> header(512, 0);
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header.data(), sig, 8);
  auto h16 = [&](int off, uint16_t v) { std::memcpy(header.data() + off, &v, 2); };
  auto h32 = [&](int off, int32_t v) { std::memcpy(header.data() + off, &v, 4); };
  h16(24, 0x3E);
  h16(26, layout.sector_shift == 12 ? 4 : 3);
  h16(28, 0xFFFE);
  h16(30, static_cast<uint16_t>(layout.sector_shift));
  h16(32, 6);
  h32(44, fat_sectors);
  h32(48, image.directory_start);
  h32(56, 4096);
  h32(60, image.mini_fat_start);
  h32(64, image.mini_fat_start >= 0 ? static_cast<int32_t>((mini_fat.size() * 4 + ss - 1) / ss) : 0);
  h32(68, difat_count > 0 ? first_difat : kEnd);
  h32(72, difat_count);
  std::memset(header.data() + 76, 0xFF, 436);
  for (int32_t k = 0; k < fat_sectors; ++k) {
    const int32_t v = image.first_fat_sector + k;
    if (k < header_slots) {
      h32(76 + 4 * (layout.difat_holes + k), v);
      continue;
    }
    const int32_t slot = k - header_slots;
    std::vector<uint8_t>& d = sectors[first_difat + slot / per_difat];
    if (slot % per_difat == 0) {
      std::memset(d.data(), 0xFF, ss);
      const int32_t next = slot / per_difat + 1 < difat_count ? first_difat + slot / per_difat + 1 : kEnd;
      std::memcpy(d.data() + ss - 4, &next, 4);
    }
    std::memcpy(d.data() + 4 * (slot % per_difat), &v, 4);
  }

  image.bytes.assign(ss, 0);  // header block is a whole sector, also with 4096
  std::memcpy(image.bytes.data(), header.data(), 512);
  for (auto& s : sectors) image.bytes.insert(image.bytes.end(), s.begin(), s.end());
  return image;
}

// Writes high into the upper half of the size of the named stream's
// directory entry in any compound file whose FAT sectors the header lists.
// False when no entry has that (ASCII) name.
inline bool SetStreamSizeHighHalf(std::vector<uint8_t>& file, const std::string& name, uint32_t high) {
  auto u32 = [&file](size_t at) {
    return static_cast<uint32_t>(file[at] | (file[at + 1] << 8) | (file[at + 2] << 16)) |
           (static_cast<uint32_t>(file[at + 3]) << 24);
  };
  const size_t ss = size_t{1} << (file[30] | (file[31] << 8));
  auto next = [&](uint32_t sector) {
    const size_t per = ss / 4;
    const uint32_t fat_sector = u32(76 + 4 * (sector / per));
    return u32((fat_sector + 1) * ss + 4 * (sector % per));
  };
  for (uint32_t sector = u32(48); sector < 0xFFFFFFFAu; sector = next(sector)) {
    for (size_t entry = (sector + 1) * ss; entry < (sector + 2) * ss; entry += 128) {
      const size_t length = file[entry + 64] | (file[entry + 65] << 8);
      if (length != 2 * (name.size() + 1) || file[entry + 66] != 2) continue;
      bool same = true;
      for (size_t k = 0; k < name.size(); ++k) same = same && file[entry + 2 * k] == name[k] && file[entry + 2 * k + 1] == 0;
      if (!same) continue;
      for (int i = 0; i < 4; ++i) file[entry + 124 + i] = static_cast<uint8_t>(high >> (8 * i));
      return true;
    }
  }
  return false;
}

inline std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

}  // namespace tabrix::test_support
