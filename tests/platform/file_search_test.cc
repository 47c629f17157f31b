/*
 * Tests the file-search helpers: Windows-style wildcard matching, PathExists for plain paths and
 * patterns, slash conversion, and folder listing that marks only real folders as folders.
 */
#include "platform/file_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

// Matching is case-sensitive, ? takes exactly one character, and *.* also matches a name without a
// dot.
TEST(WildcardMatchTest, FollowsWindowsWildcards) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } const cases[] = {
      {"*.*", "noext", true},    {"*.*", "a.b", true},      {"*", "anything", true},
      {"*.log", "a.log", true},  {"*.log", "a.LOG", false}, {"*.log", "a.log.old", false},
      {"a?c", "abc", true},      {"a?c", "ac", false},      {"?", "", false},
      {"*a*b", "xxaybzb", true}, {"*a*b", "xxaybz", false}, {"", "", true},
      {"", "a", false},          {"abc", "abc", true},      {"abc", "Abc", false},
      {"**", "", true},          {"*.", "a.", true},        {"data*.pak", "data01.pak", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

TEST(FileSearchTest, PathExistsFindsFilesFoldersAndPatterns) {
  testing::TempDir dir;
  dir.Write("game/bin/a.dll", "");
  dir.Write("game/readme.txt", "");
  // A link to nothing, which must still count as present.
  ASSERT_EQ(::symlink("nowhere", dir.Path("game/dangling").c_str()), 0);
  testing::ScopedChdir chdir(dir.path());
  // Relative paths are taken against the working folder; a trailing slash, the empty text and a
  // case difference all fail.
  struct {
    const char* text;
    bool exists;
  } const cases[] = {
      {"game", true},
      {"game/", false},
      {"game/bin/*.dll", true},
      {"game/bin/*.exe", false},
      {"game/*", true},
      {"game/readme.???", true},
      {"game/README.txt", false},
      {"game/dangling", true},
      {"", false},
      {"missing/*", false},
      {"*", true},
      {"./game", true},
  };
  for (const auto& c : cases) EXPECT_EQ(PathExists(c.text), c.exists) << c.text;
  // Absolute paths work as well.
  EXPECT_TRUE(PathExists(dir.Path("game/bin/a.dll")));
  // Backslashes become slashes, and a trailing one is kept.
  EXPECT_EQ(ToSlashes("a\\b/c\\"), "a/b/c/");
}

TEST(FileSearchTest, ListingMarksOnlyRealFoldersAsFolders) {
  testing::TempDir dir;
  dir.Write("f/sub/x", "");
  dir.Write("f/file", "");
  // A link to the sub folder: it is listed, but not marked as a folder.
  ASSERT_EQ(::symlink(dir.Path("f/sub").c_str(), dir.Path("f/link").c_str()), 0);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListMatching(dir.Path("f"), "*", true, &entries));
  ASSERT_EQ(entries.size(), 3u);
  for (const FolderEntry& entry : entries)
    EXPECT_EQ(entry.is_folder, entry.name == "sub") << entry.name;
  // With the third argument true a linked folder cannot be listed, with false it can; a missing
  // folder fails either way.
  EXPECT_FALSE(ListMatching(dir.Path("f/link"), "*", true, &entries));
  EXPECT_TRUE(ListMatching(dir.Path("f/link"), "*", false, &entries));
  EXPECT_FALSE(ListMatching(dir.Path("missing"), "*", false, &entries));
}

}  // namespace
}  // namespace kestoval
