/*
 * Opens an XLSB package and reads its workbook-level parts in the constructor. The main workbook
 * part and its relationships give the sheet list, and the styles part gives which cell formats are
 * dates. The workbook properties record gives the 1904 flag, table parts give the table list, and
 * the shared-strings part is decoded last. State holds the zip index and the shared strings, and
 * the lifetime's callback releases both. Sheets and row enumerators hold the workbook through
 * shared_from_this, and OpenRowsWith takes a ReaderLease before opening a worksheet stream.
 */
#include "core/reader/xlsb/xlsb_workbook.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "core/cells/limit_guards.h"
#include "core/platform/errors.h"
#include "core/platform/little_endian.h"
#include "core/reader/byte_sources/memory_byte_source.h"
#include "core/reader/reader_support.h"
#include "core/reader/tables/table_part_loader.h"
#include "core/reader/value_parsing/value_parsing.h"
#include "core/reader/xlsb/xlsb_row_enumerator.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::xlsb {

namespace {

constexpr std::string_view kTypeName = "XlsbWorkbook";
constexpr std::string_view kSharedStringLimit = "MaxSharedStringBytes";

// Calls visit(type, body) for every record up to the first unreadable one:
// a truncated tail of a workbook-level part is ignored.
template <typename Visit>
void ForEachRecord(std::span<const uint8_t> part, Visit&& visit) {
  int32_t position = 0;
  uint32_t type = 0;
  std::span<const uint8_t> body;
  while (Biff12::TryReadRecord(part, position, type, body)) visit(type, body);
}

// State 1 is hidden and 2 is very hidden; any other value reads as visible.
ExcelSheetVisibility MapSheetState(uint32_t state) noexcept {
  switch (state) {
    case 1: return ExcelSheetVisibility::Hidden;
    case 2: return ExcelSheetVisibility::VeryHidden;
    default: return ExcelSheetVisibility::Visible;
  }
}

[[noreturn]] void TruncatedRecord(std::string_view name) {
  throw InvalidDataException("A table part has a truncated " + std::string(name) + " record.");
}

// The wide string at offset as UTF-8, or a truncated-record failure.
std::string TableString(std::span<const uint8_t> body, size_t offset, size_t& consumed, std::string_view record) {
  std::span<const uint8_t> text;
  // A null wide string gives empty text, not a failure.
  if (!Biff12::TryReadWideString(body, offset, text, consumed)) TruncatedRecord(record);
  return Biff12::ToUtf8(text);
}

int32_t I32(std::span<const uint8_t> body, size_t offset) noexcept {
  return static_cast<int32_t>(le::U32(body.data() + offset));
}

}  // namespace

// Drops the shared-string arrays before disposing the index; it runs from the lifetime's callback.
void XlsbWorkbook::State::FinalRelease() noexcept {
  SharedStrings = Biff12SharedStrings();
  if (Zip) Zip->Dispose();
}

std::shared_ptr<XlsbWorkbook> XlsbWorkbook::Create(std::unique_ptr<zip::ZipIndex> zip,
                                                   const TabrixOptions& options) {
  return std::make_shared<XlsbWorkbook>(Passkey{}, std::move(zip), options);
}

std::shared_ptr<XlsbWorkbook> XlsbWorkbook::OpenMemory(std::span<const uint8_t> memory,
                                                       const TabrixOptions* options) {
  // A null options pointer selects the defaults, used for both the index and the workbook.
  const TabrixOptions& effective = options != nullptr ? *options : TabrixOptions::Default();
  auto source = std::make_shared<byte_sources::MemoryByteSource>(memory);
  return Create(zip::ZipIndex::Open(std::move(source), effective), effective);
}

XlsbWorkbook::XlsbWorkbook(Passkey, std::unique_ptr<zip::ZipIndex> zip, const TabrixOptions& options)
    : package::PackageWorkbook(kTypeName, options), state_(std::make_shared<State>()) {
  // From here on a failure destroys state_, which disposes the index before
  // the exception reaches the caller.
  state_->Zip = std::move(zip);
  if (!state_->Zip) throw ArgumentNullException("zip");
  // The callback captures state_ by shared pointer, so the release can run after this object is
  // gone.
  lifetime_ = std::make_shared<ReaderLifetime>([state = state_] { state->FinalRelease(); });

  const zip::ZipIndex& index = *state_->Zip;
  const MainPart main = FindMainPart(index, "xl/workbook.bin", *decompressed_bytes_);
  std::string shared_strings_part;
  {
    zip::ZipEntryBytes workbook = index.ReadEntryByName(main.Name, *decompressed_bytes_);
    std::string styles_part;
    {
      zip::ZipEntryBytes rels_bytes = index.ReadEntryByName(main.RelationshipsName(), *decompressed_bytes_);
      const xml::Utf8Part rels(rels_bytes.Memory());
      // ParseWorkbookPart returns early on an empty workbook or relationships part, which leaves
      // the sheet list empty and makes the check below throw.
      ParseWorkbookPart(main, workbook.Memory(), rels.Text());
      styles_part = main.Related(rels.Text(), "/styles", "xl/styles.bin");
      shared_strings_part = main.Related(rels.Text(), "/sharedStrings", "xl/sharedStrings.bin");
    }
    if (sheet_entries_.empty()) throw InvalidDataException("The workbook contains no sheets.");
    // Without a styles part, ParseStyles never runs and no date flags are set here.
    if (!styles_part.empty()) {
      zip::ZipEntryBytes styles = index.ReadEntryByName(styles_part, *decompressed_bytes_);
      ParseStyles(styles.Memory());
    }
    date1904_ = ReadDate1904(workbook.Memory());
  }
  // Table parts are found per sheet entry and decoded by ParseTablePart.
  std::vector<tables::TablePart> parts = tables::TablePartLoader::Load(index, sheet_entries_, *decompressed_bytes_,
                                                       &XlsbWorkbook::ParseTablePart, main.TablesPrefix());
  // Shared strings are the last part read, after the sheet list they do not depend on.
  LoadSharedStrings(shared_strings_part);
  tables_ = tables::ExcelTableList::Build(std::move(parts), sheet_entries_);
}

// Each BrtBundleSh body holds a u32 state at offset 0, then the relationship id and the name as
// consecutive wide strings starting at offset 8. A sheet whose id is not in the relationships is
// skipped, and sheets keep record order.
void XlsbWorkbook::ParseWorkbookPart(const MainPart& main, std::span<const uint8_t> workbook_part,
                                     std::string_view rels_part) {
  if (workbook_part.empty() || rels_part.empty()) return;
  const std::unordered_map<std::string, std::string> rels = xml::XmlScan::ReadRelationships(rels_part);
  ForEachRecord(workbook_part, [&](uint32_t type, std::span<const uint8_t> body) {
    // 12 bytes cover the state, the word at offset 4, and the first string's count.
    if (type != brt::kBundleSh || body.size() < 12) return;
    std::span<const uint8_t> rel_id;
    std::span<const uint8_t> name;
    size_t rel_bytes = 0;
    size_t name_bytes = 0;
    if (!Biff12::TryReadWideString(body, 8, rel_id, rel_bytes) ||
        !Biff12::TryReadWideString(body, 8 + rel_bytes, name, name_bytes)) {
      return;
    }
    // A null relationship id is the empty id, which names nothing.
    if (rel_id.empty()) return;
    const auto rel = rels.find(Biff12::ToUtf8(rel_id));
    if (rel == rels.end()) return;
    SheetEntry entry;
    entry.Name = Biff12::ToUtf8(name);
    entry.PartName = main.Resolve(rel->second);
    entry.Visibility = MapSheetState(le::U32(body.data()));
    sheet_entries_.push_back(std::move(entry));
  });
}

// BrtFmt records map format ids to a date flag, and each BrtXf inside the cell-XF bracket appends
// one flag, so flags[i] says whether style i is a date. A format defined after an XF that uses it
// is not seen; that XF falls back to the built-in check.
void XlsbWorkbook::ParseStyles(std::span<const uint8_t> styles_part) {
  std::unordered_map<uint16_t, bool> custom(16);
  std::vector<bool> flags;
  bool in_cell_xfs = false;
  bool in_dxfs = false;
  ForEachRecord(styles_part, [&](uint32_t type, std::span<const uint8_t> body) {
    switch (type) {
      case brt::kBeginCellXfs: in_cell_xfs = true; break;
      case brt::kEndCellXfs: in_cell_xfs = false; break;
      case brt::kBeginDxfs: in_dxfs = true; break;
      case brt::kEndDxfs: in_dxfs = false; break;
      case brt::kFmt: {
        // A differential format's number format is no cell format, whatever
        // id it reuses.
        if (in_dxfs || body.size() < 6) break;
        std::span<const uint8_t> code;
        size_t consumed = 0;
        if (!Biff12::TryReadWideString(body, 2, code, consumed)) break;
        // The body is a u16 format id followed by the code as a wide string; a repeated id keeps
        // the last definition's flag.
        custom[le::U16(body.data())] = value_parsing::ValueParsing::IsDateFormatCode(Biff12::ToUtf8(code));
        break;
      }
      case brt::kXf: {
        // The cell style XFs outside the bracket are not what cells index.
        if (!in_cell_xfs) break;
        // A short XF still takes its slot, marked not a date, so later styles keep their indices.
        if (body.size() < 4) {
          flags.push_back(false);
          break;
        }
        const uint16_t format = le::U16(body.data() + 2);
        const auto it = custom.find(format);
        flags.push_back(it != custom.end() ? it->second : value_parsing::ValueParsing::IsBuiltInDateFormat(format));
        break;
      }
      default: break;
    }
  });
  SetDateStyles(flags);
}

// Only the first BrtWbProp long enough to read counts, and bit 0 of its first u32 is the flag.
// Without such a record the result is false.
bool XlsbWorkbook::ReadDate1904(std::span<const uint8_t> workbook_part) {
  bool date1904 = false;
  bool decided = false;
  ForEachRecord(workbook_part, [&](uint32_t type, std::span<const uint8_t> body) {
    if (decided || type != brt::kWbProp || body.size() < 4) return;
    date1904 = (le::U32(body.data()) & 1) != 0;
    decided = true;
  });
  return date1904;
}

void XlsbWorkbook::LoadSharedStrings(std::string_view part_name) {
  zip::ZipIndex& index = *state_->Zip;
  zip::ZipEntryRef entry;
  // An unnamed or absent part leaves the default empty table.
  if (part_name.empty() || !index.TryGetEntry(part_name, &entry)) return;
  // Checked before anything is read or rented: a hostile size costs nothing.
  ReaderSupport::CheckDecompressedTotals(entry.UncompressedSize, *decompressed_bytes_, options_);
  // Memory-backed packages read the whole entry, capped at MaxSharedStringBytes, and parse it in
  // place; other packages stream it.
  if (index.IsMemoryBacked()) {
    zip::ZipEntryBytes part =
        index.ReadEntry(entry, *decompressed_bytes_, kSharedStringLimit, options_.MaxSharedStringBytes);
    state_->SharedStrings = Biff12::ParseSharedStrings(part.Memory(), options_);
    return;
  }
  index.ThrowIfDisposed();
  std::unique_ptr<Stream> stream = index.OpenEntryStream(entry, decompressed_bytes_, options_, kSharedStringLimit,
                                                         options_.MaxSharedStringBytes);
  // Closer disposes the stream on every exit, including a throw while parsing.
  struct Closer {
    Stream& stream;
    ~Closer() { stream.Dispose(); }
  } closer{*stream};
  state_->SharedStrings = Biff12::ParseSharedStringsStreaming(*stream, entry.UncompressedSize, options_);
}

// The last BrtBeginList wins; column names gather from every BrtBeginListCol, and the last
// BrtTableStyleClient's name is kept, with empty meaning none. A part without BrtBeginList is
// invalid.
tables::TablePart XlsbWorkbook::ParseTablePart(int32_t sheet_index, std::span<const uint8_t> bytes) {
  struct BeginList {
    int32_t FirstRow, LastRow, FirstColumn, LastColumn, Id, HeaderRows, TotalsRows;
    std::string Name;
  };
  std::optional<BeginList> list;
  std::vector<std::string> columns;
  std::optional<std::string> style_name;
  ForEachRecord(bytes, [&](uint32_t type, std::span<const uint8_t> body) {
    size_t consumed = 0;
    if (type == brt::kBeginList) {
      // The fields read are i32 values at offsets 0 to 28, skipping 16, then at offset 64 a name
      // string and the display name after it.
      if (body.size() < 68) TruncatedRecord("BrtBeginList");
      size_t name_bytes = 0;
      // The first string is read only for the bytes it occupies.
      TableString(body, 64, name_bytes, "BrtBeginList");
      std::string display_name = TableString(body, 64 + name_bytes, consumed, "BrtBeginList");
      list = BeginList{I32(body, 0),  I32(body, 4),  I32(body, 8),          I32(body, 12),
                       I32(body, 20), I32(body, 24), I32(body, 28), std::move(display_name)};
    } else if (type == brt::kBeginListCol) {
      if (body.size() < 28) TruncatedRecord("BrtBeginListCol");
      size_t name_bytes = 0;
      std::string name = TableString(body, 24, name_bytes, "BrtBeginListCol");
      std::string caption = TableString(body, 24 + name_bytes, consumed, "BrtBeginListCol");
      // No range is wider than a sheet: one name past that already fails
      // validation, and the rest need not be kept.
      if (columns.size() <= static_cast<size_t>(cells::LimitGuards::kMaxColumns)) {
        // A non-empty caption is used in place of the column's name.
        columns.push_back(caption.empty() ? std::move(name) : std::move(caption));
      }
    } else if (type == brt::kTableStyleClient) {
      if (body.size() < 6) TruncatedRecord("BrtTableStyleClient");
      std::string style = TableString(body, 2, consumed, "BrtTableStyleClient");
      style_name = style.empty() ? std::nullopt : std::optional<std::string>(std::move(style));
    }
  });
  if (!list) throw InvalidDataException("A table part has no BrtBeginList record.");
  // Create takes the first row and first column before the last row and last column.
  return tables::TablePart::Create(sheet_index, list->Id, std::move(list->Name), list->FirstRow, list->FirstColumn,
                           list->LastRow, list->LastColumn, list->HeaderRows, list->TotalsRows, std::move(columns),
                           std::move(style_name));
}

// Throws when the workbook is closed or the index is out of range.
XlsbSheet XlsbWorkbook::GetXlsbSheet(int32_t index) const {
  ThrowIfClosed();
  ReaderSupport::CheckIndex(index, SheetCount());
  const SheetEntry& entry = sheet_entries_[static_cast<size_t>(index)];
  return XlsbSheet(shared_from_this(), entry.Name, index, entry.Visibility, date1904_);
}

std::shared_ptr<IExcelSheet> XlsbWorkbook::GetSheet(int32_t index) const {
  return std::make_shared<XlsbSheet>(GetXlsbSheet(index));
}

std::shared_ptr<cell_model::SharedStringSlots> XlsbWorkbook::GetSharedStringCache() const {
  return state_->SharedStringCache.Get(SharedStringOffsets());
}

std::unique_ptr<IExcelRowEnumerator> XlsbWorkbook::OpenRowsWith(int32_t index,
                                                                const TabrixOptions& stream_options) const {
  // Given back by the lease's destructor if anything below fails.
  ReaderLease lease(lifetime_, type_name_);
  const zip::ZipEntryRef entry = WorksheetEntry(index);
  std::unique_ptr<Stream> stream = OpenWorksheetStream(entry, stream_options);
  // The read buffer is sized from the entry's uncompressed size, clamped by ClampBufferSize.
  return std::make_unique<Enumerator>(shared_from_this(), std::move(stream),
                                      ReaderSupport::ClampBufferSize(entry.UncompressedSize), std::move(lease));
}

}  // namespace tabrix::core::reader::xlsb
