// The typed table records as the host sees them, plus the C-heap allocation
// every block of a table comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "tabrix.h"

namespace tabrix::native {

// Stand-ins laid out exactly like the public table records, until those are
// declared in the public header.
struct xl_column {
  int32_t type;
  int32_t reserved0;
  int64_t length;
  void* values;
  uint8_t* validity;
  uint8_t* data;
  int64_t data_len;
};
static_assert(sizeof(xl_column) == 48);

struct xl_table {
  int32_t column_count;
  int32_t reserved0;
  int64_t row_count;
  xl_column* columns;
};
static_assert(sizeof(xl_table) == 24);

// max(size, 1) bytes, so an empty result still owns a block the host can free.
inline void* NativeAlloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

inline void NativeFree(void* block) noexcept { std::free(block); }

// Frees every block of the table and zeroes it; a zeroed table is left alone.
inline void FreeTypedTable(xl_table* table) noexcept {
  if (table == nullptr) return;
  if (table->columns != nullptr) {
    for (int32_t c = 0; c < table->column_count; ++c) {
      NativeFree(table->columns[c].values);
      NativeFree(table->columns[c].validity);
      NativeFree(table->columns[c].data);
    }
    NativeFree(table->columns);
  }
  *table = xl_table{};
}

}  // namespace tabrix::native
