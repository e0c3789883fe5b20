#include "core/reader/tabrix_options.h"

#include "core/platform/text.h"

namespace tabrix::core::reader {

const TabrixOptions& TabrixOptions::Default() {
  static const TabrixOptions instance;
  return instance;
}

std::string TabrixOptions::ToString() const {
  std::string s = "TabrixOptions { MaxTotalDecompressedBytes = ";
  s += text::Decimal(MaxTotalDecompressedBytes);
  s += ", MaxCellBytes = ";
  s += text::Decimal(MaxCellBytes);
  s += ", MaxSharedStringBytes = ";
  s += text::Decimal(MaxSharedStringBytes);
  s += ", MaxZipEntries = ";
  s += text::Decimal(MaxZipEntries);
  s += ", PrefetchDecompression = ";
  s += text::Bool(PrefetchDecompression);
  s += ", VerifyZipChecksums = ";
  s += text::Bool(VerifyZipChecksums);
  s += ", InternStrings = ";
  s += text::Bool(InternStrings);
  s += ", Password = ";
  if (Password) s += Password->ToString();
  s += ", VerifyEncryptedIntegrity = ";
  s += text::Bool(VerifyEncryptedIntegrity);
  s += ", MaxPasswordSpinCount = ";
  s += text::Decimal(MaxPasswordSpinCount);
  s += ", Csv = ";
  if (Csv) s += Csv->ToString();
  s += " }";
  return s;
}

}  // namespace tabrix::core::reader
