/*
 * Finds each sheet's table parts by reading the sheet's relationships part, resolving every table
 * relationship target to a package entry name, and handing that entry's bytes to the format's
 * parser. Load walks the sheets in order and, within a sheet, the targets in relationship order;
 * the same counter is passed to every read it makes.
 */
#include "core/reader/tables/table_part_loader.h"

#include "core/platform/errors.h"
#include "core/reader/xml/xml_scan.h"

namespace tabrix::core::reader::tables {

namespace {

// Calls fn for every '/'-separated piece, empty ones included: text without '/' gives one call,
// and "a//b/" gives "a", "", "b", "".
template <typename Fn>
void ForEachSegment(std::string_view text, Fn&& fn) {
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

std::string TablePartLoader::SheetRelsName(std::string_view part_name) {
  size_t slash = part_name.rfind('/');
  // A name without '/' gets its _rels folder at the package root: "sheet1.xml" gives
  // "_rels/sheet1.xml.rels".
  size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(part_name.substr(0, cut));
  name += "_rels/";
  name += part_name.substr(cut);
  name += ".rels";
  return name;
}

std::string TablePartLoader::ResolveTarget(std::string_view source_part, std::string_view target) {
  // A leading '/' marks a package-absolute target; entry names carry no leading slash, so it is
  // only stripped.
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string_view> pieces;
  ForEachSegment(source_part, [&](std::string_view piece) { pieces.push_back(piece); });
  // ForEachSegment always yields at least one piece, so pieces is never empty here.
  pieces.pop_back();  // the source's file name
  ForEachSegment(target, [&](std::string_view piece) {
    if (piece == "..") {
      // "xl/worksheets/sheet1.xml" with "../tables/table1.xml" gives "xl/tables/table1.xml". A
      // ".." with nothing left to remove is dropped, so "a.xml" with "../t.xml" gives "t.xml".
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
  });
  std::string name;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) name += '/';
    name += pieces[i];
  }
  return name;
}

std::vector<TablePart> TablePartLoader::Load(const zip::ZipIndex& zip, std::span<const SheetEntry> sheets,
                                             zip::DecompressedByteCounter& counter, TablePartParser parser,
                                             std::string_view tables_prefix) {
  std::vector<TablePart> parts;
  // Most packages have no tables: one pass over the names, no part read.
  if (!zip.HasEntryWithPrefix(tables_prefix)) return parts;
  for (size_t s = 0; s < sheets.size(); ++s) {
    const std::string& sheet_part = sheets[s].PartName;
    std::vector<std::string> targets;
    {
      zip::ZipEntryBytes rels_bytes = zip.ReadEntryByName(SheetRelsName(sheet_part), counter);
      const xml::Utf8Part rels(rels_bytes.Memory());
      // A sheet without relationships (the usual case) has no tables.
      if (rels.Text().empty()) continue;
      targets = xml::XmlScan::ReadRelationshipTargets(rels.Text(), "/table");
    }
    for (const std::string& target : targets) {
      std::string name = ResolveTarget(sheet_part, target);
      zip::ZipEntryRef entry;
      if (!zip.TryGetEntry(name, &entry)) {
        throw InvalidDataException("The table part '" + name + "' is missing from the package.");
      }
      zip::ZipEntryBytes bytes = zip.ReadEntry(entry, counter, {}, 0);
      // The parser receives the sheet's position in sheets, which Build later uses to look up the
      // sheet name.
      parts.push_back(parser(static_cast<int32_t>(s), bytes.Memory()));
    }
  }
  return parts;
}

}  // namespace tabrix::core::reader::tables
