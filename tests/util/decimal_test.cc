/*
 * Checks that ReadDecimal reads a leading int32 as atoi does. It skips whitespace, takes one sign
 * and stops at the first non-digit, giving 0 when no digit follows or, as one row fixes, for a
 * value far out of range.
 */
#include "util/decimal.h"

#include <gtest/gtest.h>

namespace kestoval {
namespace {

TEST(DecimalTest, ReadsLikeAtoi) {
  struct Row {
    const char* text;
    int32_t expected;
  };
  const Row rows[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  7x", 7},
      {"\t\n-15", -15},
      {"+3", 3},
      {"-", 0},
      {"1x", 1},
      {"- 1", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"4294967296", 0},
      {"0012", 12},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReadDecimal(row.text), row.expected) << "'" << row.text << "'";
  }
}

}  // namespace
}  // namespace kestoval
