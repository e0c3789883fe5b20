// Small XLSX packages assembled part by part, so a test can write exactly the
// markup it is about.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/zip_builder.h"

namespace tabrix::test {

using PartList = std::vector<std::pair<std::string, std::string>>;

// Zips the parts in list order, each under its given name, deflated unless deflate is false.
inline std::vector<uint8_t> BuildPackage(const PartList& parts, bool deflate = true) {
  std::vector<ZipEntrySpec> entries;
  for (const auto& [name, data] : parts) {
    ZipEntrySpec e;
    e.name = name;
    e.data = data;
    e.deflate = deflate;
    entries.push_back(std::move(e));
  }
  return BuildZip(entries);
}

// Relationship rIdi points at worksheets/sheeti.xml for i from 1 to sheets, the same names
// SimplePackage writes the worksheet parts under.
inline std::string WorkbookRels(int sheets) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= sheets; ++i) {
    xml += "<Relationship Id=\"rId" + std::to_string(i) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
  }
  return xml + "</Relationships>";
}

// The before markup goes inside workbook, ahead of sheets, where a test can place elements such as
// workbookPr. The sheets argument is the inner markup of the sheets element.
inline std::string Workbook(const std::string& sheets, const std::string& before = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         before + "<sheets>" + sheets + "</sheets></workbook>";
}

// A worksheet with no namespace and an empty sheetData.
inline const char* EmptyWorksheet() { return "<worksheet><sheetData/></worksheet>"; }

// A package with the given sheets markup, relationships for n sheets and
// their (empty) worksheet parts, plus any extra parts.
inline std::vector<uint8_t> SimplePackage(const std::string& sheets_markup, int n, PartList extra = {},
                                          const std::string& before_sheets = {}) {
  // The parts go in this order: the workbook, its relationships, sheets 1 to n, then the extra
  // parts.
  PartList parts = {{"xl/workbook.xml", Workbook(sheets_markup, before_sheets)},
                    {"xl/_rels/workbook.xml.rels", WorkbookRels(n)}};
  for (int i = 1; i <= n; ++i) parts.emplace_back("xl/worksheets/sheet" + std::to_string(i) + ".xml", EmptyWorksheet());
  for (auto& p : extra) parts.push_back(std::move(p));
  return BuildPackage(parts);
}

}  // namespace tabrix::test
