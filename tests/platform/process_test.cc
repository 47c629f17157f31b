/*
 * Exercises the Linux process table and shell against the real system: listing processes and
 * refusing group-wide terminations, splitting command lines the Windows way, and starting children
 * whose handle is a pidfd. PidOfHandle reads the kernel's fdinfo for a handle, so the tests can
 * see whether the child behind it is still unreaped; the cancel test also uses it to find the pid
 * to kill. The Open failure test points PATH at a temp folder holding no opener program, then puts
 * it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/process_table.h"
#include "platform/shell.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

// The "Pid:" of a pidfd's fdinfo: the process id, or -1 once the process has been reaped.
int PidOfHandle(int handle) {
  // The fdinfo of a descriptor that is no pidfd has no "Pid:" line, so the loop ends without a
  // match and 0 comes back.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(handle));
  std::string line;
  while (std::getline(info, line)) {
    // substr(4) keeps the blanks after "Pid:", which std::stoi skips: "Pid:\t-1" gives -1.
    if (line.rfind("Pid:", 0) == 0) return std::stoi(line.substr(4));
  }
  return 0;
}

TEST(ProcessTableTest, ListsThisProcessAndSignalsNoGroup) {
  std::unique_ptr<ProcessTable> table = NewLinuxProcessTable();
  std::vector<ProcessEntry> processes;
  ASSERT_TRUE(table->List(&processes));
  bool found = false;
  for (size_t i = 0; i < processes.size(); ++i) {
    if (i > 0) {
      // Strictly increasing ids: the list is sorted and holds no id twice.
      EXPECT_LT(processes[i - 1].id, processes[i].id);
    }
    if (processes[i].id == getpid()) {
      found = true;
      EXPECT_EQ(processes[i].name, "platform_tests");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(table->CurrentId(), getpid());
  // kill() would read 0 as this process group, -1 as every process and a negative number as a
  // group, so Terminate must refuse each of these.
  EXPECT_FALSE(table->Terminate(0));
  EXPECT_FALSE(table->Terminate(-1));
  EXPECT_FALSE(table->Terminate(-getpgrp()));
}

TEST(ShellTest, SplitsParametersLikeAWindowsCommandLine) {
  struct {
    const char* text;
    std::vector<std::string> arguments;
  } const cases[] = {
      {"", {}},
      {"  -a   -b ", {"-a", "-b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\"", {""}},
      {"a\tb", {"a", "b"}},
      {"\"open", {"open"}},
  };
  // Quotes only group text and are dropped, so x"y z"w is one argument; an unclosed quote runs to
  // the end, and "" still yields one empty argument.
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsCommandLine(c.text), c.arguments) << c.text;
}

TEST(ShellTest, HandleIsAPidfdThatStaysValidAfterTheChildIsReaped) {
  std::unique_ptr<Shell> shell = NewLinuxShell();
  ShellResult result = shell->Open("/bin/sleep", "0", "", true);
  ASSERT_EQ(result.instance, kShellOpened);
  ASSERT_GT(result.handle, 0);
  // -1 means no cancel descriptor; true means the process ended and the wait reaped it.
  EXPECT_TRUE(shell->WaitOnHandle(result.handle, -1));
  // The child has been reaped (no zombie), and the number still names its pidfd.
  EXPECT_EQ(PidOfHandle(result.handle), -1);
  // Waiting again on an already reaped child returns at once.
  EXPECT_TRUE(shell->WaitOnHandle(result.handle, -1));
  ::close(result.handle);
}

TEST(ShellTest, WaitingEndsAtOnceOnNumbersThatAreNoHandles) {
  std::unique_ptr<Shell> shell = NewLinuxShell();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // 0 and the pipe's read end are open descriptors but no pidfd; -1 and 1 << 20 name nothing open.
  for (int number : {0, -1, pipe_ends[0], 1 << 20}) {
    EXPECT_TRUE(shell->WaitOnHandle(number, -1)) << number;
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(ShellTest, CancellingAWaitLeavesTheProcessRunning) {
  std::unique_ptr<Shell> shell = NewLinuxShell();
  ShellResult result = shell->Open("sleep", "600", "", true);
  ASSERT_EQ(result.instance, kShellOpened);
  // The eventfd starts with a count of 1, so it is readable already and the wait is cancelled long
  // before sleep could end.
  int cancel = ::eventfd(1, EFD_CLOEXEC);
  EXPECT_FALSE(shell->WaitOnHandle(result.handle, cancel));
  // The 600-second sleep still runs after the cancelled wait, so its pidfd still reports a
  // positive pid.
  int pid = PidOfHandle(result.handle);
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // SIGKILL ends the child, so this wait ends and reaps it.
  EXPECT_TRUE(shell->WaitOnHandle(result.handle, -1));
  ::close(cancel);
  ::close(result.handle);
}

TEST(ShellTest, OpenFailuresGiveWindowsShellCodes) {
  testing::TempDir dir;
  dir.Write("doc.txt", "text");
  // Bytes that are neither an ELF header nor a #! line make exec fail, which must come back as
  // kShellBadFormat.
  dir.Write("garbage", "\x01\x02 not a program");
  ::chmod(dir.Path("garbage").c_str(), 0755);
  // No opener on PATH: a document or URL has no program to open it.
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  std::unique_ptr<Shell> shell = NewLinuxShell();
  struct {
    std::string file;
    std::string folder;
    int instance;
  } const cases[] = {
      {dir.Path("missing"), "", kShellFileNotFound},
      {dir.Path("no/such/x"), "", kShellPathNotFound},
      {"/bin/true", dir.Path("nofolder"), kShellPathNotFound},
      {"", "", kShellFileNotFound},
      {dir.Path("garbage"), "", kShellBadFormat},
      {dir.Path("doc.txt"), "", kShellNoAssociation},
      {"https://example.invalid/", "", kShellNoAssociation},
  };
  for (const auto& c : cases) {
    ShellResult result = shell->Open(c.file, "", c.folder, true);
    EXPECT_EQ(result.instance, c.instance) << c.file;
    // No handle is handed out on any failure.
    EXPECT_EQ(result.handle, 0) << c.file;
  }
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kestoval
