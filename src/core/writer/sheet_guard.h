// Column styles apply to every later cell of a column, so they are accepted
// only before the first row.
#pragma once

#include <string_view>

#include "core/writer/writer_validation.h"

namespace tabrix::core::writer {

class SheetGuard {
 public:
  static constexpr std::string_view kColumnStyleAfterRows =
      "SetColumnStyle/SetColumnWidth must be called before the first row is started.";

  static void CheckColumnStyle(SheetState state, std::string_view sheet_writer_type);
};

}  // namespace tabrix::core::writer
