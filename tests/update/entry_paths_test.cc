/*
 * Checks how WorkingFolder maps a file-list entry to two absolute paths, a local one and a check
 * one, or refuses the entry. A table test builds a game folder with links that point inside and
 * outside it. It expects an entry to be accepted only when its paths stay below the folder, with
 * backslashes turned into slashes. For pack 0 names, the check path is also cut at ".aup". A
 * second test shows that an ".aup" in the working folder's own path plays no part in that cut.
 */
#include "update/entry_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// "out" points at a folder outside, "in" at a real subfolder, "dangling" at a missing target
// outside, and "alias.dat" at a file inside; the rows below resolve through these links.
TEST(WorkingFolderTest, KeepsEveryEntryInsideTheFolder) {
  TempDir outside;
  TempDir game;
  game.Write("real/file.dat", "x");
  fs::create_directory_symlink(outside.path(), game.Path("out"));
  fs::create_directory_symlink(game.Path("real"), game.Path("in"));
  fs::create_symlink(outside.Path("victim"), game.Path("dangling"));
  fs::create_symlink(game.Path("real/file.dat"), game.Path("alias.dat"));
  // The folder is given with a trailing slash, and every expected path is this base joined to the
  // row's relative text, so "data\\a.dat.aup" is expected as base + "data/a.dat.aup".
  WorkingFolder folder(game.path() + "/");
  const std::string base = game.path() + "/";

  struct Row {
    const char* name;
    FileListEntry entry;
    bool inside;
    std::string local;
    std::string check;
  };
  // With pack 0 the check path is cut at ".aup", so "x.aup\\y.dat.aup" checks "x", while pack 1
  // keeps the name whole. Names that are empty, absolute, climb with "..", end in a separator, cut
  // to nothing, a folder or a parent, or reach through an outside or dangling link are refused.
  const Row rows[] = {
      {"plain", {"a.dat", 1, 0, ""}, true, "a.dat", "a.dat"},
      {"packed", {"data\\a.dat.aup", 0, 0, ""}, true, "data/a.dat.aup", "data/a.dat"},
      {"packed, aup in a folder", {"x.aup\\y.dat.aup", 0, 0, ""}, true, "x.aup/y.dat.aup", "x"},
      {"pack 1 keeps aup", {"b.dat.aup", 1, 0, ""}, true, "b.dat.aup", "b.dat.aup"},
      {"pack 0 without aup", {"c.dat", 0, 0, ""}, true, "c.dat", "c.dat"},
      {"dot component", {"./d/./e", 1, 0, ""}, true, "./d/./e", "./d/./e"},
      {"missing folders", {"new/deep/f", 1, 0, ""}, true, "new/deep/f", "new/deep/f"},
      {"link to a folder inside", {"in/g", 1, 0, ""}, true, "in/g", "in/g"},
      {"link to a file inside", {"alias.dat", 1, 0, ""}, true, "alias.dat", "alias.dat"},
      {"empty", {"", 1, 0, ""}, false, "", ""},
      {"absolute", {"/etc/passwd", 1, 0, ""}, false, "", ""},
      {"absolute with backslash", {"\\etc\\passwd", 1, 0, ""}, false, "", ""},
      {"parent", {"../x", 1, 0, ""}, false, "", ""},
      {"parent inside", {"a/../../x", 1, 0, ""}, false, "", ""},
      {"parent with backslashes", {"a\\..\\b", 1, 0, ""}, false, "", ""},
      {"parent at the end", {"a/..", 1, 0, ""}, false, "", ""},
      {"folder name", {"a/", 1, 0, ""}, false, "", ""},
      {"dot", {".", 1, 0, ""}, false, "", ""},
      {"cut to nothing", {".aup", 0, 0, ""}, false, "", ""},
      {"cut to a folder", {"x/.aup", 0, 0, ""}, false, "", ""},
      {"cut to a parent", {"a/...aup", 0, 0, ""}, false, "", ""},
      {"through a link outside", {"out/h", 1, 0, ""}, false, "", ""},
      {"below a link outside", {"out/new/h", 1, 0, ""}, false, "", ""},
      {"dangling link", {"dangling", 1, 0, ""}, false, "", ""},
  };
  // ASSERT stops at the first row whose acceptance differs, so the paths of a wrongly accepted or
  // refused entry are never read.
  for (const Row& row : rows) {
    std::optional<EntryPaths> paths = folder.PathsOf(row.entry);
    ASSERT_EQ(paths.has_value(), row.inside) << row.name;
    if (!paths) continue;
    EXPECT_EQ(paths->local, base + row.local) << row.name;
    EXPECT_EQ(paths->check, base + row.check) << row.name;
  }
}

// Only the entry name is searched for ".aup": the folder lies under "game.aup", yet "a.dat.aup"
// with pack 0 still checks "a.dat" inside the folder.
TEST(WorkingFolderTest, CutsInTheNameOnlyWhenTheFolderHoldsAup) {
  TempDir outer;
  fs::create_directories(outer.Path("game.aup/x"));
  WorkingFolder folder(outer.Path("game.aup/x") + "/");
  std::optional<EntryPaths> paths = folder.PathsOf({"a.dat.aup", 0, 0, ""});
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->check, outer.Path("game.aup/x/a.dat"));
}

}  // namespace
}  // namespace kestoval
