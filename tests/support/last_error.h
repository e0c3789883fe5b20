// The library's last error as text, and a known message planted beforehand to
// see whether a call clears it or leaves it alone.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tabrix.h"

namespace tabrix::test {

inline std::string LastError() {
  int32_t length = 0;
  const uint8_t* bytes = xl_last_error_ptr(&length);
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

inline constexpr const char* kPlantedError = "xl_write_string's value_len is out of range; got -1.";

inline void PlantError() {
  ASSERT_EQ(xl_write_string(1, "x", -1), XL_E_ARGUMENT);
  ASSERT_EQ(LastError(), kPlantedError);
}

}  // namespace tabrix::test
