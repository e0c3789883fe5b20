/*
 * tabrix_dump: prints every sheet of a workbook through libtabrix's public
 * C interface. Usage: tabrix_dump [workbook] (default: the bundled sample).
 * Shows the calls a host makes: open, sheet queries, a row cursor with the
 * sizing protocol, row views, and the last-error text on failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tabrix.h>

static int fail(const char* what, int32_t status) {
  int32_t len = 0;
  const uint8_t* text = xl_last_error_ptr(&len);
  fprintf(stderr, "%s failed with status %d: %.*s\n", what, (int)status, (int)len,
          text != NULL ? (const char*)text : "(no message)");
  return 1;
}

/* Days since 1899-12-30 (the 1900 system, valid from March 1900) to a date. */
static void serial_to_date(double serial, int date1904, char* out, size_t size) {
  long days = (long)serial + (date1904 ? 1462 : 0) - 25569; /* to days since 1970-01-01 */
  /* Civil-from-days, proleptic Gregorian. */
  long z = days + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long y = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  long d = doy - (153 * mp + 2) / 5 + 1;
  long m = mp < 10 ? mp + 3 : mp - 9;
  snprintf(out, size, "%04ld-%02ld-%02ld", y + (m <= 2), m, d);
}

static int dump_sheet(int64_t workbook, int32_t sheet, int date1904) {
  static const char* kinds[] = {"empty", "string", "number", "date", "bool", "?", "error"};
  int64_t cursor = 0;
  int32_t status = xl_rows_open(workbook, sheet, &cursor);
  if (status != XL_OK) return fail("xl_rows_open", status);
  xl_row_view view;
  int rows = 0;
  while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) {
    printf("  row %d:", ++rows);
    for (int32_t i = 0; i < view.cell_count; ++i) {
      const xl_cell* c = &view.cells[i];
      if (c->kind == XL_CELL_DATE && c->length > 0) {
        char date[16];
        serial_to_date(atof(c->text), date1904, date, sizeof date);
        printf("  [%d] %s=%s", (int)c->column, kinds[c->kind], date);
      } else {
        printf("  [%d] %s=%s", (int)c->column, c->kind <= 6 ? kinds[c->kind] : "?", c->text);
      }
    }
    printf("\n");
  }
  xl_rows_close(cursor);
  return status == XL_END ? 0 : fail("xl_rows_next_view", status);
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/data/sample.xlsx";
  printf("libtabrix interface version %d\n", xl_abi_version());

  int64_t workbook = 0;
  int32_t status = xl_open_file(path, (int32_t)strlen(path), XL_FORMAT_AUTO, NULL, &workbook);
  if (status != XL_OK) return fail("xl_open_file", status);

  int32_t count = 0, date1904 = 0;
  xl_sheet_count(workbook, &count);
  xl_is_date1904(workbook, &date1904);
  printf("%s: %d sheet(s), %s date system\n", path, (int)count, date1904 ? "1904" : "1900");

  static const char* visibility[] = {"visible", "hidden", "very hidden"};
  int rc = 0;
  for (int32_t s = 0; s < count && rc == 0; ++s) {
    /* The sizing protocol: ask for the length, then fetch the name. */
    int32_t len = 0;
    xl_sheet_name_at(workbook, s, NULL, 0, &len);
    char* name = malloc((size_t)len + 1);
    if (name == NULL) return 1;
    xl_sheet_name_at(workbook, s, (uint8_t*)name, len, &len);
    name[len] = '\0';
    int32_t vis = 0;
    xl_sheet_visibility_at(workbook, s, &vis);
    printf("sheet %d \"%s\" (%s)\n", (int)s, name, visibility[vis]);
    free(name);
    rc = dump_sheet(workbook, s, date1904);
  }
  xl_close(workbook);
  return rc;
}
