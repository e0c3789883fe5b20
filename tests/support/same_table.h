// Byte-for-byte equality of two typed tables, for the tests that parse one
// input along different paths.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tabrix.h"

namespace tabrix::test {

// Returns how many bytes of a column's values buffer to compare, by type: a string column takes
// (length + 1) four-byte units, so 3 strings compare 16 bytes; a bool takes one byte per row, a
// date four, and any other type eight.
inline size_t ValueBytes(const xl_column& c) {
  const auto n = static_cast<size_t>(c.length);
  switch (c.type) {
    case XL_TYPE_STRING: return (n + 1) * 4;
    case XL_TYPE_BOOL: return n;
    case XL_TYPE_DATE: return n * 4;
    default: return n * 8;
  }
}

// The ASSERTs stop at the first mismatch in shape (counts, type, length, validity presence,
// data_len), so no memcmp below reads past the shorter buffer. Content mismatches use EXPECT so
// every differing column is reported.
inline void ExpectSameTable(const xl_table& a, const xl_table& b, const std::string& what) {
  ASSERT_EQ(a.column_count, b.column_count) << what;
  ASSERT_EQ(a.row_count, b.row_count) << what;
  for (int32_t i = 0; i < a.column_count; ++i) {
    const xl_column& x = a.columns[i];
    const xl_column& y = b.columns[i];
    ASSERT_EQ(x.type, y.type) << what;
    ASSERT_EQ(x.length, y.length) << what;
    // Sized from x alone, which is only sound because type and length were asserted equal just
    // above.
    EXPECT_EQ(std::memcmp(x.values, y.values, ValueBytes(x)), 0) << what << " column " << i;
    ASSERT_EQ(x.validity == nullptr, y.validity == nullptr) << what << " column " << i;
    // The validity bitmap is one bit per row, rounded up to whole bytes: 9 rows compare 2 bytes.
    if (x.validity)
      EXPECT_EQ(std::memcmp(x.validity, y.validity, static_cast<size_t>((x.length + 7) / 8)), 0)
          << what << " column " << i;
    ASSERT_EQ(x.data_len, y.data_len) << what << " column " << i;
    // The data buffers are compared only when data_len is nonzero.
    if (x.data_len)
      EXPECT_EQ(std::memcmp(x.data, y.data, static_cast<size_t>(x.data_len)), 0) << what << " column " << i;
  }
}

}  // namespace tabrix::test
