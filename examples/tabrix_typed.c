/*
 * tabrix_typed: reads a sheet as typed columns four ways.
 * Usage: tabrix_typed [workbook] (default: the bundled sample).
 *
 * 1. xl_infer_schema guesses a type per column from the first rows.
 * 2. xl_parse_typed turns the whole sheet into columns of those types.
 * 3. A typed reader hands the same columns out in batches of two rows.
 * 4. An Arrow array stream hands out the batches as Arrow struct arrays.
 * Every block the library hands over is freed by the matching call.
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

static const char* type_name(int32_t type) {
  static const char* names[] = {"string", "int64", "float64", "bool", "date", "time", "timestamp"};
  return type >= 0 && type <= XL_TYPE_TIMESTAMP ? names[type] : "?";
}

static int has_value(const xl_column* column, int64_t row) {
  return column->validity == NULL || ((column->validity[row >> 3] >> (row & 7)) & 1) != 0;
}

/* One cell of a typed column as text. */
static void print_value(const xl_column* column, int64_t row) {
  if (!has_value(column, row)) {
    printf("null");
    return;
  }
  switch (column->type) {
    case XL_TYPE_STRING: {
      const int32_t* offsets = (const int32_t*)column->values;
      printf("\"%.*s\"", (int)(offsets[row + 1] - offsets[row]), (const char*)column->data + offsets[row]);
      break;
    }
    case XL_TYPE_INT64: printf("%lld", (long long)((const int64_t*)column->values)[row]); break;
    case XL_TYPE_FLOAT64: printf("%g", ((const double*)column->values)[row]); break;
    case XL_TYPE_BOOL: printf("%s", ((const uint8_t*)column->values)[row] ? "true" : "false"); break;
    case XL_TYPE_DATE: printf("day %d", (int)((const int32_t*)column->values)[row]); break;
    default: printf("%lld us", (long long)((const int64_t*)column->values)[row]); break;
  }
}

static void print_table(const xl_table* table) {
  for (int64_t r = 0; r < table->row_count; ++r) {
    printf("   ");
    for (int32_t c = 0; c < table->column_count; ++c) {
      printf(" ");
      print_value(&table->columns[c], r);
    }
    printf("\n");
  }
}

static int typed_reader(int64_t workbook, const xl_schema* schema) {
  int64_t reader = 0;
  int32_t status = xl_typed_reader_open(workbook, 0, schema->columns, schema->count, 1, 2, &reader);
  if (status != XL_OK) return fail("xl_typed_reader_open", status);
  xl_table batch;
  int batches = 0;
  while ((status = xl_typed_reader_next(reader, &batch)) == XL_OK) {
    printf("  batch %d: %lld row(s)\n", ++batches, (long long)batch.row_count);
    xl_free_table(&batch); /* the host owns every batch */
  }
  xl_typed_reader_close(reader);
  return status == XL_END ? 0 : fail("xl_typed_reader_next", status);
}

static int arrow_stream(int64_t workbook, const xl_schema* schema) {
  struct ArrowArrayStream stream;
  int32_t status = xl_parse_arrow_stream(workbook, 0, schema->columns, schema->count, 1, 2, &stream);
  if (status != XL_OK) return fail("xl_parse_arrow_stream", status);
  int rc = 0;
  struct ArrowSchema arrow_schema;
  /* Stream callbacks return an errno value and explain it through
   * get_last_error; they leave the thread's last error alone. */
  if (stream.get_schema(&stream, &arrow_schema) != 0) {
    fprintf(stderr, "get_schema: %s\n", stream.get_last_error(&stream));
    stream.release(&stream);
    return 1;
  }
  printf("  Arrow schema %s:", arrow_schema.format);
  for (int64_t i = 0; i < arrow_schema.n_children; ++i)
    printf(" %s(%s)", arrow_schema.children[i]->name, arrow_schema.children[i]->format);
  printf("\n");
  arrow_schema.release(&arrow_schema);
  for (;;) {
    struct ArrowArray batch;
    if (stream.get_next(&stream, &batch) != 0) {
      fprintf(stderr, "get_next: %s\n", stream.get_last_error(&stream));
      rc = 1;
      break;
    }
    if (batch.release == NULL) break; /* the end of the stream */
    printf("  Arrow batch: %lld row(s), %lld column(s)\n", (long long)batch.length, (long long)batch.n_children);
    batch.release(&batch);
  }
  stream.release(&stream);
  return rc;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/data/sample.xlsx";
  int64_t workbook = 0;
  int32_t status = xl_open_file(path, (int32_t)strlen(path), XL_FORMAT_AUTO, NULL, &workbook);
  if (status != XL_OK) return fail("xl_open_file", status);

  /* Row 1 holds the names; up to 100 rows after it decide the types. */
  xl_schema schema;
  status = xl_infer_schema(workbook, 0, 1, 100, 0, &schema);
  if (status != XL_OK) {
    xl_close(workbook);
    return fail("xl_infer_schema", status);
  }
  printf("schema of sheet 0:\n");
  for (int32_t c = 0; c < schema.count; ++c) {
    const xl_column_spec* spec = &schema.columns[c];
    printf("  %d %.*s: %s%s\n", (int)spec->index, spec->name_count > 0 ? (int)spec->name_lens[0] : 0,
           spec->name_count > 0 ? spec->names[0] : "", type_name(spec->type), spec->nullable ? ", nullable" : "");
  }

  /* The inferred specs ask for the columns by their header names. */
  int rc = 0;
  xl_table table;
  status = xl_parse_typed(workbook, 0, schema.columns, schema.count, 1, 0, &table);
  if (status == XL_OK) {
    printf("typed parse: %lld row(s)\n", (long long)table.row_count);
    print_table(&table);
    xl_free_table(&table);
  } else {
    rc = fail("xl_parse_typed", status);
  }
  if (rc == 0) rc = typed_reader(workbook, &schema);
  if (rc == 0) rc = arrow_stream(workbook, &schema);

  xl_free_schema(&schema);
  status = xl_close(workbook);
  if (status != XL_OK && rc == 0) rc = fail("xl_close", status);
  return rc;
}
