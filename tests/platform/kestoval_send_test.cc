/*
 * Runs the built kestoval-send tool against a private Xvfb server and checks what reaches a window
 * titled KestovalPatcher that the test makes with plain Xlib. The tool delivers a ClientMessage of
 * type KESTOVAL_WINDOW_MESSAGE whose first three longs are message, wparam and lparam. With
 * --copydata it also stores the text in the window's KESTOVAL_COPYDATA property. One server serves
 * the whole suite, and each test opens its own display connection and window.
 */
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/xvfb.h"

// Xlib's macros (None, Bool, Status) would break gtest's own names: included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestoval {
namespace {

using testing::XvfbServer;

// The macro comes from the build; SetUp fails early when the tool is not there.
constexpr char kSendTool[] = KESTOVAL_BINARY_DIR "/tools/kestoval-send";
// Applies to each wait for input, not to a whole test.
constexpr int kEventTimeoutMs = 10000;

// Runs kestoval-send with `args` and returns its exit status (-1 when it did not exit).
int RunSend(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kSendTool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into `all`, which is still alive when execv reads it.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The usage texts of the failing rows would only clutter the test's output.
    freopen("/dev/null", "w", stderr);
    execv(kSendTool, argv.data());
    // Reached only when exec fails; 127 then shows as the exit status.
    _exit(127);
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child ended by a signal.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A hidden window titled as the launcher's main window, owned by a plain Xlib client.
class KestovalSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbServer;
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(access(kSendTool, X_OK), 0) << kSendTool << " is not built";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    // Never mapped: the tests show that the tool finds it by its name.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(display_, window_, "KestovalPatcher");
    // Flushes the window and its name to the server before the tool looks for them.
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Drains queued events first, skipping any other kind, and only then waits on the connection;
  // gives up with nullopt after 10 seconds without input.
  std::optional<XClientMessageEvent> NextMessage() {
    Atom type = XInternAtom(display_, "KESTOVAL_WINDOW_MESSAGE", False);
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == type) {
          return event.xclient;
        }
      }
      pollfd pfd = {ConnectionNumber(display_), POLLIN, 0};
      if (poll(&pfd, 1, kEventTimeoutMs) <= 0) return std::nullopt;
    }
  }

  std::string CopyData() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads up to 1<<20 32-bit units without deleting the property; with 8-bit data, items is the
    // byte count.
    XGetWindowProperty(display_, window_, XInternAtom(display_, "KESTOVAL_COPYDATA", False), 0,
                       1 << 20, False, AnyPropertyType, &type, &format, &items, &remaining, &data);
    std::string bytes;
    if (data != nullptr) {
      bytes.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    return bytes;
  }

  static XvfbServer* server_;
  Display* display_ = nullptr;
  Window window_ = 0;
};

XvfbServer* KestovalSendTest::server_ = nullptr;

TEST_F(KestovalSendTest, SendsTheMessageItWasGiven) {
  // 1125 is 0x0465; 0xFFFFFFFF and 4294967295 both become -1 as 32-bit values; --command sends
  // 0x0111 with the id as wparam, and 0x3ee is 1006; --title matches KestovalPatcher although the
  // case differs; after --, -1 is read as a number, not as an option.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    long message, wparam, lparam;
  } rows[] = {
      {"decimal", {"1125", "800", "600"}, 0x0465, 800, 600},
      {"hexadecimal", {"0x0464", "0", "0x3"}, 0x0464, 0, 3},
      {"negative", {"0x0466", "-10", "-2147483648"}, 0x0466, -10, -2147483648L},
      {"upper 32-bit values wrap", {"0x470", "0xFFFFFFFF", "4294967295"}, 0x0470, -1, -1},
      {"command", {"--command", "1005"}, 0x0111, 1005, 0},
      {"title ignoring case",
       {"--title", "kestovalpatcher", "--command", "0x3ee"},
       0x0111,
       1006,
       0},
      {"negative after the options end", {"--", "1124", "-1", "2"}, 0x0464, -1, 2},
  };
  for (const Row& row : rows) {
    // Each row runs the tool, then takes the message it sent before the next row starts.
    ASSERT_EQ(RunSend(row.args), 0) << row.name;
    std::optional<XClientMessageEvent> message = NextMessage();
    ASSERT_TRUE(message.has_value()) << row.name;
    EXPECT_EQ(message->data.l[0], row.message) << row.name;
    EXPECT_EQ(message->data.l[1], row.wparam) << row.name;
    EXPECT_EQ(message->data.l[2], row.lparam) << row.name;
  }
}

TEST_F(KestovalSendTest, CopyDataCarriesTheTextAndItsLength) {
  std::string text = "1 800 600 10 20 file:///tmp/页面.html";
  ASSERT_EQ(RunSend({"--copydata", "0", text}), 0);
  std::optional<XClientMessageEvent> message = NextMessage();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->data.l[0], 0x004A);
  EXPECT_EQ(message->data.l[1], 0);
  // lparam is the byte length of the UTF-8 text, not its character count.
  EXPECT_EQ(message->data.l[2], static_cast<long>(text.size()));
  // The property holds exactly the text, with no terminator.
  EXPECT_EQ(CopyData(), text);
}

TEST_F(KestovalSendTest, ExitStatus) {
  // 2 for any usage error: a wrong count of numbers, bad digits, a plus sign, values outside 32
  // bits (4294967296 is one past the unsigned range, -2147483649 one below the signed), unknown or
  // incomplete options, or two modes; 1 when the arguments are fine but no window has the title.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
  } rows[] = {
      {"no arguments", {}, 2},
      {"too few numbers", {"1124", "0"}, 2},
      {"too many numbers", {"1124", "0", "2", "3"}, 2},
      {"not a number", {"1124", "zero", "2"}, 2},
      {"trailing garbage", {"1124", "0", "2x"}, 2},
      {"bad hex digit", {"0x46g", "0", "2"}, 2},
      {"bare 0x", {"0x", "0", "2"}, 2},
      {"plus sign", {"+1124", "0", "2"}, 2},
      {"beyond 32 bits", {"1124", "4294967296", "2"}, 2},
      {"below 32 bits", {"1124", "-2147483649", "2"}, 2},
      {"unknown option", {"--frobnicate", "1124", "0", "2"}, 2},
      {"title without value", {"--title"}, 2},
      {"copydata without text", {"--copydata", "0"}, 2},
      {"command with two ids", {"--command", "1", "2"}, 2},
      {"two modes", {"--command", "--copydata", "1", "x"}, 2},
      {"no such window", {"--title", "NoSuchWindowAnywhere", "1124", "0", "3"}, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RunSend(row.args), row.status) << row.name;
  }
}

}  // namespace
}  // namespace kestoval
