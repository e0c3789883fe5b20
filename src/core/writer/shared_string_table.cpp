#include "core/writer/shared_string_table.h"

#include <algorithm>
#include <cstring>

#include "core/cells/number_text.h"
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

void PutDecimal(BiffBuffer& buffer, int64_t value) {
  uint8_t* p = buffer.Reserve(cells::NumberText::kMaxLength);
  buffer.Advance(cells::NumberText::WriteInt64(value, p));
}

}  // namespace

SharedStringTable::SharedStringTable() { index_.reserve(kInitialCapacity); }

int32_t SharedStringTable::Find(std::string_view text) const noexcept {
  auto found = index_.find(text);
  return found == index_.end() ? -1 : found->second;
}

int32_t SharedStringTable::GetOrAdd(std::string_view text) {
  ++total_count_;
  if (int32_t index = Find(text); index >= 0) return index;
  std::string stored = utf8::Sanitize(text);
  if (stored.size() != text.size() || stored != text) {
    if (int32_t index = Find(stored); index >= 0) return index;
  }
  if (texts_.size() >= static_cast<size_t>(kArrayMaxLength)) {
    throw ExcelLimitExceededException("ArrayMaxLength", kArrayMaxLength, static_cast<int64_t>(texts_.size()) + 1);
  }
  int32_t index = UniqueCount();
  texts_.push_back(std::move(stored));
  index_.emplace(texts_.back(), index);
  return index;
}

BiffBuffer SharedStringTable::WriteXml() const {
  BiffBuffer out(static_cast<int32_t>(std::clamp<int64_t>(32 * int64_t{UniqueCount()}, 256, 1 << 30)));
  out.WriteBytes(kSstStart);
  PutDecimal(out, total_count_);
  out.WriteBytes("\" uniqueCount=\"");
  PutDecimal(out, UniqueCount());
  out.WriteBytes("\">");
  for (const std::string& text : texts_) {
    out.WriteBytes(CellXml::NeedsSpacePreserve(text) ? "<si><t xml:space=\"preserve\">" : "<si><t>");
    XmlEscape::Write(out, text);
    out.WriteBytes("</t></si>");
  }
  out.WriteBytes("</sst>");
  return out;
}

BiffBuffer SharedStringTable::WriteBinary() const {
  BiffBuffer out(static_cast<int32_t>(std::clamp<int64_t>(24 * int64_t{UniqueCount()}, 128, 1 << 30)));
  std::span<uint8_t> begin = Biff12Record::BeginRecord(out, kBrtBeginSst, 8);
  int32_t counts[2] = {total_count_, UniqueCount()};
  std::memcpy(begin.data(), counts, sizeof(counts));

  BiffBuffer scratch(128);
  for (const std::string& text : texts_) {
    scratch.SetLength(0);
    scratch.WriteByte(0);  // no rich text, no phonetic data
    scratch.WriteInt32(0);
    scratch.WriteUtf16Text(text);
    int32_t units = (scratch.Length() - 5) / 2;
    std::memcpy(scratch.Data() + 1, &units, sizeof(units));
    Biff12Record::WriteRecord(out, kBrtSstItem, scratch.WrittenSpan());
  }
  Biff12Record::BeginRecord(out, kBrtEndSst, 0);
  return out;
}

}  // namespace tabrix::core::writer
