// The argument records are part of the interface: their sizes and offsets
// must never move.
#include <gtest/gtest.h>

#include <cstddef>

#include "tabrix.h"

// Each compile-time check pins one field's start or one record's total size, so inserting,
// removing, reordering or resizing a field fails the build rather than a test run; the first field
// of each record sits at offset 0 and is not listed.
static_assert(sizeof(xl_open_options) == 112);
static_assert(offsetof(xl_open_options, csv_sniff_dialect) == 4);
static_assert(offsetof(xl_open_options, csv_delimiter) == 8);
static_assert(offsetof(xl_open_options, csv_quote) == 12);
static_assert(offsetof(xl_open_options, csv_detect_bom) == 16);
static_assert(offsetof(xl_open_options, csv_max_cell_bytes) == 20);
static_assert(offsetof(xl_open_options, csv_intern_strings) == 24);
// The 8-byte gap after offset 24 means csv_intern_strings and any padding after it together span 8
// bytes; the fields from here to password_len step by 8.
static_assert(offsetof(xl_open_options, max_total_decompressed_bytes) == 32);
static_assert(offsetof(xl_open_options, max_cell_bytes) == 40);
static_assert(offsetof(xl_open_options, max_shared_string_bytes) == 48);
static_assert(offsetof(xl_open_options, max_zip_entries) == 56);
static_assert(offsetof(xl_open_options, prefetch_decompression) == 60);
static_assert(offsetof(xl_open_options, intern_strings) == 64);
static_assert(offsetof(xl_open_options, password) == 72);
static_assert(offsetof(xl_open_options, password_len) == 80);
static_assert(offsetof(xl_open_options, source_cache_bytes) == 88);
static_assert(offsetof(xl_open_options, max_buffered_bytes) == 96);
static_assert(offsetof(xl_open_options, source_cache_block_bytes) == 104);
static_assert(offsetof(xl_open_options, verify_zip_checksums) == 108);

// xl_source and xl_stream share the same shape: an 8-byte first field, then user at 8, then their
// callbacks, with release last in both.
static_assert(sizeof(xl_source) == 40);
static_assert(offsetof(xl_source, user) == 8);
static_assert(offsetof(xl_source, length) == 16);
static_assert(offsetof(xl_source, read_at) == 24);
static_assert(offsetof(xl_source, release) == 32);
static_assert(sizeof(xl_stream) == 32);
static_assert(offsetof(xl_stream, user) == 8);
static_assert(offsetof(xl_stream, read) == 16);
static_assert(offsetof(xl_stream, release) == 24);

// A cell is 24 bytes: kind and length lie before the text pointer at 16.
static_assert(sizeof(xl_cell) == 24);
static_assert(offsetof(xl_cell, kind) == 4);
static_assert(offsetof(xl_cell, length) == 8);
static_assert(offsetof(xl_cell, text) == 16);
// Both views hold one 8-byte field ahead of a pointer at offset 8.
static_assert(sizeof(xl_row_view) == 16);
static_assert(offsetof(xl_row_view, cells) == 8);
static_assert(sizeof(xl_rows) == 16);
static_assert(offsetof(xl_rows, rows) == 8);

// sheet_name_len at 4 comes before the sheet_name pointer at 8, and the four options after it step
// by 4 up to the 32-byte total.
static_assert(sizeof(xl_write_options) == 32);
static_assert(offsetof(xl_write_options, sheet_name_len) == 4);
static_assert(offsetof(xl_write_options, sheet_name) == 8);
static_assert(offsetof(xl_write_options, csv_delimiter) == 16);
static_assert(offsetof(xl_write_options, csv_quote) == 20);
static_assert(offsetof(xl_write_options, date1904) == 24);
static_assert(offsetof(xl_write_options, use_shared_strings) == 28);
static_assert(sizeof(xl_buffer) == 16);
static_assert(offsetof(xl_buffer, len) == 8);

// The schema records travel both ways, from xl_infer_schema out and into the parse, reader and
// write calls, so a host's own specs must match this layout exactly.
static_assert(sizeof(xl_column_spec) == 32);
static_assert(offsetof(xl_column_spec, name_lens) == 8);
static_assert(offsetof(xl_column_spec, name_count) == 16);
static_assert(offsetof(xl_column_spec, index) == 20);
static_assert(offsetof(xl_column_spec, type) == 24);
static_assert(offsetof(xl_column_spec, nullable) == 28);
static_assert(sizeof(xl_schema) == 16);
static_assert(offsetof(xl_schema, count) == 8);
static_assert(sizeof(xl_column) == 48);
static_assert(offsetof(xl_column, length) == 8);
static_assert(offsetof(xl_column, values) == 16);
static_assert(offsetof(xl_column, validity) == 24);
static_assert(offsetof(xl_column, data) == 32);
static_assert(offsetof(xl_column, data_len) == 40);
static_assert(sizeof(xl_table) == 24);
static_assert(offsetof(xl_table, row_count) == 8);
static_assert(offsetof(xl_table, columns) == 16);
// Type codes are stored as raw integers in xl_column_spec.type and xl_column.type, so their values
// are part of the interface too.
static_assert(XL_TYPE_STRING == 0 && XL_TYPE_INT64 == 1 && XL_TYPE_FLOAT64 == 2 && XL_TYPE_BOOL == 3 &&
              XL_TYPE_DATE == 4 && XL_TYPE_TIME == 5 && XL_TYPE_TIMESTAMP == 6);

// These are the Arrow C data interface structs, whose sizes and field offsets are fixed by that
// standard; the flag values below are the standard's as well.
static_assert(sizeof(ArrowSchema) == 72);
static_assert(offsetof(ArrowSchema, flags) == 24);
static_assert(offsetof(ArrowSchema, children) == 40);
static_assert(offsetof(ArrowSchema, release) == 56);
static_assert(offsetof(ArrowSchema, private_data) == 64);
static_assert(sizeof(ArrowArray) == 80);
static_assert(offsetof(ArrowArray, n_buffers) == 24);
static_assert(offsetof(ArrowArray, buffers) == 40);
static_assert(offsetof(ArrowArray, release) == 64);
static_assert(offsetof(ArrowArray, private_data) == 72);
static_assert(sizeof(ArrowArrayStream) == 40);
static_assert(offsetof(ArrowArrayStream, get_next) == 8);
static_assert(offsetof(ArrowArrayStream, release) == 24);
static_assert(ARROW_FLAG_DICTIONARY_ORDERED == 1 && ARROW_FLAG_NULLABLE == 2 && ARROW_FLAG_MAP_KEYS_SORTED == 4);

// Checked at run time, so every wrong code is reported on its own. XL_END is -1, apart from the
// errors that run from -2 down.
TEST(RecordLayout, StatusAndFormatCodes) {
  EXPECT_EQ(XL_OK, 0);
  EXPECT_EQ(XL_END, -1);
  EXPECT_EQ(XL_E_BUFFER_TOO_SMALL, -2);
  EXPECT_EQ(XL_E_HANDLE, -3);
  EXPECT_EQ(XL_E_ARGUMENT, -4);
  EXPECT_EQ(XL_E_FAILED, -5);
  EXPECT_EQ(XL_E_PASSWORD_REQUIRED, -6);
  EXPECT_EQ(XL_E_WRONG_PASSWORD, -7);
  EXPECT_EQ(XL_FORMAT_AUTO, 0);
  EXPECT_EQ(XL_FORMAT_CSV, 4);
}
