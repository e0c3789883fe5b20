// Reader options: limits, switches and the password, shared by every reader.
// A value type: readers copy it and adjust copies, never the caller's record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/reader/csv/csv_reader_options.h"
#include "core/reader/excel_password.h"

namespace tabrix::core::reader {

struct TabrixOptions {
  // Size and count limits apply only when above 0.
  int64_t MaxTotalDecompressedBytes = 536'870'912;
  int32_t MaxCellBytes = 33'554'432;
  int64_t MaxSharedStringBytes = 134'217'728;
  int32_t MaxZipEntries = 65'536;
  bool PrefetchDecompression = false;
  bool VerifyZipChecksums = true;
  bool InternStrings = false;
  // Compared by identity: two holders of the same text are different passwords.
  std::shared_ptr<const ExcelPassword> Password;
  bool VerifyEncryptedIntegrity = false;
  // Unlike the limits above, never switched off: a larger or negative spin
  // count in a descriptor is refused.
  int32_t MaxPasswordSpinCount = 100'000;
  std::optional<csv::CsvReaderOptions> Csv;

  static const TabrixOptions& Default();
};

}  // namespace tabrix::core::reader
