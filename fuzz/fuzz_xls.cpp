// An XLS workbook opened from arbitrary bytes, every row of every sheet
// read and every cell's text touched. Only the engine's own exceptions are
// expected; anything else (bad_alloc included) is a finding, and so is a
// sheet name or cell text that is not valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/platform/errors.h"
#include "core/platform/utf8.h"
#include "core/reader/cell_model/row.h"
#include "core/reader/xls/workbook_stream.h"
#include "core/reader/xls/xls_workbook.h"

using namespace tabrix::core;
using namespace tabrix::core::reader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TabrixOptions options;
  // Small limits keep a run quick without hiding the checks behind them.
  options.MaxCellBytes = 1 << 20;
  options.MaxSharedStringBytes = 4 << 20;
  try {
    auto workbook = xls::XlsWorkbook::Create(xls::WorkbookStream::OpenMemory({data, size}, options), &options);
    uint64_t sum = 0;
    for (int32_t s = 0; s < workbook->SheetCount(); ++s) {
      try {
        auto sheet = workbook->GetSheet(s);
        if (!utf8::IsValid(sheet->Name())) __builtin_trap();
        auto rows = sheet->OpenRows();
        for (int n = 0; n < 200000 && rows->MoveNext(); ++n) {
          const cell_model::Row row = rows->CurrentRow();
          for (int32_t i = 0; i < row.Count(); ++i) {
            const cell_model::CellValue cell = row.GetCell(i);
            if (!utf8::IsValid({reinterpret_cast<const char*>(cell.Text.data()), cell.Text.size()})) __builtin_trap();
            sum += cell.GetString()->size();
          }
        }
      } catch (const Exception&) {
      }
    }
    volatile uint64_t sink = sum;
    (void)sink;
  } catch (const Exception&) {
  }
  return 0;
}
