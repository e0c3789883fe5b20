#include "core/writer/sheet_guard.h"

#include <string>

#include "core/platform/errors.h"

namespace tabrix::core::writer {

void SheetGuard::CheckColumnStyle(SheetState state, std::string_view sheet_writer_type) {
  if (state == SheetState::NoRowStarted) return;
  if (state == SheetState::RowsStarted) throw InvalidOperationException(std::string(kColumnStyleAfterRows));
  throw ObjectDisposedException(std::string(sheet_writer_type));
}

}  // namespace tabrix::core::writer
