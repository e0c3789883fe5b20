/*
 * tabrix.h - the C interface of libtabrix, a spreadsheet engine that reads and
 * writes XLSX, XLSB, XLS and CSV workbooks.
 *
 * This header is the contract. Every function has its own comment below;
 * what holds for all of them is said once here.
 *
 * Status codes. Functions return an int32 status unless their comment says
 * otherwise: XL_OK (0), XL_END (-1, no more rows or batches),
 * XL_E_BUFFER_TOO_SMALL (-2, the needed byte count is in the out-length),
 * XL_E_HANDLE (-3), XL_E_ARGUMENT (-4), XL_E_FAILED (-5),
 * XL_E_PASSWORD_REQUIRED (-6) and XL_E_WRONG_PASSWORD (-7). No other value
 * is returned.
 *
 * The last error. Each thread has one: a UTF-8 sentence without a NUL,
 * read with xl_last_error (a copy) or xl_last_error_ptr (a loan, valid until
 * the same thread stores a longer message). A function either clears it on
 * entry, so that after success it is empty, or leaves it alone; each comment
 * says which. A failure with a message stores it; these carry none and leave
 * the last error as the call found it (so, for functions that clear on
 * entry, empty):
 *   - -3 (a handle that is 0, unknown, closed or of another kind), except
 *     where a comment names a message;
 *   - -4 from the early pointer and length checks (a NULL pointer, a
 *     negative length or capacity, a buffer NULL with a nonzero capacity).
 * A -4 for a bad record or field, a bad format code or an out-of-range
 * number has a message that starts with the record or function name and
 * ends with the value received. -5, -6 and -7 always have a message.
 *
 * Strings passed in are UTF-8 with an explicit byte length and need no NUL;
 * malformed UTF-8 is decoded with U+FFFD. Strings handed out are UTF-8
 * without a NUL, except in row views, decoded rows, schemas' Arrow records
 * and get_last_error texts, which are NUL-terminated. Text read from an
 * XLSX, XLSB or XLS file is valid UTF-8 on every path (cell texts in row
 * blobs, row views, decoded rows, typed STRING columns and Arrow arrays,
 * sheet names, schema names, messages quoting the file): bytes that are no
 * UTF-8 in a part read as UTF-8, and UTF-16 text with an unpaired
 * surrogate, have each malformed sequence replaced with U+FFFD by the rule
 * for strings passed in (one U+FFFD per maximal subpart). The one exception
 * to UTF-8 is CSV text read as it stands: the file's bytes (see CSV
 * reading).
 *
 * Ownership. The library only reads what the host passes in, during the
 * call, and keeps no pointer to it, except a host source or stream record
 * (xl_open_source, xl_open_stream: the library calls its release once).
 * Memory the library hands over (decoded rows, schemas, typed tables,
 * buffers, Arrow records) comes from the C heap and goes back through the
 * matching xl_free_* function or Arrow release callback. Memory it lends
 * (row views, the last-error bytes) stays the library's and is valid until
 * the call named in the function's comment.
 *
 * Handles are int64 ids, never 0; workbooks, row cursors, typed readers and
 * writers share one id space and each is closed by its own function. A
 * handle the host never closes stays open until the process ends.
 *
 * Threads. Any thread may call any function at any time; there is no
 * initialisation or shutdown call. One handle (and one Arrow stream) must
 * not be used by two threads at once. Host callbacks may run on library
 * threads where their comments say so.
 *
 * Argument records begin with int32 struct_size. A 6.x library accepts:
 *   xl_open_options   112, or 88 (the 6.0 layout, which ends after
 *                     password_len); anything else gives -4
 *   xl_source         40      xl_stream  32      xl_write_options  32
 * An option field left at 0 takes its default.
 *
 * Rows. A row carries its cells in column order with zero-based columns,
 * each column once whatever order the file writes them in (a later cell for
 * a column replaces an earlier one), but no sheet row number. Every row the
 * file holds is delivered, also one with no cell (cell_count 0, cells NULL);
 * only rows absent from the file are skipped, so a gap in the sheet's row
 * numbers does not show. Every header_row argument counts delivered rows
 * from 1, empty ones included, the same on every path (cursors, typed
 * parses at any degree, schemas). By format, what makes a row and which
 * cell kinds arrive:
 *   XLSX  each <row> element, also one without <c> children. STRING
 *         (shared, inline and formula text), NUMBER, DATE (a number whose
 *         style is a date format, elapsed time such as [h] included; or a
 *         t="d" date, date-time or time of day, a time alone as its day
 *         fraction), BOOL, ERROR. A cell written with no value but with a
 *         style arrives as NUMBER or DATE with empty text; a cell with no
 *         value and no end tag is not delivered.
 *   XLSB  each row record, also one followed by no cell. STRING, NUMBER,
 *         DATE, BOOL, ERROR; blank cells are not delivered. In XLSX, XLSB
 *         and XLS a cell whose shared-string index lies past the table fails
 *         the read with -5, whose message names the index and the table's
 *         size. An XLSX index may have XML white space (space, tab, CR,
 *         LF) around it and a + sign before its digits; an empty one
 *         (<v></v>, as <v/>) is an empty STRING; any other text that is no
 *         non-negative decimal integer fails with -5 quoting it.
 *   XLS   each row that a ROW record announces or a cell record uses, also
 *         one whose cells are all blank. STRING, NUMBER, DATE, BOOL, ERROR;
 *         blank cells are not delivered. Rows come once each, in ascending
 *         order, whatever the order of the cell records; a later record for
 *         a cell replaces an earlier one as it is read, so a cell written
 *         many times costs no more than one written once. A sheet whose cell
 *         records go back to an earlier row is read whole at its first row
 *         and held until the cursor closes: about 44 bytes per distinct cell
 *         plus the text of its LABEL and formula-string cells, at most about
 *         eight times the sheet's size in the file. To know which, the first
 *         cursor of a sheet walks its records once before the first row.
 *   CSV   one sheet named "", each record a row, an empty line included (a
 *         row of one EMPTY cell); one cell per field: STRING, or EMPTY for an
 *         empty field (every field is text; the typed calls convert it).
 * XLSB and XLS hold text as UTF-16 (XLS also as one byte per character,
 * read as windows-1252); it arrives as UTF-8 on every path, sheet names
 * included, each unpaired surrogate as U+FFFD and a surrogate pair split
 * between two XLS records as its one character.
 * NUMBER and DATE text is a decimal number with '.' as its point, whatever
 * the locale (for DATE the workbook serial: see xl_is_date1904). XLS and XLSB
 * store every number as a double, so integers beyond 2^53 arrive rounded;
 * XLSX keeps the digits as written and CSV the text. Date-times read from
 * XLSX, XLSB and XLS serials are exact to the millisecond. A number that has
 * no such text arrives as the ERROR cell spreadsheet programs show for it, in
 * every format: "#NUM!" for a NaN or an infinity (XLS and XLSB numbers and
 * formula results; an XLSX value past the range of a double), "#VALUE!" for
 * an XLSX number cell whose value is not a decimal number ("abc", "1 2",
 * "0x1A", "inf", "NaN"). The typed calls read it as any ERROR cell. XML
 * white space around an XLSX number is no part of it: <v> 12 </v> is NUMBER
 * "12", and white space alone an empty value; so is white space around an
 * XLSX boolean or error: <v> 1 </v> of a boolean is BOOL "1", <v>#N/A\r\n</v>
 * of an error ERROR "#N/A". An XLSX value is read as XML
 * text first, in every cell type: its character references (decimal and
 * hexadecimal), the five predefined entities and CDATA sections are decoded
 * and comments and processing instructions left out before the number,
 * boolean, error, date and shared-string index rules apply, so
 * <v>1&#46;5</v> and <v><![CDATA[1.5]]></v> are NUMBER "1.5", <v>1<!-- c
 * -->5</v> is NUMBER "15" and <v>&#49;</v> names shared string 1; a
 * malformed reference stays as written. Line ends are normalised in all
 * text, CDATA sections included (CR LF and a lone CR read as LF; a CR
 * written as &#13; or _x000D_ stays). A CDATA section is text wherever it
 * stands (a value, a formula, an inline or shared string), and a comment
 * ("<!--" to "-->") or a processing instruction ("<?" to "?>") is markup
 * wherever it stands, in sheets and in every other part (sheet list, styles,
 * relationships, tables): nothing inside any of them, such as </c>, </row>,
 * <row>, <sheet> or <xf>, starts or ends a value, a cell, a shared string, a
 * row, the sheet or an entry, at any degree. One that never ends ends the
 * part there: the row's complete cells are read, and an unended shared
 * string ends the table. Tags and attributes are read as XML readers read
 * them, in every part: an attribute value in either quote runs to its own
 * closing quote, so a '>' inside it (a sheet named "Data->", a number format
 * "[>=100]yyyy-mm-dd", a table column "a<>b" with its '>' unescaped) ends no
 * tag, and text inside a value (a sheet named "x r:id='rId2'") is never taken
 * for another attribute. A part's root element and its prefix are found past
 * the XML declaration, comments and processing instructions however long,
 * from every source alike.
 *
 * CSV reading. A record ends at CR LF, a lone CR or a lone LF outside
 * quotes; the last needs no line end. A field is quoted only when its first
 * byte is the quote: then delimiters and line ends inside it are text, a
 * doubled quote is one quote, and bytes after the closing quote up to the
 * next delimiter or line end are appended to it. A quote inside an unquoted
 * field is text. Quoting is never refused: a quote that is never closed
 * takes the rest of the input (line ends included) into its field and ends
 * the last record with status 0, so one misplaced opening quote merges the
 * rows after it. -5 comes only from the dialect (a delimiter equal to the
 * quote, "Delimiter and Quote must be different bytes.", or a delimiter or
 * quote of CR or LF), a field over the cell limit and read failures. The
 * cell limit is xl_open_options.csv_max_cell_bytes (max_cell_bytes never
 * applies to CSV), or csv_parallel_options.max_cell_bytes for aggregation.
 * A file or stream is read a whole record at a time through a buffer that
 * doubles up to the limit; text rebuilt around doubled quotes is held the
 * same way; bytes in memory are otherwise read in place, unbounded. Over
 * it: -5 "A CSV field exceeds xl_open_options.csv_max_cell_bytes (L
 * bytes)." (the setting as given), and where the record outgrew the buffer
 * "A CSV field exceeds ... (L bytes): its record runs on past N bytes.".
 * With csv_detect_bom on (the default, also detect_bom of the aggregation), a
 * UTF-8 byte-order mark at the start is skipped and a UTF-16 or UTF-32 one
 * (little or big endian) selects that encoding, whose text is read converted
 * to UTF-8; with it off the bytes are read as they stand, a mark included.
 * Bytes read as they stand are not validated, so a file that is not UTF-8 (a
 * Latin-1 export, say) reaches row blobs, row views, decoded rows,
 * aggregation rows, schema names and typed STRING columns as its own bytes,
 * for the host to decode; Arrow "u" arrays alone replace each malformed
 * sequence of a value with U+FFFD.
 */
#ifndef TABRIX_H
#define TABRIX_H

#include <stddef.h>
#include <stdint.h>

#include "tabrix_version.h"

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

/* Interface version returned by xl_abi_version. The library's own version
 * is in tabrix_version.h: TABRIX_VERSION_MAJOR, _MINOR, _PATCH and the text
 * TABRIX_VERSION; its major version is the interface version. */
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
  int32_t csv_sniff_dialect;       /* XL_OPT_TRUE detects delimiter, quote, encoding
                                      (by byte-order mark; UTF-16/32 text is
                                      sniffed as its UTF-8 decoding) from the
                                      first 20 non-empty lines of the first
                                      64 KiB: later lines are not weighed,
                                      a line end inside quotes does not end
                                      a line, and a line the 64 KiB cut off
                                      does not count. Delimiters tried: ','
                                      ';' tab '|'; quotes: '"' and '\''.
                                      The delimiter splitting non-empty
                                      lines most evenly wins (a last line
                                      without line end counts when the input
                                      ends there), except that one leaving
                                      most lines unsplit loses to one that
                                      does not; with a quote that encloses
                                      fields if one does; of equally even
                                      ones the one giving more fields,
                                      unless most of them are blank. Text no
                                      candidate splits (one column, or ':',
                                      ' ' or '#' separated) gives ',' and
                                      '"' with status 0: one column. For
                                      other delimiters leave this off and
                                      set csv_delimiter. */
  int32_t csv_delimiter;           /* 0 or a byte 1-255; default ',' */
  int32_t csv_quote;               /* 0 or a byte 1-255; default '"' */
  int32_t csv_detect_bom;          /* tri-state; default on: skips a UTF-8
                                      mark, a UTF-16/32 mark selects that
                                      encoding (see CSV reading) */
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
  int32_t verify_zip_checksums;    /* tri-state; default on (see xl_rows_next) */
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

/* Cell kinds as rows deliver them (which formats give which: see the top). */
#define XL_CELL_EMPTY 0   /* an empty CSV field */
#define XL_CELL_STRING 1
#define XL_CELL_NUMBER 2  /* text is the number */
#define XL_CELL_DATE 3    /* a number with a date style; text is the serial */
#define XL_CELL_BOOL 4    /* text "0" or "1" */
#define XL_CELL_ERROR 6   /* text such as "#DIV/0!" */

/* One cell of a row view; text is UTF-8 (CSV read as it stands: the file's
 * bytes, see CSV reading) and NUL-terminated. */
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

/*
 * Returns the interface version, XL_ABI_VERSION (6). Never fails and never
 * touches the last error.
 */
XL_API int32_t xl_abi_version(void);

/*
 * Copies the calling thread's last error (UTF-8, no NUL) into buffer.
 * *out_len is always written: the message's byte count, 0 when there is none.
 * Returns 0 (copied, or no message), -2 when capacity is smaller than the
 * message (nothing is copied; call again with a larger buffer), or -4 when
 * out_len is NULL, capacity is negative, or buffer is NULL with a nonzero
 * capacity. buffer NULL with capacity 0 asks for the length. Never changes the
 * last error.
 */
XL_API int32_t xl_last_error(uint8_t* buffer, int32_t capacity, int32_t* out_len);

/*
 * Lends the calling thread's last-error bytes (UTF-8, not NUL-terminated)
 * and writes their count to *out_len; returns NULL with 0 when there is no
 * message, and NULL without writing when out_len is NULL. The bytes are the
 * library's: valid until this thread stores a longer message (a later clear
 * keeps them but makes the length 0). Never changes the last error.
 */
XL_API const uint8_t* xl_last_error_ptr(int32_t* out_len);

/* ---- Opening workbooks ------------------------------------------------- */

/*
 * Opens the workbook at a UTF-8 path (path_len bytes, no NUL needed) as the
 * given XL_FORMAT_*; XL_FORMAT_AUTO tells XLSX, XLSB and XLS apart by their
 * signatures, and gives -5 "Unrecognized file format; expected an XLSX/XLSB
 * (ZIP) or XLS (OLE2) workbook. A CSV file opens with XL_FORMAT_CSV." for
 * anything else; XL_FORMAT_CSV reads delimited text as one sheet (the
 * options' csv_* fields set its dialect). options may be NULL for every
 * default. A password-protected XLSX or XLSB package (Agile or Standard
 * encryption) opens with options->password; by path or host source with a
 * named format it is recognised only when a password is given (else -5 with a
 * message saying the file is a password-protected package). Packages
 * decrypted whole (xl_open_memory, xl_open_stream) also have their integrity
 * checked when they carry the values. On success *out_handle is a workbook
 * handle the host closes with xl_close; on any other status it is 0 (when
 * out_handle is not NULL). Clears the last error on entry.
 * Returns 0; -4 for path or out_handle NULL or path_len < 0 (no message), or
 * a bad options record or format code (message); -5 when the file cannot be
 * read as that format or a failed integrity check; -6 for an encrypted package
 * without a password; -7 for a wrong password. A named format that the bytes
 * plainly contradict gives -5 saying what the file is and which format or
 * option opens it: a compound file (XLS, or a password-protected package)
 * opened as XLSX or XLSB, an XLSX package opened as XLSB and the reverse.
 * An OpenDocument spreadsheet (.ods) gives -5 saying so with XL_FORMAT_AUTO,
 * _XLSX, _XLSB and _XLS; XL_FORMAT_CSV reads whatever bytes it is given as
 * delimited text, so an .ods opens with status 0 as rows of its ZIP bytes.
 * CSV opens also give -5 for a dialect the reader refuses (see "CSV
 * reading" above): the options record is valid, the combination is not.
 * Packages are read as spreadsheet programs write them: the workbook part may
 * stand outside xl/ when the package relationships (_rels/.rels) name it,
 * its targets then resolving against its own folder; sheet relationship ids
 * may use any prefix bound to the relationships namespace (transitional or
 * strict), declared on the root, on <sheets> or on the <sheet> itself;
 * relationship parts may put their elements under a prefix; a worksheet's
 * cells are read under the prefix its root binds to SpreadsheetML, which may
 * differ from the root's own (a macro sheet); XML parts may be written in
 * UTF-16 (with a byte-order mark, or declared without one), or, as their XML
 * declaration says, in ISO-8859-1 (Latin-1 under its usual labels),
 * windows-1252 (its own characters for 0x80-0x9F) or US-ASCII (a byte past
 * 0x7F reads as U+FFFD), all read as their UTF-8 transcoding; a part
 * declaring any other encoding gives -5 naming it (at the open for the
 * workbook, styles and relationships, at the first row for sheets and
 * shared strings) rather than hand out bytes that are no UTF-8. The XML
 * declaration is read whole, however much white space stands between its
 * attributes, up to the part's first 65,536 bytes: one that has not ended
 * there gives -5 (at the same points) "An XML part's declaration does not
 * end with "?>" within the part's first 65,536 bytes."; part names
 * match ignoring ASCII case; entry names written with backslashes read as if
 * written with '/'. An XLS sheet that embeds a chart is read around the
 * chart's records. A compound file (XLS, or a password-protected package)
 * may end inside its last sector once every byte in use is there; what needs
 * a missing byte fails with -5 where it is read.
 */
XL_API int32_t xl_open_file(const char* path, int32_t path_len, int32_t format, const xl_open_options* options,
                            int64_t* out_handle);

/*
 * As xl_open_file over data_len bytes at data, which are copied: the host
 * may free its buffer once the call returns.
 */
XL_API int32_t xl_open_memory(const uint8_t* data, int32_t data_len, int32_t format,
                              const xl_open_options* options, int64_t* out_handle);

/*
 * As xl_open_file over a host source (see xl_source). The record is checked
 * first: NULL, a wrong struct_size, no read_at or a negative length gives -4
 * with a message, and the source is not taken (its release is not called).
 * From then on the library owns it and calls release exactly once: at once
 * when the open fails, else as soon as the library no longer needs the
 * source, at the latest when the workbook and its last row cursor, typed
 * reader and Arrow stream are closed (a workbook whose parts were read into
 * memory at the open, such as a small XLS, may release it at xl_close while
 * a cursor still reads). read_at runs on any thread that reads.
 */
XL_API int32_t xl_open_source(const xl_source* source, int32_t format, const xl_open_options* options,
                              int64_t* out_handle);

/*
 * As xl_open_source over a sequential host stream (see xl_stream). Package
 * formats (XLSX, XLSB, XLS, and AUTO when the data starts with a ZIP or
 * compound-file signature) are read into memory first, at most
 * max_buffered_bytes (else -5), and the stream is released before parsing.
 * CSV (XL_FORMAT_CSV, or AUTO without a package signature) is read as rows
 * are pulled; its first 16 MiB are kept so that a later cursor can start
 * again, one cursor at a time.
 */
XL_API int32_t xl_open_stream(const xl_stream* stream, int32_t format, const xl_open_options* options,
                              int64_t* out_handle);

/*
 * Closes a workbook handle. Row cursors, typed readers and Arrow streams
 * opened on it keep working until they are closed; the file is released with
 * the last of them. Clears the last error on entry. Returns 0, or -3 for an id
 * that is not an open workbook (also on a second close).
 */
XL_API int32_t xl_close(int64_t workbook);

/* ---- Sheet queries ----------------------------------------------------- */

/*
 * Writes the number of sheets (at least 1) to *out_count. Clears the last
 * error on entry. Returns 0, -4 (out_count NULL) or -3; *out_count is 0 unless
 * the status is 0.
 */
XL_API int32_t xl_sheet_count(int64_t workbook, int32_t* out_count);

/*
 * Copies the UTF-8 name (no NUL) of the sheet at zero-based index sheet into
 * buffer. *out_len is always written when out_len is not NULL: the name's byte
 * count, or 0 on failure. Returns 0; -2 when capacity is smaller than the name
 * (nothing copied; buffer NULL with capacity 0 asks for the length); -4 for
 * out_len NULL, capacity < 0, buffer NULL with capacity > 0 (no message) or
 * sheet < 0 (message); -3; -5 for a sheet past the last one, here and in
 * every call that takes a sheet ("sheet must be less than the sheet count,
 * N; got S."). Clears the last error on entry.
 */
XL_API int32_t xl_sheet_name_at(int64_t workbook, int32_t sheet, uint8_t* buffer, int32_t capacity,
                                int32_t* out_len);

/*
 * Finds a sheet by its UTF-8 name, ignoring case (the first in workbook
 * order wins), and writes its zero-based index, or -1 with status 0 when no
 * sheet has the name. Returns 0, -4 (out_index NULL, name_len < 0, name NULL
 * with name_len > 0) or -3. Clears the last error on entry.
 */
XL_API int32_t xl_sheet_index(int64_t workbook, const char* name, int32_t name_len, int32_t* out_index);

/*
 * Writes XL_SHEET_VISIBLE, XL_SHEET_HIDDEN or XL_SHEET_VERY_HIDDEN for the
 * sheet at zero-based index sheet. Returns 0, -4 (out_visibility NULL: no
 * message; sheet < 0: message), -3, or -5 for a sheet past the last one.
 * Clears the last error on entry.
 */
XL_API int32_t xl_sheet_visibility_at(int64_t workbook, int32_t sheet, int32_t* out_visibility);

/*
 * Writes 1 when the workbook counts date serials in the 1904 system (day 0
 * is 1904-01-01), else 0 (the 1900 system: day 1 is 1900-01-01, and serials
 * before 60 are one day off the calendar). Returns 0, -4 (out_flag NULL) or
 * -3. Clears the last error on entry.
 */
XL_API int32_t xl_is_date1904(int64_t workbook, int32_t* out_flag);

/* ---- Row cursors ------------------------------------------------------- */

/*
 * Opens a cursor over the rows of the sheet at zero-based index sheet and
 * writes its handle; close it with xl_rows_close. The cursor keeps its
 * workbook alive after xl_close. Returns 0, -4 (out_cursor NULL: no message;
 * sheet < 0: message), -3, or -5 for a sheet past the last one or a sheet part
 * that cannot be read. *out_cursor is 0 unless the status is 0. Clears the
 * last error on entry.
 * Row blob (xl_rows_next), little-endian and unaligned: int32 cell_count, then
 * per cell int32 column, int32 kind (XL_CELL_*), int32 length and length bytes
 * of UTF-8 text (no NUL; CSV read as it stands: see CSV reading).
 */
XL_API int32_t xl_rows_open(int64_t workbook, int32_t sheet, int64_t* out_cursor);

/*
 * Copies the next row blob into buffer and writes its length to *out_len;
 * bytes of buffer past *out_len are left unspecified (the library may use
 * them as scratch). Returns 0 (a row was copied), -1 at the end (and on every later call), -2
 * when capacity is smaller than the row (*out_len holds the length; the row
 * stays pending for the next call, which may also be xl_rows_next_view), -4
 * (out_len NULL, capacity < 0, buffer NULL with capacity > 0), -3, or -5 when
 * the sheet data cannot be read; with checksums verified, a sheet entry of
 * the wrong size or CRC-32 fails at the latest where the end would come.
 * With verify_zip_checksums off, no CRC-32 is checked and every read of a
 * sheet (cursors, and typed parses at every degree) stops where its sheet
 * data ends, so the entry's size is checked only that far: an entry that
 * declares more bytes than it holds gives all its rows and status 0 when its
 * sheet data is complete, and -5 when its data ends before its sheet data
 * does. For
 * XLS, a row whose cells came before the failing record is delivered first,
 * the -5 with the next call. Clears the last error on entry.
 */
XL_API int32_t xl_rows_next(int64_t cursor, uint8_t* buffer, int32_t capacity, int32_t* out_len);

/*
 * Fills *out_view with the next row as cells in library memory: each text is
 * NUL-terminated, and all of it stays valid until the next
 * xl_rows_next_view or xl_rows_close on this cursor.
 * Returns 0, -1 at the end, -4 (out_view NULL), -3 or -5. *out_view is zeroed
 * first. Clears the last error on entry.
 */
XL_API int32_t xl_rows_next_view(int64_t cursor, xl_row_view* out_view);

/*
 * Copies all remaining rows: int32 row_count, then per row an int32 size and
 * a row blob of that size. Returns 0; -2 with the needed length in *out_len,
 * keeping the gathered result for the next call; -4 (as xl_rows_next); -3;
 * -5 when reading fails or the result would pass 2 GiB (nothing is kept).
 * Clears the last error on entry.
 */
XL_API int32_t xl_rows_read_all_blob(int64_t cursor, uint8_t* buffer, int32_t capacity, int32_t* out_len);

/*
 * Decodes all remaining rows onto the C heap: out_rows->rows holds
 * row_count row views whose cells and NUL-terminated texts the host owns
 * until xl_free_rows. No remaining rows gives 0 with a zeroed record. Returns
 * 0, -4 (out_rows NULL), -3 or -5; on failure the record is zeroed and
 * nothing is left allocated. Clears the last error on entry.
 */
XL_API int32_t xl_rows_read_all_decoded(int64_t cursor, xl_rows* out_rows);

/*
 * Frees what xl_rows_read_all_decoded returned and zeroes the record. NULL
 * and a zeroed record do nothing. Never touches the last error.
 */
XL_API void xl_free_rows(xl_rows* rows);

/*
 * Closes a row cursor and releases its hold on the workbook. Returns 0, or
 * -3 for an id that is not an open cursor (also on a second close). Clears the
 * last error on entry.
 */
XL_API int32_t xl_rows_close(int64_t cursor);

/*
 * Called by a host from inside its read_at or read callback, on the
 * callback's thread, just before it returns -1: the UTF-8 message becomes the
 * text of the -5 the reading function reports. NULL or a length <= 0 clears a
 * pending message. Never fails and never touches the last error.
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

/*
 * How a cell becomes a value of each column type (numbers and text are read
 * in the invariant culture, never the host's locale):
 *   STRING     the cell's text as stored, numbers formatted as decimals.
 *              Every row has a value: a missing cell becomes "", so a string
 *              column never holds a null and its validity is always NULL.
 *   INT64      an integral number within int64; text of an optional sign
 *              and digits, white space around it allowed.
 *   FLOAT64    the number; text of a decimal number (sign, point, exponent,
 *              "," separators that group the integer part's thousands:
 *              "1,234.5"). Any other comma makes the text no number:
 *              "0,5", "12,5", "1,2345", "1,,2" and "5," are not read.
 *   BOOL       text "1"/"true" and "0"/"false" (exact bytes, any cell kind);
 *              a NUMBER or DATE cell of exactly 1 or 0.
 *   DATE       a serial (in the workbook's date system) or ISO 8601 text,
 *              time of day dropped; other date-only text.
 *   TIME       the time of day of a serial's fraction (so 1.75 gives
 *              18:00); else text holding only a time.
 *   TIMESTAMP  a serial or ISO 8601 text, an offset or "Z" converted to UTC;
 *              other date-and-time text.
 * A missing cell and a value that does not convert give a null (value slot
 * 0, validity bit 0) in a nullable column, and fail the parse with -5 in a
 * non-nullable one, except in STRING columns, which always convert. A cell
 * is missing also when a spec's column index lies past a row's last cell,
 * or past every row's: such a column is all nulls (or "" for STRING), or -5
 * when it is not nullable. TIME and TIMESTAMP values from serials are exact
 * to the millisecond.
 */

/* xl_infer_schema flag: read integers, decimals, true/false and ISO dates
 * out of string cells. ISO date-times carry no zone, except the form the
 * CSV writer gives a UTC timestamp ("2024-03-05T14:30:00.0000000Z"). */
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
 * Infers a column type per sheet column from up to sample_size rows after
 * the header row (header_row 0: no header, names stay empty; else the
 * 1-based number of a delivered row, whose trimmed texts become the names).
 * flags: 0 or XL_INFER_PARSE_TEXT. *out_schema is zeroed first; on 0 the host
 * owns it until xl_free_schema. The specs, passed as they are to the typed
 * functions (xl_parse_typed, xl_parse_arrow, the typed readers,
 * xl_write_typed), read each column from its own column: an entry is
 * name-based (name_count 1) only when its header text finds that column
 * alone, and index-based (name_count 0) when the text is blank, repeats an
 * earlier column's (case ignored, as the header match compares), is longer
 * than 131068 bytes or is not valid UTF-8. With a header row an index-based
 * entry still carries its header text ("" when blank) in names[0] and
 * name_lens[0]: the typed parse and readers ignore it, as they ignore the
 * names of every spec with name_count 0, and xl_write_typed writes it in
 * the header row. Without a header row no entry has a name. DATE and
 * TIMESTAMP are inferred only from values that convert to them in the
 * workbook's date system (a date-styled serial past 9999-12-31 counts as the
 * number it is), so a schema passed back as it is parses the sampled rows.
 * Returns 0; -4 for out_schema NULL (no message), unknown flags bits,
 * header_row < 0, sample_size < 1, sheet < 0, or a header_row past the last
 * row (messages); -3; -5 for a sheet past the last one or a read failure.
 * Clears the last error on entry.
 */
XL_API int32_t xl_infer_schema(int64_t workbook, int32_t sheet, int32_t header_row, int32_t sample_size,
                               int32_t flags, xl_schema* out_schema);

/*
 * Frees what xl_infer_schema returned and zeroes the record. NULL and a
 * zeroed record do nothing. Only for records xl_infer_schema filled. Never
 * touches the last error.
 */
XL_API void xl_free_schema(xl_schema* schema);

/*
 * Frees every block of a table the library produced (xl_parse_typed,
 * xl_typed_reader_next) and zeroes the record, so a second call does nothing.
 * NULL and a zeroed record do nothing. Must not run while another thread reads
 * the table. Never clears the last error.
 */
XL_API void xl_free_table(xl_table* table);

/*
 * Parses a whole sheet into spec_count (1-16384) typed columns, in spec
 * order, from the delivered rows after header_row (0: none, and every spec
 * must then be index-based). Each cell converts as the table above says.
 * degree_of_parallelism: 0 the processor count, 1 sequential (for a CSV
 * workbook one thread of the call's own may make the table's memory present
 * ahead of the parse), more allows a parallel parse: XLSX and XLSB sheet
 * parts of 256 KiB or more, and UTF-8 CSV files or buffers of 256 KiB or
 * more cut at record boundaries, run on that many threads of the call's own
 * while it blocks; the table is the same at every degree.
 * *out_table is zeroed first; on 0 the host owns it until xl_free_table.
 * Returns 0; -4 for out_table or specs NULL, spec_count outside 1-16384 or a
 * spec record with a bad name_count or name length (no message), or for
 * degree < 0, header_row < 0, sheet < 0, a bad type or index, a blank name, a
 * name without a header row, a header_row past the last row or a name no
 * header cell matches (messages); -3; -5 for a sheet past the last one, a
 * value that does not convert in a non-nullable column ("column N ("name")
 * has a value that failed to convert and is not nullable.") or a read
 * failure. Clears the last error on entry.
 * One table's string bytes copied from text its cells refer to (shared
 * strings, which any number of cells may repeat) or written out from numbers
 * may total at most the workbook's max_total_decompressed_bytes (default
 * 512 MiB): past it the parse stops before allocating more and gives -5,
 * naming the bound and that field, which raises it. Text read in place (every
 * CSV field, inline strings) is the input's own and does not count. The same
 * bound holds for each typed reader batch and each Arrow table or batch.
 */
XL_API int32_t xl_parse_typed(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                              int32_t header_row, int32_t degree_of_parallelism, xl_table* out_table);

/*
 * Opens a typed reader that hands out a sheet in batches of at most max_rows
 * rows (0: no limit, one batch); specs and header_row as for xl_parse_typed,
 * whose checks and statuses apply (the header is matched now), plus -4 for
 * max_rows < 0. The reader keeps its workbook alive after xl_close until
 * xl_typed_reader_close. *out_reader is 0 unless the status is 0. Clears the
 * last error on entry.
 */
XL_API int32_t xl_typed_reader_open(int64_t workbook, int32_t sheet, const xl_column_spec* specs,
                                    int32_t spec_count, int32_t header_row, int64_t max_rows,
                                    int64_t* out_reader);

/*
 * Fills *out_table with the next batch, which the host owns and frees with
 * xl_free_table, also after closing the reader; *out_table is zeroed first.
 * Returns 0; -1 at the end (again on every later call); -4 (out_table NULL);
 * -3 with a message for an id that is not an open reader; -5 when a
 * non-nullable value does not convert or reading fails, and once a batch has
 * failed, every later call gives -5 with the same message. Clears the last
 * error on entry. One thread at a time per reader.
 */
XL_API int32_t xl_typed_reader_next(int64_t reader, xl_table* out_table);

/*
 * Closes a typed reader and releases its rows and workbook hold, also after
 * a failure. 0, unknown ids and other kinds of handle are ignored. Never
 * clears the last error.
 */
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
 * As xl_parse_typed, but hands the table over through the Arrow C data
 * interface as one struct array ("+s", length = rows, no validity, one child
 * per spec) and its schema. Child formats: "u" string (always valid UTF-8,
 * see CSV reading), "l" int64, "g" float64, "b" bool (bit-packed), "tdD"
 * date32, "ttu" time64 microseconds, "tsu:" timestamp microseconds without
 * a zone. Child names: the spec's first name, or for an index-based spec the
 * decimal text of its position in the spec array (not its column index).
 * The nullable flag follows the spec.
 * On 0 the host owns both roots and releases each through its own release
 * callback, from any thread, in any order, also after xl_close. On any other
 * status both records are zeroed, except that specs, out_array or out_schema
 * NULL and spec_count outside 1-16384 give -4 and leave them untouched.
 * Returns 0, -3, -4 or -5 as xl_parse_typed. Clears the last error on entry.
 */
XL_API int32_t xl_parse_arrow(int64_t workbook, int32_t sheet, const xl_column_spec* specs, int32_t spec_count,
                              int32_t header_row, int32_t degree_of_parallelism, struct ArrowArray* out_array,
                              struct ArrowSchema* out_schema);

/*
 * As xl_typed_reader_open, but as an Arrow array stream that yields one
 * struct array per batch (formats and names as xl_parse_arrow; max_rows 0: one
 * batch). get_schema builds a new schema on every call. get_next gives a
 * released (all-zero) array at the end, and again on later calls. Callbacks
 * return 0 or 5 (EIO); after a 5, get_last_error gives the reason (NUL-
 * terminated, valid until the stream's next failing call or its release).
 * They never touch the thread's last error. The stream keeps its workbook
 * alive after xl_close until its release. A consumer may move the stream
 * record; the state lives behind private_data. Batches and schemas outlive the
 * stream. One thread at a time per stream. *out_stream is zeroed unless the
 * status is 0 (out_stream NULL gives -4). Returns 0, -3, -4 or -5. Clears the
 * last error on entry.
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
 * Opens a writer handle on the file at a UTF-8 path for XL_FORMAT_XLS,
 * _XLSX, _XLSB or _CSV (no auto-detect); options may be NULL. Close the
 * handle with xl_close_write_handle, which completes the file.
 * Writing to a path (here, xl_write_typed and xl_encrypt_package): the
 * path's folder is fixed when the path is opened, so the working folder may
 * change before the close. A link at the path is followed as open(2) follows
 * it and kept; a dangling link gets its target created. The file at the path
 * (or the link's target) is then replaced or written in place:
 * - Replaced: a new file, and an existing regular file with one link whose
 *   owner and group the process may give another file (its own file; any
 *   file for root), in a folder that takes new files. The workbook goes
 *   under a temporary name in the same folder (".NAME.<12 random
 *   characters>.tmp", created exclusively) and is renamed onto the path only
 *   once complete, so the path never holds a partial file. A new file gets
 *   mode 0666 less the umask, as a plain create; a replaced file keeps its
 *   owner, group and permission bits (set-user-ID and set-group-ID ones
 *   too: the bits are set after the last byte), not its inode, ACLs or
 *   extended attributes. A write that fails (a full disk, a file size
 *   limit, a finish the writer refuses) removes the temporary file: a new
 *   path stays free (a target created through a dangling link is removed
 *   again) and an earlier file stays as it was.
 * - Written in place, as open(2) with O_TRUNC writes: an existing regular
 *   file with more than one link (every name sees the new workbook), one
 *   whose owner or group the process may not give another file (another
 *   user's writable file, in a sticky folder or not), and one in a folder
 *   that takes no new file. It is emptied when the path is opened and keeps
 *   its inode, links, owner and group; its permission bits are set again
 *   after the last byte where the process may set them (its own file; any
 *   file for root), while another user's file loses its set-user-ID and
 *   set-group-ID bits, as with any write. A write that fails leaves it
 *   empty, and nothing is written to it afterwards.
 * - An existing device or pipe is written directly.
 * For a handle a replaced file appears when xl_close_write_handle returns 0;
 * a call that fails on the output removes the temporary file (or empties the
 * file written in place) at once. A path that can be neither written nor
 * created, a directory, and a file name longer than its folder takes ("...:
 * its name is N bytes long, and the folder takes names of at most M bytes.")
 * fail at the open.
 * An XLS workbook is written whole at the close; until
 * then cell records past a few MiB wait in an unnamed temporary file in
 * $TMPDIR (else /tmp), so xl_start_row and xl_end_sheet can also give -5
 * when that directory is missing or full (the message names the temporary
 * file's folder). A sheet's rows past 65,536 continue on a sheet named
 * "Name (k)" (k numbered on so that names stay unique); a header row written
 * first is not repeated there. CSV is written as UTF-8 text with CR LF
 * after every row: a field is quoted (inner quotes doubled) when it holds
 * the delimiter, the quote, CR or LF; numbers as their shortest round-trip
 * text ("1.5", "1E-300"), NaN and infinities as "NaN", "Infinity" and
 * "-Infinity"; booleans "true"/"false"; dates "yyyy-mm-dd"; timestamps
 * "yyyy-mm-ddThh:mm:ss.fffffffZ"; times as the fraction of a day ("0.5" is
 * noon); a null as an empty field. A CSV row holds at most 16,384 fields,
 * as many as the reader reads: the 16,385th cell gives -5 "Columns limit
 * exceeded: 16385 exceeds 16384." as in XLSX and XLSB. A missing folder in
 * path gives -5 naming the folder. *out_handle is 0 unless the status is 0.
 * Returns 0; -4 for path or out_handle NULL or path_len < 0 (no message,
 * last error untouched), or a bad options record, an empty path or a format
 * other than XLS, XLSX, XLSB and CSV (messages); -5 when the file cannot be
 * created.
 * Clears the last error only once its argument checks have passed.
 */
XL_API int32_t xl_open_write_handle(const char* path, int32_t path_len, int32_t format,
                                    const xl_write_options* options, int64_t* out_handle);

/*
 * As xl_open_write_handle, keeping the output in library memory: take it with
 * xl_write_handle_bytes, then close the handle.
 */
XL_API int32_t xl_open_write_handle_to_memory(int32_t format, const xl_write_options* options,
                                              int64_t* out_handle);

/*
 * The row-writing calls, in this order: xl_start_sheet, then per row
 * xl_start_row, its cells left to right (each xl_write_* call fills the next
 * column), xl_end_row; then xl_end_sheet, and the next sheet or
 * xl_close_write_handle. A call out of this order gives -5 and changes
 * nothing; its message says what is missing or still open: "Cannot start a
 * row before starting a sheet.", "Cannot write a cell before starting a
 * row.", "Cannot end a row before starting one.", "Cannot end a sheet
 * before starting one.", "A sheet is already open; call xl_end_sheet before
 * starting another.", "A row is already open; call xl_end_row before
 * starting another." or "Cannot end a sheet with an open row; call
 * xl_end_row first.". Once xl_write_handle_bytes has finished a memory
 * handle's workbook, each gives -5 "The workbook was finished by
 * xl_write_handle_bytes; nothing more can be written." (xl_start_sheet:
 * "...; no more sheets can be added."). A cell write that fails (a
 * value out of the call's range, or one the format refuses: a date before
 * the epoch, a non-finite number, text over 32,767 characters, a column
 * past the last) writes nothing and leaves the column where it was, in all
 * four formats: the row stays open and the next write fills that column.
 * Each returns 0, -3 (not an open writer), -4 where its comment says, or -5
 * with a message. None of
 * them clears the last error, so after a run of calls it holds the latest
 * failure's text, not the latest call's. Once the output has failed (a full
 * disk), every later call on the handle gives -5 with that failure's
 * message. One thread at a time per writer.
 */

/* Adds a sheet named by name_len bytes of UTF-8. -4 with a message for
 * name NULL ("xl_start_sheet's name is NULL; got name_len N.") or name_len
 * outside 0-131068; -5 for a name the writer refuses or while a sheet is
 * open. */
XL_API int32_t xl_start_sheet(int64_t writer, const char* name, int32_t name_len);

/* Starts the next row of the open sheet. */
XL_API int32_t xl_start_row(int64_t writer);

/* A UTF-8 string of value_len bytes; value NULL writes an empty cell and
 * ignores value_len. -4 with a message for value_len outside 0-131068. */
XL_API int32_t xl_write_string(int64_t writer, const char* value, int32_t value_len);

/* A 64-bit integer. */
XL_API int32_t xl_write_int64(int64_t writer, int64_t value);

/* A double. XLS, XLSX and XLSB refuse NaN and infinities with -5 ("Cannot
 * write non-finite value 'NaN' to a spreadsheet cell."); CSV writes them as
 * text. */
XL_API int32_t xl_write_float64(int64_t writer, double value);

/* A boolean: nonzero is true. */
XL_API int32_t xl_write_bool(int64_t writer, int32_t value);

/* A date: days since 1970-01-01, which must lie in -719162..2932896
 * (0001-01-01..9999-12-31; else -5 "xl_write_date's days must lie in
 * -719162..2932896 (0001-01-01..9999-12-31); got N."). CSV writes any of
 * them. XLS, XLSX and XLSB store a serial with a date format and refuse a
 * date before the workbook's epoch, 1899-12-31 (1904-01-01 with date1904),
 * with -5 "Dates before the workbook epoch cannot be written to Excel." */
XL_API int32_t xl_write_date(int64_t writer, int32_t days);

/* A time of day or a duration in microseconds, within
 * -922337203685477580..922337203685477580 (else -5 naming that range and the
 * value), styled "hh:mm:ss" in XLS, XLSX and XLSB. */
XL_API int32_t xl_write_time(int64_t writer, int64_t microseconds);

/* A point in time: microseconds since 1970-01-01T00:00:00 UTC, which must
 * lie in -62135596800000000..253402300799999999 (years 1-9999; else -5
 * naming that range and the value), styled "yyyy-mm-dd hh:mm:ss" as the time
 * above. XLS, XLSX and XLSB refuse instants before the workbook's epoch as
 * xl_write_date does; CSV writes any. Each of the two styles is registered
 * once per workbook, on first use. */
XL_API int32_t xl_write_timestamp(int64_t writer, int64_t microseconds);

/* An empty cell of a column of the given XL_TYPE_* (any other value counts
 * as timestamp). */
XL_API int32_t xl_write_null(int64_t writer, int32_t column_type);

/* Ends the open row. */
XL_API int32_t xl_end_row(int64_t writer);

/* Ends the open sheet (-5 while a row is open). */
XL_API int32_t xl_end_sheet(int64_t writer);

/*
 * Completes a memory handle's workbook (ending an open row and sheet) and
 * copies it into *out_buffer, which the host owns and frees with
 * xl_free_buffer; *out_buffer is {NULL, 0} on any failure. The handle stays
 * open; a second call gives the same bytes, and the row-writing calls are
 * refused from then on (see above). Returns 0; -4 for out_buffer NULL
 * (no message) or a file handle (message); -3; -5 when completing fails, and
 * on every later call once it has. Clears the last error only on success: -3
 * and -4 without a message leave the previous one.
 */
XL_API int32_t xl_write_handle_bytes(int64_t writer, xl_buffer* out_buffer);

/*
 * Completes the workbook (ending an open row and sheet), closes the output
 * and releases the handle, which is gone whatever the result. A file handle's
 * file is renamed onto its path on success (one written in place is already
 * there). Returns 0, -3 (not an open writer: the last error is left as it
 * was) or -5 (the workbook could not be completed, also when completing had
 * failed before: nothing is put at the path, and a file written in place is
 * left empty; see xl_open_write_handle). Clears the last error only on
 * success.
 */
XL_API int32_t xl_close_write_handle(int64_t writer);

/* ---- Package encryption ------------------------------------------------ */

/*
 * Encrypts the OOXML package (XLSX or XLSB) at input_path with a password
 * (ECMA-376 Agile: SHA-512, AES-256, 100,000 spins) into a compound file
 * at output_path, put there only once complete (as xl_open_write_handle
 * writes to a path). An output that is the input file itself (by any name)
 * is refused before anything is written. Paths and
 * password are UTF-8 without NUL; password_len is 1-4096. Returns 0, -4
 * (a NULL pointer or a length of 0 or less, which leave the last error as
 * it was; or a password over 4096 bytes) or -5 (the input is missing, or is
 * not a complete ZIP package starting with PK\x03\x04: its end record and
 * central directory must be found within it; an I/O error). Any failure
 * leaves no new output file and an existing one untouched, except one
 * written in place (see xl_open_write_handle), which a failure after the
 * input was checked leaves empty.
 */
XL_API int32_t xl_encrypt_package(const char* input_path, int32_t input_path_len, const char* output_path,
                                  int32_t output_path_len, const char* password, int32_t password_len);

/* As xl_encrypt_package over data_len bytes of a package in host memory,
 * read in place during the call and refused alike when it is not a complete
 * ZIP package; the encrypted file goes to *out_buffer, {NULL, 0} on any
 * failure, to free with xl_free_buffer. */
XL_API int32_t xl_encrypt_package_to_memory(const uint8_t* data, int32_t data_len, const char* password,
                                            int32_t password_len, xl_buffer* out_buffer);

/*
 * Writes a typed table (column_count columns, each with its spec) as a
 * one-sheet workbook in XL_FORMAT_XLS, _XLSX, _XLSB or _CSV, to the file at a
 * UTF-8 path, put there only once complete (as xl_open_write_handle writes
 * to a path). The sheet is options->sheet_name, else
 * "Sheet1". Every spec has exactly one name (a header row of them) or none
 * (no header row), and its type equals its column's; an index and nullable
 * flag are ignored. An index-based entry of an xl_infer_schema result counts
 * as named by the header text it carries, so an inferred schema is written
 * back with its whole header row. Date columns get the date style, time
 * columns one "hh:mm:ss" style and timestamp columns one "yyyy-mm-dd
 * hh:mm:ss" style.
 * In XLS, rows past 65,536 continue on sheets named "Name (k)" in the same
 * column styles, without the header row. Values are written as the
 * xl_write_* calls write them (dates before the epoch, non-finite numbers in
 * the spreadsheet formats: -5; a date, time or timestamp out of its range
 * gives -5 "column I, row R: the date must lie in ...; got N."). Every
 * check runs before the file is created. Returns 0, -4 or -5:
 *   -4 without a message, leaving the last error as it was (so it may hold
 *      an earlier call's text): NULL arguments, path_len <= 0,
 *      column_count outside 1-16384, or a spec with name_count outside
 *      0-32, names or name_lens NULL while name_count > 0, or a name length
 *      outside 0-131068;
 *   -4 with a message: bad options, format or table, or a spec that does
 *      not fit its column;
 *   -5: a NULL name pointer inside names ("xl_column_spec I has a NULL
 *      pointer for name J."), or the writer's failure (no new file is left
 *      at the path, and an earlier one stays as it was, or empty where it is
 *      written in place: see xl_open_write_handle).
 */
XL_API int32_t xl_write_typed(const char* path, int32_t path_len, int32_t format, const xl_column_spec* specs,
                              const xl_table* table, const xl_write_options* options);

/* As xl_write_typed, returning the workbook in *out_buffer, which is {NULL, 0}
 * unless the status is 0; free it with xl_free_buffer. */
XL_API int32_t xl_write_typed_to_memory(int32_t format, const xl_column_spec* specs, const xl_table* table,
                                        const xl_write_options* options, xl_buffer* out_buffer);

/*
 * Frees bytes the library returned in an xl_buffer and sets the record to
 * {NULL, 0}. NULL and a record with NULL data do nothing. Never touches the
 * last error.
 */
XL_API void xl_free_buffer(xl_buffer* buffer);

/* ---- CSV aggregation --------------------------------------------------- */

/*
 * Host callbacks that fold CSV records into states the host defines. Each
 * returns 0 to go on; any other value ends the aggregation and becomes its
 * result. seed stores a new empty state through out_state (NULL on entry);
 * accumulate folds one record, whose view and texts are valid only during
 * the call; combine folds right into left (left holds the earlier records
 * and is the one kept); free_state releases a state the library no longer
 * needs. seed and accumulate run on library threads, several at once for
 * different states; combine runs on one library thread after every
 * accumulate; free_state runs on the calling thread after all the others.
 * struct_size is sizeof(csv_aggregation) (48).
 */
typedef struct csv_aggregation {
  int32_t struct_size;
  int32_t reserved0;
  int32_t (*seed)(void** out_state, void* user);
  int32_t (*accumulate)(void* state, const xl_row_view* row, void* user);
  int32_t (*combine)(void* left, void* right, void* user);
  void (*free_state)(void* state, void* user);
  void* user; /* passed to every callback, never read */
} csv_aggregation;

/* Parsing settings of the CSV aggregation; NULL selects every default.
 * struct_size is sizeof(csv_parallel_options) (28). */
typedef struct csv_parallel_options {
  int32_t struct_size;
  int32_t degree_of_parallelism; /* 0: the processor count */
  int32_t header_row;     /* 0: none; else the 1-based header record, skipped with those before it */
  int32_t delimiter;      /* 0 or a byte 1-255; default ',' */
  int32_t quote;          /* 0 or a byte 1-255; default '"' */
  int32_t detect_bom;     /* tri-state; default on, as csv_detect_bom */
  int32_t max_cell_bytes; /* 0 or positive; default 33554432 */
} csv_parallel_options;

/*
 * Folds every record of the CSV file at a UTF-8 path (after the header
 * records) into one state through the callbacks and stores it in *out_state,
 * which the host then owns. A UTF-8 input of 256 KiB or more is cut at record
 * boundaries and parsed on degree_of_parallelism threads of the call's own,
 * one state per part, combined in input order: the result equals a
 * sequential fold. Smaller inputs, degree 1 and UTF-16/32 input use one
 * state and never call combine; an empty input gives one seeded state. The
 * call blocks until every thread has stopped; every state but the one
 * returned has then been passed to free_state. Records are read as "CSV
 * reading" at the top says: quoting is never refused. Returns 0, -4 (NULL
 * out_state, bad path, bad records), -5 (unreadable file, a delimiter equal
 * to the quote or either of them CR or LF, a cell over max_cell_bytes) or a
 * callback's nonzero result unchanged; on any other result than 0
 * *out_state is NULL. A bad pointer or length leaves the last error as it
 * was.
 */
XL_API int32_t xl_csv_aggregate_file(const char* path, int32_t path_len, const csv_aggregation* aggregation,
                                     const csv_parallel_options* parallel, void** out_state);

/* As xl_csv_aggregate_file over data_len bytes of host memory, parsed in
 * place: keep them unchanged until the call returns. data may be NULL when
 * data_len is 0 (an empty input). */
XL_API int32_t xl_csv_aggregate_memory(const uint8_t* data, int32_t data_len, const csv_aggregation* aggregation,
                                       const csv_parallel_options* parallel, void** out_state);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TABRIX_H */
