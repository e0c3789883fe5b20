/* A small host of libtabrix written against the public header only. */
#include <stdio.h>
#include <stdlib.h>
#include <tabrix.h>

static void print_last_error(const char* what) {
  int32_t len = 0;
  const uint8_t* text = xl_last_error_ptr(&len);
  if (text != NULL) {
    fprintf(stderr, "%s: %.*s\n", what, (int)len, (const char*)text);
  } else {
    fprintf(stderr, "%s: (no message)\n", what);
  }
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  printf("libtabrix interface version %d\n", xl_abi_version());

  /* The last-error protocol: ask for the length, then fetch the text. */
  int32_t needed = 0;
  int32_t status = xl_last_error(NULL, 0, &needed);
  printf("last error on a fresh thread: status %d, %d bytes\n", status, needed);
  if (status == XL_E_BUFFER_TOO_SMALL) {
    uint8_t* buffer = malloc((size_t)needed);
    if (buffer != NULL && xl_last_error(buffer, needed, &needed) == XL_OK) {
      printf("%.*s\n", (int)needed, (const char*)buffer);
    }
    free(buffer);
  }
  if (xl_last_error(NULL, 5, &needed) != XL_E_ARGUMENT) {
    print_last_error("unexpected status");
    return 1;
  }
  return 0;
}
