/*
 * Tests BareName and RunJunkCleanup. BareName cuts a path at ".aup" and then keeps what follows
 * the last slash or backslash. The cleanup first asks a question through the RepairUi. After a
 * yes, it deletes each file below the working folder's subfolders whose bare name occurs in no
 * entry name as a substring, showing a countdown and logging each deletion. Files directly in the
 * working folder and all folders stay, links are deleted as entries without being followed, and a
 * set shutdown flag makes the run return false before the next file.
 */
#include "update/junk_cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_repair_ui.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;
using testing::FakeRepairUi;
using testing::TempDir;

// The rows of these tests need entries with nothing but names.
FileList ListOf(const std::vector<std::string>& names) {
  FileList list;
  for (const std::string& name : names) list[name] = FileListEntry{name, 0, 0, ""};
  return list;
}

// Every regular file and link below `root`, relative to it, without following links.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // A link, even one to a folder, counts as a file here, so links that are left or deleted show
    // up in the set.
    if (!it->is_directory() || it->is_symlink()) {
      files.insert(fs::relative(it->path(), root).string());
    }
  }
  return files;
}

// "slash after backslash" and "backslash after slash" show that whichever separator comes last
// decides, and "only aup" gives an empty bare name.
TEST(BareNameTest, CutsAtAupThenAtTheLastSeparators) {
  struct Row {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Row rows[] = {
      {"plain", "/g/data/a.dat", "a.dat"},
      {"packed", "/g/data/x.aup", "x"},
      {"after aup", "/g/data/x.aup.bak", "x"},
      {"aup in a folder name", "/g/x.aup/y.dat", "x"},
      {"backslash", "/g/data\\sub\\c.pak", "c.pak"},
      {"slash after backslash", "/g/a\\b/c", "c"},
      {"backslash after slash", "/g/a/b\\c", "c"},
      {"no separator", "name", "name"},
      {"only aup", "/g/.aup", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(BareName(row.path), row.expected) << row.name;
}

class JunkCleanupTest : public ::testing::Test {
 protected:
  // The folder text that cleanup receives ends in a slash.
  void SetUp() override { folder_ = game_.path() + "/"; }

  bool Run(const std::vector<std::string>& names) {
    return RunJunkCleanup(folder_, ListOf(names), ui_, shutdown_);
  }

  TempDir game_;
  std::string folder_;
  FakeRepairUi ui_;
  std::atomic<bool> shutdown_{false};
};

TEST_F(JunkCleanupTest, KeepsFilesWhoseBareNameOccursInAnEntryName) {
  const std::vector<std::string> files = {
      "update_filelist.xml", "local_filelist.xml",  "top.junk",  // never listed
      "log/patcherinfo.log", "config/graphics.xml", "config/keep/graphics.xml.bak",
      "data/a.dat",          "data/b.dat",          "data/A.DAT",
      "data/deep/er/x.aup",  "data/deep/x.aup.bak", "data/deep/y.aup",
      "other/free.txt",
  };
  for (const std::string& file : files) game_.Write(file, "bytes");
  ui_.answer = true;

  ASSERT_TRUE(Run({"data\\a.dat.aup", "other\\xb.dat", "maps\\x.pak", "graphics.xml.old"}));

  // Top-level files stay although never listed. "a.dat" occurs in "data\\a.dat.aup", "b.dat"
  // inside "other\\xb.dat", and "graphics.xml" inside "graphics.xml.old". Both x.aup files bare to
  // "x", which "maps\\x.pak" holds. "A.DAT", "y", "graphics.xml.bak", "patcherinfo.log" and
  // "free.txt" occur nowhere, so those files go.
  std::set<std::string> expected = {
      "update_filelist.xml", "local_filelist.xml", "top.junk",           "config/graphics.xml",
      "data/a.dat",          "data/b.dat",         "data/deep/er/x.aup", "data/deep/x.aup.bak",
  };
  EXPECT_EQ(FilesBelow(game_.path()), expected);
  EXPECT_TRUE(fs::is_directory(game_.Path("log"))) << "folders stay";
}

// Three files are listed and one is kept. The first status is logged, and each file then gets an
// unlogged countdown status. Each deleted file also gets a logged status.
TEST_F(JunkCleanupTest, AsksThenCountsDownAndLogsEachDeletion) {
  game_.Write("data/one", "1");
  game_.Write("data/two", "2");
  game_.Write("data/keep", "3");
  ui_.answer = true;

  ASSERT_TRUE(Run({"keep"}));

  ASSERT_EQ(ui_.boxes().size(), 1u);
  FakeRepairUi::Box box = ui_.boxes()[0];
  EXPECT_EQ(box.title, "你面临选择?");
  EXPECT_EQ(box.text,
            "清理文件耗时更长,确定开始吗?\n请注意:本操作将只保留游戏相关文件!\n"
            "推荐当游戏目录过于臃肿时执行.");
  EXPECT_TRUE(box.question);
  EXPECT_EQ(box.icon, RepairUi::Icon::kQuestion);

  std::vector<FakeRepairUi::Status> statuses = ui_.statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0].text, "清理垃圾文件中,请稍后!");
  EXPECT_TRUE(statuses[0].log);
  std::vector<std::string> countdown;
  std::set<std::string> deleted;
  for (const FakeRepairUi::Status& status : statuses) {
    // rfind with position 0 tests whether the text starts with the prefix.
    if (status.text.rfind("清理垃圾文件中: ", 0) == 0) {
      EXPECT_FALSE(status.log) << status.text;
      countdown.push_back(status.text);
    } else if (status.text.rfind("清理文件: ", 0) == 0) {
      EXPECT_TRUE(status.log) << status.text;
      // A deletion status repeats the counter of the countdown just before it and then names the
      // file, as in the counter "(2/3)" followed by "one".
      std::string expected_prefix =
          "清理文件: " + countdown.back().substr(std::string("清理垃圾文件中: ").size());
      EXPECT_EQ(status.text.rfind(expected_prefix, 0), 0u) << status.text;
      deleted.insert(status.text.substr(expected_prefix.size()));
    }
  }
  // All three files are counted, the kept one included, although only two deletions appear.
  EXPECT_EQ(countdown, (std::vector<std::string>{"清理垃圾文件中: (2/3)", "清理垃圾文件中: (1/3)",
                                                 "清理垃圾文件中: (0/3)"}));
  EXPECT_EQ(deleted, (std::set<std::string>{"one", "two"}));
  EXPECT_EQ(FilesBelow(game_.Path("data")), (std::set<std::string>{"keep"}));
}

// Answering no deletes nothing and shows no status, yet the run still returns true.
TEST_F(JunkCleanupTest, CancelTouchesNothing) {
  game_.Write("data/junk", "1");
  ui_.answer = false;
  ASSERT_TRUE(Run({}));
  EXPECT_TRUE(game_.Exists("data/junk"));
  EXPECT_TRUE(ui_.statuses().empty());
}

// With no entries there is no name to search, so even "data/.aup", whose bare name is empty, is
// deleted, while the top-level file stays.
TEST_F(JunkCleanupTest, AnEmptyListDeletesEveryFileBelowTheSubfolders) {
  game_.Write("data/.aup", "empty bare name");
  game_.Write("data/x", "1");
  game_.Write("kept.txt", "top level");
  ui_.answer = true;
  ASSERT_TRUE(Run({}));
  EXPECT_EQ(FilesBelow(game_.path()), (std::set<std::string>{"kept.txt"}));
}

// An empty bare name is a substring of any name, so the single entry "z" keeps "data/.aup".
TEST_F(JunkCleanupTest, AnEmptyBareNameOccursInEveryName) {
  game_.Write("data/.aup", "empty bare name");
  ui_.answer = true;
  ASSERT_TRUE(Run({"z"}));
  EXPECT_TRUE(game_.Exists("data/.aup"));
}

// Links inside a subfolder, whether to a folder or a file outside, are removed themselves while
// their targets stay. A link directly in the working folder stays like any top-level entry. No
// status names a target file, so the walk never entered the linked folder.
TEST_F(JunkCleanupTest, NeverFollowsLinksOutOfTheFolder) {
  TempDir outside;
  outside.Write("victim.dat", "keep me");
  outside.Write("sub/victim2.dat", "keep me too");
  game_.Write("data/junk", "1");
  fs::create_directory_symlink(outside.path(), game_.Path("data/linked"));
  fs::create_directory_symlink(outside.path(), game_.Path("toplink"));
  fs::create_symlink(outside.Path("victim.dat"), game_.Path("data/filelink"));
  ui_.answer = true;

  ASSERT_TRUE(Run({"other"}));

  EXPECT_EQ(outside.Read("victim.dat"), "keep me");
  EXPECT_EQ(outside.Read("sub/victim2.dat"), "keep me too");
  EXPECT_FALSE(game_.Exists("data/junk"));
  EXPECT_FALSE(game_.Exists("data/linked")) << "a link is deleted as an entry";
  EXPECT_FALSE(game_.Exists("data/filelink"));
  EXPECT_TRUE(game_.Exists("toplink")) << "entries of the working folder are never touched";
  for (const FakeRepairUi::Status& status : ui_.statuses()) {
    EXPECT_EQ(status.text.find("victim"), std::string::npos) << status.text;
  }
}

// The callback fires on the first countdown, after the listing. It moves "data/sub" away and puts
// a link to an outside folder in its place, so a deletion by the listed path would reach outside.
// The outside file must survive.
TEST_F(JunkCleanupTest, AFolderSwappedForALinkAfterTheListingIsNotDeletedThrough) {
  TempDir outside;
  outside.Write("victim.dat", "keep me");
  game_.Write("data/sub/victim.dat", "junk");
  ui_.answer = true;
  bool swapped = false;
  ui_.on_status = [&](const std::string& text) {
    if (swapped || text.rfind("清理垃圾文件中: ", 0) != 0) return;
    swapped = true;
    fs::rename(game_.Path("data/sub"), game_.Path("data/moved"));
    fs::create_directory_symlink(outside.path(), game_.Path("data/sub"));
  };

  ASSERT_TRUE(Run({}));

  ASSERT_TRUE(swapped);
  EXPECT_EQ(outside.Read("victim.dat"), "keep me");
}

// Only the path below the working folder is searched for ".aup". The folder lies under "game.aup",
// yet "junk.dat" bares to "junk.dat" rather than "game", so it is deleted even though "game" is
// listed.
TEST(JunkCleanupFolderTest, AupInTheWorkingFoldersOwnPathIsNotPartOfBareNames) {
  TempDir outer;
  const std::string folder = outer.Path("game.aup") + "/";
  outer.Write("game.aup/data/a.dat", "listed");
  outer.Write("game.aup/data/junk.dat", "junk");
  FakeRepairUi ui;
  ui.answer = true;
  std::atomic<bool> shutdown{false};

  ASSERT_TRUE(RunJunkCleanup(folder, ListOf({"data\\a.dat.aup", "game"}), ui, shutdown));

  EXPECT_TRUE(outer.Exists("game.aup/data/a.dat"));
  EXPECT_FALSE(outer.Exists("game.aup/data/junk.dat"));
}

// Setting the flag on the first deletion status lets that file go but stops before the second, and
// the run returns false.
TEST_F(JunkCleanupTest, ShutdownEndsTheCleanupBeforeTheNextFile) {
  game_.Write("data/a", "1");
  game_.Write("data/b", "2");
  ui_.answer = true;
  ui_.on_status = [&](const std::string& text) {
    if (text.rfind("清理文件: ", 0) == 0) shutdown_ = true;
  };
  EXPECT_FALSE(Run({}));
  EXPECT_EQ(FilesBelow(game_.Path("data")).size(), 1u)
      << "the file whose text was shown is deleted, the next one is not reached";
}

// The flag is set by the very first status, before any file is reached, so nothing is deleted.
TEST_F(JunkCleanupTest, ShutdownBeforeTheListingDeletesNothing) {
  game_.Write("data/a", "1");
  ui_.answer = true;
  ui_.on_status = [&](const std::string&) { shutdown_ = true; };
  EXPECT_FALSE(Run({}));
  EXPECT_TRUE(game_.Exists("data/a"));
}

// The index must give the plain substring rule's answer for every file.
TEST_F(JunkCleanupTest, AgreesWithThePlainSubstringRuleOnRandomNames) {
  // The fixed seed gives the same names on every run. Names drawn from "a", "b", "c", "." and
  // backslash make bare names often occur in entries.
  std::mt19937 random(4242);
  auto random_name = [&](int max_length) {
    std::string name(1 + random() % max_length, 'a');
    for (char& c : name) c = "abc.\\"[random() % 5];
    return name;
  };
  std::vector<std::string> entries;
  for (int i = 0; i < 60; ++i) entries.push_back(random_name(10));
  std::set<std::string> files;
  for (int i = 0; i < 300; ++i) {
    std::string file = "d" + std::to_string(random() % 3) + "/" + std::to_string(i) + "_" +
                       random_name(4).substr(0, random() % 4) + (random() % 4 ? "" : ".aup");
    // Backslashes in file paths become "c" so each file name stays one path component on disk.
    // About one file in four gets an ".aup" suffix, which BareName cuts off.
    std::replace(file.begin(), file.end(), '\\', 'c');
    files.insert(file);
    game_.Write(file, "x");
  }
  ui_.answer = true;
  ASSERT_TRUE(Run(entries));

  std::set<std::string> expected;
  for (const std::string& file : files) {
    // The expected set applies BareName and a plain substring search over every entry, which the
    // cleanup's result must equal.
    std::string bare(BareName(folder_ + file));
    bool kept = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
      return entry.find(bare) != std::string::npos;
    });
    if (kept) expected.insert(file);
  }
  EXPECT_EQ(FilesBelow(game_.path()), expected);
}

}  // namespace
}  // namespace kestoval
