/* Compiled as strict C99: the public header must need nothing else. */
#include <stddef.h>
#include <tabrix.h>

typedef char check_open_options_size[sizeof(xl_open_options) == 112 ? 1 : -1];
typedef char check_password_offset[offsetof(xl_open_options, password) == 72 ? 1 : -1];

int main(void) {
  int32_t len = -1;
  if (xl_abi_version() != XL_ABI_VERSION) return 1;
  if (xl_last_error_ptr(&len) != NULL || len != 0) return 2;
  return 0;
}
