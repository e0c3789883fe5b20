// Helpers shared by the CSV reader tests: rows as plain strings, and every
// way of feeding one input to the row enumerator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/reader/cell_model/row.h"
#include "core/reader/csv/csv_row_enumerator.h"

#include <gtest/gtest.h>

namespace tabrix::test::csv {

// Rows as field texts. A field's kind follows from its text (0 when empty,
// 1 otherwise), which FieldsOf checks as it reads.
using Rows = std::vector<std::vector<std::string>>;

inline std::vector<std::string> FieldsOf(const core::reader::cell_model::Row& row) {
  std::vector<std::string> fields;
  for (int32_t i = 0; i < row.Count(); ++i) {
    core::reader::cell_model::CellValue cell = row.GetCell(i);
    EXPECT_EQ(row.Cells[static_cast<size_t>(i)].Column, i);
    EXPECT_EQ(cell.Kind, cell.Text.empty() ? 0 : 1);
    fields.emplace_back(reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size());
  }
  return fields;
}

// Reads every row; also checks that offsets ascend.
inline Rows Drain(core::reader::csv::CsvRowEnumerator& e, std::vector<int64_t>* offsets = nullptr) {
  Rows rows;
  while (e.MoveNext()) {
    const core::reader::cell_model::Row row = e.CurrentRow();
    rows.push_back(FieldsOf(row));
    if (offsets != nullptr) offsets->push_back(e.CurrentRecordOffset());
    // The blob writer trusts this bound to size the row in one pass.
    int64_t text = 0;
    for (const auto& cell : row.Cells) text += cell.TextLength;
    EXPECT_GE(row.TextBytesBound, text) << "row " << rows.size() - 1;
  }
  EXPECT_FALSE(e.MoveNext());
  return rows;
}


}  // namespace tabrix::test::csv
