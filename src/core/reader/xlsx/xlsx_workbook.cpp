/*
 * Opens an XLSX package and, in the constructor, fills in the sheet list, the per-style date
 * flags, the 1904 flag, the shared-strings part name and the table list. The zip index and shared
 * strings live in a State held by shared_ptr, and a ReaderLifetime callback owns one reference, so
 * FinalRelease runs only when that lifetime ends. Opening rows takes a lease, loads the shared
 * strings, then hands the workbook, worksheet stream, buffer size and lease to the row enumerator.
 */
#include "core/reader/xlsx/xlsx_workbook.h"

#include <unordered_map>

#include "core/platform/errors.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/reader_support.h"
#include "core/reader/tables/table_part_loader.h"
#include "core/reader/value_parsing/utf8_integer.h"
#include "core/reader/value_parsing/value_parsing.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::xlsx {

namespace XmlScan = xml::XmlScan;
using xml::TagScanner;

namespace {

constexpr std::string_view kTypeName = "XlsxWorkbook";
// The relationships namespace of transitional and of strict documents.
constexpr std::string_view kRelationshipNamespaces[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships"};

}  // namespace

void XlsxWorkbook::State::ReleaseSharedStrings() noexcept {
  SharedStrings.Blob.Reset();
  // Offsets goes back to {0}, so Count() reports 0 instead of reading a freed blob.
  SharedStrings.Offsets.assign(1, 0);
}

// Strings go first, then the gate, then the package they were read from.
void XlsxWorkbook::State::FinalRelease() noexcept {
  ReleaseSharedStrings();
  SharedStringsGate.Dispose();
  if (Zip) Zip->Dispose();
}

std::shared_ptr<XlsxWorkbook> XlsxWorkbook::Create(std::unique_ptr<zip::ZipIndex> zip,
                                                   const TabrixOptions& options) {
  return std::make_shared<XlsxWorkbook>(Passkey{}, std::move(zip), options);
}

std::shared_ptr<XlsxWorkbook> XlsxWorkbook::OpenMemory(std::span<const uint8_t> memory,
                                                       const TabrixOptions* options) {
  // A null options pointer falls back to the library defaults for both the index and the workbook.
  const TabrixOptions& effective = options != nullptr ? *options : TabrixOptions::Default();
  auto source = std::make_shared<byte_sources::MemoryByteSource>(memory);
  return Create(zip::ZipIndex::Open(std::move(source), effective), effective);
}

XlsxWorkbook::XlsxWorkbook(Passkey, std::unique_ptr<zip::ZipIndex> zip, const TabrixOptions& options)
    : package::PackageWorkbook(kTypeName, options), state_(std::make_shared<State>()) {
  // From here on a failure destroys state_, which disposes the index before
  // the exception reaches the caller.
  state_->Zip = std::move(zip);
  // The index is moved into state_ before this check, so even a null argument leaves state_
  // consistent.
  if (!state_->Zip) throw ArgumentNullException("zip");
  // The lambda holds its own reference to state_, so State outlives this object until the lifetime
  // runs the release.
  lifetime_ = std::make_shared<ReaderLifetime>([state = state_] { state->FinalRelease(); });

  const zip::ZipIndex& index = *state_->Zip;
  const MainPart main = FindMainPart(index, "xl/workbook.xml", *decompressed_bytes_);
  {
    // These entry buffers and the text views over them live only inside this block, so they are
    // gone before the table parts are loaded.
    zip::ZipEntryBytes workbook_bytes = index.ReadEntryByName(main.Name, *decompressed_bytes_);
    zip::ZipEntryBytes rels_bytes = index.ReadEntryByName(main.RelationshipsName(), *decompressed_bytes_);
    const xml::Utf8Part workbook(workbook_bytes.Memory());
    const xml::Utf8Part rels(rels_bytes.Memory());
    ReadSheetEntries(main, workbook.Text(), rels.Text());
    // Also reached when the workbook or relationships part is empty, since ReadSheetEntries then
    // adds nothing.
    if (sheet_entries_.empty()) throw InvalidDataException("The workbook contains no sheets.");
    const std::string styles_part = main.Related(rels.Text(), "/styles", "xl/styles.xml");
    if (!styles_part.empty()) {
      zip::ZipEntryBytes styles_bytes = index.ReadEntryByName(styles_part, *decompressed_bytes_);
      const xml::Utf8Part styles(styles_bytes.Memory());
      ReadDateStyles(styles.Text());
    }
    date1904_ = ReadDate1904(workbook.Text());
    // Only the name is kept here; the strings themselves wait for EnsureSharedStrings.
    shared_strings_part_ = main.Related(rels.Text(), "/sharedStrings", "xl/sharedStrings.xml");
  }
  // Table parts are matched against sheet_entries_, so the sheet list must be final by this point.
  tables_ = tables::ExcelTableList::Build(tables::TablePartLoader::Load(index, sheet_entries_, *decompressed_bytes_,
                                                        &XlsxWorkbook::ParseTablePart, main.TablesPrefix()),
                                  sheet_entries_);
}

void XlsxWorkbook::ReadSheetEntries(const MainPart& main, std::string_view workbook_part, std::string_view rels_part) {
  // Without either part no sheet can be resolved.
  if (workbook_part.empty() || rels_part.empty()) return;
  // Maps each relationship id to its target, looked up below for every sheet.
  const std::unordered_map<std::string, std::string> rels = XmlScan::ReadRelationships(rels_part);
  const std::string_view prefix = XmlScan::DetectPrefix(workbook_part);
  const std::string pattern = XmlScan::Concat("<", prefix, "sheet");
  // Most workbooks write the relationship id as r:id; others bind the
  // relationships namespace to a prefix of their own, on the root, on
  // <sheets> or on each <sheet>, the nearest declaration first.
  // A nearer element that declares the prefix again binds it elsewhere.
  const auto redeclares = [](std::string_view tag, std::string_view bound) {
    return !XmlScan::FindAttribute(tag, XmlScan::Concat("xmlns:", bound, {})).empty();
  };
  // The root's binding applies to every sheet unless a nearer element rebinds its prefix.
  std::string_view root_bound = XmlScan::RootPrefixBoundTo(workbook_part, kRelationshipNamespaces);
  std::string_view sheets_bound;
  const std::string sheets_pattern = XmlScan::Concat("<", prefix, "sheets");
  TagScanner sheets = TagScanner::Create(workbook_part, sheets_pattern);
  if (sheets.MoveNext()) {
    sheets_bound = XmlScan::PrefixBoundIn(sheets.Current, kRelationshipNamespaces);
    // If <sheets> redeclares the root's prefix, the root binding is dropped for all sheets.
    if (!root_bound.empty() && redeclares(sheets.Current, root_bound)) root_bound = {};
  }
  const auto find_id = [&](std::string_view tag, std::string_view bound, bool outer) -> std::string_view {
    // "r" is skipped because r:id was already tried; an outer binding is skipped when this sheet
    // tag redeclares that prefix.
    if (bound.empty() || bound == "r" || (outer && redeclares(tag, bound))) return {};
    return XmlScan::FindAttribute(tag, XmlScan::Concat(" ", bound, ":id="));
  };
  // Boundary-checked rather than "<sheet ": a tab or line end after the name,
  // or a bare <sheet/>, is as valid as a space.
  TagScanner scanner = TagScanner::Create(workbook_part, pattern);
  while (scanner.MoveNext()) {
    const std::string_view tag = scanner.Current;
    std::string_view raw_id = XmlScan::FindAttribute(tag, " r:id=");
    // Lookup order: literal r:id, the sheet's own binding, then <sheets>, then the root.
    if (raw_id.empty()) raw_id = find_id(tag, XmlScan::PrefixBoundIn(tag, kRelationshipNamespaces), false);
    if (raw_id.empty()) raw_id = find_id(tag, sheets_bound, true);
    if (raw_id.empty()) raw_id = find_id(tag, root_bound, true);
    const std::string id = XmlScan::DecodeString(raw_id, false);
    auto rel = rels.find(id);
    // Sheets without a resolvable id are skipped, so sheet indexes count only the sheets kept.
    if (id.empty() || rel == rels.end()) continue;
    SheetEntry entry;
    entry.Name = XmlScan::DecodeString(XmlScan::FindAttribute(scanner.Current, " name="), false);
    entry.PartName = main.Resolve(rel->second);
    const std::string_view state = XmlScan::FindAttribute(scanner.Current, " state=");
    // Any other state, absent included, keeps the entry's default visibility.
    if (state == "hidden") {
      entry.Visibility = ExcelSheetVisibility::Hidden;
    } else if (state == "veryHidden") {
      entry.Visibility = ExcelSheetVisibility::VeryHidden;
    }
    sheet_entries_.push_back(std::move(entry));
  }
}

void XlsxWorkbook::ReadDateStyles(std::string_view styles_part) {
  if (styles_part.empty()) return;
  const std::string_view prefix = XmlScan::DetectPrefix(styles_part);
  // Element names are matched up to a name terminator, so "<numFmts" and
  // "<xfs" stay out while "<xf/>" and "<xf\n" count.
  const std::string num_fmts_open = XmlScan::Concat("<", prefix, "numFmts");
  const std::string num_fmts_close = XmlScan::Concat("</", prefix, "numFmts");
  const std::string num_fmt_open = XmlScan::Concat("<", prefix, "numFmt");
  const std::string xfs_open = XmlScan::Concat("<", prefix, "cellXfs");
  const std::string xfs_close = XmlScan::Concat("</", prefix, "cellXfs>");
  const std::string xf_open = XmlScan::Concat("<", prefix, "xf");

  // Only the style sheet's own list defines cell formats: the numFmt of a
  // differential format (conditional formatting, tables) may reuse an id
  // such as 14 for something else entirely.
  std::string_view list;
  TagScanner lists = TagScanner::Create(styles_part, num_fmts_open);
  // A self-closing <numFmts/> ends in "/>", so it has no contents and list stays empty.
  if (lists.MoveNext() && lists.Current[lists.Current.size() - 2] != '/') {
    list = lists.Rest;
    const size_t close = XmlScan::FindTag(list, 0, num_fmts_close);
    // Without a closing tag the list runs to the end of the part.
    if (close != std::string_view::npos) list = list.substr(0, close);
  }
  std::unordered_map<int32_t, bool> custom;
  TagScanner formats = TagScanner::Create(list, num_fmt_open);
  while (formats.MoveNext()) {
    int32_t id = 0;
    if (!value_parsing::Utf8Integer::TryParseLeadingInt32(XmlScan::FindAttribute(formats.Current, " numFmtId="), &id)) continue;
    const std::string code = XmlScan::DecodeString(XmlScan::FindAttribute(formats.Current, " formatCode="), false);
    // A repeated id keeps the last definition seen.
    custom[id] = value_parsing::ValueParsing::IsDateFormatCode(code);
  }

  // Markup is looked for outside comments, processing instructions and
  // CDATA sections: an <xf> commented out would shift every style after it.
  const size_t open = XmlScan::FindTag(styles_part, 0, xfs_open);
  if (open == std::string_view::npos) return;
  // TagEnd returns the part's size when no '>' follows, which the next line treats as malformed.
  const size_t gt = XmlScan::TagEnd(styles_part.data(), open + xfs_open.size(), styles_part.size());
  if (gt == styles_part.size()) return;
  const size_t close = XmlScan::FindTag(styles_part, gt + 1, xfs_close);
  if (close == std::string_view::npos) return;

  std::vector<bool> flags;
  // Only the text between cellXfs' '>' and its close tag is scanned, so flag i belongs to the i-th
  // xf, the cell's style index.
  TagScanner xfs = TagScanner::Create(styles_part.substr(gt + 1, close - gt - 1), xf_open);
  while (xfs.MoveNext()) {
    int32_t id = 0;
    // A missing or unreadable numFmtId counts as id 0.
    if (!value_parsing::Utf8Integer::TryParseLeadingInt32(XmlScan::FindAttribute(xfs.Current, " numFmtId="), &id)) id = 0;
    auto it = custom.find(id);
    // A custom format overrides the built-in meaning: if numFmts redefines 14 as a non-date code,
    // style flags using 14 become false.
    flags.push_back(it != custom.end() ? it->second : value_parsing::ValueParsing::IsBuiltInDateFormat(id));
  }
  SetDateStyles(flags);
}

bool XlsxWorkbook::ReadDate1904(std::string_view workbook_part) {
  if (workbook_part.empty()) return false;
  const std::string token = XmlScan::Concat("<", XmlScan::DetectPrefix(workbook_part), "workbookPr");
  const size_t at = XmlScan::FindTag(workbook_part, 0, token);
  if (at == std::string_view::npos) return false;
  const size_t gt = XmlScan::TagEnd(workbook_part.data(), at + token.size(), workbook_part.size());
  if (gt == workbook_part.size()) return false;
  // The attribute is searched only inside the workbookPr tag, from its '<' through its '>'.
  const std::string_view value = XmlScan::FindAttribute(workbook_part.substr(at, gt - at + 1), " date1904=");
  // Any other value, or none, means the 1900 system.
  return value == "1" || value == "true";
}

XlsxSheet XlsxWorkbook::GetXlsxSheet(int32_t index) const {
  ThrowIfClosed();
  ReaderSupport::CheckIndex(index, SheetCount());
  const SheetEntry& entry = sheet_entries_[static_cast<size_t>(index)];
  // shared_from_this requires the workbook to be owned by a shared_ptr, as Create guarantees; the
  // sheet keeps the workbook alive.
  return XlsxSheet(shared_from_this(), entry.Name, index, entry.Visibility, date1904_);
}

std::shared_ptr<IExcelSheet> XlsxWorkbook::GetSheet(int32_t index) const {
  return std::make_shared<XlsxSheet>(GetXlsxSheet(index));
}

std::unique_ptr<IExcelRowEnumerator> XlsxWorkbook::OpenRowsWith(int32_t index,
                                                                const TabrixOptions& stream_options) const {
  // Given back by the lease's destructor if anything below fails.
  ReaderLease lease(lifetime_, type_name_);
  // Loaded before the worksheet stream opens, so a failed load leaves no stream to clean up.
  EnsureSharedStrings();
  const zip::ZipEntryRef entry = WorksheetEntry(index);
  XlsxRowSource source;
  source.Workbook = shared_from_this();
  source.EntryStream = OpenWorksheetStream(entry, stream_options);
  // The initial window is derived from the entry's uncompressed size and kept within
  // ReaderSupport's bounds.
  source.BufferSize = ReaderSupport::ClampBufferSize(entry.UncompressedSize);
  // The lease moves in last, after every step that can throw.
  source.Lease = std::move(lease);
  return CreateXlsxRowEnumerator(std::move(source));
}

}  // namespace tabrix::core::reader::xlsx
