/*
 * Checks that CopyDataText returns the bytes before the first zero byte, reading no more than
 * `count` bytes and no further than the bytes given. A zero or negative count gives an empty
 * string. The s suffix keeps embedded zeros in the rows' std::string values.
 */
#include "ui/web_dialog_host.h"

#include <string>

#include "gtest/gtest.h"

namespace kestoval {
namespace {

TEST(CopyDataTest, TextBeforeTheFirstZeroWithinTheCount) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string bytes;
    long count;
    std::string text;
  } rows[] = {
      {"whole text", "abc", 3, "abc"},
      {"terminating zero counted", "abc\0"s, 4, "abc"},
      {"count beyond the bytes", "abc", 1000, "abc"},
      {"count shorter than the text", "abcdef", 3, "abc"},
      {"stops at the first zero", "ab\0cd\0"s, 6, "ab"},
      {"zero count", "abc", 0, ""},
      {"negative count", "abc", -1, ""},
      {"most negative count", "abc", -2147483648L, ""},
      {"no bytes", "", 10, ""},
      {"leading zero", "\0abc"s, 4, ""},
  };
  // For example, "ab\0cd\0" with count 6 stops at the zero after "ab".
  for (const Row& row : rows) {
    EXPECT_EQ(CopyDataText(row.bytes, row.count), row.text) << row.name;
  }
}

}  // namespace
}  // namespace kestoval
