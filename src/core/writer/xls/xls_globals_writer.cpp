/*
 * Emits the workbook globals substream into one buffer in a fixed record order: BOF, interface and
 * workbook-setting records, four fonts, FORMAT records, XFs, STYLE, one BOUNDSHEET per sheet, the
 * shared strings and EOF. Cell XFs follow the 16 style XFs in style-id order, so style id s always
 * gets the s-th cell XF. The positions returned let the caller patch each BOUNDSHEET's stream
 * offset once the sheet substreams are placed.
 */
#include "core/writer/xls/xls_globals_writer.h"

#include <algorithm>
#include <utility>

#include "core/formats/biff8_records.h"
#include "core/writer/xls/biff8_records.h"
#include "core/writer/xls/xls_shared_strings.h"

namespace tabrix::core::writer::xls {

std::vector<int32_t> XlsGlobalsWriter::Write(ByteBuffer& buffer, const std::vector<std::string>& sheet_names,
                                             int32_t selected_sheet, bool date1904, const StyleTable& styles,
                                             const XlsSharedStrings& shared_strings) {
  namespace R = Biff8Records;
  R::WriteBof(buffer, formats::biff8::kBofGlobals);
  R::WriteInterfaceHdr(buffer);
  R::WriteMms(buffer);
  R::WriteInterfaceEnd(buffer);
  R::WriteWriteAccess(buffer);
  R::WriteCodePage(buffer);
  R::WriteDsf(buffer);
  R::WriteTabId(buffer, static_cast<int32_t>(sheet_names.size()));
  R::WriteFnGroupCount(buffer);
  R::WriteProtection(buffer);
  R::WriteWindow1(buffer, selected_sheet);
  R::WriteBackup(buffer);
  R::WriteHideObj(buffer);
  R::WriteDate1904(buffer, date1904);
  R::WritePrecision(buffer);
  R::WriteRefreshAll(buffer);
  R::WriteBookBool(buffer);
  for (int i = 0; i < 4; ++i) R::WriteFont(buffer);

  // A map from number-format code to format id; the same map later resolves each style's format to
  // its id.
  const auto format_ids = styles.NumberFormatIds();
  std::vector<std::pair<int32_t, std::string_view>> formats;
  for (const auto& [code, id] : format_ids) formats.emplace_back(id, code);
  // Pairs are (id, code), so sorting writes FORMAT records by ascending id whatever order the map
  // yields: {"0.00%":165, "#,##0":164} gives 164 first, then 165.
  std::sort(formats.begin(), formats.end());
  for (const auto& [id, code] : formats) R::WriteFormat(buffer, id, code);

  for (int32_t i = 0; i < kStyleXfCount; ++i) R::WriteStyleXf(buffer, 0);
  // Style ids 0 and 1 are fixed: General, then the built-in date format 14; the loop below starts
  // at 2.
  R::WriteCellXf(buffer, 0);
  R::WriteCellXf(buffer, kDateFormatId);
  for (int32_t id = 2; id < styles.Count(); ++id) {
    const auto& format = styles.StyleAt(id).NumberFormat;
    // A style without a number format, or one whose code is missing from the map, falls back to
    // format 0.
    int32_t format_id = 0;
    if (format) {
      auto found = format_ids.find(*format);
      if (found != format_ids.end()) format_id = found->second;
    }
    R::WriteCellXf(buffer, format_id);
  }
  R::WriteStyle(buffer);

  std::vector<int32_t> positions;
  positions.reserve(sheet_names.size());
  // Each call returns where its offset field sits, left to be patched later.
  for (const std::string& name : sheet_names) positions.push_back(R::WriteBoundSheet(buffer, name));
  shared_strings.Write(buffer);
  R::WriteEof(buffer);
  return positions;
}

}  // namespace tabrix::core::writer::xls
