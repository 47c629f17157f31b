/*
 * Tests ReadFileList and WriteFileList, which move a FileList map between an XML document and
 * memory, and ElementDepthBound, which bounds the element nesting of a text. Reading merges the
 * "file" children of the first element into the map, keyed by name, so iteration follows the byte
 * order of names and later entries replace earlier ones. A failed read leaves the map as it was,
 * whether it fails on bad XML, a missing file, the shutdown flag or nesting past
 * kFileListMaxDepth. Writing produces a fixed layout that the reader takes back unchanged,
 * including names with markup characters, control bytes and a NUL.
 */
#include "update/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tinyxml_depth.h"

namespace kestoval {
namespace {

using testing::TempDir;
using testing::TinyXmlDepth;

// Collects the keys in the map's iteration order, so a comparison checks both which entries exist
// and their order.
std::vector<std::string> Keys(const FileList& list) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : list) keys.push_back(key);
  return keys;
}

// Reserving first keeps the 100000-level documents in the nesting test from growing the string
// step by step.
std::string Repeat(const std::string& unit, int times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// One temporary folder, the list that every read adds to, and the shutdown flag passed to every
// read.
class FileListTest : public ::testing::Test {
 protected:
  // Writes `document` and reads it into `list_`.
  bool Read(const std::string& document) {
    // Each call overwrites the same file, so a later read sees only its own document while list_
    // keeps what earlier reads added.
    dir_.Write("update_filelist.xml", document);
    return ReadFileList(dir_.Path("update_filelist.xml"), &list_, shutdown_);
  }

  TempDir dir_;
  FileList list_;
  std::atomic<bool> shutdown_{false};
};

// The order is by bytes, not by letters. Upper-case "A.txt" and "Data\\x.pak" come before every
// lower-case name, and "a.txt" precedes "a.txt.aup" as its prefix. The name starting with byte
// 0xE4 comes after every ASCII name.
TEST_F(FileListTest, WalksEntriesInByteOrderOfTheirNames) {
  ASSERT_TRUE(
      Read("<root><file name=\"b.txt\"/><file name=\"A.txt\"/><file name=\"a.txt\"/>"
           "<file name=\"Data\\x.pak\"/><file name=\"data\\x.pak\"/><file name=\"a.txt.aup\"/>"
           "<file name=\"\xE4\xB8\xAD.dat\"/></root>"));
  EXPECT_EQ(Keys(list_), (std::vector<std::string>{"A.txt", "Data\\x.pak", "a.txt", "a.txt.aup",
                                                   "b.txt", "data\\x.pak", "\xE4\xB8\xAD.dat"}));
}

// Numbers are read as a leading integer. Blanks and a sign are allowed, digits stop at the first
// other character, and no digits give 0. Values wrap to 32 bits, so 4294967297 becomes 1 and
// 2147483648 becomes INT32_MIN. The md5 text is kept byte for byte, trailing blank included.
TEST_F(FileListTest, ReadsAttributes) {
  struct Row {
    const char* name;
    const char* attributes;  // after name="..."
    int32_t pack;
    int32_t length;
    const char* md5;
  };
  const Row kRows[] = {
      {"all four", "pack=\"1\" length=\"2048\" md5=\"0a1b\"", 1, 2048, "0a1b"},
      {"number prefix", "pack=\"1x\" length=\"12kb\"", 1, 12, ""},
      {"empty numbers", "pack=\"\" length=\"\"", 0, 0, ""},
      {"missing attributes", "", 0, 0, ""},
      {"blanks and signs", "pack=\" -7\" length=\"+30\"", -7, 30, ""},
      {"not a number", "pack=\"x1\" length=\"-\"", 0, 0, ""},
      {"wraps past 32 bits", "pack=\"4294967297\" length=\"2147483648\"", 1, INT32_MIN, ""},
      {"md5 kept as it stands", "md5=\"ABCDEF \"", 0, 0, "ABCDEF "},
  };
  // All rows go into one document, each as a file element named after its row, so one read covers
  // every case and list_.at finds each row by its name.
  std::string document = "<?xml version=\"1.0\" ?>\n<list>\n";
  for (const Row& row : kRows) {
    document += "  <file name=\"" + std::string(row.name) + "\" " + row.attributes + " />\n";
  }
  document += "</list>\n";
  ASSERT_TRUE(Read(document));
  ASSERT_EQ(list_.size(), std::size(kRows));
  for (const Row& row : kRows) {
    const FileListEntry& entry = list_.at(row.name);
    EXPECT_EQ(entry.name, row.name) << row.name;
    EXPECT_EQ(entry.pack, row.pack) << row.name;
    EXPECT_EQ(entry.length, row.length) << row.name;
    EXPECT_EQ(entry.md5, row.md5) << row.name;
  }
}

// Only direct children named exactly "file" that carry a name attribute count. A nameless file, a
// "folder" element, nested and grandchild files, and "FILE" in upper case are all skipped. The
// leading comment is not taken for the first element. Content inside "kept" does not stop its own
// attributes from being read.
TEST_F(FileListTest, TakesOnlyNamedFileChildrenOfTheFirstElement) {
  ASSERT_TRUE(
      Read("<!-- list -->\n"
           "<anything>\n"
           "  <file pack=\"1\" length=\"5\" md5=\"no name\"/>\n"
           "  <folder name=\"not a file\"/>\n"
           "  <file name=\"kept\" length=\"3\"><file name=\"nested\"/>text</file>\n"
           "  <group><file name=\"grandchild\"/></group>\n"
           "  <FILE name=\"upper case\"/>\n"
           "</anything>\n"));
  EXPECT_EQ(Keys(list_), std::vector<std::string>{"kept"});
  EXPECT_EQ(list_.at("kept").length, 3);
}

// Within one document the last element with a name replaces the earlier entry whole. Attributes it
// lacks fall back to defaults rather than keeping earlier values, so "a" ends with pack 0 and an
// empty md5.
TEST_F(FileListTest, LaterEntriesReplaceEarlierOnes) {
  ASSERT_TRUE(
      Read("<root><file name=\"a\" pack=\"1\" md5=\"first\"/><file name=\"b\" length=\"9\"/>"
           "<file name=\"a\" length=\"4\"/></root>"));
  EXPECT_EQ(list_.at("a").pack, 0);
  EXPECT_EQ(list_.at("a").length, 4);
  EXPECT_EQ(list_.at("a").md5, "");

  // A second read adds to the same list: the union, with the second document's values.
  ASSERT_TRUE(Read("<root><file name=\"b\" length=\"1\"/><file name=\"c\" length=\"2\"/></root>"));
  EXPECT_EQ(Keys(list_), (std::vector<std::string>{"a", "b", "c"}));
  // "a" is absent from the second document, so its value from the first read stands, while "b"
  // takes the second document's length.
  EXPECT_EQ(list_.at("a").length, 4);
  EXPECT_EQ(list_.at("b").length, 1);
  EXPECT_EQ(list_.at("c").length, 2);
}

// A first element with no children is a valid, empty list, and the read succeeds.
TEST_F(FileListTest, RootWithoutFilesReadsAsEmpty) {
  EXPECT_TRUE(Read("<root />"));
  EXPECT_TRUE(list_.empty());
}

// Each row starts from a list holding one entry, which shows that a failed read neither adds nor
// removes anything. Documents without any element, with mismatched or unterminated markup, or in
// plain text all fail.
TEST_F(FileListTest, UnreadableDocumentsFail) {
  struct Row {
    const char* name;
    std::string document;
  };
  const Row kRows[] = {
      {"empty file", ""},
      {"only a declaration", "<?xml version=\"1.0\"?>\n"},
      {"only a comment", "<!-- nothing -->"},
      {"mismatched end tag", "<root><file name=\"a\"></root>"},
      {"unterminated attribute", "<root><file name=\"a /></root>"},
      {"not xml", "name,pack,length\n"},
  };
  for (const Row& row : kRows) {
    list_ = {{"old", FileListEntry{"old", 1, 2, "3"}}};
    EXPECT_FALSE(Read(row.document)) << row.name;
    EXPECT_EQ(Keys(list_), std::vector<std::string>{"old"}) << row.name;
  }
  // A path that does not exist and a path naming a folder fail the same way.
  EXPECT_FALSE(ReadFileList(dir_.Path("missing.xml"), &list_, shutdown_));
  EXPECT_FALSE(ReadFileList(dir_.path(), &list_, shutdown_));
}

// With the flag already set, a read of a document holding file elements fails and adds none of
// them, while the earlier entry remains.
TEST_F(FileListTest, ShutdownStopsTheReadKeepingEarlierEntries) {
  list_ = {{"earlier", FileListEntry{"earlier", 1, 1, ""}}};
  shutdown_ = true;
  EXPECT_FALSE(Read("<root><file name=\"a\"/><file name=\"b\"/></root>"));
  EXPECT_EQ(Keys(list_), std::vector<std::string>{"earlier"});
  // The flag is looked at only before and after each "file" element.
  EXPECT_TRUE(Read("<root><other/></root>"));
}

// Markup-like text sits inside quotes, comments, CDATA, plain text, a document type and a
// processing instruction. Only real file elements may become entries. The last row shows CR, LF
// and CRLF inside an attribute value all read as "\n".
TEST_F(FileListTest, ReadsListsWhateverTheirMarkupHolds) {
  struct Row {
    const char* name;
    std::string document;
    std::vector<std::string> keys;
  };
  const Row kRows[] = {
      {"quotes holding an empty-tag end",
       "<root><file name=\"a/>\" md5='/>'/><file name=\"b\"/></root>",
       {"a/>", "b"}},
      {"comment holding start tags",
       "<root><!-- <a><a><a> --><file name=\"a\"/><!--<file name=\"no\"/>--></root>",
       {"a"}},
      {"CDATA holding tags", "<root><![CDATA[<a><b></root>]]><file name=\"a\"/></root>", {"a"}},
      {"text holding quotes and '>'", "<root>it's \"> <file name=\"a\"/>x>y</root>", {"a"}},
      {"document type and processing instruction",
       "<?xml version=\"1.0\"?><!DOCTYPE root><?style a?><root><file name=\"a\"/></root>",
       {"a"}},
      {"line ends of every kind", "<root>\r\n<file\rname=\"a\r\nb\rc\"/>\r</root>\r", {"a\nb\nc"}},
  };
  for (const Row& row : kRows) {
    // Clearing before each row makes the keys come from that document alone.
    list_.clear();
    EXPECT_TRUE(Read(row.document)) << row.name;
    EXPECT_EQ(Keys(list_), row.keys) << row.name;
  }

  list_.clear();
  // A flat list of 100000 entries must still read, so the depth limit bounds nesting and not the
  // number of elements. Each entry's length equals its name's number, which the check of "99999"
  // relies on.
  const int kEntries = 100000;
  std::string document = "<root>\n";
  for (int i = 0; i < kEntries; ++i) {
    const std::string number = std::to_string(i);
    document += "<file name=\"" + number + "\" length=\"" + number + "\"/>\n";
  }
  document += "</root>\n";
  ASSERT_TRUE(Read(document));
  EXPECT_EQ(list_.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(list_.at("99999").length, 99999);
}

// Every document nests or appears to nest 100000 levels, far past kFileListMaxDepth. Each must be
// refused without the process overflowing its stack, and the list must be left as it was. The last
// three rows hide end tags inside what TinyXML reads as a single character, so counting tags alone
// would see almost no nesting.
TEST_F(FileListTest, RefusesDeepNestingWithoutOverflowingTheStack) {
  struct Row {
    const char* name;
    std::string document;
  };
  const int kLevels = 100000;
  const Row kRows[] = {
      {"nested elements", Repeat("<a>", kLevels) + Repeat("</a>", kLevels)},
      {"nested elements never closed", Repeat("<a x=\"1\">", kLevels)},
      // TinyXML reads "&#x</a>x;" as one character reference, end tag included.
      {"end tags inside character references", "<a>" + Repeat("<a>&#x</a>x;", kLevels)},
      // Reading UTF-8, TinyXML takes "\xE4</" for one character.
      {"end tags inside broken UTF-8",
       "<?xml version=\"1.0\"?><a>" + Repeat("<a>\xE4</a>", kLevels)},
      {"end tags inside quotes stretched by broken UTF-8",
       "\xEF\xBB\xBF<a>" + Repeat("<a x=\"\xE4\"></a>\">", kLevels)},
  };
  for (const Row& row : kRows) {
    list_ = {{"old", FileListEntry{"old", 1, 2, "3"}}};
    EXPECT_FALSE(Read(row.document)) << row.name;
    EXPECT_EQ(Keys(list_), std::vector<std::string>{"old"}) << row.name;
  }

  // The limit itself still reads.
  const std::string wrap = Repeat("<w>", kFileListMaxDepth - 1);
  const std::string unwrap = Repeat("</w>", kFileListMaxDepth - 1);
  EXPECT_TRUE(Read(wrap + "<file name=\"a\"/>" + unwrap));
  // One more "w" level around the file element goes one past the limit, and the read fails.
  EXPECT_FALSE(Read(wrap + "<w><file name=\"a\"/></w>" + unwrap));
}

// ElementDepthBound must match each row's expected value and never report less than the depth
// TinyXML itself reaches. The rows follow TinyXML's scanning rules where markup hides or fakes
// tags. For example, "<r><a></a ><b><c/></b  ></r>" gives 3 from r, b and c. Where the scan breaks
// off, as in an unterminated comment, only what was open at that point counts, so "<r><!-- <a><b>"
// gives 1.
TEST(ElementDepthBoundTest, FollowsTinyXmlThroughItsOddities) {
  struct Row {
    const char* name;
    std::string text;
    int depth;
  };
  const Row kRows[] = {
      {"empty", "", 0},
      {"no element", "<?xml version=\"1.0\"?><!-- x -->", 0},
      {"file list", "<root><file name=\"a\"/><file name=\"b\"></file></root>", 2},
      {"several top-level elements", "<a/><b><c/></b>", 2},
      {"end tag at the top level", "</x><r><f/></r>", 2},
      {"end tag with white space", "<r><a></a ><b><c/></b  ></r>", 3},
      {"quotes holding an empty-tag end", "<r a=\"/>\" b='/>'><f/></r>", 2},
      {"quotes holding tags", "<r a=\"<a><a>\" b='</r>'><f/></r>", 2},
      {"comment holding tags", "<r><!-- <a><a> </r> --><a><b/></a></r>", 3},
      {"CDATA holding tags", "<r><![CDATA[<a><b></r>]]><f/></r>", 2},
      {"text holding '>' and quotes", "<r>a>b\"c'<a><b/></a>\"</r>", 3},
      {"unquoted value holding '<'", "<r a=<b><f/></r>", 2},
      {"element name after white space is no element", "<r>< a><b/></a></r>", 2},
      // Unknown markup, processing instructions included, ends at its first '>'.
      {"processing instruction", "<r><?pi > <a><b/></a> ?></r>", 3},
      {"unknown markup with a quote", "<r><1 \"> <a><b/></a> \"></r>", 3},
      {"document type with a quote", "<r><!DOCTYPE \"> <a><b/></a> \"></r>", 3},
      // In a declaration only "version", "encoding" and "standalone" take quoted values.
      {"declaration value holding '>'", "<r><?xml version=\"a>\" ?><a><b/></a></r>", 3},
      {"declaration word holding a quote", "<r><?xml x=\"a> <a><b/></a> \" ?></r>", 3},
      // A character reference reaches to the next ';'.
      {"reference over end tags", "<r>&#x</r></r>x;<a><b/></a></r>", 3},
      {"decimal reference over end tags", "<r>&#</r>#1;<a><b/></a></r>", 3},
      {"reference over a closing quote", "<r a=\"&#x\"></r></r>x;\"><a><b/></a></r>", 3},
      {"broken reference ends the parse", "<r>&#x</r>z;<a><b/></a></r>", 1},
      {"named references", "<r a=\"&quot;&apos;\">&lt;&gt;&amp;<f/></r>", 2},
      // After a declaration naming UTF-8 or no encoding, or after a byte-order mark, a UTF-8
      // lead byte takes the bytes it announces along.
      {"lead byte over an end tag", "<?xml version=\"1.0\"?><r>\xE4</r><a><b/></a></r>", 3},
      {"lead byte over a closing quote",
       "<?xml version=\"1.0\"?><r a=\"\xE4\"></r>\"><a><b/></a></r>", 3},
      {"lead byte after a byte-order mark", "\xEF\xBB\xBF<r>\xF0</r><a><b/></a></r>", 3},
      {"byte-order marks as white space", "\xEF\xBB\xBF<r>\xEF\xBB\xBF<a/></r>", 2},
      {"lead byte in a legacy encoding",
       "<?xml version=\"1.0\" encoding=\"GBK\"?><r a=\"\xE4\"><b/></r>", 2},
      {"lead byte before any declaration", "<r>\xE4</r><?xml version=\"1.0\"?>", 1},
      {"lead byte at the end", "<?xml version=\"1.0\"?><r a=\"\xE4", 1},
      {"unterminated comment", "<r><!-- <a><b>", 1},
      {"unterminated CDATA", "<r><![CDATA[ <a><b>", 1},
      {"unterminated start tag", "<r><a x=\"1\"", 2},
  };
  // Two checks per row: the exact bound, and that TinyXmlDepth of the same text does not exceed
  // it.
  for (const Row& row : kRows) {
    const int bound = ElementDepthBound(row.text.c_str());
    EXPECT_EQ(bound, row.depth) << row.name;
    EXPECT_LE(TinyXmlDepth(row.text), bound) << row.name;
  }
}

// The file first holds 500 bytes, so matching the exact text also shows that writing replaces the
// whole content. Entries appear in key order, indented four spaces, with name, pack, length and
// md5 in that order and &, < and > escaped in names. An empty map writes "<root />". A path under
// missing folders and a path naming a folder both fail.
TEST(FileListWriteTest, WritesTinyXmlLayoutInKeyOrder) {
  TempDir dir;
  const std::string path = dir.Path("local_filelist.xml");
  dir.Write("local_filelist.xml", std::string(500, 'x'));
  FileList list;
  list["b.dat"] = {"b.dat", 1, 2048, "0123456789abcdef0123456789abcdef"};
  list["a.dat.aup"] = {"a.dat.aup", 0, -5, ""};
  list["x&y<z>.pak"] = {"x&y<z>.pak", 0, 7, "d41d8cd98f00b204e9800998ecf8427e"};
  ASSERT_TRUE(WriteFileList(path, list));
  EXPECT_EQ(dir.Read("local_filelist.xml"),
            "<root>\n"
            "    <file name=\"a.dat.aup\" pack=\"0\" length=\"-5\" md5=\"\" />\n"
            "    <file name=\"b.dat\" pack=\"1\" length=\"2048\" "
            "md5=\"0123456789abcdef0123456789abcdef\" />\n"
            "    <file name=\"x&amp;y&lt;z&gt;.pak\" pack=\"0\" length=\"7\" "
            "md5=\"d41d8cd98f00b204e9800998ecf8427e\" />\n"
            "</root>\n");

  ASSERT_TRUE(WriteFileList(path, {}));
  EXPECT_EQ(dir.Read("local_filelist.xml"), "<root />\n");

  EXPECT_FALSE(WriteFileList(dir.Path("no/such/folder/list.xml"), list));
  EXPECT_FALSE(WriteFileList(dir.path(), list));
}

// Names with quotes, text that is or resembles an escape or character reference, control
// characters, bytes outside ASCII and an embedded NUL must come back as the same key after a write
// and a read. md5 carries the name too, so escaping is checked in a second attribute. pack and
// length take n and -n so signed values are checked as well.
TEST(FileListWriteTest, NamesRoundTrip) {
  const std::string kNames[] = {
      "plain.txt",
      "a&b",
      "<tag>",
      "double\"quote",
      "single'quote",
      "both\"and'",
      "&#x41;",
      "&#xzz",
      "&#x",
      "&amp;",
      "&lt;&#65;",
      "tab\tand\nline\rends",
      "  blanks around  ",
      "folder\\\xE4\xB8\xAD\xE6\x96\x87.pak",
      "\xB5\xC7\xC2\xBC\xFF",
      std::string("nul\0inside", 10),
  };
  TempDir dir;
  FileList list;
  int32_t n = 0;
  for (const std::string& name : kNames) {
    list[name] = {name, n, -n, name};
    ++n;
  }
  ASSERT_TRUE(WriteFileList(dir.Path("list.xml"), list));
  FileList back;
  std::atomic<bool> shutdown{false};
  // If the read fails, the written document is printed to show what the reader refused.
  ASSERT_TRUE(ReadFileList(dir.Path("list.xml"), &back, shutdown)) << dir.Read("list.xml");
  for (const std::string& name : kNames) {
    ASSERT_EQ(back.count(name), 1u) << name << "\n" << dir.Read("list.xml");
    const FileListEntry& entry = back.at(name);
    EXPECT_EQ(entry.name, name);
    EXPECT_EQ(entry.md5, name);
    EXPECT_EQ(entry.pack, list.at(name).pack) << name;
    EXPECT_EQ(entry.length, list.at(name).length) << name;
  }
  // Every name found plus equal sizes means no name was split into, or merged with, another key.
  EXPECT_EQ(back.size(), list.size());
}

}  // namespace
}  // namespace kestoval
