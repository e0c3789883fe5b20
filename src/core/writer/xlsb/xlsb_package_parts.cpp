/*
 * Builds the workbook-level parts of an XLSB package: the relationships, content types and app
 * properties as XML strings, and the workbook, styles and empty shared-strings parts as BIFF12
 * record streams. Each sheet's relationship id is "s" followed by its sheet number, both in
 * WorkbookRelationships and in the workbook's BundleSh records, so every BundleSh resolves to the
 * part named by WorksheetName. Styles writes one cell XF per StyleTable id, in id order, so a
 * cell's style id is also its XF index. Each list record is preceded by a Begin record carrying
 * its count.
 */
#include "core/writer/xlsb/xlsb_package_parts.h"

#include <cstring>
#include <vector>

#include "core/formats/biff12_records.h"
#include "core/platform/text.h"
#include "core/platform/utf8.h"
#include "core/writer/shared_string_table.h"
#include "core/writer/xlsb/biff12_record.h"

namespace tabrix::core::writer::xlsb {

namespace {

// Root relationships: the app properties and the workbook part.
constexpr std::string_view kPackageRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"app\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "<Relationship Id=\"wb\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.bin\"/></Relationships>";

constexpr std::string_view kAppProperties =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
    "<Application>Tabrix</Application><AppVersion>1.0000</AppVersion></Properties>";

// Styles and shared strings take the ids "s" and "ss"; sheet ids appended later are "s" plus a
// number, so they never equal either.
constexpr std::string_view kWorkbookRelationshipsStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"s\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.bin\"/>"
    "<Relationship Id=\"ss\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.bin\"/>";

constexpr std::string_view kWorksheetRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";

// Left open: ContentTypes appends one worksheet override per sheet and then closes the element.
constexpr std::string_view kContentTypesStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
    "<Override PartName=\"/xl/workbook.bin\" "
    "ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/>"
    "<Override PartName=\"/xl/styles.bin\" ContentType=\"application/vnd.ms-excel.styles\"/>"
    "<Override PartName=\"/xl/sharedStrings.bin\" ContentType=\"application/vnd.ms-excel.sharedStrings\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";

constexpr int32_t kWorkbookBytes = 1024;
constexpr int32_t kWorkbookScratchBytes = 256;
constexpr int32_t kStylesBytes = 512;
constexpr int32_t kStylesScratchBytes = 96;
constexpr uint16_t kBuiltInDateFormat = 14;

// Calibri 11 pt, regular, automatic colour: the one font every format uses.
constexpr uint8_t kFont[39] = {0xDC, 0x00, 0x00, 0x00, 0x90, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x43,
                               0x00, 0x61, 0x00, 0x6C, 0x00, 0x69, 0x00, 0x62, 0x00, 0x72, 0x00, 0x69, 0x00};
// The two fills every workbook carries: none, and the 12.5 % gray pattern.
constexpr uint8_t kFillColours[16] = {0x03, 0x40, 0, 0, 0, 0, 0, 0xFF, 0x03, 0x41, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int32_t kGrayPattern = 17;
// No diagonals, then five empty sides with automatic colour.
constexpr uint8_t kBorderSide[10] = {0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
// The built-in Normal cell style.
constexpr uint8_t kNormalStyle[24] = {0, 0, 0, 0, 0x01, 0x00, 0, 0, 0x06, 0, 0, 0,
                                      'N', 0, 'o', 0, 'r', 0, 'm', 0, 'a', 0, 'l', 0};

// Copies the value's bytes in host byte order at the given payload offset.
void PutInt32(std::span<uint8_t> payload, size_t at, int32_t value) {
  std::memcpy(payload.data() + at, &value, sizeof value);
}

// Writes a record with no payload: just the type bytes and a single zero size byte.
void EmptyRecord(ByteBuffer& out, int32_t record_type) { Biff12Record::BeginRecord(out, record_type, 0); }

// Writes a 4-byte payload holding the count; the Begin records use it ahead of their items.
void CountRecord(ByteBuffer& out, int32_t record_type, int32_t count) {
  PutInt32(Biff12Record::BeginRecord(out, record_type, 4), 0, count);
}

void WriteWideString(ByteBuffer& out, std::string_view text) {
  // The length prefix counts UTF-16 units, not bytes; e.g. "é" gives 1, followed by its two bytes.
  out.WriteInt32(static_cast<int32_t>(utf8::Utf16Length(text)));
  out.WriteUtf16Text(text);
}

void WriteXf(ByteBuffer& out, uint16_t parent, uint16_t number_format) {
  std::span<uint8_t> xf = Biff12Record::BeginRecord(out, formats::brt::kXf, 16);
  // BeginRecord leaves the payload as it was, so all 16 bytes are zeroed before the fields are
  // set.
  std::memset(xf.data(), 0, xf.size());
  std::memcpy(xf.data(), &parent, 2);
  std::memcpy(xf.data() + 2, &number_format, 2);
  // General horizontal, bottom vertical alignment, locked.
  xf[12] = 0x10;
  xf[13] = 0x10;
  // Byte 14 is 1 only when a number format other than 0 is set.
  xf[14] = number_format != 0 ? 1 : 0;
}

// Appends a space and then name="value", with value inserted as given.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

}  // namespace

std::string XlsbPackageParts::WorksheetName(int32_t sheet_number) {
  return package::WorksheetPartName(sheet_number, ".bin");
}

std::string_view XlsbPackageParts::PackageRelationships() { return kPackageRelationships; }

std::string_view XlsbPackageParts::AppProperties() { return kAppProperties; }

// One relationship per sheet, targeting worksheets/sheetN.bin relative to the workbook part.
std::string XlsbPackageParts::WorkbookRelationships(std::span<const package::PackageSheet> sheets) {
  std::string out(kWorkbookRelationshipsStart);
  for (const package::PackageSheet& sheet : sheets) {
    const std::string number = text::Decimal(sheet.Number);
    out += "<Relationship";
    AppendAttribute(out, "Id", "s" + number);
    AppendAttribute(out, "Type", kWorksheetRelationshipType);
    AppendAttribute(out, "Target", "worksheets/sheet" + number + ".bin");
    out += "/>";
  }
  out += "</Relationships>";
  return out;
}

std::string XlsbPackageParts::ContentTypes(std::span<const package::PackageSheet> sheets) {
  std::string out(kContentTypesStart);
  for (const package::PackageSheet& sheet : sheets) {
    out += "<Override";
    // A leading slash is added because override part names are absolute, while WorksheetName gives
    // the name without one.
    AppendAttribute(out, "PartName", "/" + WorksheetName(sheet.Number));
    AppendAttribute(out, "ContentType", "application/vnd.ms-excel.worksheet");
    out += "/>";
  }
  out += "</Types>";
  return out;
}

ByteBuffer XlsbPackageParts::Workbook(std::span<const package::PackageSheet> sheets, bool date1904) {
  ByteBuffer out(kWorkbookBytes);
  ByteBuffer scratch(kWorkbookScratchBytes);
  EmptyRecord(out, formats::brt::kBeginBook);
  std::span<uint8_t> properties = Biff12Record::BeginRecord(out, formats::brt::kWbProp, 12);
  std::memset(properties.data(), 0, properties.size());
  // Only the first int32 is set, to 1 for the 1904 date system; the other 8 bytes stay zero.
  PutInt32(properties, 0, date1904 ? 1 : 0);
  EmptyRecord(out, formats::brt::kBeginBundleShs);
  for (const package::PackageSheet& sheet : sheets) {
    // The scratch buffer is reset for each sheet, and what it holds becomes that sheet's BundleSh
    // payload.
    scratch.SetLength(0);
    scratch.WriteInt32(0);  // visible
    scratch.WriteInt32(sheet.Number);
    // Must match the Id written by WorkbookRelationships for the same sheet number.
    WriteWideString(scratch, "s" + text::Decimal(sheet.Number));
    WriteWideString(scratch, sheet.Name);
    Biff12Record::WriteRecord(out, formats::brt::kBundleSh, scratch.WrittenSpan());
  }
  EmptyRecord(out, formats::brt::kEndBundleShs);
  EmptyRecord(out, formats::brt::kEndBook);
  return out;
}

ByteBuffer XlsbPackageParts::Styles(const StyleTable& styles) {
  auto format_ids = styles.NumberFormatIds();
  ByteBuffer out(kStylesBytes);
  ByteBuffer scratch(kStylesScratchBytes);
  EmptyRecord(out, formats::brt::kBeginStyleSheet);

  CountRecord(out, formats::brt::kBeginFmts, static_cast<int32_t>(format_ids.size()));
  std::vector<const std::string*> formats(format_ids.size());
  // Each code goes to the slot of its id minus kFirstCustomFormatId, so the Fmt records go out in
  // id order and each record's id is rebuilt from its slot index.
  for (const auto& [code, id] : format_ids) formats[static_cast<size_t>(id - StyleTable::kFirstCustomFormatId)] = &code;
  for (size_t i = 0; i < formats.size(); ++i) {
    scratch.SetLength(0);
    scratch.WriteUInt16(static_cast<uint16_t>(StyleTable::kFirstCustomFormatId + i));
    WriteWideString(scratch, *formats[i]);
    Biff12Record::WriteRecord(out, formats::brt::kFmt, scratch.WrittenSpan());
  }
  EmptyRecord(out, formats::brt::kEndFmts);

  CountRecord(out, formats::brt::kBeginFonts, 1);
  Biff12Record::WriteRecord(out, formats::brt::kFont, kFont);
  EmptyRecord(out, formats::brt::kEndFonts);

  CountRecord(out, formats::brt::kBeginFills, 2);
  // Two fills in fixed order, pattern 0 and then kGrayPattern, each carrying the same colour bytes
  // with the rest of its 68 bytes zero.
  for (int32_t pattern : {0, kGrayPattern}) {
    std::span<uint8_t> fill = Biff12Record::BeginRecord(out, formats::brt::kFill, 68);
    std::memset(fill.data(), 0, fill.size());
    PutInt32(fill, 0, pattern);
    std::memcpy(fill.data() + 4, kFillColours, sizeof kFillColours);
  }
  EmptyRecord(out, formats::brt::kEndFills);

  CountRecord(out, formats::brt::kBeginBorders, 1);
  // 51 bytes: a leading zero byte, then five 10-byte sides at offsets 1, 11, 21, 31 and 41.
  std::span<uint8_t> border = Biff12Record::BeginRecord(out, formats::brt::kBorder, 51);
  border[0] = 0;
  for (size_t side = 0; side < 5; ++side) std::memcpy(border.data() + 1 + 10 * side, kBorderSide, sizeof kBorderSide);
  EmptyRecord(out, formats::brt::kEndBorders);

  CountRecord(out, formats::brt::kBeginCellStyleXfs, 1);
  // The single style XF has 0xFFFF as parent; the cell XFs below all name it as parent 0.
  WriteXf(out, 0xFFFF, 0);
  EmptyRecord(out, formats::brt::kEndCellStyleXfs);

  CountRecord(out, formats::brt::kBeginCellXfs, styles.Count());
  // Ids 0 and 1 are written without reading the table: format 0, then built-in format 14. The loop
  // starts at 2, so each XF index equals its style id.
  WriteXf(out, 0, 0);
  WriteXf(out, 0, kBuiltInDateFormat);
  for (int32_t id = 2; id < styles.Count(); ++id) {
    const CellStyle& style = styles.StyleAt(id);
    // A style without a number format gets 0.
    uint16_t format = style.NumberFormat ? static_cast<uint16_t>(format_ids.find(*style.NumberFormat)->second) : 0;
    WriteXf(out, 0, format);
  }
  EmptyRecord(out, formats::brt::kEndCellXfs);

  CountRecord(out, formats::brt::kBeginStyles, 1);
  // Only the Normal cell style is listed.
  Biff12Record::WriteRecord(out, formats::brt::kStyle, kNormalStyle);
  EmptyRecord(out, formats::brt::kEndStyles);
  EmptyRecord(out, formats::brt::kEndStyleSheet);
  return out;
}

ByteBuffer XlsbPackageParts::EmptySharedStrings() {
  ByteBuffer out(16);
  std::span<uint8_t> begin = Biff12Record::BeginRecord(out, formats::brt::kBeginSst, 8);
  // All 8 payload bytes are zeroed before the End record follows.
  std::memset(begin.data(), 0, begin.size());
  EmptyRecord(out, formats::brt::kEndSst);
  return out;
}

}  // namespace tabrix::core::writer::xlsb
