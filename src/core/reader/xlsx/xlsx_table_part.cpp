/*
 * Turns the bytes of one table part into a TablePart for the given sheet. It reads the first
 * <table> element for the display name, the ref range, the id and the header and totals row
 * counts, then gathers every tableColumn name and the first tableStyleInfo name. An empty part, a
 * missing table element, an unreadable ref or an unreadable row count throws InvalidDataException
 * naming the table.
 */
#include <optional>

#include "core/cells/limit_guards.h"
#include "core/platform/errors.h"
#include "core/reader/value_parsing/utf8_integer.h"
#include "core/reader/xlsx/xlsx_workbook.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::xlsx {

namespace XmlScan = xml::XmlScan;
using xml::TagScanner;

namespace {

// Absent or empty gives the default; anything else must be a whole int32.
int32_t ReadRowCount(std::string_view raw, int32_t absent, const std::string& table_name) {
  // A missing headerRowCount thus yields 1 and a missing totalsRowCount 0, as the callers below
  // pass.
  if (raw.empty()) return absent;
  int32_t value = 0;
  if (!value_parsing::Utf8Integer::TryParseWholeInt32(raw, &value)) {
    throw InvalidDataException("Table '" + table_name + "' has an unreadable row count.");
  }
  return value;
}

}  // namespace

tables::TablePart XlsxWorkbook::ParseTablePart(int32_t sheet_index, std::span<const uint8_t> bytes) {
  const xml::Utf8Part utf8(bytes);
  const std::string_view part = utf8.Text();
  const std::string_view prefix = XmlScan::DetectPrefix(part);

  const std::string table_open = XmlScan::Concat("<", prefix, "table");
  TagScanner tables = TagScanner::Create(part, table_open);
  // The empty check comes first, so an empty part fails before any scan.
  if (part.empty() || !tables.MoveNext()) throw InvalidDataException("A table part has no <table> element.");
  const std::string_view tag = tables.Current;

  std::string name = XmlScan::DecodeString(XmlScan::FindAttribute(tag, " displayName="), false);

  const std::string_view ref = XmlScan::FindAttribute(tag, " ref=");
  // "A1:C5" splits into "A1" and "C5"; a lone "B2" has no colon, so both corners become B2.
  const size_t colon = ref.find(':');
  const std::string_view first_ref = ref.substr(0, colon);
  const std::string_view last_ref = colon == std::string_view::npos ? first_ref : ref.substr(colon + 1);
  int32_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
  if (!tables::TablePart::TryParseCellRef(first_ref, &first_row, &first_column) ||
      !tables::TablePart::TryParseCellRef(last_ref, &last_row, &last_column)) {
    throw InvalidDataException("Table '" + name + "' has an unreadable ref.");
  }

  int32_t id = 0;
  // Unlike the row counts, the id is read leniently: a missing or unparsable id becomes 0 instead
  // of throwing.
  if (!value_parsing::Utf8Integer::TryParseLeadingInt32(XmlScan::FindAttribute(tag, " id="), &id)) id = 0;
  const int32_t header_rows = ReadRowCount(XmlScan::FindAttribute(tag, " headerRowCount="), 1, name);
  const int32_t totals_rows = ReadRowCount(XmlScan::FindAttribute(tag, " totalsRowCount="), 0, name);

  // No range is wider than a sheet, so one name past that already fails
  // validation the same way and the rest need not be kept.
  std::vector<std::string> columns;
  const std::string column_open = XmlScan::Concat("<", prefix, "tableColumn");
  TagScanner column_tags = TagScanner::Create(part, column_open);
  // The size test runs before each push, so at most kMaxColumns + 1 names are kept.
  while (columns.size() <= static_cast<size_t>(cells::LimitGuards::kMaxColumns) && column_tags.MoveNext()) {
    columns.push_back(XmlScan::DecodeString(XmlScan::FindAttribute(column_tags.Current, " name="), true));
  }

  std::optional<std::string> style_name;
  const std::string style_open = XmlScan::Concat("<", prefix, "tableStyleInfo");
  TagScanner style_tags = TagScanner::Create(part, style_open);
  if (style_tags.MoveNext()) {
    std::string style = XmlScan::DecodeString(XmlScan::FindAttribute(style_tags.Current, " name="), false);
    // A blank name leaves style_name unset, the same as having no tableStyleInfo.
    if (!style.empty()) style_name = std::move(style);
  }

  return tables::TablePart::Create(sheet_index, id, std::move(name), first_row, first_column, last_row, last_column,
                           header_rows, totals_rows, std::move(columns), std::move(style_name));
}

}  // namespace tabrix::core::reader::xlsx
