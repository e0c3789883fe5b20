#include "core/reader/csv/csv_reader_options.h"

#include "core/platform/text.h"

namespace tabrix::core::reader::csv {

const CsvReaderOptions& CsvReaderOptions::Default() {
  static const CsvReaderOptions instance;
  return instance;
}

std::string CsvReaderOptions::ToString() const {
  std::string s = "CsvReaderOptions { Delimiter = ";
  s += text::Decimal(static_cast<uint32_t>(Delimiter));
  s += ", Quote = ";
  s += text::Decimal(static_cast<uint32_t>(Quote));
  s += ", Encoding = ";
  if (Encoding) s += Encoding->ToString();
  s += ", DetectEncodingFromByteOrderMark = ";
  s += text::Bool(DetectEncodingFromByteOrderMark);
  s += ", SniffDialect = ";
  s += text::Bool(SniffDialect);
  s += " }";
  return s;
}

}  // namespace tabrix::core::reader::csv
