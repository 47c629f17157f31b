/*
 * Runs whole repairs end to end against a real or scripted HTTP server. RepairWorld places a game
 * folder inside an outer temp folder, keeps a server tree, and wires a RepairEnvironment whose UI,
 * waits, hand-over and save clock are fakes that record calls instead of acting. Each test fills
 * the server tree and the installed files, then starts a server. StartNginx writes the list and
 * StartTestServer copies the list and files at start, so later tree changes need WriteList again.
 * Run executes RunRepair with the game folder as working directory. The tests then check the
 * RepairResult, the shown and logged status texts, the rewritten local_filelist.xml, and the files
 * left on disk.
 */
#include "update/repair_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_repair_ui.h"
#include "tests/support/game_tree.h"
#include "tests/support/http_test_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/packer.h"
#include "tests/support/temp_dir.h"
#include "update/file_list.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;
using testing::FakeRepairUi;
using testing::HttpTestServer;
using testing::Md5Hex;
using testing::NginxServer;
using testing::ScriptedResponse;
using testing::ServerTree;
using testing::TempDir;

// The last status text and log line of every run that reaches the end.
constexpr char kFinished[] = "修复完成,点击开始游戏进入!";

// Everything a repair run touches: an outer folder holding the game folder (so that a
// name leading outside can be seen landing beside it), the server's tree, a recording UI
// and a run environment whose waits and hand-over are recorded, not done.
class RepairWorld {
 public:
  // game_ is built from outer_, which relies on outer_ being declared before game_. The log folder
  // must exist for the run's patcherinfo.log.
  RepairWorld() : game_(outer_.Path("game")) {
    fs::create_directories(game_ + "/log");
    env_.ui = &ui_;
    env_.server_list = &server_list_;
    env_.shutdown = &shutdown_;
    // Hand-over and waits are only recorded, so tests run without delay and can compare the exact
    // wait lengths, such as 500 and 3000.
    env_.hand_over = [this](const std::string& folder) { hand_overs_.push_back(folder); };
    env_.wait = [this](int milliseconds) { waits_.push_back(milliseconds); };
    env_.save_clock = &save_clock_;
    env_.digest_helpers = 2;
  }

  // With no argument this ends in "/", the exact folder string the self-update test expects to be
  // handed over.
  std::string Game(const std::string& relative = "") const { return game_ + "/" + relative; }
  void Install(const std::string& relative, std::string_view bytes) const {
    // Parent folders are created first, so nested names like "maps/m1.map" can be installed.
    fs::create_directories(fs::path(Game(relative)).parent_path());
    std::FILE* file = std::fopen(Game(relative).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  std::string Read(const std::string& relative) const {
    return testing::ReadWholeFile(Game(relative));
  }
  bool Exists(const std::string& relative) const {
    std::error_code ignored;
    // symlink_status looks at a link itself and not its target, so links pointing outside count as
    // existing. The error_code keeps missing paths from throwing.
    return fs::exists(fs::symlink_status(Game(relative), ignored));
  }

  // Serves the tree with a real nginx; returns its base URL.
  std::string StartNginx() {
    server_.WriteList();
    std::string error;
    EXPECT_TRUE(nginx_.Start(server_.root(), &error)) << error;
    return nginx_.BaseUrl();
  }

  // Serves the tree's list and files from the in-test server; returns its base URL.
  std::string StartTestServer() {
    std::string error;
    EXPECT_TRUE(http_.Start(&error)) << error;
    // The list is served under the name the run fetches, as its log lines show.
    http_.SetResponse("/update_filelist.xml", ScriptedResponse::Ok(server_.ListDocument()));
    for (const auto& [name, bytes] : server_.served()) {
      http_.SetResponse("/" + name, ScriptedResponse::Ok(bytes));
    }
    return http_.BaseUrl();
  }

  RepairResult Run(const std::string& base_url) {
    // The log and local list land under the game folder only because the run executes with it as
    // working directory.
    testing::ScopedChdir inside(game_);
    return RunRepair(base_url, env_);
  }

  std::vector<std::string> Logged() const {
    return testing::LoggedStatusTexts(Game("log/patcherinfo.log"));
  }

  // The names in the written "local_filelist.xml".
  std::set<std::string> LocalNames() const {
    FileList list;
    // A stop flag that is never set lets the whole list be read.
    std::atomic<bool> no{false};
    EXPECT_TRUE(ReadFileList(Game("local_filelist.xml"), &list, no));
    std::set<std::string> names;
    for (const auto& [name, entry] : list) names.insert(name);
    return names;
  }

  // Files left by an interrupted replacement.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(game_)) {
      // Temporaries of a replacement carry ".kestoval-" in their names, and none may remain after
      // a run.
      if (item.path().filename().string().find(".kestoval-") != std::string::npos) {
        found.push_back(item.path().string());
      }
    }
    return found;
  }

  TempDir outer_;
  std::string game_;
  ServerTree server_;
  NginxServer nginx_;
  HttpTestServer http_;
  FakeRepairUi ui_;
  FileList server_list_;
  std::atomic<bool> shutdown_{false};
  // This clock always reads 0, so the 50-second periodic save never falls due and only the final
  // list save happens.
  SaveClock save_clock_{[] { return int64_t{0}; }};
  std::vector<std::string> hand_overs_;
  std::vector<int> waits_;
  RepairEnvironment env_;
};

std::vector<std::string> Tail(const std::vector<std::string>& lines, size_t from) {
  // Clamping from keeps a too-large start from making an iterator past end, giving an empty vector
  // instead.
  return std::vector<std::string>(lines.begin() + std::min(from, lines.size()), lines.end());
}

TEST(RepairRunTest, IntactInstallationDownloadsNothing) {
  RepairWorld world;
  world.server_.AddPlain("a.dat", "plain bytes");
  world.server_.AddPacked("maps/m1.map.aup", std::string(5000, 'm'));
  world.Install("a.dat", "plain bytes");
  world.Install("maps/m1.map", std::string(5000, 'm'));
  std::string url = world.StartNginx();

  EXPECT_EQ(world.Run(url), RepairResult::kFinished);

  // The UI shows a progress line for each checked entry, under its listed name with ".aup", but
  // those lines are not logged.
  EXPECT_EQ(
      world.ui_.status_texts(),
      (std::vector<std::string>{"开始修复", "下载更新列表文件", "开始校验本地资源", "资源校验中...",
                                "进度: (1/2)a.dat", "资源校验中...", "进度: (2/2)maps/m1.map.aup",
                                "更新本地列表文件", kFinished}));
  EXPECT_EQ(world.Logged(),
            (std::vector<std::string>{"开始修复", "下载更新列表文件", "开始校验本地资源",
                                      "更新本地列表文件", kFinished}));
  EXPECT_EQ(world.LocalNames(), (std::set<std::string>{"a.dat", "maps/m1.map.aup"}));
  // A finished run with nothing wrong waits 500 ms once.
  EXPECT_EQ(world.waits_, std::vector<int>{500});
  ASSERT_EQ(world.ui_.boxes().size(), 1u);
  // The one box is the end-of-run question. The fake answers it as "no" unless answer is set, as
  // in the cleanup test.
  EXPECT_EQ(world.ui_.boxes()[0].title, "你面临选择?");
  EXPECT_FALSE(world.Exists("maps/m1.map.aup"));
  EXPECT_TRUE(world.hand_overs_.empty());
  EXPECT_EQ(world.server_list_.size(), 2u);
}

TEST(RepairRunTest, RepairsMissingDamagedAndPackedFiles) {
  RepairWorld world;
  const std::string packed(20000, 'p');
  world.server_.AddPacked("a.dat.aup", packed);
  world.server_.AddPlain("b.dat", "fresh b");
  FileListEntry& upper = world.server_.AddPlain("up.dat", "upper");
  // The listed digest is upper-cased, so the installed file never matches even though its bytes
  // are right.
  std::transform(upper.md5.begin(), upper.md5.end(), upper.md5.begin(), ::toupper);
  // The installed name is cut at the first ".aup", even inside the folder part, so this entry
  // installs as "x".
  world.server_.AddPacked("x.aup/y.dat.aup", "cut in the folder name");
  world.Install("b.dat", "stale b");
  world.Install("up.dat", "upper");
  std::string url = world.StartNginx();

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  EXPECT_EQ(world.Read("a.dat"), packed);
  EXPECT_FALSE(world.Exists("a.dat.aup")) << "the packed download is deleted after expansion";
  EXPECT_EQ(world.Read("b.dat"), "fresh b");
  EXPECT_EQ(world.Read("up.dat"), "upper");
  EXPECT_EQ(world.Read("x"), "cut in the folder name");
  EXPECT_FALSE(world.Exists("x.aup/y.dat.aup"));
  EXPECT_TRUE(world.TemporaryFiles().empty());
  // The local list records the server's entry names, ".aup" included.
  EXPECT_EQ(world.LocalNames(),
            (std::set<std::string>{"a.dat.aup", "b.dat", "up.dat", "x.aup/y.dat.aup"}));
  // Each fetched entry is logged with its index among all entries and the total.
  const std::vector<std::string> first_run = {
      "开始修复",         "下载更新列表文件",  "开始校验本地资源",           "修复: (1/4)a.dat.aup",
      "修复: (2/4)b.dat", "修复: (3/4)up.dat", "修复: (4/4)x.aup/y.dat.aup", "更新本地列表文件",
      kFinished};
  EXPECT_EQ(world.Logged(), first_run);
  EXPECT_GT(world.ui_.progress_calls(), 0);

  // An upper-case digest never matches, so that file is fetched on every run.
  ASSERT_EQ(world.Run(url), RepairResult::kFinished);
  // Only up.dat is fetched again, and it keeps its index of 3 out of 4.
  EXPECT_EQ(Tail(world.Logged(), first_run.size()),
            (std::vector<std::string>{"开始修复", "下载更新列表文件", "开始校验本地资源",
                                      "修复: (3/4)up.dat", "更新本地列表文件", kFinished}));
}

TEST(RepairRunTest, SizeDifferingFromTheListKeepsThePackedFileAndListsTheEntry) {
  RepairWorld world;
  FileListEntry& entry = world.server_.AddPacked("s.dat.aup", "sized");
  // The served file is one byte shorter than the listed length. The run logs a size anomaly, keeps
  // the ".aup" file unexpanded, still lists the entry, and adds a 3000 ms wait.
  entry.length += 1;  // the served file is one byte shorter than the list says
  const std::string served = world.server_.served().at("s.dat.aup");
  std::string url = world.StartNginx();

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  std::vector<std::string> logged = world.Logged();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "下载文件大小异常:s.dat.aup"), logged.end());
  EXPECT_EQ(world.Read("s.dat.aup"), served) << "left unexpanded";
  EXPECT_FALSE(world.Exists("s.dat"));
  EXPECT_EQ(world.LocalNames(), std::set<std::string>{"s.dat.aup"});
  // The 3000 ms wait follows a logged problem here, as in the failed-download test, on top of the
  // 500 ms one.
  EXPECT_EQ(world.waits_, (std::vector<int>{500, 3000}));
}

TEST(RepairRunTest, SelfUpdateHandsOverOnlyForThePatchersOwnEntry) {
  struct Row {
    const char* name;
    std::string entry;
    bool installed_intact;
    bool served;
    bool hand_over;
  };
  // Hand-over happens for "Patcher.exe.aup" and the all-lower-case spelling, and even when its
  // download fails. It does not happen for the all-upper-case spelling or when the file is intact.
  const Row rows[] = {
      {"damaged", "Patcher.exe.aup", false, true, true},
      {"download failed", "Patcher.exe.aup", false, false, true},
      {"lower case", "patcher.exe.aup", false, true, true},
      {"intact", "Patcher.exe.aup", true, true, false},
      {"other letter case", "PATCHER.EXE.AUP", false, true, false},
  };
  for (const Row& row : rows) {
    RepairWorld world;
    if (row.served) {
      world.server_.AddPacked(row.entry, "new patcher");
    } else {
      // The entry is listed but no bytes are served, so its download fails. Fields go name, pack
      // flag, length, digest.
      world.server_.AddEntry({row.entry, 0, 11, Md5Hex("new patcher")});
    }
    // Mirrors the run's naming rule: cut the entry at its first ".aup".
    const std::string installed = row.entry.substr(0, row.entry.find(".aup"));
    world.Install(installed, row.installed_intact ? "new patcher" : "old patcher");
    std::string url = world.StartNginx();

    ASSERT_EQ(world.Run(url), RepairResult::kFinished) << row.name;

    std::vector<FakeRepairUi::Box> boxes = world.ui_.boxes();
    if (row.hand_over) {
      // The handed-over folder is the game folder with its trailing "/".
      EXPECT_EQ(world.hand_overs_, std::vector<std::string>{world.Game()}) << row.name;
      ASSERT_EQ(boxes.size(), 2u) << row.name;
      EXPECT_EQ(boxes[1].text, "需要重启更新程序!") << row.name;
      EXPECT_EQ(boxes[1].title, "重启提示!") << row.name;
      EXPECT_EQ(boxes[1].icon, RepairUi::Icon::kQuestion) << row.name;
      EXPECT_FALSE(boxes[1].question) << row.name;
      EXPECT_EQ(world.ui_.status_texts().back(), kFinished) << row.name;
    } else {
      EXPECT_TRUE(world.hand_overs_.empty()) << row.name;
      EXPECT_EQ(boxes.size(), 1u) << row.name;
    }
  }
}

TEST(RepairRunTest, ASecondRunKeepsAnEntryTheServerDropped) {
  RepairWorld world;
  world.server_.AddPlain("keep.dat", "k");
  world.server_.AddPlain("dropped.dat", "d");
  std::string url = world.StartNginx();
  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  // The entry leaves the served list, yet the second run still repairs dropped.dat (1 of 2) and
  // keeps it listed. Entries from the previous local list are therefore used too, and the file
  // itself is still fetchable.
  world.server_.Remove("dropped.dat");
  world.server_.WriteList();
  fs::remove(world.Game("dropped.dat"));
  size_t before = world.Logged().size();
  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  EXPECT_EQ(world.Read("dropped.dat"), "d");
  EXPECT_EQ(world.LocalNames(), (std::set<std::string>{"dropped.dat", "keep.dat"}));
  std::vector<std::string> second = Tail(world.Logged(), before);
  EXPECT_NE(std::find(second.begin(), second.end(), "修复: (1/2)dropped.dat"), second.end());
}

TEST(RepairRunTest, AnEarlierRepairIsSeenByALaterEntryWithTheSameInstalledFile) {
  // "a.dat" and "a.dat.aup" both install a.dat: once the first is fetched, the second
  // must find it intact, however early its digest was computed ahead.
  RepairWorld world;
  world.server_.AddPlain("a.dat", "the content");
  world.server_.AddPacked("a.dat.aup", "the content");
  // The extra entries raise the total to 22, the count in the expected log lines.
  for (int i = 0; i < 20; ++i) world.server_.AddPlain("z" + std::to_string(i), "z");
  world.Install("a.dat", "damaged");
  std::string url = world.StartNginx();

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  std::vector<std::string> logged = world.Logged();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "修复: (1/22)a.dat"), logged.end());
  EXPECT_EQ(std::find(logged.begin(), logged.end(), "修复: (2/22)a.dat.aup"), logged.end());
}

TEST(RepairRunTest, NamesLeadingOutsideTheFolderAreNeverTouched) {
  RepairWorld world;
  TempDir elsewhere;
  elsewhere.Write("victim.dat", "secret");
  // Links from inside the game folder to another folder. Names that go through them must fail like
  // names using ".." or absolute paths.
  fs::create_directory_symlink(elsewhere.path(), world.Game("linked"));
  fs::create_symlink(elsewhere.Path("victim.dat"), world.Game("leak.dat"));
  const std::vector<std::string> unsafe = {
      "../evil",           "/abs/evil", "a/../../x", "..\\evil2",
      "linked/victim.dat", "leak.dat",  "x/.aup",    "",
  };
  for (const std::string& name : unsafe) {
    // All these entries claim the six bytes of "secret". Only "x/.aup" is listed as plain.
    world.server_.AddEntry({name, name == "x/.aup" ? 0 : 1, 6, Md5Hex("secret")});
  }
  world.server_.AddPlain("ok.dat", "fine");
  std::string url = world.StartNginx();

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  std::vector<std::string> logged = world.Logged();
  for (const std::string& name : unsafe) {
    EXPECT_NE(std::find(logged.begin(), logged.end(), "下载文件失败:" + name), logged.end())
        << name;
  }
  for (const std::string& line : logged) {
    // The only repair line allowed is the one for ok.dat.
    EXPECT_TRUE(line.rfind("修复: ", 0) != 0 || line.find("ok.dat") != std::string::npos) << line;
  }
  std::set<std::string> beside;
  for (const auto& item : fs::directory_iterator(world.outer_.path())) {
    beside.insert(item.path().filename().string());
  }
  // A name like "../evil" would land beside the game folder, so the outer folder must hold nothing
  // else.
  EXPECT_EQ(beside, std::set<std::string>{"game"});
  EXPECT_FALSE(fs::exists("/abs"));
  EXPECT_EQ(elsewhere.Read("victim.dat"), "secret");
  EXPECT_EQ(world.Read("ok.dat"), "fine");
  EXPECT_EQ(world.LocalNames(), std::set<std::string>{"ok.dat"});
}

TEST(RepairRunTest, PeriodicSaveComesOnlyAfterDownloadsAndAtMostEvery50Seconds) {
  RepairWorld world;
  int64_t now = 0;
  // Each reading advances the clock by 30000, so successive readings are 0, 30000, 60000.
  SaveClock clock([&now] {
    int64_t reading = now;
    now += 30000;
    return reading;
  });
  world.env_.save_clock = &clock;
  for (const char* name : {"a", "b", "c", "d", "e"}) world.server_.AddPlain(name, name);
  world.Install("b", "b");
  world.Install("e", "e");
  std::set<std::string> saved_midway;
  world.ui_.on_status = [&](const std::string& text) {
    // Snapshots the local list when the last entry is checked, proving the midway save already
    // happened.
    if (text == "进度: (5/5)e") saved_midway = world.LocalNames();
  };
  std::string url = world.StartNginx();

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  // Readings: after a (0, first taken), after c (30000), after d (60000: saved).
  EXPECT_EQ(world.Logged(),
            (std::vector<std::string>{"开始修复", "下载更新列表文件", "开始校验本地资源",
                                      "修复: (1/5)a", "修复: (3/5)c", "修复: (4/5)d",
                                      "更新本地列表文件", "更新本地列表文件", kFinished}));
  // b counts as intact and so is already listed. e is checked only after the save.
  EXPECT_EQ(saved_midway, (std::set<std::string>{"a", "b", "c", "d"}));
}

TEST(RepairRunTest, EndsEarlyWithoutServerOrList) {
  {
    RepairWorld world;
    // An empty base URL means no server: a warning box, and only the first log line.
    EXPECT_EQ(world.Run(""), RepairResult::kNoServer);
    ASSERT_EQ(world.ui_.boxes().size(), 1u);
    EXPECT_EQ(world.ui_.boxes()[0].text, "请选择服务器!");
    EXPECT_EQ(world.ui_.boxes()[0].title, "注意");
    EXPECT_EQ(world.ui_.boxes()[0].icon, RepairUi::Icon::kWarning);
    EXPECT_EQ(world.Logged(), std::vector<std::string>{"开始修复"});
  }
  {
    RepairWorld world;
    std::string error;
    ASSERT_TRUE(world.http_.Start(&error)) << error;
    // The test server has no scripted responses, so the list request fails, followed by a single
    // 3000 ms wait.
    EXPECT_EQ(world.Run(world.http_.BaseUrl()), RepairResult::kListDownloadFailed);
    EXPECT_EQ(world.Logged(),
              (std::vector<std::string>{"开始修复", "下载更新列表文件",
                                        "下载更新列表文件失败:update_filelist.xml"}));
    EXPECT_EQ(world.waits_, std::vector<int>{3000});
  }
  {
    RepairWorld world;
    std::string error;
    ASSERT_TRUE(world.http_.Start(&error)) << error;
    world.http_.SetResponse("/update_filelist.xml", ScriptedResponse::Ok("not < xml"));
    // Without the final "/": the run adds it.
    std::string url = world.http_.BaseUrl();
    url.pop_back();
    // A list that cannot be parsed ends the run before any local list is written.
    EXPECT_EQ(world.Run(url), RepairResult::kListUnreadable);
    EXPECT_EQ(world.Logged(),
              (std::vector<std::string>{"开始修复", "下载更新列表文件",
                                        "更新列表文件读取失败:update_filelist.xml"}));
    EXPECT_FALSE(world.Exists("local_filelist.xml"));
  }
}

TEST(RepairRunTest, AFailedDownloadIsReportedAndNotListed) {
  RepairWorld world;
  world.server_.AddPlain("a.dat", "a");
  world.server_.AddPlain("gone.dat", "g");
  std::string url = world.StartTestServer();
  // Replaces the response set at start, so this one file fails.
  world.http_.SetResponse("/gone.dat", ScriptedResponse::Status(404, "Not Found"));

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  std::vector<std::string> logged = world.Logged();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "下载文件失败:gone.dat"), logged.end());
  EXPECT_EQ(world.LocalNames(), std::set<std::string>{"a.dat"});
  EXPECT_FALSE(world.Exists("gone.dat"));
  EXPECT_EQ(world.waits_, (std::vector<int>{500, 3000}));
}

TEST(RepairRunTest, ABrokenTransferLeavesTheInstalledFileAsItWas) {
  RepairWorld world;
  world.server_.AddPlain("b.dat", "the new content");
  world.Install("b.dat", "the old content");
  std::string url = world.StartTestServer();
  // The body is "the new conten", 14 of the 15 bytes of the listed content, so the transfer is
  // incomplete.
  world.http_.SetResponse("/b.dat", ScriptedResponse::CutOff(15, "the new conten"));

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  EXPECT_EQ(world.Read("b.dat"), "the old content");
  EXPECT_TRUE(world.TemporaryFiles().empty());
  std::vector<std::string> logged = world.Logged();
  EXPECT_NE(std::find(logged.begin(), logged.end(), "下载文件失败:b.dat"), logged.end());
  // b.dat was the only entry and it failed, so nothing is listed.
  EXPECT_TRUE(world.LocalNames().empty());
}

TEST(RepairRunTest, AFailedWriteOfTheExpandedFileLeavesTheOldFile) {
  RepairWorld world;
  const std::string big(1 << 20, '\0');
  world.server_.AddPacked("big.dat.aup", big);
  // A megabyte of zeros packs below 256 KiB, under the 512 KiB limit set next. The expanded 1 MiB
  // file exceeds that limit.
  ASSERT_LT(world.server_.served().at("big.dat.aup").size(), 256u * 1024);
  world.Install("big.dat", "old");
  std::string url = world.StartTestServer();

  // A file-size limit stands in for a full disk: the packed download fits, the expanded
  // file does not.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 512 * 1024;
  // With SIGXFSZ ignored, crossing the limit makes the write fail instead of killing the test
  // process. The limit and handler are restored before any assertion can return early.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  RepairResult result = world.Run(url);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_EQ(result, RepairResult::kFinished);
  EXPECT_EQ(world.Read("big.dat"), "old");
  EXPECT_FALSE(world.Exists("big.dat.aup"));
  EXPECT_TRUE(world.TemporaryFiles().empty());
  // As with the size anomaly, the entry stays listed though its expansion failed.
  EXPECT_EQ(world.LocalNames(), std::set<std::string>{"big.dat.aup"});
}

TEST(RepairRunTest, AServerThatDiesMidRunFailsTheRestAndTheRunFinishes) {
  RepairWorld world;
  for (const char* name : {"a", "b", "c"}) world.server_.AddPlain(name, name);
  std::string url = world.StartTestServer();
  world.ui_.on_status = [&](const std::string& text) {
    // Stopping the server as b's repair starts makes b and c fail, while the run still finishes.
    if (text == "修复: (2/3)b") world.http_.Stop();
  };

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  EXPECT_EQ(world.Logged(), (std::vector<std::string>{
                                "开始修复", "下载更新列表文件", "开始校验本地资源", "修复: (1/3)a",
                                "修复: (2/3)b", "下载文件失败:b", "修复: (3/3)c", "下载文件失败:c",
                                "更新本地列表文件", kFinished}));
  EXPECT_EQ(world.LocalNames(), std::set<std::string>{"a"});
}

TEST(RepairRunTest, ShutdownDuringADownloadEndsTheRunWhenItCompletes) {
  RepairWorld world;
  world.server_.AddPlain("a", std::string(100000, 'a'));
  world.server_.AddPlain("b", "b");
  std::string url = world.StartTestServer();
  world.ui_.on_progress = [&](int32_t written, int32_t) {
    // Shutdown is raised once bytes of "a" arrive. That download still completes, b never starts,
    // and the run ends without a list save or boxes.
    if (written > 0 && world.ui_.StatusText() == "修复: (1/2)a") world.shutdown_ = true;
  };

  EXPECT_EQ(world.Run(url), RepairResult::kStopped);

  EXPECT_EQ(world.ui_.status_texts().back(), "修复: (1/2)a");
  EXPECT_EQ(world.Read("a"), std::string(100000, 'a')) << "the download completes";
  EXPECT_FALSE(world.Exists("b"));
  EXPECT_FALSE(world.Exists("local_filelist.xml"));
  EXPECT_TRUE(world.ui_.boxes().empty());
}

TEST(RepairRunTest, BackslashesAreSentAsTheyAreAndInstalledAsFolders) {
  RepairWorld world;
  world.server_.AddEntry({"data\\w.dat", 1, 1, Md5Hex("w")});
  std::string url = world.StartTestServer();
  // The request path keeps the backslash as sent, while the installed file treats it as a folder
  // separator.
  world.http_.SetResponse("/data\\w.dat", ScriptedResponse::Ok("w"));

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  EXPECT_EQ(world.Read("data/w.dat"), "w");
  std::vector<std::string> requests = world.http_.Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const std::string& head) {
    return head.rfind("GET /data\\w.dat ", 0) == 0;
  }));
}

TEST(RepairRunTest, CleanupRunsWhenTheUserAgrees) {
  RepairWorld world;
  world.server_.AddPlain("data/a.dat", "a");
  world.Install("data/a.dat", "a");
  world.Install("data/junk.bin", "junk");
  // Agree to the end-of-run question, so cleanup runs.
  world.ui_.answer = true;
  std::string url = world.StartNginx();

  ASSERT_EQ(world.Run(url), RepairResult::kFinished);

  EXPECT_TRUE(world.Exists("data/a.dat"));
  EXPECT_FALSE(world.Exists("data/junk.bin"));
  // The downloaded list file survives cleanup.
  EXPECT_TRUE(world.Exists("update_filelist.xml"));
  // The log itself lies below a subfolder and no entry names it.
  std::vector<std::string> deleted;
  for (const FakeRepairUi::Status& status : world.ui_.statuses()) {
    if (status.text.rfind("清理文件: ", 0) == 0) {
      // Cleanup status texts end in ")" followed by the deleted file's name.
      deleted.push_back(status.text.substr(status.text.find(')') + 1));
    }
  }
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"junk.bin", "patcherinfo.log"}));
  EXPECT_EQ(world.ui_.status_texts().back(), kFinished);
  EXPECT_EQ(world.Logged().back(), kFinished);
}

// The base URL is the first line of server.txt with surrounding blanks, tabs and CR removed. An
// empty first line gives "" even when a later line holds a URL, and a trailing "/" on the folder
// changes nothing.
TEST(ServerBaseUrlTest, ReadsTheTrimmedFirstLine) {
  struct Row {
    const char* name;
    const char* content;  // nullptr: no file
    std::string expected;
  };
  const Row rows[] = {
      {"no file", nullptr, ""},
      {"plain", "http://127.0.0.1:8080/game/", "http://127.0.0.1:8080/game/"},
      {"blanks and CR LF", "  http://h/x \r\nhttp://second/\r\n", "http://h/x"},
      {"tabs", "\thttp://h\t\n", "http://h"},
      {"empty first line", "\nhttp://h/", ""},
      {"only blanks", "   \r\n", ""},
  };
  for (const Row& row : rows) {
    TempDir folder;
    if (row.content) folder.Write("server.txt", row.content);
    EXPECT_EQ(ReadServerBaseUrl(folder.path()), row.expected) << row.name;
    EXPECT_EQ(ReadServerBaseUrl(folder.path() + "/"), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace kestoval
