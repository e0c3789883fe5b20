// Enumerations shared by readers, writers and the C interface.
#pragma once

#include <cstdint>

namespace tabrix::core::reader {

enum class ExcelFileFormat : int32_t {
  Unknown = 0,  // detect by signature
  Xls = 1,
  Xlsx = 2,
  Xlsb = 3,
  EncryptedOoxml = 4,  // a detection result only; opening with it is refused
  Csv = 5,
};

enum class ExcelSheetVisibility : int32_t { Visible = 0, Hidden = 1, VeryHidden = 2 };

}  // namespace tabrix::core::reader
