/*
 * tabrix_write: writes one small table of every value type as XLSX and as
 * CSV, once to a file and once to memory, then reads the memory XLSX back.
 * Usage: tabrix_write [output folder] (default: the current folder).
 *
 * Shows a writer handle's order of calls (start a sheet, start a row, write
 * its cells left to right, end the row, end the sheet, close), the
 * xl_write_* call for each value type, empty cells, and xl_buffer ownership.
 */
#include <stdio.h>
#include <string.h>
#include <tabrix.h>

static int fail(const char* call, int32_t status) {
  int32_t len = 0;
  const uint8_t* text = xl_last_error_ptr(&len);
  fprintf(stderr, "%s failed with status %d: %.*s\n", call, (int)status, (int)len,
          text != NULL ? (const char*)text : "(no message)");
  return 1;
}

/* Evaluates a writer call once and leaves the function on failure. */
#define CHECK(call)                          \
  do {                                       \
    int32_t status_ = (call);                \
    if (status_ != XL_OK) return fail(#call, status_); \
  } while (0)

static int32_t write_text(int64_t writer, const char* text) {
  return xl_write_string(writer, text, (int32_t)strlen(text));
}

/* The same rows for every format. Dates are days since 1970-01-01, times
 * and timestamps microseconds. */
static int write_rows(int64_t writer) {
  static const char* header[] = {"name", "count", "price", "in stock", "since", "opens", "updated"};
  static const struct {
    const char* name;
    int64_t count;
    double price;
    int in_stock;
    int32_t since;
    int64_t opens;
    int64_t updated;
  } rows[] = {
      {"tea", 12, 3.5, 1, 19723, 8 * 3600000000LL, 1704067200000000LL},
      {"caf\xC3\xA9", -4, 0.25, 0, 0, 9 * 3600000000LL + 1800000000LL, 1718000000000000LL},
  };
  CHECK(xl_start_sheet(writer, "Stock", 5));
  CHECK(xl_start_row(writer));
  for (size_t c = 0; c < sizeof header / sizeof header[0]; ++c) CHECK(write_text(writer, header[c]));
  CHECK(xl_end_row(writer));
  for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
    CHECK(xl_start_row(writer));
    CHECK(write_text(writer, rows[r].name));
    CHECK(xl_write_int64(writer, rows[r].count));
    CHECK(xl_write_float64(writer, rows[r].price));
    CHECK(xl_write_bool(writer, rows[r].in_stock));
    CHECK(xl_write_date(writer, rows[r].since));
    CHECK(xl_write_time(writer, rows[r].opens));
    CHECK(xl_write_timestamp(writer, rows[r].updated));
    CHECK(xl_end_row(writer));
  }
  /* A row with gaps: a NULL string and xl_write_null both leave a cell empty. */
  CHECK(xl_start_row(writer));
  CHECK(write_text(writer, "unknown"));
  CHECK(xl_write_null(writer, XL_TYPE_INT64));
  CHECK(xl_write_string(writer, NULL, 0));
  CHECK(xl_end_row(writer));
  CHECK(xl_end_sheet(writer));
  return 0;
}

static int write_file(const char* folder, const char* file, int32_t format) {
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/%s", folder, file);
  if (n < 0 || (size_t)n >= sizeof path) return 1;
  int64_t writer = 0;
  CHECK(xl_open_write_handle(path, (int32_t)n, format, NULL, &writer));
  if (write_rows(writer) != 0) {
    xl_close_write_handle(writer); /* releases the handle whatever happened */
    return 1;
  }
  /* Closing completes the file; only a 0 here means it is whole. */
  CHECK(xl_close_write_handle(writer));
  printf("wrote %s\n", path);
  return 0;
}

/* Writes to memory and hands the bytes over: the host owns *out and frees it
 * with xl_free_buffer. */
static int write_memory(int32_t format, const xl_write_options* options, xl_buffer* out) {
  int64_t writer = 0;
  CHECK(xl_open_write_handle_to_memory(format, options, &writer));
  int rc = write_rows(writer);
  int32_t status = rc == 0 ? xl_write_handle_bytes(writer, out) : XL_OK;
  if (status != XL_OK) rc = fail("xl_write_handle_bytes", status);
  status = xl_close_write_handle(writer);
  if (rc == 0 && status != XL_OK) rc = fail("xl_close_write_handle", status);
  return rc;
}

/* Counts the rows of the written workbook as a reader sees them. */
static int read_back(const xl_buffer* bytes) {
  int64_t workbook = 0, cursor = 0;
  CHECK(xl_open_memory(bytes->data, (int32_t)bytes->len, XL_FORMAT_AUTO, NULL, &workbook));
  int32_t status = xl_rows_open(workbook, 0, &cursor);
  if (status != XL_OK) {
    xl_close(workbook);
    return fail("xl_rows_open", status);
  }
  xl_row_view view;
  int rows = 0, cells = 0;
  while ((status = xl_rows_next_view(cursor, &view)) == XL_OK) {
    ++rows;
    cells += view.cell_count;
  }
  xl_rows_close(cursor);
  xl_close(workbook);
  if (status != XL_END) return fail("xl_rows_next_view", status);
  printf("read back %d rows, %d cells\n", rows, cells);
  return rows == 4 && cells == 7 + 14 + 1 ? 0 : 1;
}

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : ".";
  if (write_file(folder, "stock.xlsx", XL_FORMAT_XLSX) != 0) return 1;
  if (write_file(folder, "stock.csv", XL_FORMAT_CSV) != 0) return 1;

  xl_buffer xlsx = {NULL, 0};
  if (write_memory(XL_FORMAT_XLSX, NULL, &xlsx) != 0) return 1;
  printf("XLSX in memory: %lld bytes\n", (long long)xlsx.len);
  int rc = read_back(&xlsx);
  xl_free_buffer(&xlsx);
  if (rc != 0) return rc;

  /* Options: zero every field you do not set, and give struct_size. */
  xl_write_options options;
  memset(&options, 0, sizeof options);
  options.struct_size = (int32_t)sizeof options;
  options.csv_delimiter = ';';
  xl_buffer csv = {NULL, 0};
  if (write_memory(XL_FORMAT_CSV, &options, &csv) != 0) return 1;
  printf("CSV in memory:\n%.*s", (int)csv.len, (const char*)csv.data);
  xl_free_buffer(&csv);
  return 0;
}
