#include "core/writer/csv/csv_writer_options.h"

#include "core/platform/text.h"

namespace tabrix::core::writer::csv {

const CsvWriterOptions& CsvWriterOptions::Default() {
  static const CsvWriterOptions options{};
  return options;
}

std::string CsvWriterOptions::ToString() const {
  std::string s = "CsvWriterOptions { Delimiter = ";
  s += text::Decimal(static_cast<int32_t>(Delimiter));
  s += ", Quote = ";
  s += text::Decimal(static_cast<int32_t>(Quote));
  s += ", Encoding = ";
  if (Encoding) s += Encoding->ToString();
  s += ", WriteByteOrderMark = ";
  s += text::Bool(WriteByteOrderMark);
  s += ", NewLine = ";
  switch (NewLine) {
    case CsvNewLine::CarriageReturnLineFeed: s += "CarriageReturnLineFeed"; break;
    case CsvNewLine::LineFeed: s += "LineFeed"; break;
    default: s += text::Decimal(static_cast<int32_t>(NewLine)); break;
  }
  s += " }";
  return s;
}

}  // namespace tabrix::core::writer::csv
