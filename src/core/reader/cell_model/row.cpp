/*
 * Defines Row's out-of-range throw, which GetCell raises for a bad index or descriptor.
 */
#include "core/reader/cell_model/row.h"

#include "core/platform/errors.h"

namespace tabrix::core::reader::cell_model {

void Row::ThrowOutOfRange() { throw IndexOutOfRangeException(); }

}  // namespace tabrix::core::reader::cell_model
