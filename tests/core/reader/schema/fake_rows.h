// Rows built in a test, cell by cell, behind the reader interface, so the
// inference and the header matching can be driven without a file.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/reader/cell_model/cell_desc.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/excel_reader_interfaces.h"

namespace tabrix::test {

struct FakeCell {
  int32_t Column;
  uint8_t Kind;
  std::string Text;
  bool HasNumber = false;  // the value lives only in Number, as XLSB and XLS hold it
  double Number = 0;
};

class FakeRows final : public core::reader::IExcelRowEnumerator {
 public:
  explicit FakeRows(std::vector<std::vector<FakeCell>> rows) : rows_(std::move(rows)) {}

  core::reader::cell_model::Row CurrentRow() const override {
    core::reader::cell_model::Row row;
    row.Cells = descs_;
    row.RowText = {reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
    return row;
  }
  bool MoveNext() override {
    if (next_ >= rows_.size()) return false;
    descs_.clear();
    text_.clear();
    for (const FakeCell& cell : rows_[next_]) {
      core::reader::cell_model::CellDesc d;
      d.Column = cell.Column;
      d.Kind = cell.Kind;
      d.HasNumber = cell.HasNumber;
      d.Number = cell.Number;
      d.TextOffset = static_cast<int32_t>(text_.size());
      d.TextLength = cell.HasNumber ? 0 : static_cast<int32_t>(cell.Text.size());
      if (!cell.HasNumber) text_ += cell.Text;
      descs_.push_back(d);
    }
    ++next_;
    return true;
  }
  void Dispose() noexcept override {}
  size_t RowsRead() const { return next_; }

 private:
  std::vector<std::vector<FakeCell>> rows_;
  std::vector<core::reader::cell_model::CellDesc> descs_;
  std::string text_;
  size_t next_ = 0;
};

}  // namespace tabrix::test
