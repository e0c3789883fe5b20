/* Compiled as strict C99: the public header must need nothing else. */
#include <stddef.h>
#include <tabrix.h>

typedef char check_open_options_size[sizeof(xl_open_options) == 112 ? 1 : -1];
typedef char check_password_offset[offsetof(xl_open_options, password) == 72 ? 1 : -1];
/* The typed records as a C compiler lays them out. */
typedef char check_column_spec_size[sizeof(xl_column_spec) == 32 ? 1 : -1];
typedef char check_column_spec_nullable[offsetof(xl_column_spec, nullable) == 28 ? 1 : -1];
typedef char check_schema_size[sizeof(xl_schema) == 16 ? 1 : -1];
typedef char check_schema_count[offsetof(xl_schema, count) == 8 ? 1 : -1];
typedef char check_column_size[sizeof(xl_column) == 48 ? 1 : -1];
typedef char check_column_values[offsetof(xl_column, values) == 16 ? 1 : -1];
typedef char check_column_data_len[offsetof(xl_column, data_len) == 40 ? 1 : -1];
typedef char check_table_size[sizeof(xl_table) == 24 ? 1 : -1];
typedef char check_table_columns[offsetof(xl_table, columns) == 16 ? 1 : -1];

/* The generated version belongs to this interface. */
typedef char check_version_major[TABRIX_VERSION_MAJOR == XL_ABI_VERSION ? 1 : -1];
typedef char check_version_parts[TABRIX_VERSION_MINOR >= 0 && TABRIX_VERSION_PATCH >= 0 ? 1 : -1];

int main(void) {
  int32_t len = -1;
  if (xl_abi_version() != XL_ABI_VERSION) return 1;
  if (TABRIX_VERSION[0] != '0' + TABRIX_VERSION_MAJOR || TABRIX_VERSION[1] != '.') return 5;
  if (xl_last_error_ptr(&len) != NULL || len != 0) return 2;
  {
    /* A host's name array passes as it is declared in C. */
    const char* names[1] = {"Amount"};
    int32_t lens[1] = {6};
    xl_column_spec spec = {names, lens, 1, 0, XL_TYPE_FLOAT64, 1};
    xl_table table = {0, 0, 0, NULL};
    if (spec.name_lens[0] != 6) return 3;
    xl_free_table(NULL);
    xl_free_table(&table);
    if (table.columns != NULL || table.row_count != 0) return 4;
  }
  return 0;
}
