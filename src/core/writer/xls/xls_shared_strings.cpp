/*
 * Deduplicates strings by encoding each candidate onto the end of one blob and comparing encoded
 * bytes; indexes follow first-seen order. starts_ holds each entry's blob offset and next_ links
 * entries that share a hash. Add looks up the sampled hash in primary_; once a chain there reaches
 * kMaxChain entries, its members and every later string with that sampled hash go through
 * secondary_, keyed by the full hash. Write lays the entries out as SST plus CONTINUE records,
 * keeping each header and surrogate pair whole, and indexes every bucket-th string in EXTSST.
 */
#include "core/writer/xls/xls_shared_strings.h"

#include <algorithm>
#include <cstring>

#include "core/formats/biff8_records.h"
#include "core/writer/xls/biff8_records.h"

namespace tabrix::core::writer::xls {

namespace {

// Reads 8 bytes at any alignment in native byte order.
uint64_t Word(const uint8_t* at) noexcept {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}
uint32_t Fold(uint64_t v) noexcept { return static_cast<uint32_t>(v ^ (v >> 32)); }
uint32_t Mix(uint32_t h, uint32_t v) noexcept {
  h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
  return h;
}

// Two bytes of character count, then the flag byte at offset 2 that Write reads as the character
// width.
constexpr int32_t kStringHeader = 3;    // character count and flag
constexpr int32_t kExtSstEntries = 128;

// The UTF-16 unit at a byte offset of 16-bit characters opens a surrogate pair.
bool IsHighSurrogate(std::span<const uint8_t> chars, size_t at) noexcept {
  // UTF-16 units are little-endian, so the high byte sits at at + 1; the values 0xD8 to 0xDB all
  // mask to 0xD8.
  return (chars[at + 1] & 0xFC) == 0xD8;
}

}  // namespace

uint32_t XlsSharedStrings::PrimaryHash(std::span<const uint8_t> bytes) noexcept {
  const size_t n = bytes.size();
  // Sampling reads 32 bytes at the head and 32 at the tail, so shorter inputs are hashed in full.
  if (n < 32) return FullHash(bytes);
  const uint8_t* p = bytes.data();
  uint32_t h = static_cast<uint32_t>(n);
  for (size_t i = 0; i < 4; ++i) h = Mix(h, Fold(Word(p + 8 * i) ^ Word(p + n - 32 + 8 * i)));
  h = Mix(h, Fold(Word(p + n / 4)));
  h = Mix(h, Fold(Word(p + n / 2)));
  // With n >= 32 the word at 3n/4 stays inside the span: for n = 32 it reads bytes 24 to 31.
  h = Mix(h, Fold(Word(p + 3 * n / 4)));
  return h;
}

uint32_t XlsSharedStrings::FullHash(std::span<const uint8_t> bytes) noexcept {
  // FNV-1a constants applied to 8-byte words, with an extra shift-xor after each word; trailing
  // bytes go one at a time.
  uint64_t h = 0xCBF29CE484222325ull ^ bytes.size();
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) h = (h ^ Word(bytes.data() + i)) * 0x100000001B3ull, h ^= h >> 29;
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return Fold(h * 0x9E3779B97F4A7C15ull);
}

std::span<const uint8_t> XlsSharedStrings::Entry(int32_t index) const noexcept {
  const size_t i = static_cast<size_t>(index);
  // The last entry ends at committed_, not at the blob length, so a pending candidate after it
  // never becomes part of that entry.
  int32_t end = i + 1 < starts_.size() ? starts_[i + 1] : committed_;
  return {blob_->Data() + starts_[i], static_cast<size_t>(end - starts_[i])};
}

int32_t XlsSharedStrings::FindInChain(int32_t head, std::span<const uint8_t> candidate) const noexcept {
  for (int32_t i = head; i != -1; i = next_[static_cast<size_t>(i)]) {
    std::span<const uint8_t> entry = Entry(i);
    if (entry.size() == candidate.size() && std::memcmp(entry.data(), candidate.data(), entry.size()) == 0) {
      return i;
    }
  }
  return -1;
}

int32_t XlsSharedStrings::Append(int32_t candidate_start, int32_t next) {
  starts_.push_back(candidate_start);
  next_.push_back(next);
  // Accepting the candidate moves committed_ to the blob's end.
  committed_ = blob_->Length();
  return static_cast<int32_t>(starts_.size()) - 1;
}

int32_t XlsSharedStrings::Add(std::string_view text) {
  ++total_;
  if (!blob_) blob_ = std::make_unique<ByteBuffer>(kInitialBlobCapacity);
  const int32_t start = blob_->Length();
  // The candidate is encoded in its final long-string form at the blob's end, and compared and
  // stored as those bytes.
  Biff8Records::WriteLongString(*blob_, Biff8Text::Measure(text));
  const std::span<const uint8_t> candidate(blob_->Data() + start, static_cast<size_t>(blob_->Length() - start));

  const uint32_t primary = primary_hash_(candidate);
  // fresh means no earlier string had this sampled hash, so the candidate starts a new chain.
  auto [slot, fresh] = primary_.try_emplace(primary, -1);
  if (fresh) {
    slot->second = Append(start, -1);
    return slot->second;
  }
  // -1 here means this chain already moved to secondary_.
  if (slot->second != -1) {
    int32_t chain = 0;
    for (int32_t i = slot->second; i != -1; i = next_[static_cast<size_t>(i)], ++chain) {
      std::span<const uint8_t> entry = Entry(i);
      if (entry.size() == candidate.size() && std::memcmp(entry.data(), candidate.data(), entry.size()) == 0) {
        // A duplicate: cutting the blob back to start drops the candidate, while total_ still
        // counts the use.
        blob_->SetLength(start);
        return i;
      }
    }
    // Chains below kMaxChain grow by putting the new entry at the head.
    if (chain < kMaxChain) {
      slot->second = Append(start, slot->second);
      return slot->second;
    }
    // Relinks each chain member in place onto its full-hash chain in secondary_, then marks the
    // sampled slot as moved.
    for (int32_t i = slot->second; i != -1;) {
      int32_t following = next_[static_cast<size_t>(i)];
      int32_t& head = secondary_.try_emplace(FullHash(Entry(i)), -1).first->second;
      next_[static_cast<size_t>(i)] = head;
      head = i;
      i = following;
    }
    slot->second = -1;
  }
  // The reference stays valid through FindInChain, which does not touch the map.
  int32_t& head = secondary_.try_emplace(FullHash(candidate), -1).first->second;
  if (int32_t found = FindInChain(head, candidate); found != -1) {
    blob_->SetLength(start);
    return found;
  }
  head = Append(start, head);
  return head;
}

int32_t XlsSharedStrings::EstimateSize() const noexcept {
  if (starts_.empty()) return 0;
  const int64_t blob = committed_;
  // Worked: 1000 strings in a 20000-byte blob give 20000 + 5*2 + 8*125 + 30 = 21040; the result is
  // capped at INT32_MAX.
  const int64_t estimate = blob + 5 * (blob / 8221) + 8 * (static_cast<int64_t>(starts_.size()) / 8) + 30;
  return static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX));
}

void XlsSharedStrings::Write(ByteBuffer& buffer) const {
  if (starts_.empty()) return;
  const int32_t n = DistinctCount();
  // At least 8 strings per EXTSST entry, and more when needed to keep about 128 entries: n = 1000
  // gives 8, n = 5000 gives 40.
  const int32_t bucket = std::max<int32_t>(8, (n + kExtSstEntries - 1) / kExtSstEntries);
  struct ExtEntry {
    uint32_t position;
    uint16_t in_record;
  };
  std::vector<ExtEntry> ext;
  ext.reserve(static_cast<size_t>((n + bucket - 1) / bucket));

  int32_t record = Biff8Records::BeginRecord(buffer, formats::biff8::kSst);
  buffer.WriteInt32(total_);
  buffer.WriteInt32(n);
  // Payload bytes still free in the open record before it reaches kMaxPayload.
  auto room = [&] { return Biff8Records::kMaxPayload - (buffer.Length() - record - 2); };
  auto next_record = [&] {
    Biff8Records::EndRecord(buffer, record);
    record = Biff8Records::BeginRecord(buffer, formats::biff8::kContinue);
  };
  for (int32_t i = 0; i < n; ++i) {
    std::span<const uint8_t> entry = Entry(i);
    const uint8_t flag = entry[2];
    const int32_t unit = flag != 0 ? 2 : 1;
    // The first character after the header may be a surrogate pair: both
    // halves stay with the header.
    const int32_t first = unit == 2 && IsHighSurrogate(entry, kStringHeader) ? 4 : unit;
    // The header and its first character, or a whole pair, must fit together, so a string's header
    // never ends a record.
    if (room() < kStringHeader + first) next_record();
    // Every bucket-th string records its stream position and its offset within the current record.
    if (i % bucket == 0) {
      ext.push_back({static_cast<uint32_t>(buffer.Length()), static_cast<uint16_t>(buffer.Length() - (record - 2))});
    }
    buffer.WriteBytes(entry.first(kStringHeader));
    std::span<const uint8_t> chars = entry.subspan(kStringHeader);
    while (!chars.empty()) {
      // Rounded down to whole characters, so a 2-byte unit is never split.
      size_t take = std::min(chars.size(), static_cast<size_t>(room() / unit * unit));
      // Many readers decode each record's piece on its own, and half a
      // surrogate pair does not decode: the pair moves on whole.
      if (unit == 2 && take != 0 && take < chars.size() && IsHighSurrogate(chars, take - 2)) take -= 2;
      // When nothing more fits, a CONTINUE record opens and repeats the flag byte before the rest
      // of the characters.
      if (take == 0) {
        next_record();
        buffer.WriteByte(flag);
        continue;
      }
      buffer.WriteBytes(chars.first(take));
      chars = chars.subspan(take);
    }
  }
  Biff8Records::EndRecord(buffer, record);

  record = Biff8Records::BeginRecord(buffer, formats::biff8::kExtSst);
  // The bucket size comes first, then 8 bytes per entry: position, offset in record and a zero
  // field.
  buffer.WriteUInt16(static_cast<uint16_t>(bucket));
  for (const ExtEntry& e : ext) {
    buffer.WriteInt32(static_cast<int32_t>(e.position));
    buffer.WriteUInt16(e.in_record);
    buffer.WriteUInt16(0);
  }
  Biff8Records::EndRecord(buffer, record);
}

void XlsSharedStrings::Dispose() noexcept {
  if (blob_) blob_->Dispose();
  blob_.reset();
}

}  // namespace tabrix::core::writer::xls
