/*
 * Streams one worksheet part into its output in three steps that must run in order:
 * WriteSheetStart, then rows, then WriteSheetEnd. WriteSheetStart opens the output and writes the
 * declaration, the root element, an optional <cols> block and <sheetData>. Between WriteRowStart
 * and WriteRowEnd, the XlsxRowWriter that CreateRowWriter hands out appends cells to the same
 * row_buffer_. Buffered rows leave through SendBuffer only at a row end, once kFlushThreshold is
 * reached, so a row is never split between sends. WriteSheetEnd closes the elements and writes
 * whatever is still buffered.
 */
#include "core/writer/xlsx/xlsx_sheet_writer.h"

#include "core/cells/number_text.h"
#include "core/writer/xlsx/xlsx_package_parts.h"
#include "core/writer/xlsx/xlsx_row_writer.h"

namespace tabrix::core::writer::xlsx {

namespace {

constexpr std::string_view kWorksheetStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
constexpr std::string_view kWorksheetEnd = "</sheetData></worksheet>";

// Reserves the largest length a number can take, then advances only by the digits actually
// written.
void PutDecimal(ByteBuffer& buffer, int64_t value) {
  buffer.Advance(cells::NumberText::WriteInt64(value, buffer.Reserve(cells::NumberText::kMaxLength)));
}

}  // namespace

XlsxSheetWriter::XlsxSheetWriter(package::PackageWorkbookWriter& workbook, std::string name, int32_t sheet_number)
    : package::PackageSheetWriter(workbook, std::move(name), sheet_number,
                                  XlsxPackageParts::WorksheetName(sheet_number), kTypeName, XlsxRowWriter::kTypeName) {}

std::shared_ptr<package::PackageRowWriter> XlsxSheetWriter::CreateRowWriter() {
  return std::make_shared<XlsxRowWriter>(*this, row_buffer_);
}

void XlsxSheetWriter::WriteSheetStart() {
  try {
    OpenOutput();
    // Clears any leftover bytes so the part begins with the declaration.
    row_buffer_.SetLength(0);
    row_buffer_.WriteBytes(kWorksheetStart);
    const std::vector<int32_t>& column_styles = ColumnStyles();
    bool any_styles = false;
    for (size_t column = 0; column < column_styles.size(); ++column) {
      // A negative column style means the column has none, so no <col> element is written for it.
      if (column_styles[column] < 0) continue;
      // <cols> is opened only at the first styled column, so it is left out when no column has a
      // style. For example, styles {-1, 3} give <cols><col min="2" max="2" style="3"/></cols>.
      if (!any_styles) row_buffer_.WriteBytes("<cols>");
      any_styles = true;
      row_buffer_.WriteBytes("<col min=\"");
      // Column numbers in the markup count from 1, so index 0 is written as 1.
      PutDecimal(row_buffer_, static_cast<int64_t>(column) + 1);
      row_buffer_.WriteBytes("\" max=\"");
      PutDecimal(row_buffer_, static_cast<int64_t>(column) + 1);
      row_buffer_.WriteBytes("\" style=\"");
      PutDecimal(row_buffer_, column_styles[column]);
      row_buffer_.WriteBytes("\"/>");
    }
    if (any_styles) row_buffer_.WriteBytes("</cols>");
    row_buffer_.WriteBytes("<sheetData>");
    // The sheet head goes straight to the output, and the buffer is then emptied for the rows.
    WriteToOutput(row_buffer_.WrittenSpan());
    row_buffer_.SetLength(0);
  } catch (...) {
    // Any failure while starting calls Fault before the exception is rethrown.
    Fault();
    throw;
  }
}

void XlsxSheetWriter::WriteRowStart() { row_buffer_.WriteBytes("<row>"); }

void XlsxSheetWriter::WriteRowEnd() {
  row_buffer_.WriteBytes("</row>");
  // The size check comes only after a whole row is closed.
  if (row_buffer_.Length() >= kFlushThreshold) SendBuffer(row_buffer_);
}

void XlsxSheetWriter::WriteSheetEnd() {
  row_buffer_.WriteBytes(kWorksheetEnd);
  // Rows still below the threshold leave here together with the closing tags.
  WriteToOutput(row_buffer_.WrittenSpan());
  row_buffer_.SetLength(0);
}

}  // namespace tabrix::core::writer::xlsx
