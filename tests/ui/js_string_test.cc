#include "ui/js_string.h"

#include <gtest/gtest.h>

#include <string>

namespace kestoval {
namespace {

TEST(JsStringLiteralTest, QuotesEveryByteSafely) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Row rows[] = {
      {"empty", "", R"("")"},
      {"plain", "COMPLETE_EVENT,1", R"("COMPLETE_EVENT,1")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"line ends and tab", "a\r\n\tb", R"("a\u000d\u000a\u0009b")"},
      {"zero byte kept", std::string("a\0b", 3), R"("a\u0000b")"},
      {"delete", "\x7f", R"("\u007f")"},
      {"script end tag unchanged", "</script>", R"("</script>")"},
      {"chinese passes", "修复完成", "\"修复完成\""},
      {"four byte character", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")"},
      {"paragraph separator", "\xe2\x80\xa9", R"("\u2029")"},
      {"gbk bytes as latin-1", "\xd0\xde", R"("\u00d0\u00de")"},
      {"lone continuation", "\x80", R"("\u0080")"},
      {"truncated sequence", "\xe4\xbf", R"("\u00e4\u00bf")"},
      {"overlong slash", "\xc0\xaf", R"("\u00c0\u00af")"},
      {"surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
      {"invalid then valid", "\xff\xc3\xa9", "\"\\u00ff\xc3\xa9\""},
  };
  for (const Row& row : rows) {
    // The row name is streamed into the failure message, so a failing row can be identified.
    EXPECT_EQ(JsStringLiteral(row.input), row.expected) << row.name;
  }
}

TEST(JsStringLiteralTest, AppendsToWhatIsThere) {
  std::string out = "f(";
  AppendJsStringLiteral("x", &out);
  // The literal lands after the existing "f(", which must stay intact.
  out += ")";
  EXPECT_EQ(out, R"(f("x"))");
}

}  // namespace
}  // namespace kestoval
