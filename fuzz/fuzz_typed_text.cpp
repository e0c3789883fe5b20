// Field texts appended to typed columns two ways: as cell values, and as
// text read in place (plain numbers a word at a time, plain dates directly,
// short text in one fixed move). Both must accept the same texts and build
// the same columns. Fields are the input cut at line feeds; the first byte
// chooses the type and nullability; every field may be read on to the end
// of the input, as the CSV reader's window allows. String columns are then
// mended to valid UTF-8 as the Arrow export mends them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/utf8.h"
#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/cell_value.h"
#include "core/typed/column_builder.h"
#include "core/typed/typed_api.h"

using namespace tabrix::core;
using tabrix::core::typed::ColumnBuilder;

namespace {

void Free(xl_column& c) {
  typed::TypedApi::NativeFree(c.values);
  typed::TypedApi::NativeFree(c.validity);
  typed::TypedApi::NativeFree(c.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t type = data[0] % 7;
  const bool nullable = (data[0] & 0x80) != 0;
  // A copy of its own, so reads past the input's end are caught.
  std::vector<uint8_t> body(data + 1, data + size);
  ColumnBuilder by_cell(type, nullable);
  ColumnBuilder by_text(type, nullable);
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = start;
    while (end < body.size() && body[end] != '\n') ++end;
    const std::span<const uint8_t> text(body.data() + start, end - start);
    const uint8_t kind = text.empty() ? reader::cell_model::kCellEmpty : reader::cell_model::kCellString;
    const bool a = by_cell.Append(reader::cell_model::CellValue(kind, text, 0), false);
    const bool b = by_text.AppendText(kind, 0, text, body.size() - start, false);
    if (a != b) std::abort();
    start = end + 1;
  }
  ColumnBuilder* one[] = {&by_cell};
  ColumnBuilder* other[] = {&by_text};
  xl_column x = ColumnBuilder::Merge(one);
  xl_column y = ColumnBuilder::Merge(other);
  const size_t values = static_cast<size_t>(ColumnBuilder::ValueWidth(type)) *
                        (static_cast<size_t>(x.length) + (type == XL_TYPE_STRING ? 1 : 0));
  if (x.length != y.length || std::memcmp(x.values, y.values, values) != 0 ||
      (x.validity == nullptr) != (y.validity == nullptr) ||
      (x.validity != nullptr && std::memcmp(x.validity, y.validity, static_cast<size_t>((x.length + 7) / 8)) != 0) ||
      x.data_len != y.data_len || (x.data_len > 0 && std::memcmp(x.data, y.data, static_cast<size_t>(x.data_len)) != 0))
    std::abort();
  if (type == XL_TYPE_STRING) {
    // The Arrow export's mend: every value becomes its own U+FFFD-mended form.
    std::vector<std::string> mended;
    auto value = [](const xl_column& c, int64_t r) {
      const auto* ends = static_cast<const int32_t*>(c.values);
      if (c.data == nullptr) return std::string_view();
      return std::string_view(reinterpret_cast<const char*>(c.data) + ends[r], static_cast<size_t>(ends[r + 1] - ends[r]));
    };
    for (int64_t r = 0; r < y.length; ++r) mended.push_back(utf8::Sanitize(value(y, r)));
    typed::TypedApi::ReplaceMalformedUtf8(y);
    for (int64_t r = 0; r < y.length; ++r)
      if (value(y, r) != mended[static_cast<size_t>(r)]) std::abort();
  }
  Free(x);
  Free(y);
  return 0;
}
