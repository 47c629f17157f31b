/*
 * Drives a real CShockwaveflash2 widget in an offscreen GTK window on a private Xvfb, loading a
 * small page from a temp folder. Requests go in through CallFunction as InvokeEnvelope texts. The
 * page answers through window.fscommand, and the handler set in SetUp appends each answer to
 * commands_. WaitForCommand spins the GTK loop until a named command shows up. The tests cover
 * ordering across threads, whole text round trips, fscommand argument conversion, error reporting
 * from failed calls, and how MovieUri turns addresses into URIs.
 */
#include "ui/movie_host_webkit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/envelope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace kestoval {
namespace {

using testing::TempDir;
using testing::XvfbServer;

// Keeps every text it is called with and hands them back on "report", one a line; echoes
// fscommand arguments to test the other direction.
constexpr char kPage[] = R"HTML(<!DOCTYPE html><html><body><script>
var got = [];
function COMPLETE_EVENT(text) { got.push(text); }
function report() { window.fscommand("report", got.join("\n")); got = []; }
function echo(text) { window.fscommand("echo", text); }
function raise(kind) {
  if (kind === "number") window.fscommand(42, 7);
  else if (kind === "missing") window.fscommand("only");
  else window.fscommand({toString: function () { return "object"; }}, null);
}
window.addEventListener("load", function () { window.fscommand("ready", ""); });
</script></body></html>)HTML";

class MovieHostTest : public ::testing::Test {
 protected:
  // This runs once for the suite. xvfb_ is never deleted here, so Stop is not called by the
  // fixture.
  static void SetUpTestSuite() {
    xvfb_ = new XvfbServer;
    std::string error;
    // Xvfb must be up first: Start sets $DISPLAY, which the later gtk_init_check connects to.
    ASSERT_TRUE(xvfb_->Start(&error)) << error;
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    // WebKit's XDG data folder is pointed at a path that does not exist, away from the user's own
    // data folder.
    setenv("XDG_DATA_HOME", "/nonexistent-kestoval-data", 1);
    // Limiting GDK to X11 makes it use Xvfb's $DISPLAY rather than any Wayland session.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override {
    dir_.Write("movie.html", kPage);
    window_ = gtk_offscreen_window_new();
    movie_ = std::make_unique<CShockwaveflash2>();
    gtk_container_add(GTK_CONTAINER(window_), movie_->widget());
    // The handler captures this, so movie_ must go before the fixture; TearDown resets it first.
    movie_->SetCommandHandler([this](const std::string& command, const std::string& args) {
      commands_.push_back({command, args});
    });
    gtk_widget_show_all(window_);
    // Playing is false before any load and is expected true once the page's load handler has sent
    // "ready".
    EXPECT_FALSE(movie_->Playing());
    movie_->LoadMovie(0, dir_.Path("movie.html"));
    ASSERT_TRUE(WaitForCommand("ready"));
    EXPECT_TRUE(movie_->Playing());
  }

  void TearDown() override {
    // The movie is released before the window holding its widget is destroyed.
    movie_.reset();
    gtk_widget_destroy(window_);
  }

  // Runs the UI loop until the page raises `command`; its arguments land in `args`.
  bool WaitForCommand(const std::string& command, std::string* args = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      // The search runs oldest first. The match and everything before it are erased, so older
      // unmatched commands are dropped. For example, with [ready, echo, echo], waiting for "echo"
      // removes the first two and leaves the second echo.
      for (size_t i = 0; i < commands_.size(); ++i) {
        if (commands_[i].first != command) continue;
        if (args) *args = commands_[i].second;
        commands_.erase(commands_.begin(), commands_.begin() + i + 1);
        return true;
      }
      // A non-blocking iteration plus a 1 ms sleep keeps the 90-second deadline checked even when
      // no events arrive.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string Report() {
    // The page joins every text it has collected with newlines and then clears its list, so each
    // Report covers only calls since the previous one.
    movie_->CallFunction(InvokeEnvelope("report", ""));
    std::string text;
    EXPECT_TRUE(WaitForCommand("report", &text));
    return text;
  }

  static XvfbServer* xvfb_;
  TempDir dir_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<CShockwaveflash2> movie_;
  std::vector<std::pair<std::string, std::string>> commands_;
};

XvfbServer* MovieHostTest::xvfb_ = nullptr;

TEST_F(MovieHostTest, CallsFromWorkersAndTheUiThreadArriveInOrder) {
  // Two workers and the UI thread each make 3000 calls, so 9000 lines are expected.
  constexpr int kCalls = 3000;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([this, w, &finished] {
      for (int i = 0; i < kCalls; ++i) {
        movie_->CallFunction(
            InvokeEnvelope(kCompleteEvent, std::to_string(w) + ":" + std::to_string(i)));
      }
      ++finished;
    });
  }
  // The workers only get on while the UI thread runs its loop; UI-thread calls mix in.
  int ui_calls = 0;
  // The loop ends only when the UI thread has made all its calls and both workers have counted
  // themselves finished.
  while (ui_calls < kCalls || finished < 2) {
    if (ui_calls < kCalls) {
      movie_->CallFunction(InvokeEnvelope(kCompleteEvent, "u:" + std::to_string(ui_calls++)));
    }
    // The iteration does not block while UI calls remain, so those calls interleave with worker
    // calls. Afterwards it blocks until events come.
    g_main_context_iteration(nullptr, ui_calls >= kCalls);
  }
  for (std::thread& worker : workers) worker.join();
  std::string report = Report();
  std::vector<int> next(3, 0);
  size_t lines = 0;
  size_t start = 0;
  // An empty report skips the loop entirely and then fails the line count.
  while (start <= report.size() && !report.empty()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    // Each line is "w:i" or "u:i". For example, "1:42" is worker 1's call 42 and "u:7" is source
    // 2's call 7. Each source's numbers must rise 0, 1, 2… with no gaps, though sources may
    // interleave.
    int source = line[0] == 'u' ? 2 : line[0] - '0';
    ASSERT_TRUE(source >= 0 && source <= 2) << line;
    ASSERT_EQ(std::stoi(line.substr(2)), next[source]) << "out of order: " << line;
    ++next[source];
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 3u * kCalls);
}

TEST_F(MovieHostTest, TextsReachThePageWhole) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The non-UTF-8 row returns each byte read as a Latin-1 character and re-encoded as UTF-8: 0xd0
  // comes back as c3 90, 0xde as c3 9e.
  const Row rows[] = {
      {"plain", "LOADER_COMPLETE,data/a.pak", "LOADER_COMPLETE,data/a.pak"},
      {"quotes and backslashes", R"(a"b'c\d)", R"(a"b'c\d)"},
      {"line end and tab", "a\r\nb\tc", "a\r\nb\tc"},
      {"closing tags taken raw", "x</string>y", "x</string>y"},
      {"script end", "</script><script>", "</script><script>"},
      {"chinese", "修复完成,点击开始游戏进入!", "修复完成,点击开始游戏进入!"},
      {"bytes that are not UTF-8", "\xd0\xde", "\xc3\x90\xc3\x9e"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    movie_->CallFunction(InvokeEnvelope("echo", row.text));
    std::string echoed = "unset";
    ASSERT_TRUE(WaitForCommand("echo", &echoed)) << row.name;
    EXPECT_EQ(echoed, row.expected) << row.name;
  }
}

TEST_F(MovieHostTest, FscommandTurnsItsArgumentsIntoTexts) {
  struct Row {
    const char* kind;
    std::string command;
    std::string args;
  };
  // The page's raise sends a number pair, a call with no second argument, or an object with null.
  // The host is expected to see "42"/"7", "only" with empty args, and the object's toString with
  // "null".
  const Row rows[] = {
      {"number", "42", "7"},
      {"missing", "only", ""},
      {"object", "object", "null"},
  };
  for (const Row& row : rows) {
    movie_->CallFunction(InvokeEnvelope("raise", row.kind));
    std::string args = "unset";
    ASSERT_TRUE(WaitForCommand(row.command, &args)) << row.kind;
    EXPECT_EQ(args, row.args) << row.kind;
  }
}

TEST_F(MovieHostTest, OnlyAFailedReportingCallReportsItsError) {
  std::vector<std::string> errors;
  // Only failures reach the reporter. A valid call to an existing page function reports nothing.
  // setbackcolor is not defined on the page, and the last text is not a request at all.
  movie_->CallFunctionReporting(InvokeEnvelope("COMPLETE_EVENT", "fine"),
                                [&](const std::string& error) { errors.push_back(error); });
  movie_->CallFunctionReporting(InvokeEnvelope("setbackcolor", "123456"),
                                [&](const std::string& error) { errors.push_back(error); });
  movie_->CallFunctionReporting("not an invoke request",
                                [&](const std::string& error) { errors.push_back(error); });
  EXPECT_EQ(Report(), "fine");
  ASSERT_EQ(errors.size(), 2u);
  // The malformed request, though made last, is expected to report first, ahead of the
  // setbackcolor failure made before it.
  EXPECT_EQ(errors[0], "the request names no function");
  EXPECT_NE(errors[1].find("setbackcolor"), std::string::npos) << errors[1];
  // The error text naming the failed call is expected to stay within 254 bytes.
  EXPECT_LE(errors[1].size(), 254u);
}

TEST(MovieUriTest, AddressesWithoutASchemeAreFilesOfTheCurrentFolder) {
  // getcwd with a null buffer allocates one, which has to be released with free.
  char* cwd = getcwd(nullptr, 0);
  std::string here = cwd;
  free(cwd);
  struct Row {
    std::string address;
    std::string uri;
  };
  // Addresses with a scheme are kept as they are. An absolute path becomes a file URI with the
  // space percent-encoded. A bare name resolves against the current folder, with backslashes
  // turned into slashes.
  const Row rows[] = {
      {"http://127.0.0.1:8080/movie.html?x=1", "http://127.0.0.1:8080/movie.html?x=1"},
      {"https://launcher.kestoval.example/micro/login.swf?123",
       "https://launcher.kestoval.example/micro/login.swf?123"},
      {"file:///opt/m.html", "file:///opt/m.html"},
      {"/opt/movie one.html", "file:///opt/movie%20one.html"},
      {"movie.html", "file://" + here + "/movie.html"},
      {"ui\\movie.html", "file://" + here + "/ui/movie.html"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CShockwaveflash2::MovieUri(row.address), row.uri) << row.address;
  }
}

}  // namespace
}  // namespace kestoval
