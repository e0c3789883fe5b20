/*
 * tabrix.h - the C interface of libtabrix, a spreadsheet engine that reads and
 * writes XLSX, XLSB, XLS and CSV workbooks.
 *
 * Conventions shared by every function:
 *  - Functions return an int32 status (XL_OK or a negative XL_E_* code) unless
 *    their comment says otherwise. On failure the calling thread's last error
 *    holds a UTF-8 sentence; read it with xl_last_error or xl_last_error_ptr.
 *  - Strings passed in are UTF-8 with an explicit byte length and need no NUL.
 *    Malformed UTF-8 is decoded with U+FFFD.
 *  - Argument records start with an int32 struct_size that must match.
 *  - Handles are int64 ids, never 0, valid until closed. Any thread may call;
 *    one handle must not be used by two threads at the same time.
 *  - There is no initialisation or shutdown call.
 */
#ifndef TABRIX_H
#define TABRIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TABRIX_BUILDING)
#    define XL_API __declspec(dllexport)
#  else
#    define XL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define XL_API __attribute__((visibility("default")))
#else
#  define XL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version returned by xl_abi_version. */
#define XL_ABI_VERSION 6

/* Status codes. */
#define XL_OK 0
#define XL_END (-1)              /* no more rows or batches */
#define XL_E_BUFFER_TOO_SMALL (-2) /* needed length written to the out-length */
#define XL_E_HANDLE (-3)         /* handle 0, unknown, closed or of another kind */
#define XL_E_ARGUMENT (-4)       /* bad pointer, length, record, field or format */
#define XL_E_FAILED (-5)         /* the work failed; see the last error */
#define XL_E_PASSWORD_REQUIRED (-6)
#define XL_E_WRONG_PASSWORD (-7)

/* Format codes. */
#define XL_FORMAT_AUTO 0
#define XL_FORMAT_XLS 1
#define XL_FORMAT_XLSX 2
#define XL_FORMAT_XLSB 3
#define XL_FORMAT_CSV 4

/* Tri-state option values: 0 keeps the default. */
#define XL_OPT_DEFAULT 0
#define XL_OPT_FALSE 1
#define XL_OPT_TRUE 2

/* Sheet visibility. */
#define XL_SHEET_VISIBLE 0
#define XL_SHEET_HIDDEN 1
#define XL_SHEET_VERY_HIDDEN 2

/*
 * Options for the open functions. Zero every field you do not set: 0 selects
 * the default. struct_size is sizeof(xl_open_options) (112), or 88 for a host
 * built against the 6.0 layout, which ends after password_len.
 * The record is read only during the call; the password bytes are copied.
 */
typedef struct xl_open_options {
  int32_t struct_size;
  int32_t csv_sniff_dialect;       /* XL_OPT_TRUE detects delimiter, quote, encoding */
  int32_t csv_delimiter;           /* 0 or a byte 1-255; default ',' */
  int32_t csv_quote;               /* 0 or a byte 1-255; default '"' */
  int32_t csv_detect_bom;          /* tri-state; default on */
  int32_t csv_max_cell_bytes;      /* 0 or positive; default 33554432 */
  int32_t csv_intern_strings;      /* tri-state; default off */
  int32_t reserved0;
  int64_t max_total_decompressed_bytes; /* 0 or positive; default 536870912 */
  int32_t max_cell_bytes;          /* 0 or positive; default 33554432 */
  int32_t reserved1;
  int64_t max_shared_string_bytes; /* 0 or positive; default 134217728 */
  int32_t max_zip_entries;         /* 0 or positive; default 65536 */
  int32_t prefetch_decompression;  /* tri-state; default off */
  int32_t intern_strings;          /* tri-state; default off */
  int32_t reserved2;
  const char* password;            /* UTF-8, not NUL-terminated; NULL for none */
  int32_t password_len;            /* 0-4096; must be 0 when password is NULL */
  int32_t reserved3;
  /* --- end of the 6.0 layout (88 bytes) --- */
  int64_t source_cache_bytes;      /* xl_open_source: 0 or positive; default 67108864 */
  int64_t max_buffered_bytes;      /* xl_open_stream: 0 or positive; default 2147483591 */
  int32_t source_cache_block_bytes;/* xl_open_source: 0 default 4194304, negative no cache */
  int32_t verify_zip_checksums;    /* tri-state; default on */
} xl_open_options;

/*
 * A host's random-access data. read_at fills buffer with up to count bytes
 * taken at offset and returns how many (1..count), 0 when the data ends before
 * length, or -1 on failure (call xl_set_source_error first to explain it).
 * It may be called from any thread the library reads on, also concurrently
 * at different offsets. release (optional) runs once when the library no
 * longer needs the source. struct_size is sizeof(xl_source) (40).
 */
typedef struct xl_source {
  int32_t struct_size;
  int32_t reserved0;
  void* user;
  int64_t length;
  int64_t (*read_at)(void* user, int64_t offset, uint8_t* buffer, int64_t count);
  void (*release)(void* user);
} xl_source;

/*
 * A host's sequential data. read fills buffer with up to count bytes and
 * returns how many (0 at the end), or -1 on failure. release (optional) runs
 * once. struct_size is sizeof(xl_stream) (32).
 */
typedef struct xl_stream {
  int32_t struct_size;
  int32_t reserved0;
  void* user;
  int64_t (*read)(void* user, uint8_t* buffer, int64_t count);
  void (*release)(void* user);
} xl_stream;

/* Cell kinds as rows deliver them. */
#define XL_CELL_EMPTY 0   /* an empty CSV field */
#define XL_CELL_STRING 1
#define XL_CELL_NUMBER 2  /* text is the number */
#define XL_CELL_DATE 3    /* a number with a date style; text is the serial */
#define XL_CELL_BOOL 4    /* text "0" or "1" */
#define XL_CELL_ERROR 6   /* text such as "#DIV/0!" */

/* One cell of a row view; text is UTF-8 and NUL-terminated. */
typedef struct xl_cell {
  int32_t column; /* zero-based */
  int32_t kind;   /* XL_CELL_* */
  int32_t length; /* bytes of text, without the NUL */
  int32_t reserved0;
  const char* text;
} xl_cell;

typedef struct xl_row_view {
  int32_t cell_count;
  int32_t reserved0;
  const xl_cell* cells; /* NULL when the row has no cells */
} xl_row_view;

typedef struct xl_rows {
  int32_t row_count;
  int32_t reserved0;
  xl_row_view* rows; /* NULL when there are no rows */
} xl_rows;

/* ---- Frame ------------------------------------------------------------- */

/* Returns XL_ABI_VERSION (6). Never touches the last error. */
XL_API int32_t xl_abi_version(void);

/*
 * Copies the calling thread's last error (UTF-8, no NUL) into buffer.
 * *out_len is always written (0 when there is no message). A buffer smaller
 * than the message gives -2 with the needed length and writes nothing; ask
 * for the length with buffer NULL and capacity 0. out_len NULL, a negative
 * capacity, or buffer NULL with a nonzero capacity give -4.
 * Never changes the last error.
 */
XL_API int32_t xl_last_error(uint8_t* buffer, int32_t capacity, int32_t* out_len);

/*
 * Returns the calling thread's last-error bytes (UTF-8, not NUL-terminated)
 * and writes their length, or NULL with length 0 when there is none.
 * The library owns the bytes; they stay valid until this thread stores a
 * longer message. out_len NULL returns NULL.
 */
XL_API const uint8_t* xl_last_error_ptr(int32_t* out_len);

/* ---- Opening workbooks ------------------------------------------------- */

/*
 * Opens the workbook at a UTF-8 path (path_len bytes, no NUL needed) in the
 * given XL_FORMAT_* (XL_FORMAT_AUTO detects XLSX, XLSB and XLS by signature;
 * XL_FORMAT_CSV reads delimited text as one sheet named "", one cell per
 * field, XL_CELL_EMPTY for an empty field).
 * options may be NULL for defaults. On success *out_handle receives a
 * workbook handle to close with xl_close. A password-protected XLSX or XLSB
 * package (Agile or Standard encryption) opens with options->password; by
 * path or host source with a named format it is recognised only when a
 * password is given (else -5). Packages decrypted whole (xl_open_memory,
 * xl_open_stream) also have their integrity checked when they carry the
 * values. Returns 0, -4 (bad arguments or
 * options), -5 (the file could not be read as that format, or a failed
 * integrity check), -6 (encrypted, password required) or -7 (wrong password).
 */
XL_API int32_t xl_open_file(const char* path, int32_t path_len, int32_t format, const xl_open_options* options,
                            int64_t* out_handle);

/* As xl_open_file over data_len bytes, which are copied: the host may free
 * its buffer as soon as the call returns. */
XL_API int32_t xl_open_memory(const uint8_t* data, int32_t data_len, int32_t format,
                              const xl_open_options* options, int64_t* out_handle);

/* As xl_open_file over a host source. Once the record passes its checks the
 * library owns it and calls its release exactly once: on a failed open, or
 * when the workbook and its last row cursor are closed. */
XL_API int32_t xl_open_source(const xl_source* source, int32_t format, const xl_open_options* options,
                              int64_t* out_handle);

/* As xl_open_source over a sequential host stream. Package formats are read
 * into memory first (up to max_buffered_bytes) and the stream released.
 * CSV (XL_FORMAT_CSV, or XL_FORMAT_AUTO when the stream starts with no
 * package signature) is read as rows are pulled; its first 16 MiB are kept
 * so that a later cursor can start again, one cursor at a time. */
XL_API int32_t xl_open_stream(const xl_stream* stream, int32_t format, const xl_open_options* options,
                              int64_t* out_handle);

/* Closes a workbook handle. Row cursors opened on it keep working until they
 * are closed. Returns 0 or -3. */
XL_API int32_t xl_close(int64_t workbook);

/* ---- Sheet queries ----------------------------------------------------- */

XL_API int32_t xl_sheet_count(int64_t workbook, int32_t* out_count);

/* Copies sheet's UTF-8 name (no NUL) into buffer; -2 with the needed length
 * when capacity is too small (buffer NULL with capacity 0 asks for it). */
XL_API int32_t xl_sheet_name_at(int64_t workbook, int32_t sheet, uint8_t* buffer, int32_t capacity,
                                int32_t* out_len);

/* Finds a sheet by name, ignoring case; writes -1 (status 0) when none has it. */
XL_API int32_t xl_sheet_index(int64_t workbook, const char* name, int32_t name_len, int32_t* out_index);

/* Writes XL_SHEET_VISIBLE, XL_SHEET_HIDDEN or XL_SHEET_VERY_HIDDEN. */
XL_API int32_t xl_sheet_visibility_at(int64_t workbook, int32_t sheet, int32_t* out_visibility);

/* Writes 1 when the workbook uses the 1904 date system, else 0. */
XL_API int32_t xl_is_date1904(int64_t workbook, int32_t* out_flag);

/* ---- Row cursors ------------------------------------------------------- */

/*
 * Opens a cursor over the rows of a sheet; close it with xl_rows_close. It
 * keeps its workbook alive after xl_close. A cursor must not be used by two
 * threads at once.
 * Row blob (xl_rows_next), little-endian, unaligned: int32 cell_count, then
 * per cell int32 column, int32 kind, int32 length and length bytes of UTF-8.
 */
XL_API int32_t xl_rows_open(int64_t workbook, int32_t sheet, int64_t* out_cursor);

/* Copies the next row blob into buffer. 0 row delivered, -1 no more rows,
 * -2 buffer too small (*out_len = needed; the row stays pending). */
XL_API int32_t xl_rows_next(int64_t cursor, uint8_t* buffer, int32_t capacity, int32_t* out_len);

/* The next row as cell views in library memory, valid until the next
 * xl_rows_next_view or xl_rows_close on this cursor. 0 or -1. */
XL_API int32_t xl_rows_next_view(int64_t cursor, xl_row_view* out_view);

/* All remaining rows: int32 row_count, then per row int32 size and a row
 * blob. -2 with the needed length keeps the result for the next call. */
XL_API int32_t xl_rows_read_all_blob(int64_t cursor, uint8_t* buffer, int32_t capacity, int32_t* out_len);

/* All remaining rows decoded on the C heap; free with xl_free_rows. */
XL_API int32_t xl_rows_read_all_decoded(int64_t cursor, xl_rows* out_rows);

/* Frees what xl_rows_read_all_decoded returned and zeroes the record.
 * NULL and a zeroed record are ignored. */
XL_API void xl_free_rows(xl_rows* rows);

XL_API int32_t xl_rows_close(int64_t cursor);

/*
 * Called by a host from inside its read_at or read callback, on the
 * callback's thread, just before it returns -1: the UTF-8 message becomes the
 * failure text the reading function reports. NULL or a length <= 0 clears it.
 * Never fails and never touches the last error.
 */
XL_API void xl_set_source_error(const char* message, int32_t message_len);

/* ---- Schemas and typed columns ---------------------------------------- */

/* Column type codes of xl_column_spec.type and xl_column.type. */
#define XL_TYPE_STRING 0    /* values: int32 offsets (length + 1) into data */
#define XL_TYPE_INT64 1     /* values: int64 */
#define XL_TYPE_FLOAT64 2   /* values: double */
#define XL_TYPE_BOOL 3      /* values: uint8 0 or 1 */
#define XL_TYPE_DATE 4      /* values: int32 days since 1970-01-01 */
#define XL_TYPE_TIME 5      /* values: int64 microseconds since midnight */
#define XL_TYPE_TIMESTAMP 6 /* values: int64 microseconds since 1970-01-01T00:00:00 */

/* xl_infer_schema flag: read integers, decimals, true/false and ISO dates
 * out of string cells. */
#define XL_INFER_PARSE_TEXT 1

/*
 * One column a host asks for (32 bytes): by header text, any of name_count
 * (1-32) alternative UTF-8 names of name_lens[i] bytes each (0-131068, no
 * NUL), earlier names first; or, with name_count 0, by zero-based index.
 * nullable nonzero turns values that do not convert into nulls instead of a
 * failure. The library only reads the record, during the call.
 */
typedef struct xl_column_spec {
  const char** names;
  const int32_t* name_lens;
  int32_t name_count;
  int32_t index;    /* used only when name_count is 0 */
  int32_t type;     /* XL_TYPE_* */
  int32_t nullable;
} xl_column_spec;

/* An inferred schema: count column specs, one per sheet column in order
 * (index equals the position), each with at most one name. */
typedef struct xl_schema {
  xl_column_spec* columns; /* NULL when count is 0 */
  int32_t count;
  int32_t reserved0;
} xl_schema;

/*
 * One typed column (48 bytes). validity is NULL when no row is null, else a
 * bitmap of max(1, ceil(length / 8)) bytes, least significant bit first,
 * 1 = has a value. data and data_len hold the bytes of string columns.
 */
typedef struct xl_column {
  int32_t type;    /* XL_TYPE_* */
  int32_t reserved0;
  int64_t length;  /* rows */
  void* values;    /* never NULL */
  uint8_t* validity;
  uint8_t* data;   /* string columns only, else NULL */
  int64_t data_len;
} xl_column;

/* A typed table (24 bytes): column_count columns of row_count rows, in the
 * order of the specs that asked for them. */
typedef struct xl_table {
  int32_t column_count;
  int32_t reserved0;
  int64_t row_count;
  xl_column* columns;
} xl_table;

/*
 * Infers a column type per sheet column from up to sample_size (>= 1) rows
 * after the header row (header_row 0: none; else its 1-based number, whose
 * trimmed texts become the names). flags: 0 or XL_INFER_PARSE_TEXT.
 * *out_schema is zeroed first, then on 0 owned by the host until
 * xl_free_schema. Returns 0, -3, -4 (NULL out_schema, bad flags, header_row,
 * sample_size or sheet; a header row past the last row) or -5.
 */
XL_API int32_t xl_infer_schema(int64_t workbook, int32_t sheet, int32_t header_row, int32_t sample_size,
                               int32_t flags, xl_schema* out_schema);

/* Frees what xl_infer_schema returned and zeroes the record. NULL and a
 * zeroed record do nothing. Only for records xl_infer_schema filled.
 * Never touches the last error. */
XL_API void xl_free_schema(xl_schema* schema);

/* Frees every block of a table the library produced and zeroes the record,
 * so a second call does nothing. NULL and a zeroed record do nothing. Must
 * not run while another thread reads the table. Never clears the last error. */
XL_API void xl_free_table(xl_table* table);

/*
 * Parses a whole sheet into spec_count (1-16384) typed columns, in spec
 * order, from the rows after header_row (0: none; name-based specs need
 * one). degree_of_parallelism: 0 the processor count, 1 sequential, more
 * allows a parallel parse (XLSX and XLSB sheet parts of 256 KiB or more run
 * on that many threads of the call's own; the table is the same at every
 * degree). *out_table is zeroed first, then on 0 owned by the host until
 * xl_free_table. Returns 0, -3, -4 (bad arguments, specs, header
 * or sheet) or -5 (a non-nullable value that does not convert, a read error).
 */
XL_API int32_t xl_parse_typed(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                              int32_t header_row, int32_t degree_of_parallelism, xl_table* out_table);

/*
 * Opens a typed reader that hands out a sheet in batches of at most max_rows
 * (0: no limit) rows; specs and header_row as for xl_parse_typed. The reader
 * keeps its workbook alive after xl_close until xl_typed_reader_close.
 * *out_reader is 0 unless the status is 0. Returns 0, -3, -4 or -5.
 */
XL_API int32_t xl_typed_reader_open(int64_t workbook, int32_t sheet, const xl_column_spec* specs,
                                    int32_t spec_count, int32_t header_row, int64_t max_rows,
                                    int64_t* out_reader);

/*
 * Fills *out_table with the next batch, which the host owns and frees with
 * xl_free_table, also after closing the reader. Returns 0, -1 at the end
 * (again on every later call), -3 (not a live reader) or -5; once a batch
 * has failed, every later call gives -5 with the same message. One thread
 * at a time per reader.
 */
XL_API int32_t xl_typed_reader_next(int64_t reader, xl_table* out_table);

/* Closes a typed reader and releases its rows and workbook hold, also after
 * a failure. 0, unknown ids and other kinds of handle are ignored. Never
 * clears the last error. */
XL_API void xl_typed_reader_close(int64_t reader);

/* ---- Arrow export ------------------------------------------------------ */

/* The Arrow C data and stream interfaces, as the Arrow project publishes
 * them; the guards let a host that already has them include this header. */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};

#endif /* ARROW_C_STREAM_INTERFACE */

/*
 * As xl_parse_typed, but hands the table over as one struct array ("+s", one
 * child per spec: "u", "l", "g", "b", "tdD", "ttu", "tsu:") and its schema.
 * On 0 the host owns both roots and releases each through its own release
 * callback, from any thread, in any order, also after xl_close. On any other
 * status both records are zeroed (NULL arguments and spec_count outside
 * 1-16384 give -4 and leave them untouched). Returns 0, -3, -4 or -5.
 */
XL_API int32_t xl_parse_arrow(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                              int32_t header_row, int32_t degree_of_parallelism, struct ArrowArray* out_array,
                              struct ArrowSchema* out_schema);

/*
 * As xl_typed_reader_open, but as an Arrow array stream of one struct array
 * per batch (max_rows 0: no limit). The stream keeps its workbook alive
 * after xl_close until its release; its callbacks return 5 (EIO) on failure,
 * after which get_last_error gives the reason, and never touch the last
 * error. A consumer may move the stream record: the state lives behind
 * private_data. One thread at a time per stream. *out_stream is zeroed unless the status is 0.
 * Returns 0, -3, -4 or -5.
 */
XL_API int32_t xl_parse_arrow_stream(int64_t workbook, int32_t sheet, const xl_column_spec* specs,
                                     int32_t spec_count, int32_t header_row, int64_t max_rows,
                                     struct ArrowArrayStream* out_stream);

/* ---- Writing ----------------------------------------------------------- */

/*
 * Options for the writer handles and typed writes. Zero every field you do
 * not set. struct_size is sizeof(xl_write_options) (32). The record and the
 * name bytes are read only during the call.
 */
typedef struct xl_write_options {
  int32_t struct_size;
  int32_t sheet_name_len;     /* 0-131068; checked only when sheet_name is set */
  const char* sheet_name;     /* UTF-8, no NUL; NULL for none; 1-31 characters */
  int32_t csv_delimiter;      /* 0 or a byte 1-255; default ',' */
  int32_t csv_quote;          /* 0 or a byte 1-255; default '"' */
  int32_t date1904;           /* tri-state; default off (1900 date system) */
  int32_t use_shared_strings; /* tri-state; default off */
} xl_write_options;

/* Bytes the library allocated for the host: {NULL, 0} when there are none.
 * The host owns them and gives them back with xl_free_buffer. */
typedef struct xl_buffer {
  uint8_t* data;
  int64_t len;
} xl_buffer;

/*
 * Creates (or truncates) the file at a UTF-8 path and opens a writer handle
 * on it for XL_FORMAT_XLS, _XLSX, _XLSB or _CSV (no auto-detect); options may
 * be NULL. Close the handle with xl_close_write_handle, which completes the
 * file. An XLS workbook is held in memory and written whole at the close; a
 * sheet's rows past 65,536 continue on a sheet named "Name (k)". Returns 0,
 * -4 (bad arguments, options or format) or -5.
 */
XL_API int32_t xl_open_write_handle(const char* path, int32_t path_len, int32_t format,
                                    const xl_write_options* options, int64_t* out_handle);

/* As xl_open_write_handle, keeping the output in library memory; take it
 * with xl_write_handle_bytes, then close the handle. */
XL_API int32_t xl_open_write_handle_to_memory(int32_t format, const xl_write_options* options,
                                              int64_t* out_handle);

/*
 * The row-writing calls: start a sheet (a UTF-8 name of name_len bytes),
 * start a row, write its cells left to right, end the row, end the sheet.
 * A call out of this order gives -5 with a sentence naming the right call
 * and changes nothing. Returns 0, -3 (not a writer handle), -4 (a bad
 * length) or -5. These calls never clear the last error.
 */
XL_API int32_t xl_start_sheet(int64_t writer, const char* name, int32_t name_len);
XL_API int32_t xl_start_row(int64_t writer);
/* value NULL writes an empty cell and ignores value_len. */
XL_API int32_t xl_write_string(int64_t writer, const char* value, int32_t value_len);
XL_API int32_t xl_write_int64(int64_t writer, int64_t value);
XL_API int32_t xl_write_float64(int64_t writer, double value);
/* Nonzero is true. */
XL_API int32_t xl_write_bool(int64_t writer, int32_t value);
/* days since 1970-01-01; the result must lie in 0001-01-01..9999-12-31. */
XL_API int32_t xl_write_date(int64_t writer, int32_t days);
/* A time of day or a duration in microseconds. */
XL_API int32_t xl_write_time(int64_t writer, int64_t microseconds);
/* Microseconds since 1970-01-01T00:00:00, UTC. */
XL_API int32_t xl_write_timestamp(int64_t writer, int64_t microseconds);
/* An empty cell; column_type 0 string, 1 int64, 2 float64, 3 bool, 4 date,
 * 5 time, anything else timestamp. */
XL_API int32_t xl_write_null(int64_t writer, int32_t column_type);
XL_API int32_t xl_end_row(int64_t writer);
XL_API int32_t xl_end_sheet(int64_t writer);

/*
 * Completes a memory handle's workbook (ending an open row and sheet) and
 * copies it into *out_buffer, which is {NULL, 0} on any failure; free it with
 * xl_free_buffer. The handle stays open; a second call gives the same bytes.
 * Returns 0, -3, -4 (NULL out_buffer, or a file handle) or -5, also on every
 * later call once completing has failed.
 */
XL_API int32_t xl_write_handle_bytes(int64_t writer, xl_buffer* out_buffer);

/*
 * Completes the workbook (ending an open row and sheet), closes the output
 * and releases the handle, which is gone whatever the result. Returns 0, -3
 * or -5 (the output is incomplete; also when completing had failed before).
 */
XL_API int32_t xl_close_write_handle(int64_t writer);

/* Frees bytes the library returned and sets the record to {NULL, 0}. NULL
 * and a record with NULL data do nothing. Never touches the last error. */
XL_API void xl_free_buffer(xl_buffer* buffer);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TABRIX_H */
