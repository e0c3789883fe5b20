/*
 * Interns cell texts for the shared strings part. GetOrAdd hashes a text and probes an
 * open-addressed index of entry numbers; on a miss it copies the bytes into an append-only block
 * arena and adds an Entry that points at them. Insertion order is both the index handed back and
 * the order in which WriteXml or WriteBinary emits the texts.
 */
#include "core/writer/shared_string_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "core/cells/number_text.h"
#include "core/formats/biff12_records.h"
#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/writer/xlsb/biff12_record.h"
#include "core/writer/xlsx/cell_xml.h"
#include "core/writer/xlsx/xml_escape.h"

namespace tabrix::core::writer {

namespace {

constexpr std::string_view kSstStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";

// Texts are copied into blocks that start small and double up to this size,
// so a table of a few words stays small and a large one allocates rarely.
constexpr size_t kFirstBlockBytes = 16 * 1024;
// Blocks grow as 16 KiB, 32 KiB, 64 KiB and so on up to 1 MiB; after that each new block is 1 MiB,
// unless one text is larger.
constexpr size_t kMaxBlockBytes = 1024 * 1024;

void PutDecimal(ByteBuffer& buffer, int64_t value) {
  // Reserves room for the longest decimal form up front, then advances only by the digits that
  // WriteInt64 actually wrote.
  uint8_t* p = buffer.Reserve(cells::NumberText::kMaxLength);
  buffer.Advance(cells::NumberText::WriteInt64(value, p));
}

uint64_t Load64(const char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__extension__ typedef unsigned __int128 Wide;

// Folds the 128-bit product, so every input bit reaches every output bit.
uint64_t Fold(uint64_t a, uint64_t b) noexcept {
  Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace

SharedStringTable::SharedStringTable()
    : next_block_size_(kFirstBlockBytes), slots_(2 * kInitialCapacity, -1), mask_(2 * kInitialCapacity - 1) {
  entries_.reserve(kInitialCapacity);
}

uint64_t SharedStringTable::Hash(std::string_view text) noexcept {
  constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
  constexpr uint64_t kStep = 0xA0761D6478BD642Full;
  constexpr uint64_t kTail = 0xE7037ED1A0B428DBull;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t h = kSeed ^ n;
  // Whole 8-byte words are folded in only while more than 8 bytes remain, so the last 1 to 8 bytes
  // always go through the zero-padded tail.
  for (; n > 8; p += 8, n -= 8) h = Fold(h ^ Load64(p), kStep);
  uint64_t tail = 0;
  if (n != 0) std::memcpy(&tail, p, n);
  return Fold(h ^ tail, kTail);
}

size_t SharedStringTable::Probe(std::string_view text, uint32_t hash) const noexcept {
  // Starts at the hash's low bits and steps one slot at a time, wrapping with the mask; it ends
  // because the index is kept at most half full.
  for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
    int32_t index = slots_[slot];
    if (index < 0) return slot;
    const Entry& entry = entries_[static_cast<size_t>(index)];
    // The stored hash and length reject most mismatches before memcmp runs; an empty text skips
    // memcmp, because Store gives it no block bytes.
    if (entry.hash == hash && entry.length == text.size() &&
        (text.empty() || std::memcmp(entry.data, text.data(), text.size()) == 0)) {
      return slot;
    }
  }
}

int32_t SharedStringTable::GetOrAdd(std::string_view text) {
  // Counted before the lookup, so repeats and new texts both add to the total.
  ++total_count_;
  uint32_t hash = static_cast<uint32_t>(Hash(text));
  size_t slot = Probe(text, hash);
  if (slots_[slot] >= 0) return slots_[slot];
  if (!utf8::IsValid(text)) {
    // Malformed text is looked up again in its sanitized form, so inputs that sanitize alike share
    // one index; Store copies clean before it goes out of scope.
    std::string clean = utf8::Sanitize(text);
    hash = static_cast<uint32_t>(Hash(clean));
    slot = Probe(clean, hash);
    if (slots_[slot] >= 0) return slots_[slot];
    return Insert(clean, hash, slot);
  }
  return Insert(text, hash, slot);
}

int32_t SharedStringTable::Insert(std::string_view text, uint32_t hash, size_t slot) {
  if (entries_.size() >= static_cast<size_t>(kArrayMaxLength)) {
    throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, static_cast<int64_t>(entries_.size()) + 1);
  }
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, static_cast<int64_t>(text.size()));
  }
  int32_t index = UniqueCount();
  entries_.push_back(Entry{Store(text), static_cast<uint32_t>(text.size()), hash});
  slots_[slot] = index;
  // Keeps at least twice as many slots as entries: with 2048 slots, the 1025th entry makes 2050 >
  // 2048 and the index grows to 4096.
  if (entries_.size() * 2 > slots_.size()) GrowIndex();
  return index;
}

const char* SharedStringTable::Store(std::string_view text) {
  if (text.empty()) return "";
  // A text that does not fit opens a new block; the rest of the old block stays unused, and the
  // old block stays allocated so earlier entry pointers hold.
  if (text.size() > block_left_) {
    size_t size = std::max(text.size(), next_block_size_);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_free_ = blocks_.back().get();
    block_left_ = size;
    next_block_size_ = std::min(next_block_size_ * 2, kMaxBlockBytes);
  }
  char* stored = block_free_;
  std::memcpy(stored, text.data(), text.size());
  block_free_ += text.size();
  block_left_ -= text.size();
  return stored;
}

void SharedStringTable::GrowIndex() {
  // Rehashes from the stored 32-bit hashes in entry order, so no text is hashed again and every
  // index keeps its value.
  std::vector<int32_t> grown(slots_.size() * 2, -1);
  size_t mask = grown.size() - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t slot = entries_[i].hash & mask;
    while (grown[slot] >= 0) slot = (slot + 1) & mask;
    grown[slot] = static_cast<int32_t>(i);
  }
  slots_ = std::move(grown);
  mask_ = mask;
}

ByteBuffer SharedStringTable::WriteXml() const {
  ByteBuffer out(static_cast<int32_t>(std::clamp<int64_t>(32 * int64_t{UniqueCount()}, 256, 1 << 30)));
  out.WriteBytes(kSstStart);
  PutDecimal(out, total_count_);
  out.WriteBytes("\" uniqueCount=\"");
  PutDecimal(out, UniqueCount());
  out.WriteBytes("\">");
  for (const Entry& entry : entries_) {
    std::string_view text(entry.data, entry.length);
    out.WriteBytes(xlsx::CellXml::NeedsSpacePreserve(text) ? "<si><t xml:space=\"preserve\">" : "<si><t>");
    xlsx::XmlEscape::Write(out, text);
    out.WriteBytes("</t></si>");
  }
  out.WriteBytes("</sst>");
  return out;
}

ByteBuffer SharedStringTable::WriteBinary() const {
  ByteBuffer out(static_cast<int32_t>(std::clamp<int64_t>(24 * int64_t{UniqueCount()}, 128, 1 << 30)));
  std::span<uint8_t> begin = xlsb::Biff12Record::BeginRecord(out, formats::brt::kBeginSst, 8);
  // The record's count field is an int32; readers take it as a hint.
  int32_t counts[2] = {static_cast<int32_t>(std::min<int64_t>(total_count_, std::numeric_limits<int32_t>::max())),
                       UniqueCount()};
  std::memcpy(begin.data(), counts, sizeof(counts));

  for (const Entry& entry : entries_) {
    std::string_view text(entry.data, entry.length);
    // Stored texts are well-formed, so the count matches what is written.
    int64_t units = static_cast<int64_t>(utf8::Utf16Length(text));
    xlsb::Biff12Record::WriteRecordType(out, formats::brt::kSstItem);
    // Payload size is one flag byte, a 4-byte character count, then two bytes per UTF-16 unit;
    // "abc" gives 5 + 2*3 = 11.
    xlsb::Biff12Record::WriteVarUInt(out, static_cast<uint32_t>(5 + 2 * units));
    out.WriteByte(0);  // no rich text, no phonetic data
    out.WriteInt32(static_cast<int32_t>(units));
    out.WriteUtf16Text(text);
  }
  xlsb::Biff12Record::BeginRecord(out, formats::brt::kEndSst, 0);
  return out;
}

}  // namespace tabrix::core::writer
