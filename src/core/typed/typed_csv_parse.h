// The typed parse of a large CSV whose whole input is one UTF-8 block, in
// memory or in a file: the bytes are cut into record-aligned chunks parsed
// on several threads, and the partitions are merged in input order into one
// table, byte for byte the table of the sequential parse. At degree 1 the
// records go in order into columns sized from the input's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/reader/excel_reader_interfaces.h"
#include "core/typed/typed_api.h"
#include "tabrix.h"

namespace tabrix::core::typed {

namespace TypedCsvParse {
// True for sheet 0 of a CSV workbook whose bytes could be partitioned: at
// degree (already resolved) when it is 2 or more, else in order.
bool Handles(const reader::IExcelWorkbook& workbook, int32_t sheet, int32_t degree);
// Statuses as for the sequential parse, with message set for -4 and for a
// value that does not convert; *table is zeroed unless 0. Read failures
// throw. chunk_size 0 picks the partitions' size from the input's.
int32_t Parse(const reader::IExcelWorkbook& workbook, const std::vector<NativeColumnSpec>& specs,
              int32_t header_row, int32_t degree, xl_table* table, std::string& message, int64_t chunk_size = 0);
}  // namespace TypedCsvParse

}  // namespace tabrix::core::typed
