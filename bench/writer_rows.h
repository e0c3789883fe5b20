// The rows the writer benchmarks write: 1,000,000 rows of ten mixed columns
// (integers, doubles, two texts from a set of 1,000, a boolean, a date and a
// time of day), the same for every writer so their figures compare, and the
// peak resident memory of a run.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/date_time.h"
#include "core/writer/cell_style.h"
#include "core/writer/writer_interfaces.h"
#include "peak_memory.h"

namespace writer_rows {

inline constexpr int kRows = 1'000'000;
inline constexpr int32_t kDay2020 = 737'424;  // 2020-01-01

inline std::vector<std::string> Labels() {
  std::vector<std::string> labels;
  for (int i = 0; i < 1000; ++i) labels.push_back("item-" + std::to_string(i * 7919 % 100'000));
  return labels;
}

using ::PeakMiB;
using ::ResetPeak;

// The same ten cells for row r in every writer.
struct RowData {
  int64_t id;
  double price;
  const std::string* label;
  bool flag;
  int32_t day;
  double ratio;
  int64_t count;
  const std::string* note;
  double amount;
  int64_t seconds;
};

inline RowData MakeRow(int r, const std::vector<std::string>& labels) {
  return RowData{r, r * 0.25 + 0.5, &labels[r % 1000], (r & 1) != 0, kDay2020 + r % 3000,
                 (r % 977) / 977.0, int64_t{r} * 1'000'003, &labels[(r * 31) % 1000], r * 1.5 - 7.0,
                 r % 86'400};
}

// Writes every row into one sheet "Data" through the writer interfaces; at_half
// runs once half the rows are out.
inline void WriteRows(tabrix::core::writer::IWorkbookWriter& writer, const std::vector<std::string>& labels,
                      const std::function<void()>& at_half = {}) {
  using namespace tabrix::core;
  int32_t time_style = writer.AddStyle(writer::CellStyle{"hh:mm:ss", false, false});
  auto sheet = writer.AddSheet("Data");
  sheet->SetColumnStyle(9, time_style);
  for (int r = 0; r < kRows; ++r) {
    if (r == kRows / 2 && at_half) at_half();
    RowData d = MakeRow(r, labels);
    auto row = sheet->StartRow();
    row->Write(d.id);
    row->Write(d.price);
    row->WriteString(*d.label);
    row->WriteBoolean(d.flag);
    row->WriteDateOnly(DateOnly{d.day});
    row->Write(d.ratio);
    row->Write(d.count);
    row->WriteString(*d.note);
    row->Write(d.amount);
    row->WriteTimeSpan(TimeSpan{d.seconds * 10'000'000});
    row->Dispose();
  }
  sheet->End();
}

}  // namespace writer_rows
