#include "core/parser/row_cutter.h"

#include <cstring>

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

}  // namespace

int32_t XlsxRowCutter::LastRowStart(std::span<const uint8_t> data, std::string_view row_token) noexcept {
  const int32_t length = static_cast<int32_t>(data.size());
  int32_t limit = length;
  for (;;) {
    const int32_t i = LastIndexOf(data.data(), limit, row_token);
    if (i <= 0) return -1;
    const int32_t j = i + static_cast<int32_t>(row_token.size());
    if (j < length && XmlScan::IsNameEnd(data[static_cast<size_t>(j)])) return i;
    limit = i;
  }
}

int32_t XlsxRowCutter::FindCut(std::span<const uint8_t> data, bool& end) {
  end = false;
  const int32_t start = LastRowStart(data, row_token_);
  const size_t from = start > 0 ? static_cast<size_t>(start) : 0;
  const void* hit = ::memmem(data.data() + from, data.size() - from, end_token_.data(), end_token_.size());
  if (hit == nullptr) return start;
  end = true;
  // The final chunk keeps the closing token, so its parse sees the end.
  return static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data.data()) +
         static_cast<int32_t>(end_token_.size());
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
