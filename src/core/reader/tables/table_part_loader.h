// Finds the table parts of every sheet through the sheets' relationships and
// parses them with the format's own parser. A table part that a sheet names
// but the package lacks, or that does not parse, fails the workbook.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/reader/sheet_entry.h"
#include "core/reader/tables/table_part.h"
#include "core/reader/zip/decompressed_byte_counter.h"
#include "core/reader/zip/zip_index.h"

namespace tabrix::core::reader::tables {

namespace TablePartLoader {
// Parts in discovery order: by sheet, then by relationship order. A
// package with no entry under tables_prefix has no tables to look for.
std::vector<TablePart> Load(const zip::ZipIndex& zip, std::span<const SheetEntry> sheets,
                            zip::DecompressedByteCounter& counter, TablePartParser parser,
                            std::string_view tables_prefix);
// xl/worksheets/sheet1.xml -> xl/worksheets/_rels/sheet1.xml.rels
std::string SheetRelsName(std::string_view part_name);
// Resolves a relationship target against its source part, folding ".",
// ".." and empty segments.
std::string ResolveTarget(std::string_view source_part, std::string_view target);
}  // namespace TablePartLoader

}  // namespace tabrix::core::reader::tables
