// The shared strings of one workbook: each distinct text gets an index, and
// the whole table is written once at the end, as SpreadsheetML for XLSX or
// as BIFF12 records for XLSB.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/writer/byte_buffer.h"

namespace tabrix::core::writer {

class SharedStringTable {
 public:
  static constexpr size_t kInitialCapacity = 1024;

  SharedStringTable();
  SharedStringTable(const SharedStringTable&) = delete;
  SharedStringTable& operator=(const SharedStringTable&) = delete;

  // Texts are UTF-8; malformed subparts are stored as U+FFFD, so texts that
  // read the same share an index. A known text is found without copying it.
  int32_t GetOrAdd(std::string_view text);
  int32_t GetOrAdd(std::span<const uint8_t> bytes) {
    return GetOrAdd(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  int32_t UniqueCount() const noexcept { return static_cast<int32_t>(entries_.size()); }
  // Every lookup counts, so a very large sheet can pass what an int32 holds.
  int64_t TotalCount() const noexcept { return total_count_; }
  std::string_view TextAt(int32_t index) const {
    const Entry& entry = entries_.at(static_cast<size_t>(index));
    return {entry.data, entry.length};
  }

  // The whole part; the caller owns and disposes the buffer.
  ByteBuffer WriteXml() const;
  ByteBuffer WriteBinary() const;

 private:
  struct Entry {
    const char* data;
    uint32_t length;
    // Low half of the text's hash: it picks the slot, and most mismatches end
    // on it before the bytes are compared.
    uint32_t hash;
  };

  static uint64_t Hash(std::string_view text) noexcept;
  // The slot holding the text, or the empty slot where it would go.
  size_t Probe(std::string_view text, uint32_t hash) const noexcept;
  int32_t Insert(std::string_view text, uint32_t hash, size_t slot);
  const char* Store(std::string_view text);
  void GrowIndex();

  // Texts live in blocks that never move, so entries point straight at them.
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_free_ = nullptr;
  size_t block_left_ = 0;
  size_t next_block_size_;
  std::vector<Entry> entries_;
  // Open addressing with linear probing over entry indexes; -1 is empty. The
  // size is a power of two kept at least twice the entry count.
  std::vector<int32_t> slots_;
  size_t mask_;
  int64_t total_count_ = 0;
};

}  // namespace tabrix::core::writer
