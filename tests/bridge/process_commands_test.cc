/*
 * Runs the bridge's process commands over the real Linux process table, shell, special folders and
 * system info, with only the program's end replaced by FakeProcessEnd. Each test checks the comma
 * fields parsed from the one invoke envelope that the movie host records. The fixture moves into a
 * fresh temporary folder, so relative program and folder names resolve there. Scripts written by
 * WriteScript stand in for started programs and coordinate with the test through files such as
 * "go" and "finished". RunnerProcess covers the commands that end the program: it spawns the tool
 * in "bridge" mode with its standard input and output on pipes, sends command lines and reads one
 * envelope per output line.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "bridge/bridge_services.h"
#include "bridge/command_bridge.h"
#include "bridge/envelope.h"
#include "platform/process_table.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "tests/bridge/fake_platform.h"
#include "tests/support/recording_movie_host.h"
#include "tests/support/temp_dir.h"

// The environment is handed to posix_spawn, so each child inherits the test's environment.
extern char** environ;

namespace kestoval {
namespace {

using testing::FakeMainWindow;
using testing::FakeProcessEnd;
using testing::RecordingMovieHost;
using testing::ScopedChdir;
using testing::TempDir;

constexpr char kTool[] = KESTOVAL_BINARY_DIR "/tools/kestoval-tool";

// A shell script that waits until the file "go" exists in its folder, then writes
// "finished" there.
constexpr char kWaitForGo[] =
    "#!/bin/sh\n"
    "while [ ! -e go ]; do sleep 0.02; done\n"
    "echo done > finished\n";

// A shell script that writes its folder and arguments, one a line, to "args.txt".
constexpr char kWriteArguments[] =
    "#!/bin/sh\n"
    "pwd > args.txt\n"
    "printf '%s\\n' \"$@\" >> args.txt\n";

// Starts "/bin/sleep 600" as a child that lives long enough to serve as a kill target. pid starts
// at 0, so a spawn that sets nothing yields a value that the caller's ASSERT_GT rejects.
pid_t SpawnSleeper() {
  pid_t pid = 0;
  const char* argv[] = {"/bin/sleep", "600", nullptr};
  posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
  return pid;
}

// Waits for `pid` to end; kills it first when it is still running after a generous
// limit, so that a fault hangs no test.
int WaitForExit(pid_t pid, int limit_seconds = 120) {
  int status = 0;
  // Polls with WNOHANG every 10 ms, so the default limit of 120 s gives 12000 rounds. A limit of 0
  // skips the loop and kills at once, which is how the RunnerProcess destructor uses it.
  for (int i = 0; i < limit_seconds * 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // After SIGKILL the blocking waitpid reaps the child, so the status reports the signal.
  return status;
}

// The bridge over the real Linux platform; only the end of the process is a fake.
class ProcessCommandsTest : public ::testing::Test {
 protected:
  // dir_ is declared before chdir_, so the folder exists before the fixture changes into it, and
  // chdir_ is destroyed before dir_.
  ProcessCommandsTest() : chdir_(dir_.path()) {}

  // Mode 0755 makes the script executable so that RUN_FILE can start it.
  void WriteScript(const std::string& name, const char* text) {
    dir_.Write(name, text);
    ::chmod(dir_.Path(name).c_str(), 0755);
  }

  // The one reply of `command`, parsed into its comma fields.
  std::vector<std::string> ReplyFields(const std::string& command, const std::string& args) {
    movie_.Clear();
    bridge_.OnFSCommand(command, args);
    std::vector<std::string> requests = movie_.Requests();
    // A wrong count comes back as the single field "replies: N", which fails size and equality
    // checks with a readable value. The WART_AND_CLOSE test compares against "replies: 0" to
    // require that no reply was sent.
    if (requests.size() != 1) return {"replies: " + std::to_string(requests.size())};
    std::string name, text;
    ParseInvokeEnvelope(requests[0], &name, &text);
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits at every comma with no quoting. The text after the last comma, even when empty, is
    // pushed as the final field, so "GET_EXE_VER,pipe," gives three fields, the last one empty.
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
      fields.push_back(text.substr(start, comma - start));
    }
    fields.push_back(text.substr(start));
    return fields;
  }

  TempDir dir_;
  ScopedChdir chdir_;
  RecordingMovieHost movie_;
  FakeMainWindow window_;
  ProcessState state_;
  std::unique_ptr<ProcessTable> processes_ = NewLinuxProcessTable();
  std::unique_ptr<Shell> shell_ = NewLinuxShell();
  std::unique_ptr<SpecialFolders> folders_ = NewLinuxSpecialFolders();
  std::unique_ptr<SystemInfo> system_ = NewLinuxSystemInfo();
  FakeProcessEnd end_;
  // bridge_ is declared last, so every member it borrows is built before it and destroyed after
  // it.
  CommandBridge bridge_{movie_, window_, state_,
                        BridgeServices{processes_.get(), shell_.get(), folders_.get(),
                                       system_.get(), end_.Function()}};
};

// The first field is the program and the second its working folder. The rest are parameters split
// at commas, where double quotes group and are removed: "b  c" keeps both spaces, and d"e f"
// becomes "de f".
TEST_F(ProcessCommandsTest, RunFileStartsTheProgramInItsFolderWithSplitParameters) {
  WriteScript("tools/args.sh", kWriteArguments);
  ::mkdir(dir_.Path("work").c_str(), 0755);
  std::vector<std::string> reply =
      ReplyFields("RUN_FILE_AND_STOP", "tools\\args.sh,work,-a,\"b  c\",d\"e f\"");
  ASSERT_EQ(reply.size(), 3u);
  // The reply word is RUN_FILE even for RUN_FILE_AND_STOP. The third field is a positive handle.
  EXPECT_EQ(reply[0], "RUN_FILE");
  EXPECT_EQ(reply[1], "tools\\args.sh");
  EXPECT_GT(std::stoi(reply[2]), 0);
  // RUN_FILE_AND_STOP has waited, so the file is complete.
  EXPECT_EQ(dir_.Read("work/args.txt"), dir_.Path("work") + "\n-a\nb  c\nde f\n");
}

// Failures answer with the FAILTE word and a code in the third field: 2 for a missing program, 3
// for a missing folder (of the program or the working folder), and 11 for an executable file that
// is no runnable program.
TEST_F(ProcessCommandsTest, RunFileFailuresCarryTheShellErrorCode) {
  dir_.Write("plain.bin", "not a program");
  ::chmod(dir_.Path("plain.bin").c_str(), 0755);
  struct {
    const char* args;
    const char* code;
  } const cases[] = {
      {"missing.exe", "2"},
      {"nofolder/missing.exe", "3"},
      {"/bin/true,no-such-folder", "3"},
      {"plain.bin", "11"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reply = ReplyFields("RUN_FILE", c.args);
    ASSERT_EQ(reply.size(), 3u) << c.args;
    EXPECT_EQ(reply[0], "RUN_FILE_FAILTE") << c.args;
    EXPECT_EQ(reply[2], c.code) << c.args;
  }
}

// WART_AND_CLOSE sends no reply and hides the main window as a tool window. It calls the end
// function only after the started program ends.
TEST_F(ProcessCommandsTest, ExitWaitEndsTheProgramWhenTheStartedProgramEnds) {
  WriteScript("wait.sh", kWaitForGo);
  std::vector<std::string> reply = ReplyFields("RUN_FILE", "wait.sh," + dir_.path());
  ASSERT_EQ(reply.size(), 3u);
  ASSERT_EQ(reply[0], "RUN_FILE");
  // reply[2] is the handle, the last comma field of the RUN_FILE reply.
  EXPECT_TRUE(ReplyFields("WART_AND_CLOSE", reply[2]) == std::vector<std::string>{"replies: 0"});
  EXPECT_EQ(window_.calls, std::vector<std::string>{"HideAsToolWindow"});
  // The script cannot end before "go" exists, so neither can the wait.
  EXPECT_EQ(end_.count(), 0);
  // Creating "go" lets the script finish; WaitForCall then waits for FakeProcessEnd to be called.
  dir_.Write("go", "");
  ASSERT_TRUE(end_.WaitForCall());
  EXPECT_TRUE(dir_.Exists("finished"));
  // The handle stays valid after its process ended: a second wait returns at once.
  ReplyFields("WART_AND_CLOSE", reply[2]);
}

// The number given is an open pipe descriptor, not a handle of a started program; the end function
// is still called.
TEST_F(ProcessCommandsTest, ExitWaitOnANumberThatIsNoHandleEndsAtOnce) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ReplyFields("WART_AND_CLOSE", std::to_string(pipe_ends[0]));
  ASSERT_TRUE(end_.WaitForCall());
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// kill with 0 or -1 would reach a process group or every process. These inputs each get a
// two-field KILL_PROCESS reply, and the child still running afterwards shows that none of them
// reached it.
TEST_F(ProcessCommandsTest, KillProcessEndsAChildAndNeverAGroup) {
  pid_t child = SpawnSleeper();
  ASSERT_GT(child, 0);
  for (const char* args : {"abc", "0", "-1", " -0"}) {
    std::vector<std::string> reply = ReplyFields("KILL_PROCESS", args);
    ASSERT_EQ(reply.size(), 2u) << args;
    EXPECT_EQ(reply[0], "KILL_PROCESS") << args;
  }
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the child must still run";

  // A number followed by junk is read up to the junk, and the reply carries the clean id.
  EXPECT_EQ(ReplyFields("KILL_PROCESS", std::to_string(child) + "xyz"),
            (std::vector<std::string>{"KILL_PROCESS", std::to_string(child)}));
  int status = WaitForExit(child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// GET_PROCESS gives one list field of "id?name" entries, each closed by "|". The loop reads the id
// before each "?" and requires the ids to rise strictly, so "1?a|7?b|" reads 1 and then 7.
TEST_F(ProcessCommandsTest, GetProcessListsEveryProcessInIdOrder) {
  std::vector<std::string> reply = ReplyFields("GET_PROCESS", "");
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0], "GET_PROCESS");
  const std::string& list = reply[1];
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), '|');
  // The bars on both sides tie the match to one whole entry, not to part of a longer id or name.
  EXPECT_NE(list.find("|" + std::to_string(getpid()) + "?bridge_tests|"), std::string::npos);
  long previous = 0;
  for (size_t start = 0; start < list.size();) {
    size_t bar = list.find('|', start);
    long id = std::stol(list.substr(start, list.find('?', start) - start));
    EXPECT_GT(id, previous);
    previous = id;
    start = bar + 1;
  }
}

// The commands that end the program, run in the headless runner as a child process.
class RunnerProcess {
 public:
  // Both pipes are close-on-exec. The dup2 actions give the child copies on descriptors 0 and 1
  // that lack that flag, so the child holds no other pipe ends and sees end of input once in_
  // closes.
  explicit RunnerProcess(std::vector<std::string> options = {}) {
    int in[2], out[2];
    // On pipe failure the constructor returns with pid_ still -1, so started() reports false.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv = {const_cast<char*>(kTool), const_cast<char*>("bridge")};
    // options is owned by the constructor, so the data() pointers stay valid until posix_spawn
    // returns.
    for (std::string& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kTool, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps the write end of the child's input and the read end of its output, wrapped
    // in a FILE for getline.
    in_ = in[1];
    out_ = ::fdopen(out[0], "r");
  }
  // Closing the input lets the runner see end of input. WaitForExit with limit 0 then kills and
  // reaps a runner that Wait did not already collect.
  ~RunnerProcess() {
    if (in_ >= 0) ::close(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0 && !exited_) WaitForExit(pid_, 0);
  }

  bool started() const { return pid_ > 0 && out_; }
  // in_ is set to -1 so that the destructor does not close it a second time.
  void CloseInput() {
    ::close(in_);
    in_ = -1;
  }
  void Send(const std::string& line) {
    std::string bytes = line + "\n";
    EXPECT_EQ(::write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The next request line, or empty at the end of output.
  std::string ReadLine() {
    // getline allocates the buffer, which is freed below. At end of output it returns -1, giving
    // an empty string, and a trailing newline is dropped.
    char* line = nullptr;
    size_t size = 0;
    ssize_t n = ::getline(&line, &size, out_);
    std::string text = n > 0 ? std::string(line, n) : "";
    std::free(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  bool Running() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Waits for the end (standard input stays open) and gives the wait status.
  int Wait() {
    // Set before waiting, so the destructor does not wait on or kill the runner again.
    exited_ = true;
    return WaitForExit(pid_);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
  bool exited_ = false;
};

// Lines after CLOSE_WINDOWS are never run: only the first GET_VERSION gets a reply, then output
// ends and the runner exits with 0.
TEST_F(ProcessCommandsTest, RunnerEndsAtCloseWindowsWithoutRunningFurtherLines) {
  RunnerProcess runner;
  ASSERT_TRUE(runner.started());
  runner.Send("GET_VERSION");
  runner.Send("CLOSE_WINDOWS");
  runner.Send("GET_VERSION");
  int status = runner.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(runner.ReadLine(), InvokeEnvelope("COMPLETE_EVENT", "GET_VERSION,1"));
  EXPECT_EQ(runner.ReadLine(), "");
}

// WART_AND_CLOSE does not end the runner at once. The runner keeps answering lines until the
// waited-on script ends after "go" appears, then exits with 0.
TEST_F(ProcessCommandsTest, RunnerEndsWhenTheProgramItWaitsOnEnds) {
  WriteScript("wait.sh", kWaitForGo);
  RunnerProcess runner;
  ASSERT_TRUE(runner.started());
  runner.Send("RUN_FILE\twait.sh," + dir_.path());
  std::string name, text;
  ASSERT_TRUE(ParseInvokeEnvelope(runner.ReadLine(), &name, &text));
  // rfind from position 0 checks that the text starts with the prefix.
  ASSERT_EQ(text.rfind("RUN_FILE,wait.sh,", 0), 0u) << text;
  runner.Send("WART_AND_CLOSE\t" + text.substr(text.rfind(',') + 1));
  runner.Send("GET_VERSION");
  ASSERT_EQ(runner.ReadLine(), InvokeEnvelope("COMPLETE_EVENT", "GET_VERSION,1"));
  EXPECT_TRUE(runner.Running());
  dir_.Write("go", "");
  int status = runner.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(dir_.Exists("finished"));
}

// A tab separates the command from its argument, and a trailing carriage return is dropped. The
// lowercase "get_version" gets no reply: only four replies come before the RUN_FILE one. The value
// of --token comes back unchanged.
TEST_F(ProcessCommandsTest, RunnerReadsTabSeparatedLinesUntilTheEnd) {
  RunnerProcess runner({"--token", "t&k"});
  ASSERT_TRUE(runner.started());
  runner.Send("GETACCESSTOKEN");
  runner.Send("GET_ENVIRONMENT\tKESTOVAL_NOT_SET\tX\r");
  runner.Send("SETCONFIG\t1,a\tb");
  runner.Send("GET_VERSION\r");
  runner.Send("get_version");
  runner.Send("RUN_FILE\t/bin/echo," + dir_.path() + ",printed,elsewhere");
  // Even after its input closes, the runner answers every line it has read and then exits with 0.
  runner.CloseInput();
  EXPECT_EQ(runner.ReadLine(), InvokeEnvelope("COMPLETE_EVENT", "GETACCESSTOKEN,t&k"));
  EXPECT_EQ(runner.ReadLine(), InvokeEnvelope("COMPLETE_EVENT", "GET_ENVIRONMENT,"));
  EXPECT_EQ(runner.ReadLine(), InvokeEnvelope("COMPLETE_EVENT", "SETCONFIG,1"));
  EXPECT_EQ(runner.ReadLine(), InvokeEnvelope("COMPLETE_EVENT", "GET_VERSION,1"));
  // What the started program prints goes to standard error, not among the requests.
  std::string name, text;
  ASSERT_TRUE(ParseInvokeEnvelope(runner.ReadLine(), &name, &text));
  EXPECT_EQ(text.rfind("RUN_FILE,/bin/echo,", 0), 0u) << text;
  EXPECT_EQ(runner.ReadLine(), "");
  int status = runner.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A --token with no value, an unknown option and an extra argument after the token value each make
// the runner exit with status 2.
TEST_F(ProcessCommandsTest, RunnerRejectsUnknownArguments) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--token"}, std::vector<std::string>{"--verbose"},
        std::vector<std::string>{"--token", "a", "b"}}) {
    RunnerProcess runner(options);
    ASSERT_TRUE(runner.started());
    int status = runner.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << options[0];
  }
}

// Handle 0 ends the runner at once, with status 0 and no output.
TEST_F(ProcessCommandsTest, RunnerWithHandleZeroEndsAtOnce) {
  RunnerProcess runner;
  ASSERT_TRUE(runner.started());
  runner.Send("WART_AND_CLOSE\t0");
  int status = runner.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(runner.ReadLine(), "");
}

}  // namespace
}  // namespace kestoval
