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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TABRIX_H */
