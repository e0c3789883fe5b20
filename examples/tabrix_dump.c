/*
 * tabrix_dump: prints every sheet of a workbook through libtabrix's C
 * interface. Usage: tabrix_dump [workbook] (default: the bundled sample).
 *
 * Shows the calls a reading host makes and how it checks each status: open,
 * the sheet queries, the sizing protocol of xl_sheet_name_at, a row cursor
 * read through row views, and the last-error text after a failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tabrix.h>

/* Prints a failed call with the thread's last error. The message belongs to
 * the library and lasts until this thread's next failure, so it is read at
 * once. -3 and argument checks that fail early carry no message. */
static int fail(const char* call, int32_t status) {
  int32_t len = 0;
  const uint8_t* text = xl_last_error_ptr(&len);
  fprintf(stderr, "%s failed with status %d: %.*s\n", call, (int)status, (int)len,
          text != NULL ? (const char*)text : "(no message)");
  return 1;
}

/* A workbook serial to a calendar date: days since 1899-12-30 in the 1900
 * system (right from March 1900 on), 1462 days later in the 1904 system. */
static void serial_to_date(double serial, int date1904, char* out, size_t size) {
  long days = (long)serial + (date1904 ? 1462 : 0) - 25569; /* days since 1970-01-01 */
  long z = days + 719468;                                   /* civil from days */
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  snprintf(out, size, "%04ld-%02ld-%02ld", yoe + era * 400 + (m <= 2), m, d);
}

static const char* kind_name(int32_t kind) {
  switch (kind) {
    case XL_CELL_EMPTY: return "empty";
    case XL_CELL_STRING: return "string";
    case XL_CELL_NUMBER: return "number";
    case XL_CELL_DATE: return "date";
    case XL_CELL_BOOL: return "bool";
    case XL_CELL_ERROR: return "error";
    default: return "unknown";
  }
}

static int dump_sheet(int64_t workbook, int32_t sheet, int date1904) {
  int64_t cursor = 0;
  int32_t status = xl_rows_open(workbook, sheet, &cursor);
  if (status != XL_OK) return fail("xl_rows_open", status);
  xl_row_view view;
  int rows = 0;
  /* Rows carry no sheet row number, and blank rows are not delivered: this
   * counts delivered rows. The view's memory is reused by the next call. */
  while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) {
    printf("  row %d:", ++rows);
    for (int32_t i = 0; i < view.cell_count; ++i) {
      const xl_cell* c = &view.cells[i];
      /* A styled but empty XLSX cell arrives as a number or date with no text. */
      if (c->kind == XL_CELL_DATE && c->length > 0) {
        char date[64];
        serial_to_date(atof(c->text), date1904, date, sizeof date);
        printf("  [%d] date=%s", (int)c->column, date);
      } else {
        printf("  [%d] %s=%s", (int)c->column, kind_name(c->kind), c->text);
      }
    }
    printf("\n");
  }
  if (status != XL_END) {
    fail("xl_rows_next_view", status);
    xl_rows_close(cursor);
    return 1;
  }
  status = xl_rows_close(cursor);
  return status == XL_OK ? 0 : fail("xl_rows_close", status);
}

static int dump_workbook(int64_t workbook, const char* path) {
  int32_t count = 0, date1904 = 0;
  int32_t status = xl_sheet_count(workbook, &count);
  if (status != XL_OK) return fail("xl_sheet_count", status);
  status = xl_is_date1904(workbook, &date1904);
  if (status != XL_OK) return fail("xl_is_date1904", status);
  printf("%s: %d sheet(s), %s date system\n", path, (int)count, date1904 ? "1904" : "1900");

  for (int32_t s = 0; s < count; ++s) {
    /* The sizing protocol: a NULL buffer with capacity 0 asks for the length
     * (status -2, or 0 for an empty name), then a buffer of that size. */
    int32_t len = 0;
    status = xl_sheet_name_at(workbook, s, NULL, 0, &len);
    if (status != XL_OK && status != XL_E_BUFFER_TOO_SMALL) return fail("xl_sheet_name_at", status);
    char* name = malloc((size_t)len + 1);
    if (name == NULL) return 1;
    status = xl_sheet_name_at(workbook, s, (uint8_t*)name, len, &len);
    if (status != XL_OK) {
      free(name);
      return fail("xl_sheet_name_at", status);
    }
    name[len] = '\0'; /* names come without a NUL */
    int32_t visibility = 0;
    status = xl_sheet_visibility_at(workbook, s, &visibility);
    if (status != XL_OK) {
      free(name);
      return fail("xl_sheet_visibility_at", status);
    }
    printf("sheet %d \"%s\" (%s)\n", (int)s, name,
           visibility == XL_SHEET_VISIBLE  ? "visible"
           : visibility == XL_SHEET_HIDDEN ? "hidden"
                                           : "very hidden");
    free(name);
    if (dump_sheet(workbook, s, date1904) != 0) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/data/sample.xlsx";
  printf("libtabrix %s, interface version %d\n", TABRIX_VERSION, (int)xl_abi_version());

  int64_t workbook = 0;
  int32_t status = xl_open_file(path, (int32_t)strlen(path), XL_FORMAT_AUTO, NULL, &workbook);
  if (status == XL_E_PASSWORD_REQUIRED) {
    fprintf(stderr, "%s is encrypted; pass a password in xl_open_options\n", path);
    return 1;
  }
  if (status != XL_OK) return fail("xl_open_file", status);
  int rc = dump_workbook(workbook, path);
  status = xl_close(workbook);
  if (status != XL_OK) rc = fail("xl_close", status);
  return rc;
}
