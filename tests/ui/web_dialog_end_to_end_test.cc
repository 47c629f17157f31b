// The real kestoval-patcher on a private Xvfb, driven by kestoval-send (and by raw Xlib for
// what kestoval-send never sends), watched through the dialog's trace lines and X11 itself.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_finder.h"
#include "tests/support/child_process.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"
#include "ui/web_request.h"
#include "util/md5.h"

// Xlib's macros (None, Bool, Status) would break gtest's own names: included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestoval {

namespace {

using testing::ChildProcess;
using testing::NginxServer;
using testing::PollUntil;
using testing::TempDir;
using testing::XvfbServer;

// Both programs come from build-time paths; SetUp stops the test when either one is not
// executable.
constexpr char kPatcher[] = KESTOVAL_PATCHER;
constexpr char kSend[] = KESTOVAL_BINARY_DIR "/tools/kestoval-send";
// DialogWindow matches this title exactly, leading blank included.
constexpr char kDialogTitle[] = " Kestoval";
constexpr int kPatience = 90000;  // ms; web processes start slowly on a loaded machine
// TraceLines keeps only output lines that start with this prefix and strips it, so events are
// matched as "created", "sized" and so on.
constexpr char kTracePrefix[] = "web dialog: ";

// SetUp writes this to pages/login.html and names it in login.txt. After 50 ms it calls
// window.external.StartGame with fixed strings.
constexpr char kLoginPage[] = R"HTML(<!DOCTYPE html><html><body><script>
setTimeout(function () { window.external.StartGame("u", "t", "30", "st", "z"); }, 50);
</script></body></html>)HTML";
constexpr char kMovie[] = "<!DOCTYPE html><html><body>movie</body></html>";
constexpr char kPage[] = "<!DOCTYPE html><html><body style=\"background:#8a8\">page</body></html>";

// A page that, once loaded, navigates to `address`.
std::string PageGoingTo(const std::string& address) {
  // Navigation waits for the load event plus 20 ms. That way this page's own "loaded" trace comes
  // before the trace for `address`, which is the order OnlyTheCloseAddressHidesTheDialog reads
  // them in.
  return "<!DOCTYPE html><html><body><script>window.addEventListener('load', function () {"
         " setTimeout(function () { location.href = '" +
         address + "'; }, 20); });</script></body></html>";
}

// The state a trace line reports.
struct Trace {
  // True only when the line contains " visible=1".
  bool visible = false;
  Rect dialog;
  Rect browser;
  Rect button;
};

// Searches for " key=" with its leading blank, so one key is not found inside a longer one. It
// then skips key.size() + 2 bytes (the blank, the key and '=') and reads "x,y,WxH". For example, "
// dialog=240,212,800x600" gives {240, 212, 800, 600}. Returns true only when all four numbers were
// read, but a partial read still writes the fields it got.
bool ParseRect(const std::string& line, const std::string& key, Rect* rect) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return false;
  return std::sscanf(line.c_str() + at + key.size() + 2, "%d,%d,%dx%d", &rect->x, &rect->y,
                     &rect->width, &rect->height) == 4;
}

// ParseRect's results are not checked, so a missing key leaves that rect as Trace made it. An
// empty line, which NextTrace returns on timeout, yields visible false.
Trace ParseTrace(const std::string& line) {
  Trace trace;
  trace.visible = line.find(" visible=1") != std::string::npos;
  ParseRect(line, "dialog", &trace.dialog);
  ParseRect(line, "browser", &trace.browser);
  ParseRect(line, "button", &trace.button);
  return trace;
}

// Each test gets its own Xvfb server, temporary home and working directory, and patcher process.
// The fixture learns the patcher's state only from its output file and from X11.
class WebDialogEndToEndTest : public ::testing::Test {
 protected:
  // Environment variables are set in this process, and the pages and text files are written into
  // the working directory, before StartPatcher launches anything.
  void SetUp() override {
    ASSERT_EQ(access(kPatcher, X_OK), 0) << kPatcher << " is not built";
    ASSERT_EQ(access(kSend, X_OK), 0) << kSend << " is not built";
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    // Turns off WebKitGTK's compositing mode for the web views.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("KESTOVAL_TRACE_WEB_DIALOG", "1", 1);
    setenv("XDG_DATA_HOME", home_.Path("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", home_.Path("cache").c_str(), 1);
    // log/ must exist in advance; the repair test reads log/patcherinfo.log from it.
    std::filesystem::create_directories(dir_.Path("log"));
    dir_.Write("pages/login.html", kLoginPage);
    dir_.Write("pages/movie.html", kMovie);
    dir_.Write("pages/page.html", kPage);
    dir_.Write("login.txt", "file://" + dir_.Path("pages/login.html"));
    dir_.Write("swf.txt", "pages/movie.html");
    // Opened only after the Xvfb server has started. This connection sends the raw events and
    // reads window attributes.
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    finder_ = NewX11WindowFinder();
    ASSERT_NE(finder_, nullptr);
  }
  void TearDown() override {
    patcher_.Kill();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Starts the program and waits for its main window; buy-box mode hides that window.
  void StartPatcher(bool buy_box) {
    // __buybox__ is the only extra argument; leaving it out gives normal mode.
    std::vector<std::string> args = {kPatcher};
    if (buy_box) args.push_back("__buybox__");
    std::string error;
    ASSERT_TRUE(patcher_.Start(args, dir_.path(), dir_.Path("output.txt"), &error)) << error;
    ASSERT_TRUE(PollUntil(
        [&] {
          // A window with this title counts only when its owner is the child just started.
          // main_window_ therefore stays 0 until that process maps its own window, and every raw
          // message goes to main_window_.
          std::optional<WindowId> window = finder_->FindByTitle("KestovalPatcher", false);
          if (window && finder_->OwnerPid(*window) == patcher_.pid()) main_window_ = *window;
          return main_window_ != 0;
        },
        kPatience))
        << Output();
  }

  // Re-reads the whole file on each call, because it keeps growing while the patcher runs.
  std::string Output() { return dir_.Read("output.txt"); }
  std::string Url(const std::string& page) { return "file://" + dir_.Path("pages/" + page); }

  // Runs kestoval-send with `args`; its exit status.
  int Send(const std::vector<std::string>& args) {
    std::vector<std::string> all = {kSend};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess send;
    std::string error;
    if (!send.Start(all, dir_.path(), dir_.Path("send.txt"), &error)) return -1;
    int status = 0;
    if (!send.Wait(kPatience, &status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // The next trace line after those already taken that starts with `event`; empty (and a
  // failure) when none comes.
  std::string NextTrace(const std::string& event) {
    std::string found;
    PollUntil(
        [&] {
          std::vector<std::string> lines = TraceLines();
          // Each poll scans from taken_, because TraceLines re-reads the whole file. taken_ then
          // moves just past the match, so skipped lines are consumed too and a later call cannot
          // find an earlier line.
          for (size_t i = taken_; i < lines.size(); ++i) {
            // rfind(event, 0) == 0 is a prefix test, so "done " matches any done line;
            // TracesUntilDone("") relies on this.
            if (lines[i].rfind(event, 0) == 0) {
              found = lines[i];
              taken_ = i + 1;
              return true;
            }
          }
          return false;
        },
        kPatience);
    EXPECT_FALSE(found.empty()) << "no trace line \"" << event << "\" in:\n" << Output();
    return found;
  }

  // The trace lines after those already taken, up to and including the next "done" line of
  // `message`: everything the program did for that message.
  std::vector<std::string> TracesUntilDone(const std::string& message) {
    // `from` is read before NextTrace advances taken_. The result therefore runs from the first
    // unread line through the done line. When no done line comes, taken_ is unchanged and the
    // result is empty.
    size_t from = taken_;
    NextTrace("done " + message);
    std::vector<std::string> lines = TraceLines();
    return std::vector<std::string>(lines.begin() + from, lines.begin() + taken_);
  }

  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::string text = Output();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      std::string line = text.substr(start, end - start);
      // Lines are kept without the prefix, so indexes into the result are the trace indexes that
      // taken_ counts.
      if (line.rfind(kTracePrefix, 0) == 0) lines.push_back(line.substr(strlen(kTracePrefix)));
      start = end + 1;
    }
    return lines;
  }

  std::optional<WindowId> DialogWindow() { return finder_->FindByTitle(kDialogTitle, false); }

  // Whether the dialog's X11 window is mapped, and where it stands.
  bool DialogShown(Rect* rect = nullptr) {
    std::optional<WindowId> window = DialogWindow();
    if (!window) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, *window, &attributes)) return false;
    if (rect != nullptr) {
      Window child = 0;
      // Maps the window's own origin to root coordinates, which gives its place on the screen;
      // width and height come from the attributes.
      XTranslateCoordinates(display_, *window, DefaultRootWindow(display_), 0, 0, &rect->x,
                            &rect->y, &child);
      rect->width = attributes.width;
      rect->height = attributes.height;
    }
    // IsViewable requires the window and all its ancestors to be mapped. The rect is filled even
    // when this returns false.
    return attributes.map_state == IsViewable;
  }

  bool MainWindowMapped() {
    XWindowAttributes attributes;
    // Anything other than IsUnmapped counts as mapped, so an unviewable main window would still
    // fail the buy-box checks.
    return XGetWindowAttributes(display_, main_window_, &attributes) &&
           attributes.map_state != IsUnmapped;
  }

  // What kestoval-send never does: a copy-data property of any format and any count.
  void SendRawCopyData(const std::string& bytes, int format, long tag, long count,
                       bool with_property = true) {
    Atom property = XInternAtom(display_, "KESTOVAL_COPYDATA", False);
    if (with_property) {
      // The item count is the byte count divided by the item size: 8 bytes at format 16 are 4
      // items.
      int items = static_cast<int>(bytes.size() * 8 / format);
      XChangeProperty(display_, main_window_, property, XA_STRING, format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), items);
    } else {
      // Deleting the property means the message arrives with nothing to read.
      XDeleteProperty(display_, main_window_, property);
    }
    // The tag goes out as wparam and the count as lparam.
    SendRawMessage(0x004A, tag, count);
  }

  void SendRawMessage(long message, long wparam, long lparam) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = main_window_;
    event.xclient.message_type = XInternAtom(display_, "KESTOVAL_WINDOW_MESSAGE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = message;
    event.xclient.data.l[1] = wparam;
    event.xclient.data.l[2] = lparam;
    // With an empty event mask and no propagation, the event goes to the client that created
    // main_window_. XSync pushes it to the server before the test starts waiting for traces.
    XSendEvent(display_, main_window_, False, NoEventMask, &event);
    XSync(display_, False);
  }

  bool CopyDataPropertyLeft() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, main_window_, XInternAtom(display_, "KESTOVAL_COPYDATA", False), 0,
                       1024, False, AnyPropertyType, &type, &format, &items, &remaining, &data);
    if (data != nullptr) XFree(data);
    // A type of None means the property is absent.
    return type != None;
  }

  TempDir home_;
  TempDir dir_;
  XvfbServer xvfb_;
  ChildProcess patcher_;
  Display* display_ = nullptr;
  std::unique_ptr<WindowFinder> finder_;
  // Stays 0 until StartPatcher finds the patcher's own window.
  WindowId main_window_ = 0;
  // The number of trace lines NextTrace has consumed, so trace checks must come in the order the
  // lines are written.
  size_t taken_ = 0;
};

TEST_F(WebDialogEndToEndTest, BuyBoxMessagesCreateShowSizeAndMoveTheDialog) {
  StartPatcher(true);
  EXPECT_FALSE(MainWindowMapped()) << "buy-box mode serves with the main window hidden";

  // The first message creates and shows the dialog before hiding it.
  ASSERT_EQ(Send({"0x0464", "0", "2"}), 0);
  // "created" reports the dialog as shown; then "show state" with lparam 2 reports it hidden
  // again.
  EXPECT_TRUE(ParseTrace(NextTrace("created")).visible);
  EXPECT_FALSE(ParseTrace(NextTrace("show state")).visible);
  NextTrace("done 0x0464");
  ASSERT_TRUE(DialogWindow().has_value());
  EXPECT_FALSE(DialogShown());

  // Every message shows a hidden dialog first; 3 keeps it shown.
  ASSERT_EQ(Send({"1124", "0", "3"}), 0);
  EXPECT_TRUE(ParseTrace(NextTrace("show state")).visible);
  EXPECT_TRUE(DialogShown());
  // Sent again while the dialog is shown, with lparam 2; only its done line is awaited.
  ASSERT_EQ(Send({"0x0464", "0", "2"}), 0);
  NextTrace("done 0x0464");
  // 1124 above and 1125 here are 0x0464 and 0x0465 in decimal. The done 0x0465 line awaited after
  // the later 1125 shows that the trace names them in hex.
  ASSERT_EQ(Send({"1125", "800", "600"}), 0);
  Trace sized = ParseTrace(NextTrace("sized"));
  EXPECT_TRUE(sized.visible);
  // (1280 - 800) / 2 = 240 and (1024 - 600) / 2 = 212.
  EXPECT_EQ(sized.dialog, (Rect{240, 212, 800, 600})) << "centred on the 1280 x 1024 screen";
  Rect shown;
  ASSERT_TRUE(DialogShown(&shown));
  // The trace and the X11 window must agree on the dialog's place and size.
  EXPECT_EQ(shown, sized.dialog);

  ASSERT_EQ(Send({"0x0466", "30", "40"}), 0);
  // The browser moves within the dialog to (30, 40); the dialog stays where it was sized.
  Trace moved = ParseTrace(NextTrace("browser moved"));
  EXPECT_EQ(moved.browser.x, 30);
  EXPECT_EQ(moved.browser.y, 40);
  EXPECT_EQ(moved.dialog, sized.dialog);

  ASSERT_EQ(Send({"0x046F", "100", "50"}), 0);
  Trace button = ParseTrace(NextTrace("button sized"));
  ASSERT_EQ(Send({"0x0470", "7", "9"}), 0);
  Trace button_moved = ParseTrace(NextTrace("button moved"));
  EXPECT_EQ(button.button, (Rect{0, 0, 100, 50})) << "sized where it stood";
  EXPECT_EQ(button_moved.button, (Rect{7, 9, 100, 50})) << "moved with its size";
  EXPECT_EQ(button_moved.dialog, sized.dialog) << "the button moves, the dialog does not";

  // Huge and negative numbers are held to what a window can be.
  ASSERT_EQ(Send({"1125", "-5", "2147483647"}), 0);
  Trace huge = ParseTrace(NextTrace("sized"));
  // A width of -5 becomes 0, and a height of 2147483647 becomes kMaxWindowExtent.
  EXPECT_EQ(huge.dialog.width, 0);
  EXPECT_EQ(huge.dialog.height, kMaxWindowExtent);
  EXPECT_EQ(huge.dialog.y, 0) << "larger than the work area: its top wins";
  NextTrace("done 0x0465");

  // Unknown numbers do nothing at all.
  for (const char* message : {"0x0400", "0", "-1", "0x7fffffff", "0x0467"}) {
    ASSERT_EQ(Send({message, "1", "2"}), 0) << message;
    // The list includes 0, -1, the largest int and 0x0467. TracesUntilDone("") reads up to the
    // next done line, whichever message it belongs to.
    std::vector<std::string> lines = TracesUntilDone("");
    EXPECT_EQ(lines.size(), 2u) << message << ": only its message and done lines";
  }
  // No message, known or unknown, may have mapped the hidden main window.
  EXPECT_FALSE(MainWindowMapped());
}

TEST_F(WebDialogEndToEndTest, CopyDataOpensThePageWithTheGeometryOfItsTokens) {
  StartPatcher(true);

  // A tag other than 0 is no web request: no dialog is made.
  ASSERT_EQ(Send({"--copydata", "1", Url("page.html")}), 0);
  // Tag 1 produces only the message line and its done line.
  std::vector<std::string> ignored = TracesUntilDone("0x004a");
  EXPECT_EQ(ignored.size(), 2u) << Output();
  EXPECT_FALSE(DialogWindow().has_value());

  struct Row {
    const char* name;
    std::string request;
    std::string loaded;
    Rect browser;
    Rect dialog;
  } rows[] = {
      {"the address alone",
       Url("page.html"),
       Url("page.html"),
       {0, 0, 700, 700},
       {290, 162, 700, 700}},
      {"five tokens",
       "1 800 600 10 20 " + Url("page.html"),
       Url("page.html"),
       {10, 20, 790, 580},
       {240, 212, 800, 600}},
      {"exactly five tokens",
       "1 640 480 0 0",
       "about:blank",
       {0, 0, 640, 480},
       {320, 272, 640, 480}},
      // Last: the address "1 800" is no page, and whether it ends in a load differs.
      {"fewer than five tokens", "1 800", "", {0, 0, 800, 700}, {240, 162, 800, 700}},
  };
  // The rows run in order against one dialog, and the expected rects follow the Geometry rules.
  // The bare address gets the 700 x 700 default at ((1280 - 700) / 2, (1024 - 700) / 2) = (290,
  // 162). A browser at (10, 20) in an 800 x 600 request is 790 x 580.
  for (const Row& row : rows) {
    ASSERT_EQ(Send({"--copydata", "0", row.request}), 0) << row.name;
    Trace opened = ParseTrace(NextTrace("open"));
    EXPECT_TRUE(opened.visible) << row.name;
    EXPECT_EQ(opened.browser, row.browser) << row.name;
    EXPECT_EQ(opened.dialog, row.dialog) << row.name;
    Rect shown;
    EXPECT_TRUE(DialogShown(&shown)) << row.name;
    EXPECT_EQ(shown, row.dialog) << row.name;
    // Exactly five tokens leave the address empty, and about:blank is loaded. The last row's load
    // is not checked.
    if (!row.loaded.empty()) {
      EXPECT_EQ(NextTrace("loaded"), "loaded " + row.loaded + " visible=1") << row.name;
    }
  }
  EXPECT_FALSE(CopyDataPropertyLeft()) << "the receiver deletes the property";
}

TEST_F(WebDialogEndToEndTest, OnlyTheCloseAddressHidesTheDialog) {
  struct Row {
    const char* name;
    std::string target;
    bool hides;
  } rows[] = {
      {"upper case with a slash", "BUYBOX://CLOSE/", true},
      {"lower case", "buybox://close", true},
      {"a path after it", "buybox://close/x", false},
  };
  StartPatcher(true);
  int page = 0;
  for (const Row& row : rows) {
    // Each row gets a new file, close0.html onward, so each request loads a page not loaded
    // before.
    std::string name = "close" + std::to_string(page++) + ".html";
    dir_.Write("pages/" + name, PageGoingTo(row.target));
    ASSERT_EQ(Send({"--copydata", "0", Url(name)}), 0) << row.name;
    // The page itself loads visibly first; its script then navigates to the target.
    EXPECT_EQ(NextTrace("loaded"), "loaded " + Url(name) + " visible=1") << row.name;
    // The next load whose address starts with buybox: is the target. Its visible flag shows
    // whether that address hid the dialog.
    std::string landed = NextTrace("loaded buybox:");
    EXPECT_EQ(ParseTrace(landed).visible, !row.hides) << row.name << ": " << landed;
    EXPECT_EQ(DialogShown(), !row.hides) << row.name;
  }
}

TEST_F(WebDialogEndToEndTest, EnterAndEscapeDestroyTheDialogAndTheCloseBoxHidesIt) {
  StartPatcher(true);
  for (const char* key : {"Return", "Escape"}) {
    // The first pass opens the page in a fresh dialog; the second pass opens it in the dialog that
    // 0x0465 created after the first one was destroyed.
    ASSERT_EQ(Send({"--copydata", "0", Url("page.html")}), 0) << key;
    NextTrace("loaded");
    std::optional<WindowId> dialog = DialogWindow();
    ASSERT_TRUE(dialog.has_value()) << key;
    ChildProcess xdotool;
    std::string error;
    // xdotool focuses the dialog and waits until it has focus before sending the key.
    ASSERT_TRUE(xdotool.Start(
        {"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(*dialog), "key", key},
        dir_.path(), dir_.Path("xdotool.txt"), &error))
        << error;
    NextTrace("destroyed");
    // The trace alone is not enough; the X11 window must be gone too.
    EXPECT_TRUE(PollUntil([&] { return !DialogWindow().has_value(); }, kPatience)) << key;

    // The next message makes a new, empty dialog.
    ASSERT_EQ(Send({"0x0465", "300", "200"}), 0) << key;
    EXPECT_TRUE(ParseTrace(NextTrace("created")).visible) << key;
    // (1280 - 300) / 2 = 490 and (1024 - 200) / 2 = 412.
    EXPECT_EQ(ParseTrace(NextTrace("sized")).dialog, (Rect{490, 412, 300, 200})) << key;
    // Reaps xdotool before the next pass starts another one.
    xdotool.Wait(kPatience);
  }

  // The close box: the window manager's delete request.
  std::optional<WindowId> dialog = DialogWindow();
  ASSERT_TRUE(dialog.has_value());
  // Built like a window manager's close request: WM_PROTOCOLS carrying the WM_DELETE_WINDOW atom
  // and a time.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *dialog;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, *dialog, False, NoEventMask, &event);
  XSync(display_, False);
  // The dialog reports "closed" while hidden and stays alive for later messages.
  EXPECT_FALSE(ParseTrace(NextTrace("closed")).visible);
  EXPECT_TRUE(DialogWindow().has_value()) << "hidden, not destroyed";
  EXPECT_FALSE(DialogShown());
}

TEST_F(WebDialogEndToEndTest, NormalModePressesButtonsAndShowState4EndsTheProcess) {
  StartPatcher(false);
  // As the next trace shows, kestoval-send --command 1005 reaches the patcher as message 0x0111
  // with 1005.
  ASSERT_EQ(Send({"--command", "1005"}), 0);
  NextTrace("message 0x0111 1005");
  EXPECT_TRUE(PollUntil([&] { return finder_->FindByTitle("注意", false).has_value(); }, kPatience))
      << "the server warning's message box";
  EXPECT_FALSE(DialogWindow().has_value()) << "a button press shows no web dialog";

  // Even with the message box open, 4 first makes and shows the dialog, then ends it all.
  ASSERT_EQ(Send({"0x0464", "0", "4"}), 0);
  NextTrace("created");
  int status = -1;
  // The patcher must exit on its own with status 0, rather than being killed by TearDown.
  ASSERT_TRUE(patcher_.Wait(kPatience, &status)) << Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(WebDialogEndToEndTest, BadCopyDataIsHandledOrIgnored) {
  StartPatcher(true);

  // Another program's property of another format, and a tag other than 0: nothing happens.
  SendRawCopyData(std::string(8, 'a'), 16, 0, 8);
  // Format 16 and format 32 properties with tag 0 are reported as ignored, with the tag and count
  // in the trace.
  EXPECT_EQ(NextTrace("ignored 0x004a"), "ignored 0x004a 0 8");
  SendRawCopyData(std::string(8, 'a'), 32, 0, 8);
  NextTrace("ignored 0x004a");
  // Format 8 with tag 7 produces only the message and done lines, and no dialog.
  SendRawCopyData(Url("page.html"), 8, 7, 100);
  EXPECT_EQ(TracesUntilDone("0x004a").size(), 2u);
  EXPECT_FALSE(DialogWindow().has_value());
  // The property is removed even when the message is ignored.
  EXPECT_FALSE(CopyDataPropertyLeft());

  const std::string page = Url("page.html");
  struct Row {
    const char* name;
    std::string bytes;
    long count;
    bool with_property;
    std::string request;
  } rows[] = {
      {"no terminating zero, count beyond the property", page, 4096, true, page},
      {"count shorter than the text", page + "#tail", static_cast<long>(page.size()), true, page},
      {"bytes after a zero", std::string("1 640 480 0 0 ") + page + std::string(1, '\0') + "junk",
       1000, true, "1 640 480 0 0 " + page},
      {"negative count", page, -5, true, ""},
      {"zero count", page, 0, true, ""},
      {"no property at all", "", 10, false, ""},
      {"only blanks", "     ", 5, true, "     "},
      {"huge and negative numbers", "1 99999999999 -5 -2147483648 0 about:blank", 100, true,
       "1 99999999999 -5 -2147483648 0 about:blank"},
  };
  // Each row's request is the text the receiver should take from the property: the bytes before
  // the first zero, within both the count and the property's length. A zero or negative count, or
  // a missing property, gives the empty request. The expected address and rects come from
  // ParseWebRequest and ComputeWebGeometry on a 1280 x 1024 screen.
  for (const Row& row : rows) {
    SendRawCopyData(row.bytes, 8, 0, row.count, row.with_property);
    WebRequest request = ParseWebRequest(row.request);
    std::string opened = NextTrace("open");
    // Only the text before " visible=" is compared, so an empty address gives "open ".
    EXPECT_EQ(opened.substr(0, opened.find(" visible=")), "open " + request.address) << row.name;
    WebGeometry expected = ComputeWebGeometry(request, 1280, 1024);
    EXPECT_EQ(ParseTrace(opened).browser, expected.browser) << row.name;
    EXPECT_EQ(ParseTrace(opened).dialog, expected.dialog) << row.name;
    NextTrace("done 0x004a");
    // The property must be gone after every message, including those that read nothing from it.
    EXPECT_FALSE(CopyDataPropertyLeft()) << row.name;
  }

  // Still serving.
  ASSERT_EQ(Send({"0x0464", "0", "3"}), 0);
  EXPECT_TRUE(ParseTrace(NextTrace("show state")).visible);
}

// Another program presses the hidden repair button: the question is answered with Enter, the
// run fetches what the server's list names, the clean-up question with Escape, and the run
// ends with its final text.
TEST_F(WebDialogEndToEndTest, Button1018AsksThenRepairsAgainstTheServer) {
  TempDir site;
  const std::string content = "repaired by the launcher\n";
  Md5 md5;
  md5.Update(content.data(), content.size());
  site.Write("data/a.txt", content);
  // The list names data/a.txt with the length and MD5 hex of `content`.
  site.Write("update_filelist.xml", "<root><file name=\"data/a.txt\" pack=\"1\" length=\"" +
                                        std::to_string(content.size()) + "\" md5=\"" +
                                        Md5Text(md5.Finish()) + "\"/></root>");
  NginxServer nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(site.path(), &error)) << error;
  // server.txt holds the nginx base address on one line and is written before the patcher starts.
  dir_.Write("server.txt", nginx.BaseUrl() + "\n");
  StartPatcher(false);

  // Answers the next box titled `title` (a window other than `previous`) with `key`.
  auto answer = [&](WindowId previous, const char* key) -> WindowId {
    std::optional<WindowId> box;
    PollUntil(
        [&] {
          // Polls for a box with this exact title that is not `previous`, so the second question
          // is not mistaken for the first box while it closes.
          box = finder_->FindByTitle("你面临选择?", false);
          return box.has_value() && *box != previous;
        },
        kPatience);
    // 0 means no new box appeared within kPatience.
    if (!box || *box == previous) return 0;
    ChildProcess xdotool;
    std::string failure;
    xdotool.Start({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(*box), "key", key},
                  dir_.path(), dir_.Path("xdotool.txt"), &failure);
    xdotool.Wait(kPatience);
    return *box;
  };

  ASSERT_EQ(Send({"--command", "1018"}), 0);
  // Enter accepts the repair question.
  WindowId question = answer(0, "Return");
  ASSERT_NE(question, 0u) << "the repair question: " << Output();
  // The repair wrote the served file into the working directory.
  ASSERT_TRUE(PollUntil([&] { return dir_.Read("data/a.txt") == content; }, kPatience))
      << dir_.Read("log/patcherinfo.log");
  // Escape declines the clean-up question, which is a different box with the same title.
  ASSERT_NE(answer(question, "Escape"), 0u) << "the clean-up question";
  ASSERT_TRUE(PollUntil(
      [&] {
        return dir_.Read("log/patcherinfo.log").find("修复完成,点击开始游戏进入!") !=
               std::string::npos;
      },
      kPatience))
      << dir_.Read("log/patcherinfo.log");
  const std::string log = dir_.Read("log/patcherinfo.log");
  // Log entries follow a "]" and a tab and end in "\r\n"; the repair line counts files as (1/1).
  EXPECT_NE(log.find("]\t开始修复\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("]\t修复: (1/1)data/a.txt\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("清理垃圾文件中,请稍后!"), std::string::npos) << "the clean-up was declined";
  EXPECT_NE(dir_.Read("local_filelist.xml").find("data/a.txt"), std::string::npos);
}

}  // namespace
}  // namespace kestoval
