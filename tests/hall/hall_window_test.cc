#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hall/hall_run.h"
#include "tests/support/xvfb.h"

// Xlib's macros (None, Bool, Status) would break gtest's own names: included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestoval::testing {
namespace {

constexpr char kRaisedLines[] = "BringWindowToTop OK/nSetForegroundWindow OK/n";

// A private X server with windows of chosen titles. With no window manager running, the test
// takes the manager's place on the root window: requests to activate or raise a window come
// to it as events instead of being carried out.
class HallWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    display_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(display_, nullptr);
    active_window_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
    xvfb_.Stop();
  }

  Window MakeWindow(const std::string& title) {
    Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 64, 0, 0, 0);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  // From here on, requests about top-level windows come to the test (windows are made first,
  // so that their own mapping is not redirected).
  void ActAsWindowManager() {
    XSelectInput(display_, DefaultRootWindow(display_),
                 SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display_, False);
  }

  // The windows that other clients asked to activate and to raise since the last call. The
  // handler's display calls are finished once Raise returned, so one round trip here brings
  // in every event they caused.
  void TakeRequests(std::vector<Window>* activated, std::vector<Window>* raised) {
    activated->clear();
    raised->clear();
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == active_window_) {
        activated->push_back(event.xclient.window);
      }
      if (event.type == ConfigureRequest && (event.xconfigurerequest.value_mask & CWStackMode) &&
          event.xconfigurerequest.detail == Above) {
        raised->push_back(event.xconfigurerequest.window);
      }
    }
  }

  XvfbServer xvfb_;
  Display* display_ = nullptr;
  Atom active_window_ = None;
};

TEST_F(HallWindowTest, TypeFourBringsTheWindowOfTheCurrentTitleToTheFront) {
  const Window game = MakeWindow("Tesmira");
  const Window renamed = MakeWindow("新标题");
  ActAsWindowManager();
  HallRun run;
  run.Place(HallRun::kWork, Library::kFake);
  ASSERT_TRUE(run.Start({"init:hello", "pause", "title:新标题", "pause", "title:tesmira", "pause"},
                        {{"DISPLAY", xvfb_.display()}}));
  // Each step past the first pause lets the host change the title and pause again first.
  const struct {
    const char* name;
    bool next_pause;
    int32_t type;
    std::vector<Window> expected;
  } steps[] = {
      {"other types bring nothing forward", false, 3, {}},
      {"the initial title", false, 4, {game}},
      {"the title set afterwards", true, 4, {renamed}},
      // The title must match exactly; letter case counts.
      {"no window of that exact title", true, 4, {}},
  };
  ASSERT_TRUE(run.host().ReadUntil("host: paused\n"));
  std::vector<Window> activated;
  std::vector<Window> raised;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.next_pause) {
      run.host().Continue();
      ASSERT_TRUE(run.host().ReadUntil("host: paused\n"));
    }
    ASSERT_TRUE(run.hall().Raise(wire::kReceiveMsg, MessageBlock(step.type)));
    TakeRequests(&activated, &raised);
    EXPECT_EQ(activated, step.expected);
    EXPECT_EQ(raised, step.expected);
  }
  run.host().Continue();
  EXPECT_EQ(run.Finish(), std::string(kMadeObject) +
                              "host: InitQQHallHelper=1\n"
                              "host: paused\n" +
                              kRaisedLines + "host: paused\n" + kRaisedLines + "host: paused\n");
  EXPECT_EQ(
      run.Log(),
      "hello\r\n1\r\nOnReceiveMsg:3\r\nOnReceiveMsg:4\r\nOnReceiveMsg:4\r\nOnReceiveMsg:4\r\n");
}

}  // namespace
}  // namespace kestoval::testing
