/*
 * Implements the steps shared by typed exports. ReadSpecs copies the host's records into
 * NativeColumnSpec values, ValidateSpecs checks them against header_row, and ResolveColumns turns
 * each into a sheet column, reading the header row when there is one. The rest builds failure text
 * and handles a table's C-heap blocks: FreeTable and ReplaceMalformedUtf8 free with NativeFree, so
 * the blocks they free must come from the C heap, as NativeAlloc's do.
 */
#include "core/typed/typed_api.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/schema/schema_inference.h"
#include "core/reader/schema/white_space.h"
#include "core/typed/inferred_columns.h"

namespace tabrix::core::typed {

using core::reader::schema::IsBlank;
using core::reader::schema::TrimWhiteSpace;
using core::text::Decimal;

namespace {

// The highest type code ValidateSpecs accepts; codes run from 0 to it.
constexpr int32_t kLastColumnType = 6;

}  // namespace

bool TypedApi::ReadSpecs(const xl_column_spec* specs, int32_t count, std::vector<NativeColumnSpec>& result) {
  result.clear();
  // Copies build up apart from result and are moved in only at the end, so a false return or a
  // throw leaves result empty.
  std::vector<NativeColumnSpec> copies;
  // A negative count reserves nothing and skips the loop, giving an empty result and true.
  copies.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    const xl_column_spec& spec = specs[i];
    if (spec.name_count < 0 || spec.name_count > kMaxSpecNames) return false;
    // With no names the arrays may be NULL; they are then passed to CarriedText as they are.
    if (spec.name_count > 0 && (spec.names == nullptr || spec.name_lens == nullptr)) return false;
    NativeColumnSpec copy;
    copy.Names.reserve(static_cast<size_t>(spec.name_count));
    for (int32_t j = 0; j < spec.name_count; ++j) {
      int32_t length = spec.name_lens[j];
      if (length < 0 || length > kMaxSpecNameBytes) return false;
      if (spec.names[j] == nullptr) {
        throw core::ArgumentNullException(
            "names", "xl_column_spec " + Decimal(i) + " has a NULL pointer for name " + Decimal(j) + ".");
      }
      // Exactly length bytes are copied, with no terminator looked for, then sanitized as UTF-8 so
      // later matching and messages see valid text.
      copy.Names.push_back(core::utf8::Sanitize(std::string_view(spec.names[j], static_cast<size_t>(length))));
    }
    if (spec.name_count == 0) copy.HeaderText = InferredSpecs::CarriedText(spec.names, spec.name_lens);
    copy.Index = spec.index;
    copy.Type = spec.type;
    copy.Nullable = spec.nullable != 0;
    copies.push_back(std::move(copy));
  }
  result = std::move(copies);
  return true;
}

bool TypedApi::ValidateSpecs(const std::vector<NativeColumnSpec>& specs, int32_t header_row, std::string& message) {
  message.clear();
  if (specs.empty()) {
    message = "xl_parse_typed requires at least one column spec.";
    return false;
  }
  if (header_row < 0) {
    message = "header_row must be 0 (no header) or a positive row number; got " + Decimal(header_row) + ".";
    return false;
  }
  // Specs are checked in order, so the message names the first that fails: one without names needs
  // an index, one with names needs a header row and no blank name.
  for (const NativeColumnSpec& spec : specs) {
    if (spec.Names.empty()) {
      if (spec.Index < 0) {
        message = "a column spec with no name must have a non-negative index; got " + Decimal(spec.Index) + ".";
        return false;
      }
    } else if (header_row == 0) {
      message = "column \"" + spec.Names[0] +
                "\" is name-based, but header_row is 0 (no header row to match it against).";
      return false;
    } else {
      for (const std::string& name : spec.Names) {
        if (IsBlank(name)) {
          message = "a name-based column spec cannot have a blank name.";
          return false;
        }
      }
    }
    if (spec.Type < 0 || spec.Type > kLastColumnType) {
      message = "column spec has unknown type " + Decimal(spec.Type) + ".";
      return false;
    }
  }
  return true;
}

bool TypedApi::ResolveColumns(core::reader::IExcelRowEnumerator& rows, const std::vector<NativeColumnSpec>& specs,
                              int32_t header_row, std::vector<int32_t>& column_map, std::string& message) {
  message.clear();
  column_map.assign(specs.size(), 0);
  // With no header row ValidateSpecs has refused every name-based spec, so each spec's Index is
  // its column and rows is not advanced.
  if (header_row == 0) {
    for (size_t i = 0; i < specs.size(); ++i) column_map[i] = specs[i].Index;
    return true;
  }
  // SkipRows leaves rows on header_row; its failure message is passed up as it is.
  if (!core::reader::schema::SchemaInference::SkipRows(rows, header_row, message)) return false;
  core::reader::cell_model::Row header = rows.CurrentRow();
  // Each header text is made once, however many specs look at it.
  std::vector<core::reader::cell_model::CellString> texts;
  texts.reserve(static_cast<size_t>(header.Count()));
  // texts[c] pairs with header.Cells[c], so a match is mapped to that cell's own Column, not to
  // its position c in the row.
  for (int32_t c = 0; c < header.Count(); ++c) texts.push_back(header.GetCell(c).GetString());
  for (size_t i = 0; i < specs.size(); ++i) {
    const NativeColumnSpec& spec = specs[i];
    if (spec.Names.empty()) {
      column_map[i] = spec.Index;
      continue;
    }
    bool found = false;
    // Names are tried in the order given, each against header cells left to right; the first match
    // wins, so an earlier name beats a later one placed further left. Both sides are trimmed and
    // compared ignoring case: " Price " matches "PRICE".
    for (const std::string& name : spec.Names) {
      std::string_view wanted = TrimWhiteSpace(name);
      for (size_t c = 0; c < texts.size() && !found; ++c) {
        if (core::text::EqualsIgnoreCase(TrimWhiteSpace(*texts[c]), wanted)) {
          column_map[i] = header.Cells[c].Column;
          found = true;
        }
      }
      if (found) break;
    }
    if (!found) {
      message = "no column header matches any of ";
      for (size_t j = 0; j < spec.Names.size(); ++j) {
        if (j > 0) message += ", ";
        message += "\"" + spec.Names[j] + "\"";
      }
      message += ".";
      return false;
    }
  }
  return true;
}

std::string TypedApi::ConversionFailureMessage(const std::vector<NativeColumnSpec>& specs, int32_t i) {
  // at throws std::out_of_range for an index outside the specs.
  const NativeColumnSpec& spec = specs.at(static_cast<size_t>(i));
  std::string label;
  // An index-based spec is labelled by its index, a name-based one by its names joined, as Price /
  // Cost.
  if (spec.Names.empty()) {
    label = Decimal(spec.Index);
  } else {
    for (size_t j = 0; j < spec.Names.size(); ++j) {
      if (j > 0) label += " / ";
      label += spec.Names[j];
    }
  }
  return "column " + Decimal(i) + " (\"" + label + "\") has a value that failed to convert and is not nullable.";
}

void* TypedApi::NativeAlloc(int64_t size) {
  // A zero or negative size still gets a one-byte block, so a successful call never returns null.
  if (size < 1) size = 1;
  // Where size_t is narrower than 64 bits, a larger size fails instead of being truncated.
  if (static_cast<uint64_t>(size) > SIZE_MAX) throw std::bad_alloc();
  void* block = std::malloc(static_cast<size_t>(size));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void TypedApi::NativeFree(void* block) noexcept { std::free(block); }

namespace {

// Calls put(scalar or U+FFFD, its UTF-8 length) for each character of text.
template <typename Put>
void EachScalar(std::string_view text, Put&& put) {
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      put(static_cast<char32_t>(b), 1);
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = core::utf8::DecodeOne(text, i, &length);
    // The length passed on is the decoded scalar's UTF-8 size, not the bytes DecodeOne consumed,
    // so a malformed sequence read as U+FFFD counts 3.
    put(c, c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);
    i += length;
  }
}

}  // namespace

void TypedApi::ReplaceMalformedUtf8(xl_column& column) {
  // Only a string column with both blocks and at least one row is examined; values holds length +
  // 1 int32 end offsets into data.
  if (column.type != XL_TYPE_STRING || column.values == nullptr || column.data == nullptr || column.length <= 0)
    return;
  const auto* ends = static_cast<const int32_t*>(column.values);
  const char* data = reinterpret_cast<const char*>(column.data);
  const int64_t rows = column.length;
  auto value = [&](int64_t r) {
    return std::string_view(data + ends[r], static_cast<size_t>(ends[r + 1] - ends[r]));
  };
  // Valid text cut only before lead bytes leaves every value valid.
  bool valid = core::utf8::IsValid(std::string_view(data + ends[0], static_cast<size_t>(ends[rows] - ends[0])));
  // Each later row must start on a byte that is not a continuation byte (10xxxxxx), unless it
  // starts at the very end of the data, where no byte exists to read.
  for (int64_t r = 1; valid && r < rows; ++r)
    valid = ends[r] == ends[rows] || (static_cast<uint8_t>(data[ends[r]]) & 0xC0) != 0x80;
  if (valid) return;

  // Offsets are rebuilt from zero, so the new text starts at its first byte even if the old
  // offsets did not.
  auto* new_ends = static_cast<int32_t*>(NativeAlloc((rows + 1) * static_cast<int64_t>(sizeof(int32_t))));
  // Owner frees its block if anything below throws; std::exchange nulls Block once the column owns
  // it, making the destructor's free of null do nothing.
  struct Owner {
    void* Block;
    ~Owner() { NativeFree(Block); }
  } ends_owner{new_ends};
  // The first pass only sums re-encoded lengths, so the new text needs a single allocation of
  // exact size.
  int64_t total = 0;
  new_ends[0] = 0;
  for (int64_t r = 0; r < rows; ++r) {
    EachScalar(value(r), [&](char32_t, int bytes) { total += bytes; });
    // Offsets are int32: a column past INT32_MAX bytes, as each bad byte can grow to three, cannot
    // be held, so this throws with only new_ends made, which its owner frees.
    if (total > INT32_MAX) {
      throw core::InvalidOperationException(
          "A string column passes 2 GiB once its malformed UTF-8 is replaced with U+FFFD.");
    }
    new_ends[r + 1] = static_cast<int32_t>(total);
  }
  auto* text = static_cast<uint8_t*>(NativeAlloc(total));
  Owner text_owner{text};
  uint8_t* out = text;
  for (int64_t r = 0; r < rows; ++r) {
    // The second pass writes the very scalars the first counted, so out ends exactly at text +
    // total.
    EachScalar(value(r), [&](char32_t c, int) { out = core::utf8::PutScalar(out, c); });
  }
  // The old blocks are freed only after both new ones exist, so a throw above leaves the column as
  // it was.
  NativeFree(column.values);
  NativeFree(column.data);
  column.values = std::exchange(ends_owner.Block, nullptr);
  column.data = static_cast<uint8_t*>(std::exchange(text_owner.Block, nullptr));
  column.data_len = total;
}

void TypedApi::FreeTable(xl_table* table) noexcept {
  if (table == nullptr) return;
  if (table->columns != nullptr) {
    for (int32_t c = 0; c < table->column_count; ++c) {
      xl_column& column = table->columns[c];
      NativeFree(column.values);
      NativeFree(column.validity);
      NativeFree(column.data);
    }
    NativeFree(table->columns);
  }
  // Zeroing leaves columns null and column_count 0, so a second FreeTable frees nothing.
  std::memset(table, 0, sizeof(*table));
}

}  // namespace tabrix::core::typed
