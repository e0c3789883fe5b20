// Compiled as strict C++11 with warnings as errors: a C++ host includes the
// public header as it is, and gets C linkage for every function.
#include <tabrix.h>

#include <cstring>

static_assert(TABRIX_VERSION_MAJOR == XL_ABI_VERSION, "the major version is the interface version");
static_assert(sizeof(xl_open_options) == 112, "xl_open_options layout");
static_assert(sizeof(ArrowArrayStream) == 40, "Arrow stream layout");

extern "C" typedef int32_t (*AbiVersion)(void);

int main() {
  AbiVersion version = &xl_abi_version;  // a C-linkage function pointer
  if (version() != XL_ABI_VERSION) return 1;
  if (std::strncmp(TABRIX_VERSION, "6.", 2) != 0) return 2;
  xl_table table = {};
  xl_free_table(&table);
  xl_buffer buffer = {nullptr, 0};
  xl_free_buffer(&buffer);
  return 0;
}
