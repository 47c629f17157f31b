// The real kestoval-patcher on a private Xvfb, in a temporary working folder, with a test
// login page and a test movie that report what they got back through "WRITE_FILE".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/window_finder.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace kestoval {
namespace {

using testing::ChildProcess;
using testing::PollUntil;
using testing::TempDir;
using testing::XvfbServer;

// Every poll and wait in this file uses the same 90-second limit.
constexpr int kPatience = 90000;  // ms; web processes start slowly on a loaded machine

// Calls StartGame once the page runs; an earlier ButtonOK click must not end the dialog.
constexpr char kLoginPage[] = R"HTML(<!DOCTYPE html>
<html><body style="background:#ff00ff;margin:0">
<div id="panel" style="background:#335;width:200px;height:100px">
<button id="ButtonOK">OK</button><button id="ButtonCancel">Cancel</button></div>
<script>
window.external.ResizeAndCenter(400, 300);
document.getElementById("ButtonOK").click();
setTimeout(function () {
  window.external.StartGame('u"1', "t2", "30", "st", "z9");
}, 200);
</script></body></html>)HTML";

// The click lands on a span inside ButtonCancel and bubbles up to it. This page never calls
// StartGame.
constexpr char kCancelPage[] = R"HTML(<!DOCTYPE html>
<html><body><button id="ButtonCancel"><span id="inner">Cancel</span></button>
<script>
window.external.ResizeAndCenter(300, 200);
setTimeout(function () { document.getElementById("inner").click(); }, 100);
</script></body></html>)HTML";

// Sends the commands of `commands` on load and, once `expected` replies have come back,
// writes them (one a line) to replies.txt through WRITE_FILE.
std::string MoviePage(const std::vector<std::pair<std::string, std::string>>& commands,
                      int expected) {
  // The expected count and the commands are written straight into the script, inside double quotes
  // with no escaping. Command names and arguments must therefore hold no double quote, backslash
  // or line break. COMPLETE_EVENT collects replies and, at the count, writes them once; later
  // replies are ignored. toHex sends the UTF-8 bytes as two hex digits each, so "A\n" becomes
  // "410a".
  std::ostringstream page;
  page << R"HTML(<!DOCTYPE html>
<html><body style="background:#202830;margin:0;width:1024px;height:768px"><script>
var replies = [];
var written = false;
function toHex(text) {
  var bytes = unescape(encodeURIComponent(text)), hex = "";
  for (var i = 0; i < bytes.length; i++) hex += ("0" + bytes.charCodeAt(i).toString(16)).slice(-2);
  return hex;
}
function COMPLETE_EVENT(text) {
  if (written) return;
  replies.push(text);
  if (replies.length === )HTML"
       << expected << R"HTML() {
    written = true;
    window.fscommand("WRITE_FILE", "replies.txt," + toHex(replies.join("\n") + "\n"));
  }
}
window.addEventListener("load", function () {
)HTML";
  for (const auto& [command, args] : commands) {
    page << "  window.fscommand(\"" << command << "\", \"" << args << "\");\n";
  }
  page << "});\n</script></body></html>\n";
  return page.str();
}

// Splits on '\n' and drops one trailing '\r' per line. A final newline adds no empty line, but an
// empty line in the middle is kept. For example, "a\r\nb\n" gives ["a", "b"], and "" gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The map state xwininfo reports for `window` ("IsViewable", "IsUnMapped", ...).
std::string MapState(WindowId window) {
  // stderr is merged in, so when no Map State line appears, xwininfo's own message is returned and
  // surfaces in the failing expectation.
  std::string command = "xwininfo -id " + std::to_string(window) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "no xwininfo";
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("Map State: (\\w+)"))) return output;
  return match[1];
}

// The output of `command` (standard error included).
std::string RunCommand(const std::string& command) {
  // When popen itself fails, the result is the empty text, which no caller's regex matches.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "";
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

// The screen position of `window`'s top-left corner, as xwininfo reports it.
std::pair<int, int> WindowPosition(WindowId window) {
  std::string info = RunCommand("xwininfo -id " + std::to_string(window));
  std::smatch x;
  std::smatch y;
  if (!std::regex_search(info, x, std::regex("Absolute upper-left X: +(-?\\d+)")) ||
      !std::regex_search(info, y, std::regex("Absolute upper-left Y: +(-?\\d+)"))) {
    // The sentinel lies far outside the 1280x1024 screen, so comparing it with an expected
    // position fails.
    return {-99999, -99999};
  }
  return {std::stoi(x[1]), std::stoi(y[1])};
}

class PatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Each test starts its own Xvfb, so the patchers of different tests never share a display.
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    // The poll waits until a window finder can be created on the new display, taken as the display
    // accepting clients.
    ASSERT_TRUE(PollUntil([] { return NewX11WindowFinder() != nullptr; }, kPatience))
        << "the display " << xvfb_.display() << " takes no clients";
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // Web data of the test runs stays in their own folders.
    setenv("XDG_DATA_HOME", home_.Path("data").c_str(), 1);
    // The web data and cache folders sit under home_, separate for every test.
    setenv("XDG_CACHE_HOME", home_.Path("cache").c_str(), 1);
  }

  // A working folder with log/, the login page and the movie.
  void Prepare(const TempDir& dir, const std::string& login_page, const std::string& movie) {
    // The patcher writes log/patcherinfo.log in its working folder. login.txt holds a file URI to
    // the login page. swf.txt holds a bare relative name, resolved against the patcher's working
    // folder.
    std::filesystem::create_directories(dir.Path("log"));
    dir.Write("pages/login.html", login_page);
    dir.Write("pages/movie.html", movie);
    dir.Write("login.txt", "file://" + dir.Path("pages/login.html"));
    dir.Write("swf.txt", "pages/movie.html");
  }

  void Start(ChildProcess& child, const TempDir& dir, std::vector<std::string> args) {
    // The binary path from KESTOVAL_PATCHER becomes the first argument. The child runs in dir,
    // with its output captured in output.txt.
    args.insert(args.begin(), KESTOVAL_PATCHER);
    std::string error;
    ASSERT_TRUE(child.Start(args, dir.path(), dir.Path("output.txt"), &error)) << error;
  }

  // The id of the window titled "KestovalPatcher" owned by `pid`, once there is one.
  std::optional<WindowId> WaitForMainWindow(pid_t pid) {
    std::unique_ptr<WindowFinder> finder = NewX11WindowFinder();
    if (!finder) return std::nullopt;
    std::optional<WindowId> found;
    PollUntil(
        [&] {
          std::optional<WindowId> window = finder->FindByTitle("KestovalPatcher", false);
          // Checking the owner picks this patcher's window when more than one patcher runs on the
          // display, as in ASecondStartEndsTheFirstCopy.
          if (window && finder->OwnerPid(*window) == pid) found = window;
          return found.has_value();
        },
        kPatience);
    // Stays empty if no matching window appeared within kPatience.
    return found;
  }

  // Members are destroyed in reverse order, so Xvfb is stopped before home_'s folder is removed.
  TempDir home_;
  XvfbServer xvfb_;
};

TEST_F(PatcherTest, MovieCommandsAreAnsweredAndStartUpIsLogged) {
  TempDir dir;
  // CALCULATE_MD5 is expected to reply with the digest of these three bytes.
  dir.Write("data.bin", "abc");
  // Eight commands go out but seven replies are awaited. NO_SUCH_COMMAND gets no reply and only
  // shows up in the log.
  Prepare(dir, kLoginPage,
          MoviePage({{"RETURN_WINDOWS", ""},
                     {"GETACCESSTOKEN", ""},
                     {"NO_SUCH_COMMAND", "x"},
                     {"SETCONFIG", "0,Game Title"},
                     {"SETCONFIG", "7,x"},
                     {"GET_CURRENT_PROCESS_ID", ""},
                     {"CALCULATE_MD5", "data.bin"},
                     {"MIN_WINDOWS", ""}},
                    7));
  ChildProcess patcher;
  Start(patcher, dir, {"--flag", "two words"});

  ASSERT_TRUE(PollUntil([&] { return dir.Exists("replies.txt"); }, kPatience))
      << dir.Read("output.txt");
  const std::string pid = std::to_string(patcher.pid());
  // The token reply lists its keys alphabetically. id, ulg_time, timeout, state and zoneid come
  // from StartGame's first to fifth arguments, and the quote in u"1 is expected unescaped.
  // SETCONFIG with key 0 answers 1; key 7 answers 0.
  EXPECT_EQ(dir.Read("replies.txt"),
            "RETURN_WINDOWS\n"
            "GETACCESSTOKEN,{\"id\":\"u\"1\",\"state\":\"st\",\"timeout\":\"30\","
            "\"ulg_time\":\"t2\",\"zoneid\":\"z9\"}\n"
            "SETCONFIG,1\n"
            "SETCONFIG,0\n"
            "GET_CURRENT_PROCESS_ID," +
                pid +
                "\n"
                "CALCULATE_MD5,900150983cd24fb0d6963f7d28e17f72,data.bin\n"
                "MIN_WINDOWS\n");

  std::vector<std::string> log = Lines(dir.Read("log/patcherinfo.log"));
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[0], "Init patcherinfo file ...");
  // The second line is either empty or six colon-separated pairs of uppercase hex digits.
  EXPECT_TRUE(std::regex_match(log[1], std::regex("(([0-9A-F]{2}:){5}[0-9A-F]{2})?"))) << log[1];
  EXPECT_EQ(log[2], std::string(KESTOVAL_PATCHER) + " --flag \"two words\"");
  EXPECT_EQ(log[3], "--flagtwowords");
  EXPECT_EQ(log[4], "RETURN_WINDOWS:");
  EXPECT_NE(std::find(log.begin(), log.end(), "NO_SUCH_COMMAND:x"), log.end());
  // "z9" appears only among StartGame's arguments, so its absence shows the token is never written
  // to the log.
  EXPECT_EQ(dir.Read("log/patcherinfo.log").find("z9"), std::string::npos)
      << "the login record is never logged";
}

TEST_F(PatcherTest, ASecondStartEndsTheFirstCopy) {
  TempDir first_dir;
  TempDir second_dir;
  const std::string movie = MoviePage({{"RETURN_WINDOWS", ""}}, 1);
  Prepare(first_dir, kLoginPage, movie);
  Prepare(second_dir, kLoginPage, movie);
  // A leftover CRLF line from an earlier run lets the next check show that each start begins the
  // log afresh.
  first_dir.Write("log/patcherinfo.log", "a line of an earlier run\r\n");

  ChildProcess first;
  Start(first, first_dir, {});
  ASSERT_TRUE(WaitForMainWindow(first.pid())) << first_dir.Read("output.txt");
  EXPECT_EQ(Lines(first_dir.Read("log/patcherinfo.log"))[0], "Init patcherinfo file ...")
      << "each start begins a new log";

  ChildProcess second;
  Start(second, second_dir, {});
  int status = 0;
  ASSERT_TRUE(first.Wait(kPatience, &status));
  // The first copy is expected to die from SIGKILL once the second starts.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_TRUE(PollUntil([&] { return second_dir.Exists("replies.txt"); }, kPatience))
      << second_dir.Read("output.txt");
  std::vector<std::string> log = Lines(second_dir.Read("log/patcherinfo.log"));
  ASSERT_GE(log.size(), 5u);
  // In the second copy's log, the termination line comes before the joined-arguments line, which
  // is empty for a start without arguments.
  EXPECT_EQ(log[3], "TerminateProcess Kestoval");
  EXPECT_EQ(log[4], "") << "the launch argument of a start without arguments";
}

TEST_F(PatcherTest, CancelAtLoginLeavesOnlyTheStartUpLines) {
  TempDir dir;
  Prepare(dir, kCancelPage, MoviePage({{"RETURN_WINDOWS", ""}}, 1));
  ChildProcess patcher;
  Start(patcher, dir, {"-a", "b"});
  int status = -1;
  ASSERT_TRUE(patcher.Wait(kPatience, &status)) << dir.Read("output.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> log = Lines(dir.Read("log/patcherinfo.log"));
  // Exactly four lines: cancelling at login leaves only the start-up records. The second line is
  // not checked.
  ASSERT_EQ(log.size(), 4u) << dir.Read("log/patcherinfo.log");
  EXPECT_EQ(log[0], "Init patcherinfo file ...");
  EXPECT_EQ(log[2], std::string(KESTOVAL_PATCHER) + " -a b");
  EXPECT_EQ(log[3], "-ab");
  EXPECT_FALSE(dir.Exists("replies.txt"));
}

TEST_F(PatcherTest, BuyBoxKeepsTheWindowRealizedButHidden) {
  TempDir dir;
  Prepare(dir, kLoginPage, MoviePage({{"RETURN_WINDOWS", ""}}, 1));
  ChildProcess patcher;
  // An argument containing "__buybox__" is expected to keep the main window realized but unmapped,
  // with no movie running.
  Start(patcher, dir, {"x__buybox__y"});
  std::optional<WindowId> window = WaitForMainWindow(patcher.pid());
  ASSERT_TRUE(window) << dir.Read("output.txt");

  EXPECT_EQ(MapState(*window), "IsUnMapped");
  EXPECT_FALSE(dir.Exists("replies.txt")) << "no movie runs in buy-box mode";
  std::string log = dir.Read("log/patcherinfo.log");
  EXPECT_EQ(log.find("RETURN_WINDOWS"), std::string::npos);
}

// A page of another origin gets no window.external, and its own messages to the host are
// refused; the login page's origin is back in charge once it returns.
TEST_F(PatcherTest, PagesOfAnotherOriginCannotLogIn) {
  TempDir site;
  site.Write("evil.html", R"HTML(<!DOCTYPE html><html><body><script>
if (window.external && window.external.StartGame) window.external.StartGame("x", "", "", "", "");
window.webkit.messageHandlers.kestovalExternal.postMessage(["StartGame", "x", "", "", "", ""]);
window.webkit.messageHandlers.kestovalExternal.postMessage(["ButtonOK"]);
setTimeout(function () { location.href = decodeURIComponent(location.hash.slice(1)); }, 500);
</script></body></html>)HTML");
  site.Write("back.html", kCancelPage);
  testing::NginxServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(site.path(), &error)) << error;
  // The login page's origin is 127.0.0.1; "localhost" names the same server, another origin.
  const std::string login_origin = "http://127.0.0.1:" + std::to_string(nginx.port());
  const std::string other_origin = "http://localhost:" + std::to_string(nginx.port());
  site.Write("login.html", "<!DOCTYPE html><html><body><script>location.href = \"" + other_origin +
                               "/evil.html#" + login_origin +
                               "/back.html\";</script></body></html>");

  TempDir dir;
  // The login page content is empty because login.txt is replaced right after with the server
  // address.
  Prepare(dir, "", MoviePage({{"RETURN_WINDOWS", ""}}, 1));
  dir.Write("login.txt", login_origin + "/login.html");
  ChildProcess patcher;
  Start(patcher, dir, {});
  int status = -1;
  ASSERT_TRUE(patcher.Wait(kPatience, &status)) << dir.Read("output.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Four log lines mean only the start-up records were written, and no movie command was logged.
  EXPECT_EQ(Lines(dir.Read("log/patcherinfo.log")).size(), 4u) << "the main window never ran";
  EXPECT_FALSE(dir.Exists("replies.txt"));
}

TEST_F(PatcherTest, DragAreasOfTheMovieMoveTheWindow) {
  TempDir dir;
  Prepare(dir, kLoginPage, MoviePage({{"RETURN_WINDOWS", ""}}, 1));
  ChildProcess patcher;
  Start(patcher, dir, {});
  std::optional<WindowId> window = WaitForMainWindow(patcher.pid());
  ASSERT_TRUE(window) << dir.Read("output.txt");
  ASSERT_TRUE(PollUntil([&] { return dir.Exists("replies.txt"); }, kPatience));
  ASSERT_TRUE(PollUntil([&] { return MapState(*window) == "IsViewable"; }, kPatience));
  auto [left, top] = WindowPosition(*window);
  // The 1024x768 movie window centred on the 1280x1024 screen gives a corner at (128, 128).
  EXPECT_EQ(left, (1280 - 1024) / 2) << "centred on the screen";
  EXPECT_EQ(top, (1024 - 768) / 2);

  struct Row {
    const char* name;
    int x, y;  // where the press lands, in the window
    bool moves;
  };
  // Each drag moves by +40,-30 and then +20,+10, in total +60,-20. A row that drags should move
  // the window by exactly that; the others leave it in place.
  const Row rows[] = {
      {"left column", 50, 300, true},
      {"top band", 700, 100, true},
      {"middle of the window", 600, 400, false},
      {"bottom band", 500, 600, true},
      {"below the bands", 900, 700, false},
  };
  for (const Row& row : rows) {
    auto [x0, y0] = WindowPosition(*window);
    // Press points are screen coordinates, taken from the window's current corner before each row.
    std::string drag = "xdotool mousemove " + std::to_string(x0 + row.x) + " " +
                       std::to_string(y0 + row.y) + " mousedown 1 sleep 0.2 mousemove_relative " +
                       "-- 40 -30 sleep 0.2 mousemove_relative -- 20 10 sleep 0.2 mouseup 1";
    RunCommand(drag);
    std::pair<int, int> expected = {x0 + (row.moves ? 60 : 0), y0 + (row.moves ? -20 : 0)};
    // The position is polled for up to 10 seconds, since the move reaches the window only after
    // the patcher handles the drag.
    EXPECT_TRUE(PollUntil([&] { return WindowPosition(*window) == expected; }, 10000))
        << row.name << ": at " << WindowPosition(*window).first << ","
        << WindowPosition(*window).second;
  }
}

TEST(PatcherNoDisplayTest, WithoutADisplayItSaysSoAndFails) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("log"));
  // DISPLAY is copied first, because the text getenv returned may not stay valid after unsetenv.
  const char* saved = std::getenv("DISPLAY");
  std::string previous = saved ? saved : "";
  unsetenv("DISPLAY");
  // Unsetting WAYLAND_DISPLAY as well leaves the child with no display of any kind.
  unsetenv("WAYLAND_DISPLAY");
  ChildProcess patcher;
  std::string error;
  bool started = patcher.Start({KESTOVAL_PATCHER}, dir.path(), dir.Path("output.txt"), &error);
  // DISPLAY is restored before the ASSERT, so a failed start cannot leave the process without it.
  if (saved) setenv("DISPLAY", previous.c_str(), 1);
  ASSERT_TRUE(started) << error;
  int status = 0;
  ASSERT_TRUE(patcher.Wait(kPatience, &status));
  // The patcher is expected to exit with status 1 and mention "display" in its output.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(dir.Read("output.txt").find("display"), std::string::npos) << dir.Read("output.txt");
}

}  // namespace
}  // namespace kestoval
