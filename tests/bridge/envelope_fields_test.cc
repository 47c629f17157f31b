/*
 * Checks Fields, which splits text at commas and drops empty fields. Also checks the invoke
 * envelope builder and parser, which carry the argument text without XML escaping.
 */
#include <gtest/gtest.h>

#include "bridge/envelope.h"
#include "bridge/fields.h"

namespace kestoval {
namespace {

TEST(FieldsTest, SplitsAtCommasWithoutEmptyFields) {
  struct Row {
    const char* text;
    std::vector<std::string> fields;
  };
  const Row rows[] = {
      {"", {}},
      {",,,", {}},
      {"a,,b", {"a", "b"}},
      {",a,", {"a"}},
      {" a , b", {" a ", " b"}},
      {"   ", {"   "}},
      {"数据\\a.pak,x", {"数据\\a.pak", "x"}},
  };
  for (const Row& row : rows) {
    Fields fields(row.text);
    EXPECT_EQ(fields.all(), row.fields) << "'" << row.text << "'";
    // Indexing one past the last field reads as an empty string. Blanks are not trimmed, so " a "
    // stays as it is.
    EXPECT_EQ(fields[fields.size()], "") << "'" << row.text << "'";
  }
}

TEST(EnvelopeTest, BuildsTheInvokeRequestUnescaped) {
  EXPECT_EQ(InvokeEnvelope("COMPLETE_EVENT", "GET_NFOLDER,"),
            "<invoke name=\"COMPLETE_EVENT\" returntype=\"xml\"><arguments><string>"
            "GET_NFOLDER,</string></arguments></invoke>");
  EXPECT_EQ(InvokeEnvelope("ERROR", "a&b<c"),
            "<invoke name=\"ERROR\" returntype=\"xml\"><arguments><string>a&b<c</string>"
            "</arguments></invoke>");
}

// The parse must return the text whole even when it holds "</string>" or "<string>", since nothing
// is escaped on the way in.
TEST(EnvelopeTest, ParsesWhatItBuildsTakingTheTextRaw) {
  const char* texts[] = {"", "1,2", "a</string>b", "<string>x</string>", "获取MAC地址,"};
  for (const char* text : texts) {
    std::string name, parsed;
    ASSERT_TRUE(ParseInvokeEnvelope(InvokeEnvelope("f", text), &name, &parsed)) << text;
    EXPECT_EQ(name, "f") << text;
    EXPECT_EQ(parsed, text);
  }
  std::string name, text;
  // Empty input, a missing string element and markers in the wrong order are all refused.
  EXPECT_FALSE(ParseInvokeEnvelope("", &name, &text));
  EXPECT_FALSE(ParseInvokeEnvelope("<invoke name=\"x\">", &name, &text));
  EXPECT_FALSE(ParseInvokeEnvelope("</string><invoke name=\"x\"><string>", &name, &text));
}

}  // namespace
}  // namespace kestoval
