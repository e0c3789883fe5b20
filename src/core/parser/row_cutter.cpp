#include "core/parser/row_cutter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/platform/byte_search.h"
#include "core/reader/xlsb/biff12.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::parser {

namespace {

namespace XmlScan = reader::xml::XmlScan;

int32_t LastIndexOf(const uint8_t* data, int32_t limit, std::string_view token) noexcept {
  const int32_t n = static_cast<int32_t>(token.size());
  const uint8_t first = static_cast<uint8_t>(token[0]);
  // Searching backwards keeps a cut at about one pass over the last row.
  for (int32_t i = limit - n; i >= 0;) {
    const void* hit = ::memrchr(data, first, static_cast<size_t>(i) + 1);
    if (hit == nullptr) return -1;
    const int32_t at = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
    if (std::memcmp(data + at, token.data(), static_cast<size_t>(n)) == 0) return at;
    i = at - 1;
  }
  return -1;
}

// The last row start tag wholly before limit and after offset 0, or -1; the
// byte after the name may lie past limit. A longer element name that merely
// begins with the token does not count.
int32_t RowStartBefore(std::span<const uint8_t> data, int32_t limit, std::string_view row_token) noexcept {
  const int32_t length = static_cast<int32_t>(data.size());
  for (;;) {
    const int32_t i = LastIndexOf(data.data(), limit, row_token);
    if (i <= 0) return -1;
    const int32_t j = i + static_cast<int32_t>(row_token.size());
    if (j < length && XmlScan::IsNameEnd(data[static_cast<size_t>(j)])) return i;
    limit = i;
  }
}

}  // namespace

void XlsxRowCutter::ScanSections(std::span<const uint8_t> data) {
  const int32_t length = static_cast<int32_t>(data.size());
  for (;;) {
    if (open_ >= 0) {
      const size_t hit = ByteSearch::IndexOf(data.subspan(static_cast<size_t>(scanned_)), ByteSearch::Bytes(closer_));
      if (hit == kNotFound) {
        // The closer's first bytes at the end may still be finished by the next.
        scanned_ = std::max(scanned_, length - static_cast<int32_t>(closer_.size() - 1));
        return;
      }
      const int32_t end = scanned_ + static_cast<int32_t>(hit) + static_cast<int32_t>(closer_.size());
      sections_.push_back(Section{open_, end});
      open_ = -1;
      scanned_ = end;
    }
    // Sheet data seldom holds "<!" or "<?" at all, while formulas hold '!',
    // '?' and '[' often: one search for the pair costs a sheet without such
    // markup a single pass over its bytes.
    const size_t hit = ByteSearch::IndexOfPair(data.subspan(static_cast<size_t>(scanned_)), '<', '!', '?');
    if (hit == kNotFound) {
      // A '<' as the last byte may still be followed by one.
      scanned_ = std::max(scanned_, length - 1);
      return;
    }
    const int32_t at = scanned_ + static_cast<int32_t>(hit);
    const XmlScan::Opaque opaque =
        XmlScan::OpaqueAt(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(at), data.size());
    if (opaque.Close.empty()) {
      // Too few bytes yet to tell a comment or a section from other "<!" markup.
      if (static_cast<size_t>(length - at) < XmlScan::kOpaqueLookahead) {
        scanned_ = at;
        return;
      }
      scanned_ = at + 1;
      continue;
    }
    open_ = at;
    closer_ = opaque.Close;
    scanned_ = at + static_cast<int32_t>(opaque.Skip);
  }
}

int32_t XlsxRowCutter::LastRowStartOutside(std::span<const uint8_t> data, int32_t limit) const noexcept {
  // No token can straddle a section's edge (a token holds no '>', with which
  // every closer ends, and only its first byte is a '<', with which every
  // opener starts), so a hit is inside one or outside all.
  auto k = static_cast<ptrdiff_t>(sections_.size()) - 1;
  for (;;) {
    const int32_t i = RowStartBefore(data, limit, row_token_);
    if (i <= 0) return -1;
    while (k >= 0 && sections_[static_cast<size_t>(k)].Start > i) --k;
    if (k < 0 || i >= sections_[static_cast<size_t>(k)].End) return i;
    limit = sections_[static_cast<size_t>(k)].Start;
    --k;
  }
}

int32_t XlsxRowCutter::FindCut(std::span<const uint8_t> data, bool& end) {
  end = false;
  ScanSections(data);
  // Nothing after an unfinished section is known to be outside it.
  const int32_t limit = open_ >= 0 ? open_ : static_cast<int32_t>(data.size());
  const int32_t start = LastRowStartOutside(data, limit);
  int32_t from = start > 0 ? start : 0;
  auto section = std::upper_bound(sections_.begin(), sections_.end(), from,
                                  [](int32_t at, const Section& s) { return at < s.End; });
  for (;;) {
    const void* hit =
        ::memmem(data.data() + from, static_cast<size_t>(limit - from), end_token_.data(), end_token_.size());
    if (hit == nullptr) return start;
    const int32_t at = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data.data());
    while (section != sections_.end() && section->End <= at) ++section;
    if (section != sections_.end() && section->Start <= at) {
      from = section->End;
      ++section;
      continue;
    }
    end = true;
    // The final chunk keeps the closing token, so its parse sees the end.
    return at + static_cast<int32_t>(end_token_.size());
  }
}

void XlsxRowCutter::Consume(int32_t cut) noexcept {
  // A cut in the last few bytes may pass the point the walk goes on from;
  // the bytes after a row start hold no part of an earlier section.
  scanned_ = std::max(scanned_ - cut, 0);
  if (open_ >= 0) open_ -= cut;
  if (sections_.empty()) return;
  const auto kept = std::upper_bound(sections_.begin(), sections_.end(), cut,
                                     [](int32_t at, const Section& s) { return at < s.End; });
  sections_.erase(sections_.begin(), kept);
  for (Section& s : sections_) {
    s.Start -= cut;
    s.End -= cut;
  }
}

int32_t XlsbRowCutter::FindCut(std::span<const uint8_t> data, bool& end) {
  end = false;
  const int64_t length = static_cast<int64_t>(data.size());
  int32_t pos = scanned_;
  for (;;) {
    {
      // Nearly every record of sheet data has a one-byte type and size:
      // none of them ends the sheet data (that type takes two bytes), and a
      // row header among them only moves the last row start.
      const uint8_t* const bytes = data.data();
      int64_t at = pos;
      int64_t last = last_row_start_;
      while (length - at >= 2 && (bytes[at] | bytes[at + 1]) < 0x80) {
        const int64_t next = at + 2 + bytes[at + 1];
        if (next > length) break;
        last = bytes[at] == reader::xlsb::brt::kRowHdr ? at : last;
        at = next;
      }
      pos = static_cast<int32_t>(at);
      last_row_start_ = static_cast<int32_t>(last);
    }
    int32_t at = pos;
    uint32_t type = 0;
    uint32_t size = 0;
    bool complete = false;
    if (length - at >= 2 && data[static_cast<size_t>(at)] < 0x80 && data[static_cast<size_t>(at) + 1] < 0x80) {
      type = data[static_cast<size_t>(at)];
      size = data[static_cast<size_t>(at) + 1];
      at += 2;
      complete = true;
    } else if (at < length) {
      const uint8_t b0 = data[static_cast<size_t>(at)];
      if (b0 < 0x80) {
        type = b0;
        at += 1;
        complete = true;
      } else if (length - at >= 2) {
        type = (b0 & 0x7Fu) | (static_cast<uint32_t>(data[static_cast<size_t>(at) + 1]) << 7);
        at += 2;
        complete = true;
      }
      if (complete) complete = reader::xlsb::Biff12::TryReadVarint(data, at, size);
    }
    // 64-bit: a hostile size near 2^31 must not wrap into a small offset.
    if (!complete || static_cast<int64_t>(at) + static_cast<int64_t>(size) > length) {
      scanned_ = pos;
      return last_row_start_ > 0 ? last_row_start_ : -1;
    }
    if (type == reader::xlsb::brt::kRowHdr) {
      last_row_start_ = pos;
    } else if (type == reader::xlsb::brt::kEndSheetData) {
      end = true;
      return at + static_cast<int32_t>(size);
    }
    pos = at + static_cast<int32_t>(size);
  }
}

void XlsbRowCutter::Consume(int32_t cut) noexcept {
  scanned_ -= cut;
  last_row_start_ = -1;
}

}  // namespace tabrix::core::parser
