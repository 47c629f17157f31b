// kestoval-repair run as a child process against a real nginx on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fake_repair_ui.h"
#include "tests/support/game_tree.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;
using testing::NginxServer;
using testing::ServerTree;
using testing::TempDir;

// The tool path is the KESTOVAL_BINARY_DIR text joined at compile time with the tool's relative
// path.
constexpr char kTool[] = KESTOVAL_BINARY_DIR "/tools/kestoval-repair";

// exit_code stays -1 when the child could not be waited for or did not exit normally.
struct ToolRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output
  std::string errors;              // standard error
};

// A trailing newline yields no empty last line, while blank lines in between remain, so "a\n\nb\n"
// gives "a", "", "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs the tool in `folder` with `args`, standard input from /dev/null (no terminal), and
// waits for it to end.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& folder) {
  TempDir capture;
  const std::string out_path = capture.Path("out");
  const std::string err_path = capture.Path("err");
  // The child opens its descriptors and changes folder before exec. Any failure there, or of execv
  // itself, exits with 127, which the parent reads as an ordinary exit code. _exit keeps the
  // forked copy from running the parent's exit handlers.
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execv takes non-const pointers. The strings outlive the call because exec replaces the
    // process, and the list ends with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(kTool)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kTool, argv.data());
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  // Output goes to files that are read only after the child has ended, so the child never waits on
  // a full pipe.
  run.lines = SplitLines(testing::ReadWholeFile(out_path));
  run.errors = testing::ReadWholeFile(err_path);
  return run;
}

class KestovalRepairTest : public ::testing::Test {
 protected:
  // A log folder exists before each run; one test later reads log/patcherinfo.log from it.
  void SetUp() override { fs::create_directories(game_.Path("log")); }

  // The list is written from what was added to the server tree so far, so entries must be added
  // before this call. A later Serve can still replace a served file, as the unreadable-list test
  // does.
  std::string StartNginx() {
    server_.WriteList();
    std::string error;
    EXPECT_TRUE(nginx_.Start(server_.root(), &error)) << error;
    return nginx_.BaseUrl();
  }

  TempDir game_;
  ServerTree server_;
  NginxServer nginx_;
};

// Each argument list must end with code 2, print nothing to standard output, and write a message
// to standard error that starts with the tool's name. The lists are an unknown option, --yes with
// --no, --server without a value, a folder that does not exist, and a stray argument.
TEST_F(KestovalRepairTest, BadArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> rows = {
      {"--bogus"}, {"--yes", "--no"}, {"--server"}, {"--folder", "/nonexistent/kestoval/folder"},
      {"extra"},
  };
  for (const std::vector<std::string>& args : rows) {
    ToolRun run = RunTool(args, game_.path());
    EXPECT_EQ(run.exit_code, 2) << args[0];
    EXPECT_TRUE(run.lines.empty()) << args[0];
    EXPECT_NE(run.errors.find("kestoval-repair: "), std::string::npos) << args[0];
  }
}

// Without --server and without a server.txt the run prints two lines and ends with code 1.
TEST_F(KestovalRepairTest, WithoutServerItEndsEarly) {
  ToolRun run = RunTool({}, game_.path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"开始修复", "请选择服务器!"}));
}

// Run from "/" with --folder, the tool fetches the served list, which is not XML, and stops after
// reporting the failed read.
TEST_F(KestovalRepairTest, AnUnreadableListEndsEarly) {
  std::string url = StartNginx();
  server_.Serve("update_filelist.xml", "no xml here <");
  ToolRun run = RunTool({"--server", url, "--folder", game_.path()}, "/");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"开始修复", "下载更新列表文件",
                                                 "更新列表文件读取失败:update_filelist.xml"}));
}

// Without --server, the URL comes from server.txt in the working folder, trailing CRLF included.
// Each entry gets a check line, then a progress and a repair line numbered "(n/2)". The packed
// entry ends up as "data/b.dat" with its content, and --yes lets the cleanup remove the junk.
TEST_F(KestovalRepairTest, RepairsTheFolderNamedInServerTxtAndPrintsEveryStatus) {
  server_.AddPlain("data/a.dat", "new a");
  server_.AddPacked("data/b.dat.aup", "packed b");
  game_.Write("data/junk.bin", "junk");
  game_.Write("server.txt", StartNginx() + "\r\n");

  ToolRun run = RunTool({"--yes"}, game_.path());

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  ASSERT_GE(run.lines.size(), 6u);
  EXPECT_EQ(
      std::vector<std::string>(run.lines.begin(), run.lines.begin() + 9),
      (std::vector<std::string>{"开始修复", "下载更新列表文件", "开始校验本地资源", "资源校验中...",
                                "进度: (1/2)data/a.dat", "修复: (1/2)data/a.dat", "资源校验中...",
                                "进度: (2/2)data/b.dat.aup", "修复: (2/2)data/b.dat.aup"}));
  EXPECT_EQ(run.lines.back(), "修复完成,点击开始游戏进入!");
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "清理垃圾文件中,请稍后!"),
            run.lines.end());
  EXPECT_EQ(game_.Read("data/a.dat"), "new a");
  EXPECT_EQ(game_.Read("data/b.dat"), "packed b");
  EXPECT_FALSE(game_.Exists("data/junk.bin"));
  EXPECT_TRUE(game_.Exists("local_filelist.xml"));
  EXPECT_EQ(testing::LoggedStatusTexts(game_.Path("log/patcherinfo.log")).back(),
            "修复完成,点击开始游戏进入!");
  EXPECT_TRUE(run.errors.empty()) << "no progress bar without a terminal: " << run.errors;
}

// server.txt names an unreachable port, yet the run succeeds with --server given, so the option is
// the one used. Standard input is no terminal, so the question counts as no: the junk stays and
// the cleanup status never appears.
TEST_F(KestovalRepairTest, TheQuestionIsAnsweredNoWithoutATerminal) {
  game_.Write("data/junk.bin", "junk");
  game_.Write("server.txt", "http://127.0.0.1:1/wrong\n");
  std::string url = StartNginx();
  ToolRun run = RunTool({"--folder", game_.path(), "--server=" + url}, "/");
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(game_.Exists("data/junk.bin"));
  EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(), "清理垃圾文件中,请稍后!"),
            run.lines.end());
}

// Serving "Patcher.exe.aup" makes the tool print a restart line after the completion line and
// start Launcher.exe. The script writes its working folder to launched.txt, which the test polls
// for and compares with the game folder in canonical form.
TEST_F(KestovalRepairTest, SelfUpdateStartsTheLauncherAndEnds) {
  server_.AddPacked("Patcher.exe.aup", "new patcher");
  game_.Write("Launcher.exe", "#!/bin/sh\npwd > launched.txt\n");
  fs::permissions(game_.Path("Launcher.exe"), fs::perms::owner_all);
  std::string url = StartNginx();

  ToolRun run = RunTool({"--server", url, "--no"}, game_.path());

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[run.lines.size() - 2], "修复完成,点击开始游戏进入!");
  EXPECT_EQ(run.lines.back(), "需要重启更新程序!");
  EXPECT_TRUE(testing::PollUntil([&] { return !game_.Read("launched.txt").empty(); }, 30000));
  EXPECT_EQ(game_.Read("launched.txt"), fs::canonical(game_.path()).string() + "\n");
}

}  // namespace
}  // namespace kestoval
