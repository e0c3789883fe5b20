/*
 * One default-constructed options record, built on first use and shared by all callers.
 */
#include "core/reader/tabrix_options.h"

#include "core/platform/text.h"

namespace tabrix::core::reader {

const TabrixOptions& TabrixOptions::Default() {
  static const TabrixOptions instance;
  return instance;
}

}  // namespace tabrix::core::reader
