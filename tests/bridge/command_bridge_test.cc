/*
 * Drives CommandBridge::OnFSCommand with command names and comma-separated arguments. It checks
 * the replies sent back to the movie and the effects on the fake window, shell, system info,
 * process state and process-end hook. Each test runs in a fresh temporary current folder that
 * holds a log folder. The bridge is built over the real Linux process table and fakes for
 * everything else. Most checks go through Run, which clears the recorded replies first, so each
 * expectation sees only that command's replies.
 */
#include "bridge/command_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "bridge/bridge_services.h"
#include "platform/process_table.h"
#include "tests/bridge/fake_platform.h"
#include "tests/support/recording_movie_host.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::FakeMainWindow;
using testing::FakeProcessEnd;
using testing::FakeShell;
using testing::FakeSpecialFolders;
using testing::FakeSystemInfo;
using testing::RecordingMovieHost;
using testing::ScopedChdir;
using testing::TempDir;

// A bridge over fakes where the real platform would reach outside the test, in an empty
// current folder with a log folder.
class BridgeTest : public ::testing::Test {
 protected:
  // The log folder is created before the bridge exists. The bridge is built in the body because it
  // needs that folder and references to members that are already constructed.
  BridgeTest() : chdir_(dir_.path()) {
    dir_.Write("log/.keep", "");
    bridge_ = std::make_unique<CommandBridge>(movie_, window_, state_, Services());
  }

  // Built on each call. end_.Function() returns a callable that counts on end_.
  BridgeServices Services() {
    return {processes_.get(), &shell_, &folders_, &system_, end_.Function()};
  }

  // Clearing before dispatch keeps earlier commands' replies out of the result.
  std::vector<std::string> Run(const std::string& command, const std::string& args) {
    movie_.Clear();
    bridge_->OnFSCommand(command, args);
    return movie_.Replies();
  }

  // Declared before chdir_ so the folder exists before chdir_ enters it. Members are destroyed in
  // reverse order, so the folder is removed only after chdir_ has left it.
  TempDir dir_;
  ScopedChdir chdir_;
  RecordingMovieHost movie_;
  FakeMainWindow window_;
  ProcessState state_;
  // The real process table, not a fake.
  std::unique_ptr<ProcessTable> processes_ = NewLinuxProcessTable();
  FakeShell shell_;
  FakeSpecialFolders folders_;
  FakeSystemInfo system_;
  FakeProcessEnd end_;
  // Declared last, so it is destroyed first, before the state and fakes it holds references to.
  std::unique_ptr<CommandBridge> bridge_;
};

struct ReplyCase {
  const char* name;
  const char* command;
  const char* args;
  std::vector<std::string> replies;
};

TEST_F(BridgeTest, EachCommandRepliesItsWords) {
  // The bridge runs inside this test process, so the expected GET_CURRENT_PROCESS_ID answer is the
  // test's own id.
  const std::string pid = std::to_string(getpid());
  // Each reply is an event word, a colon, then a command name or other word and a comma-joined
  // payload. An empty vector means no reply at all. Payloads pass through raw, with &, < and >
  // unescaped. The first non-empty field is what a command reads, so ",5," reads 5. Names match
  // only exactly: lower case, a trailing blank, an empty name and unknown names get no reply.
  // Commands missing a required field answer ERROR or nothing.
  const ReplyCase cases[] = {
      {"token", "GETACCESSTOKEN", "ignored", {"COMPLETE_EVENT:GETACCESSTOKEN,tok&en<1>"}},
      {"cache other kind", "CLEARCACHE", "2", {"COMPLETE_EVENT:CLEARCACHE,0"}},
      {"cache kind 3", "CLEARCACHE", "3,x", {"COMPLETE_EVENT:CLEARCACHE,0"}},
      {"cache web", "CLEARCACHE", "1", {"COMPLETE_EVENT:CLEARCACHE,1"}},
      {"cache empty is player", "CLEARCACHE", "", {"COMPLETE_EVENT:CLEARCACHE,1"}},
      {"folder missing", "GET_NFOLDER", "", {"ERROR:GET_NFOLDER,"}},
      {"folder commas", "GET_NFOLDER", ",,", {"ERROR:GET_NFOLDER,"}},
      {"folder known",
       "GET_NFOLDER",
       ",5,",
       {"COMPLETE_EVENT:GET_NFOLDER,/home/u/Documents & <more>"}},
      {"folder unknown", "GET_NFOLDER", "999", {"COMPLETE_EVENT:GET_NFOLDER,"}},
      {"folder not number", "GET_NFOLDER", "x", {"COMPLETE_EVENT:GET_NFOLDER,"}},
      {"env missing", "GET_ENVIRONMENT", "", {"ERROR:GET_ENVIRONMENT,"}},
      {"env unset", "GET_ENVIRONMENT", "NOPE", {"COMPLETE_EVENT:GET_ENVIRONMENT,"}},
      {"env empty", "GET_ENVIRONMENT", "EMPTY", {"COMPLETE_EVENT:GET_ENVIRONMENT,"}},
      {"env ampersand", "GET_ENVIRONMENT", "AMP", {"COMPLETE_EVENT:GET_ENVIRONMENT,a&b<c>"}},
      {"set env no name", "SET_ENVIRONMENT", "", {"COMPLETE_EVENT:SET_ENVIRONMENT,0"}},
      {"set env bad name", "SET_ENVIRONMENT", "A=B,1", {"COMPLETE_EVENT:SET_ENVIRONMENT,0"}},
      {"mac", "GET_MACADDR", "", {"COMPLETE_EVENT:获取MAC地址,AA:BB:CC:0D:0E:0F"}},
      {"wait without field", "WART_AND_CLOSE", ",", {}},
      {"own id", "GET_CURRENT_PROCESS_ID", "", {"COMPLETE_EVENT:GET_CURRENT_PROCESS_ID," + pid}},
      {"version without field", "GET_EXE_VER", "", {}},
      {"version of missing",
       "GET_EXE_VER",
       "no\\such.exe",
       {"COMPLETE_EVENT:GET_EXE_VER,no\\such.exe,"}},
      {"move", "START_MOVE", "x", {"COMPLETE_EVENT:START_MOVE"}},
      {"command set", "GET_VERSION", "", {"COMPLETE_EVENT:GET_VERSION,1"}},
      {"system version", "GET_WINDOWS_VER", "", {"COMPLETE_EVENT:GET_WINDOWS_VER,6,1,0,0,0,0,0,1"}},
      {"kill without field", "KILL_PROCESS", "", {}},
      {"kill text", "KILL_PROCESS", "abc", {"COMPLETE_EVENT:KILL_PROCESS,0"}},
      {"kill zero", "KILL_PROCESS", "0", {"COMPLETE_EVENT:KILL_PROCESS,0"}},
      {"kill minus one", "KILL_PROCESS", "-1", {"COMPLETE_EVENT:KILL_PROCESS,-1"}},
      {"kill wraps", "KILL_PROCESS", "4294967296", {"COMPLETE_EVENT:KILL_PROCESS,0"}},
      {"parent folder", "GET_PARENT_FILE", "", {"COMPLETE_EVENT:GET_PARENT_FILE,/opt/game&<x>"}},
      {"command line", "GET_CMD", "x", {"COMPLETE_EVENT:GET_CMD,\"/opt/game/patcher\" -a b"}},
      {"close", "CLOSE_WINDOWS", "", {}},
      {"minimise", "MIN_WINDOWS", "", {"COMPLETE_EVENT:MIN_WINDOWS"}},
      {"restore", "RETURN_WINDOWS", "", {"COMPLETE_EVENT:RETURN_WINDOWS"}},
      {"delete missing folder",
       "DELETE_CATALOGUE",
       "nothere,*.*",
       {"COMPLETE_EVENT:DELETE_CATALOGUE,0"}},
      {"empty missing folder",
       "DELETE_SUB_DIRECTORY",
       "nothere,*.*",
       {"COMPLETE_EVENT:DELETE_SUB_DIRECTORY,1"}},
      {"read missing", "READ_FILE", "nothere", {"COMPLETE_EVENT:READ_FILE,"}},
      {"write no folder", "WRITE_FILE", "no/such/f,00", {"COMPLETE_EVENT:WRITE_FILE,0"}},
      {"compress missing", "COMPRESS", "nothere,out", {"COMPLETE_EVENT:COMPRESS_FAILTE,nothere"}},
      {"movie", "LOAD_SWF", "a.swf", {}},
      {"md5 missing", "CALCULATE_MD5", "no\\t", {"COMPLETE_EVENT:CALCULATE_MD5,,no\\t"}},
      {"decompress missing",
       "DECOMPRESS",
       "nothere,out",
       {"COMPLETE_EVENT:DECOMPRESS_FAILTE,nothere"}},
      {"rename missing",
       "FILE_REPLACE_NAME",
       "nothere,b",
       {"COMPLETE_EVENT:FILE_REPLACE_NAME,nothere"}},
      {"delete file missing",
       "DELETE_FILE",
       "nothere",
       {"COMPLETE_EVENT:DELETE_FILE_FAILTE,nothere"}},
      {"have missing", "HAVE_THIS_FILE", "nothere", {"COMPLETE_EVENT:NO_HAVE_FILE,nothere"}},
      {"have nothing", "HAVE_THIS_FILE", "", {"COMPLETE_EVENT:NO_HAVE_FILE,"}},
      {"have log folder", "HAVE_THIS_FILE", "log", {"COMPLETE_EVENT:HAVE_FILE,log"}},
      {"game without programs", "BEGIN_GAME", "", {"COMPLETE_EVENT:BEGIN_GAME,"}},
      {"game", "BEGIN_GAME", "game.exe", {"COMPLETE_EVENT:BEGIN_GAME, -a b"}},
      {"run and stop", "RUN_FILE_AND_STOP", "x.exe", {"COMPLETE_EVENT:RUN_FILE,x.exe,7"}},
      {"run", "RUN_FILE", "x.exe,dir", {"COMPLETE_EVENT:RUN_FILE,x.exe,7"}},
      {"lower case", "get_cmd", "", {}},
      {"trailing blank", "GET_CMD ", "", {}},
      {"empty name", "", "", {}},
      {"unknown", "NOT_A_COMMAND", "1,2", {}},
  };
  // Values come from the fakes. "kill wraps" reads 4294967296, which wraps to 0 in 32 bits.
  // BEGIN_GAME with "game.exe" answers " -a b": the quoted command line without its quotes, minus
  // the 17 characters of "/opt/game/patcher". RUN_FILE answers 7, the handle in FakeShell's
  // default result. HAVE_THIS_FILE finds "log" because the fixture made that folder.
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(Run(c.command, c.args), c.replies) << c.name;
  }
}

// Each event adds "name:args" and CRLF to the log, including the two names that get no reply. Only
// GET_CMD and CALCULATE_MD5 answer, hence two replies. This fixture is fresh, so nothing earlier
// is recorded.
TEST_F(BridgeTest, EveryEventIsLoggedFirst) {
  bridge_->OnFSCommand("get_cmd", "");
  bridge_->OnFSCommand("GET_CMD ", "");
  bridge_->OnFSCommand("GET_CMD", "");
  bridge_->OnFSCommand("CALCULATE_MD5", "data\\a.pak");
  EXPECT_EQ(dir_.Read("log/patcherinfo.log"),
            "get_cmd:\r\nGET_CMD :\r\nGET_CMD:\r\nCALCULATE_MD5:data\\a.pak\r\n");
  EXPECT_EQ(movie_.Replies().size(), 2u);
}

// Only CLEARCACHE with "1" purges the web cache. With an empty argument it answers 1 as well but
// makes no window call.
TEST_F(BridgeTest, WindowCommandsActOnTheWindow) {
  Run("MIN_WINDOWS", "");
  Run("MIN_WINDOWS", "");
  Run("RETURN_WINDOWS", "");
  Run("CLEARCACHE", "1");
  Run("CLEARCACHE", "");
  EXPECT_EQ(window_.calls,
            (std::vector<std::string>{"Minimize", "Minimize", "Restore", "PurgeWebCache"}));
}

// Run clears the movie before each command, so only the second, empty LOAD_SWF is seen: an empty
// name on layer 0. The URL case shows that "?", "=" and "&" are kept whole, since only commas
// split fields.
TEST_F(BridgeTest, LoadSwfLoadsTheFirstFieldOnLayerZero) {
  Run("LOAD_SWF", "movies\\b.swf,ignored");
  Run("LOAD_SWF", "");
  EXPECT_EQ(movie_.LoadedMovies(), std::vector<std::string>{"0:"});
  movie_.Clear();
  Run("LOAD_SWF", "http://h/a.swf?x=1&y=2");
  EXPECT_EQ(movie_.LoadedMovies(), std::vector<std::string>{"0:http://h/a.swf?x=1&y=2"});
}

// The end hook is counted before Run returns, unlike the WART_AND_CLOSE wait below, which needs
// WaitForCall.
TEST_F(BridgeTest, CloseWindowsEndsTheProcessWithoutReply) {
  EXPECT_TRUE(Run("CLOSE_WINDOWS", "").empty());
  EXPECT_EQ(end_.count(), 1);
}

struct SetConfigCase {
  const char* name;
  const char* args;
  const char* reply;
  int index;  // the setting that changed, -1 for none
  const char* title;
};

// The index field is read as a number, so "abc" reads 0. An empty argument list sets title 0 to
// empty. An index of -1 in a case means no title changes and the reply is 0.
TEST_F(BridgeTest, SetConfigReadsTheIndexAsANumber) {
  const SetConfigCase cases[] = {
      {"text index reads 0", "abc,X", "COMPLETE_EVENT:SETCONFIG,1", 0, "X"},
      {"missing text is empty", "1", "COMPLETE_EVENT:SETCONFIG,1", 1, ""},
      {"index out of range", "3,X", "COMPLETE_EVENT:SETCONFIG,0", -1, ""},
      {"negative index", "-1,X", "COMPLETE_EVENT:SETCONFIG,0", -1, ""},
      {"empty sets the game title", "", "COMPLETE_EVENT:SETCONFIG,1", 0, ""},
      {"commas skip", ",,2,,T&<", "COMPLETE_EVENT:SETCONFIG,1", 2, "T&<"},
  };
  for (const SetConfigCase& c : cases) {
    ProcessState fresh;
    // state_ is shared by all cases in the loop, so each case first restores the three titles to a
    // fresh ProcessState's defaults.
    for (int i = 0; i < 3; ++i) state_.SetWindowTitle(i, fresh.WindowTitle(i));
    EXPECT_EQ(Run("SETCONFIG", c.args), std::vector<std::string>{c.reply}) << c.name;
    for (int i = 0; i < 3; ++i) {
      // Only the index named by the case should differ from its default. Example: ",,2,,T&<"
      // leaves titles 0 and 1 as they were and sets title 2 to "T&<".
      std::string expected = i == c.index ? c.title : fresh.WindowTitle(i);
      EXPECT_EQ(state_.WindowTitle(i), expected) << c.name << " setting " << i;
    }
  }
}

// "A,,B" drops the empty field, giving name A and value B. A lone "C" sets C to an empty value.
TEST_F(BridgeTest, SetEnvironmentSkipsEmptyFields) {
  EXPECT_EQ(Run("SET_ENVIRONMENT", "A,,B"),
            std::vector<std::string>{"COMPLETE_EVENT:SET_ENVIRONMENT,1"});
  EXPECT_EQ(system_.environment["A"], "B");
  EXPECT_EQ(Run("SET_ENVIRONMENT", "C"),
            std::vector<std::string>{"COMPLETE_EVENT:SET_ENVIRONMENT,1"});
  EXPECT_EQ(system_.environment["C"], "");
}

// An empty first answer is not kept, so the second command queries again. Its non-empty answer is
// cached, and the third command is served from the cache: two queries in all.
TEST_F(BridgeTest, MacAddressIsCachedAfterTheFirstFind) {
  system_.mac = "";
  EXPECT_EQ(Run("GET_MACADDR", ""), std::vector<std::string>{"COMPLETE_EVENT:获取MAC地址,"});
  system_.mac = "02:00:00:00:00:01";
  Run("GET_MACADDR", "");
  system_.mac = "02:00:00:00:00:02";
  EXPECT_EQ(Run("GET_MACADDR", ""),
            std::vector<std::string>{"COMPLETE_EVENT:获取MAC地址,02:00:00:00:00:01"});
  EXPECT_EQ(system_.mac_queries, 2);
  EXPECT_EQ(state_.MacAddressCache(), "02:00:00:00:00:01");
}

// With no kernel version, the reply is a separate event word with no payload.
TEST_F(BridgeTest, WindowsVersionFailureHasItsOwnWord) {
  system_.kernel.reset();
  EXPECT_EQ(Run("GET_WINDOWS_VER", ""),
            std::vector<std::string>{"COMPLETE_EVENT:GET_WINDOWS_VER_FAILTE"});
}

// Both programs get the same tail and the current folder plus a slash. The backslash in
// bin\\tool.exe becomes a slash.
TEST_F(BridgeTest, BeginGameStartsEachProgramWithTheCommandTail) {
  EXPECT_EQ(Run("BEGIN_GAME", "game.exe,bin\\tool.exe"),
            std::vector<std::string>{"COMPLETE_EVENT:BEGIN_GAME, -a b"});
  ASSERT_EQ(shell_.requests.size(), 2u);
  EXPECT_EQ(shell_.requests[0].file, "game.exe");
  EXPECT_EQ(shell_.requests[1].file, "bin/tool.exe");
  for (const FakeShell::Request& request : shell_.requests) {
    EXPECT_EQ(request.parameters, " -a b");
    EXPECT_EQ(request.folder, "/opt/game&<x>/");
  }
  // Started by a relative path, the command line is shorter than the executable's path.
  system_.command_line = "patcher -a";
  EXPECT_EQ(Run("BEGIN_GAME", "game.exe"), std::vector<std::string>{"COMPLETE_EVENT:BEGIN_GAME,"});
}

struct RunFileCase {
  const char* name;
  const char* args;
  const char* file;
  const char* folder;
  const char* parameters;
};

// The second field is the folder, with backslashes turned into slashes. Each later field is added
// with a leading blank. An empty field is dropped before positions are counted, so in "x.exe,,-a"
// the "-a" becomes the folder.
TEST_F(BridgeTest, RunFileFormsItsRequestFromTheFields) {
  const RunFileCase cases[] = {
      {"file only", "game.exe", "game.exe", "", ""},
      {"parameters", "x.exe,C:\\Game,-a,-b", "x.exe", "C:/Game", " -a -b"},
      {"empty field skipped", "x.exe,,-a", "x.exe", "-a", ""},
      {"quoted parameter", "x.exe,d,\"a b\"", "x.exe", "d", " \"a b\""},
  };
  for (const RunFileCase& c : cases) {
    shell_.requests.clear();
    Run("RUN_FILE", c.args);
    ASSERT_EQ(shell_.requests.size(), 1u) << c.name;
    EXPECT_EQ(shell_.requests[0].file, c.file) << c.name;
    EXPECT_EQ(shell_.requests[0].folder, c.folder) << c.name;
    EXPECT_EQ(shell_.requests[0].parameters, c.parameters) << c.name;
    EXPECT_TRUE(shell_.requests[0].keep_handle) << c.name;
  }
  // Plain RUN_FILE never waits on the handle.
  EXPECT_TRUE(shell_.waited.empty());
}

// A failed open replies RUN_FILE_FAILTE with the shell's error code, 2 here, and waits on nothing.
// A handle of 0 is not waited on either. Only handle 9 reaches WaitOnHandle.
TEST_F(BridgeTest, RunFileReportsTheShellErrorAndStopWaitsOnTheHandle) {
  shell_.result = {kShellFileNotFound, 0};
  EXPECT_EQ(Run("RUN_FILE", "missing.exe"),
            std::vector<std::string>{"COMPLETE_EVENT:RUN_FILE_FAILTE,missing.exe,2"});
  EXPECT_EQ(Run("RUN_FILE_AND_STOP", "missing.exe"),
            std::vector<std::string>{"COMPLETE_EVENT:RUN_FILE_FAILTE,missing.exe,2"});
  EXPECT_TRUE(shell_.waited.empty());
  shell_.result = {kShellOpened, 0};
  EXPECT_EQ(Run("RUN_FILE_AND_STOP", "doc.txt"),
            std::vector<std::string>{"COMPLETE_EVENT:RUN_FILE,doc.txt,0"});
  shell_.result = {kShellOpened, 9};
  Run("RUN_FILE_AND_STOP", "x.exe");
  EXPECT_EQ(shell_.waited, std::vector<int>{9});
}

// The argument is read as leading digits, so "12abc" stores 12. With "0", the window is hidden and
// the process end comes from another thread, hence WaitForCall. With shutdown set, the handle is
// stored but the end is not called again, and the count stays 1 after the threads are joined. No
// request is sent to the movie in either case.
TEST_F(BridgeTest, ExitWaitEndsTheProcessUnlessShuttingDown) {
  Run("WART_AND_CLOSE", "0");
  EXPECT_EQ(window_.calls, std::vector<std::string>{"HideAsToolWindow"});
  EXPECT_EQ(state_.exit_wait_handle.load(), 0);
  ASSERT_TRUE(end_.WaitForCall());

  state_.shutdown = true;
  Run("WART_AND_CLOSE", "12abc");
  EXPECT_EQ(state_.exit_wait_handle.load(), 12);
  bridge_.reset();  // joins the exit-wait threads
  EXPECT_EQ(end_.count(), 1);
  EXPECT_TRUE(movie_.Requests().empty());
}

}  // namespace
}  // namespace kestoval
