/*
 * Locates a package's main workbook part and tells a binary workbook from an XML one. The part
 * sits at its conventional name, or else where the officeDocument relationship in _rels/.rels
 * points. PackageWorkbook looks up sheets by name or index and opens worksheet entries as streams.
 * Each stream draws on a snapshot of one shared decompressed-byte budget.
 */
#include "core/reader/package/package_workbook.h"

#include <string>

#include "core/platform/errors.h"
#include "core/platform/text.h"
#include "core/reader/reader_support.h"
#include "core/reader/tables/table_part_loader.h"
#include "core/reader/workbook_sheet.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::package {

namespace {

// The main part that the package relationships name, or empty.
std::string MainPartFromRelationships(const zip::ZipIndex& zip, zip::DecompressedByteCounter& counter) {
  zip::ZipEntryBytes rels_bytes = zip.ReadEntryByName("_rels/.rels", counter);
  const xml::Utf8Part rels(rels_bytes.Memory());
  // The transitional and the strict relationship type share this ending.
  const std::vector<std::string> targets = xml::XmlScan::ReadRelationshipTargets(rels.Text(), "/officeDocument");
  // An empty result means no relationship named a main part. FindMainPart then keeps the
  // conventional name, and HasBinaryWorkbook answers false.
  if (targets.empty()) return {};
  // Package-level targets are relative to the package root.
  return tables::TablePartLoader::ResolveTarget("", targets.front());
}

}  // namespace

std::string PackageWorkbook::MainPart::RelationshipsName() const { return tables::TablePartLoader::SheetRelsName(Name); }

std::string PackageWorkbook::MainPart::Resolve(std::string_view target) const {
  // A conventionally named part resolves the target by part name alone; a part found through
  // relationships resolves it against its own Name.
  return Conventional ? xml::XmlScan::ResolvePartName(target) : tables::TablePartLoader::ResolveTarget(Name, target);
}

std::string PackageWorkbook::MainPart::Related(std::string_view relationships, std::string_view type_suffix,
                                               std::string_view conventional_name) const {
  // A conventional part skips the relationships and returns the conventional name it was given.
  // Otherwise the first target whose type ends in type_suffix is resolved, or empty comes back if
  // there is none.
  if (Conventional) return std::string(conventional_name);
  const std::vector<std::string> targets = xml::XmlScan::ReadRelationshipTargets(relationships, type_suffix);
  return targets.empty() ? std::string() : Resolve(targets.front());
}

PackageWorkbook::MainPart PackageWorkbook::FindMainPart(const zip::ZipIndex& zip, std::string_view conventional_name,
                                                        zip::DecompressedByteCounter& counter) {
  zip::ZipEntryRef entry;
  // The relationships are read only when the conventional entry is missing. If they name nothing,
  // the conventional name is still returned, marked conventional.
  if (!zip.TryGetEntry(conventional_name, &entry)) {
    std::string moved = MainPartFromRelationships(zip, counter);
    if (!moved.empty()) return {std::move(moved), false};
  }
  return {std::string(conventional_name), true};
}

bool PackageWorkbook::HasBinaryWorkbook(const zip::ZipIndex& zip, const TabrixOptions& options) {
  zip::ZipEntryRef entry;
  // The two conventional names decide without decompressing anything. Only when neither exists are
  // the relationships read, under a new counter with the options' limit. A main part ending in
  // .bin in any case, such as xl/Book.BIN, counts as binary.
  if (zip.TryGetEntry("xl/workbook.bin", &entry)) return true;
  if (zip.TryGetEntry("xl/workbook.xml", &entry)) return false;
  zip::DecompressedByteCounter counter(options.MaxTotalDecompressedBytes, "MaxTotalDecompressedBytes");
  return text::AsciiLower(MainPartFromRelationships(zip, counter)).ends_with(".bin");
}

PackageWorkbook::PackageWorkbook(std::string_view type_name, const TabrixOptions& options)
    : type_name_(type_name),
      options_(options),
      pipeline_options_(options),
      decompressed_bytes_(std::make_shared<zip::DecompressedByteCounter>(options.MaxTotalDecompressedBytes,
                                                                         "MaxTotalDecompressedBytes")) {
  // pipeline_options_ is the caller's options with PrefetchDecompression turned off.
  pipeline_options_.PrefetchDecompression = false;
}

void PackageWorkbook::ThrowIfClosed() const {
  if (lifetime_->IsClosed()) throw ObjectDisposedException(std::string(type_name_));
}

bool PackageWorkbook::TryGetSheet(std::string_view name, std::shared_ptr<IExcelSheet>* sheet) const {
  ThrowIfClosed();
  // A negative index means no match. The out pointer may be null when only the answer matters; on
  // a miss it is set to null.
  const int32_t index = FindSheetIndex(sheet_entries_, name);
  if (sheet != nullptr) *sheet = index < 0 ? nullptr : GetSheet(index);
  return index >= 0;
}

void PackageWorkbook::Dispose() noexcept {
  if (lifetime_) lifetime_->Close();
}

zip::ZipEntryRef PackageWorkbook::WorksheetEntry(int32_t index) const {
  // Checked here because sheet_entries_ is indexed unchecked below; with 3 sheets, index 3 throws.
  if (index < 0 || index >= SheetCount()) throw IndexOutOfRangeException();
  return ReaderSupport::GetWorksheetEntry(Package(), sheet_entries_[static_cast<size_t>(index)].PartName);
}

std::unique_ptr<Stream> PackageWorkbook::OpenWorksheetStream(const zip::ZipEntryRef& entry,
                                                             const TabrixOptions& options,
                                                             int32_t inflate_threads) const {
  // Each enumeration may use what is left of the budget; enumerations do not add up.
  std::shared_ptr<zip::DecompressedByteCounter> snapshot = decompressed_bytes_->Snapshot();
  zip::ZipIndex& package = Package();
  package.ThrowIfDisposed();
  return package.OpenEntryStream(entry, std::move(snapshot), options, {}, 0, inflate_threads);
}

int64_t PackageWorkbook::GetSheetEntry(int32_t index) const {
  ThrowIfClosed();
  // Returns the entry's uncompressed size, after checking closure and then the index.
  return WorksheetEntry(index).UncompressedSize;
}

std::unique_ptr<Stream> PackageWorkbook::OpenSheetStream(int32_t index, int32_t inflate_threads) const {
  return OpenWorksheetStream(WorksheetEntry(index), OptionsForPipeline(), inflate_threads);
}

void PackageWorkbook::SetDateStyles(const std::vector<bool>& flags) {
  // One plain bool is stored per flag, copied from the bit-packed vector<bool>. An empty list
  // gives a zero-length array and a count of 0.
  date_style_count_ = flags.size();
  date_styles_ = std::make_unique<bool[]>(flags.size());
  for (size_t i = 0; i < flags.size(); ++i) date_styles_[i] = flags[i];
}

}  // namespace tabrix::core::reader::package
