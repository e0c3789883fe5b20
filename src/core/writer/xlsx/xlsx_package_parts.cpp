/*
 * Builds the XML text of an XLSX package's parts as strings. Fixed parts come straight from
 * literals. Styles, workbook, workbook relationships and content types are built by appending to
 * one std::string. Sheets are tied across parts by number: sheet N gets sheetId N and relationship
 * rId(N+1) in both the workbook and its relationships, since rId1 belongs to styles. Its worksheet
 * part name also appears in content types. The shared-strings relationship and content type are
 * added only when the caller says that part exists.
 */
#include "core/writer/xlsx/xlsx_package_parts.h"

#include <vector>

#include "core/platform/text.h"

namespace tabrix::core::writer::xlsx {

namespace {

constexpr std::string_view kPackageRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

constexpr std::string_view kStylesStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";

constexpr std::string_view kFixedStyles =
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border/></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";

constexpr std::string_view kBuiltInXfs =
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";

constexpr std::string_view kWorkbookStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";

constexpr std::string_view kWorkbookRelationshipsStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>";

constexpr std::string_view kSharedStringsRelationship =
    "<Relationship Id=\"rIdShared\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/>";

constexpr std::string_view kWorksheetRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

constexpr std::string_view kContentTypesStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";

constexpr std::string_view kSharedStringsContentType =
    "<Override PartName=\"/xl/sharedStrings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";

constexpr std::string_view kWorksheetContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  // Values are appended unescaped, so callers pass only numbers, fixed text or values already made
  // XML-safe.
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

void AppendAttribute(std::string& out, std::string_view name, int64_t value) {
  AppendAttribute(out, name, text::Decimal(value));
}

}  // namespace

std::string XlsxPackageParts::WorksheetName(int32_t sheet_number) {
  // The shared package naming is used with ".xml" as the extension.
  return package::WorksheetPartName(sheet_number, ".xml");
}

void XlsxPackageParts::AppendEscaped(std::string& out, std::string_view text) {
  // All five XML special characters are escaped, so the result works in both attribute values and
  // element text; A&"B" becomes A&amp;&quot;B&quot;. Bytes above ASCII pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
}

std::string_view XlsxPackageParts::PackageRelationships() { return kPackageRelationships; }

std::string XlsxPackageParts::Styles(const StyleTable& styles) {
  auto format_ids = styles.NumberFormatIds();
  auto font_ids = styles.FontIds();

  std::string out(kStylesStart);
  out += "<numFmts";
  // The count includes the built-in date format 14, which is written first.
  AppendAttribute(out, "count", static_cast<int64_t>(format_ids.size()) + 1);
  out += "><numFmt numFmtId=\"14\" formatCode=\"mm-dd-yy\"/>";
  std::vector<const std::string*> formats(format_ids.size());
  // format_ids maps format code to id. Inverting it into a vector indexed from
  // kFirstCustomFormatId writes the formats in id order, which needs the ids to run without gaps
  // from that first id.
  for (const auto& [code, id] : format_ids) formats[static_cast<size_t>(id - StyleTable::kFirstCustomFormatId)] = &code;
  for (size_t i = 0; i < formats.size(); ++i) {
    out += "<numFmt";
    AppendAttribute(out, "numFmtId", StyleTable::kFirstCustomFormatId + static_cast<int64_t>(i));
    out += " formatCode=\"";
    AppendEscaped(out, *formats[i]);
    out += "\"/>";
  }
  out += "</numFmts>";

  std::vector<int32_t> font_keys(font_ids.size());
  // Fonts are likewise written in index order, because each style's fontId below refers to that
  // position.
  for (const auto& [key, index] : font_ids) font_keys[static_cast<size_t>(index)] = key;
  out += "<fonts";
  AppendAttribute(out, "count", static_cast<int64_t>(font_keys.size()));
  out += '>';
  for (int32_t key : font_keys) {
    // The key with neither bold nor italic becomes an empty font element.
    if (key == StyleTable::FontKey(false, false)) {
      out += "<font/>";
      continue;
    }
    out += "<font>";
    // FontKey(true, false) and FontKey(false, true) serve as masks for the bold and italic bits.
    if (key & StyleTable::FontKey(true, false)) out += "<b/>";
    if (key & StyleTable::FontKey(false, true)) out += "<i/>";
    out += "</font>";
  }
  out += "</fonts>";
  out += kFixedStyles;

  out += "<cellXfs";
  AppendAttribute(out, "count", styles.Count());
  out += '>';
  // Styles 0 and 1 are the two fixed xfs (general and format 14), so the loop starts at 2.
  out += kBuiltInXfs;
  for (int32_t id = 2; id < styles.Count(); ++id) {
    const CellStyle& style = styles.StyleAt(id);
    out += "<xf";
    // Each style's number format must already be in format_ids, since the find result is used
    // directly; at throws std::out_of_range for a missing font key.
    AppendAttribute(out, "numFmtId", style.NumberFormat ? format_ids.find(*style.NumberFormat)->second : 0);
    AppendAttribute(out, "fontId", font_ids.at(StyleTable::FontKey(style.Bold, style.Italic)));
    out += " fillId=\"0\" borderId=\"0\" xfId=\"0\"";
    if (style.NumberFormat) out += " applyNumberFormat=\"1\"";
    if (style.Bold || style.Italic) out += " applyFont=\"1\"";
    out += "/>";
  }
  out += "</cellXfs></styleSheet>";
  return out;
}

std::string XlsxPackageParts::Workbook(std::span<const package::PackageSheet> sheets, bool date1904) {
  std::string out(kWorkbookStart);
  // The element is written only for the 1904 date system; leaving it out keeps the default.
  if (date1904) out += "<workbookPr date1904=\"1\"/>";
  out += "<sheets>";
  for (const package::PackageSheet& sheet : sheets) {
    out += "<sheet name=\"";
    AppendEscaped(out, sheet.Name);
    out += '"';
    AppendAttribute(out, "sheetId", sheet.Number);
    // The rId is the sheet number plus 1 because rId1 is the styles relationship;
    // WorkbookRelationships uses the same numbering.
    AppendAttribute(out, "r:id", "rId" + text::Decimal(sheet.Number + 1));
    out += "/>";
  }
  out += "</sheets></workbook>";
  return out;
}

std::string XlsxPackageParts::WorkbookRelationships(std::span<const package::PackageSheet> sheets,
                                                    bool shared_strings) {
  std::string out(kWorkbookRelationshipsStart);
  // Its Id, rIdShared, cannot clash with the numbered rIds of the sheets.
  if (shared_strings) out += kSharedStringsRelationship;
  for (const package::PackageSheet& sheet : sheets) {
    out += "<Relationship";
    AppendAttribute(out, "Id", "rId" + text::Decimal(sheet.Number + 1));
    AppendAttribute(out, "Type", kWorksheetRelationshipType);
    // The target is relative to the workbook part, while ContentTypes names the same part by its
    // absolute name.
    AppendAttribute(out, "Target", "worksheets/sheet" + text::Decimal(sheet.Number) + ".xml");
    out += "/>";
  }
  out += "</Relationships>";
  return out;
}

std::string XlsxPackageParts::ContentTypes(std::span<const package::PackageSheet> sheets, bool shared_strings) {
  std::string out(kContentTypesStart);
  if (shared_strings) out += kSharedStringsContentType;
  for (const package::PackageSheet& sheet : sheets) {
    out += "<Override";
    AppendAttribute(out, "PartName", "/" + WorksheetName(sheet.Number));
    AppendAttribute(out, "ContentType", kWorksheetContentType);
    out += "/>";
  }
  out += "</Types>";
  return out;
}

}  // namespace tabrix::core::writer::xlsx
