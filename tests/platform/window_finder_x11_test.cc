/*
 * Runs the X11 window finder against a private Xvfb server started once for the suite. Each test
 * opens its own Xlib connection in SetUp, creates windows and sets title, pid and client-list
 * properties on them, then asks the finder to find, activate or message them. For messages, this
 * connection reads back the client messages the finder sends and the property it writes. TearDown
 * removes _NET_CLIENT_LIST from the root, which would otherwise carry one test's list into the
 * next, and closing the connection destroys the windows it made.
 */
#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/window_finder.h"
#include "tests/support/xvfb.h"

// Xlib's macros (None, Bool, Status) would break gtest's own names: included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestoval {
namespace {

using testing::XvfbServer;

// Expected as the first data word of every copy-data message.
constexpr long kWmCopyData = 0x004A;
// Bounds a wait for an event that never comes, so a fault fails instead of hanging.
constexpr int kEventTimeoutMs = 10000;

// The other side: a plain Xlib client owning the windows that the finder looks for.
class WindowFinderX11Test : public ::testing::Test {
 protected:
  // One server for the whole suite; a failed start fails the tests that follow.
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
    // With nullptr, Xlib connects to the display named by DISPLAY.
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    finder_ = NewX11WindowFinder();
    ASSERT_NE(finder_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      // Deleting is harmless when the test set no list.
      XDeleteProperty(display_, Root(), Intern("_NET_CLIENT_LIST"));
      XCloseDisplay(display_);
    }
  }

  Window Root() { return DefaultRootWindow(display_); }
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

  Window MakeWindow(Window parent, bool mapped) {
    // Position 10,10, size 100x80, no border; the window stays unmapped unless asked, which is how
    // the hidden-window cases are built.
    Window window = XCreateSimpleWindow(display_, parent, 10, 10, 100, 80, 0, 0, 0);
    if (mapped) {
      XMapWindow(display_, window);
    }
    // XSync makes the server carry out the requests before the finder looks for the window.
    XSync(display_, False);
    return window;
  }

  void SetWmName(Window window, const std::string& title) {
    // Format 8 as STRING: the title bytes are stored exactly as given.
    XChangeProperty(display_, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(display_, False);
  }

  void SetNetWmName(Window window, const std::string& title) {
    // UTF8_STRING lets _NET_WM_NAME carry UTF-8 titles such as the Chinese one below.
    XChangeProperty(display_, window, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(display_, False);
  }

  void SetClientList(const std::vector<Window>& windows) {
    // Xlib takes 32-bit property data as an array of long, so ids are widened to long even where
    // long has 64 bits.
    std::vector<long> ids(windows.begin(), windows.end());
    XChangeProperty(display_, Root(), Intern("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(ids.data()),
                    static_cast<int>(ids.size()));
    XSync(display_, False);
  }

  // The next client message of `type` reaching this client, or nullopt after the timeout.
  std::optional<XClientMessageEvent> NextClientMessage(Atom type) {
    for (;;) {
      // Already queued events are drained first; events of any other type or message type are
      // dropped.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == type) {
          return event.xclient;
        }
      }
      pollfd pfd = {ConnectionNumber(display_), POLLIN, 0};
      // Each poll waits up to kEventTimeoutMs for more data; a timeout (0) or an error ends the
      // wait with nullopt.
      if (poll(&pfd, 1, kEventTimeoutMs) <= 0) {
        return std::nullopt;
      }
    }
  }

  // The raw bytes of the copy-data property, with its type and format.
  std::string CopyDataProperty(Window window, Atom* type, int* format) {
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so 1 << 24 asks for up to 64 MiB, more than any row below;
    // False leaves the property in place.
    XGetWindowProperty(display_, window, Intern("KESTOVAL_COPYDATA"), 0, 1L << 24, False,
                       AnyPropertyType, type, format, &items, &remaining, &data);
    std::string bytes;
    if (data != nullptr) {
      // With format 8, items is the byte count, so embedded zero bytes are kept.
      bytes.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    return bytes;
  }

  static XvfbServer* server_;
  Display* display_ = nullptr;
  std::unique_ptr<WindowFinder> finder_;
};

XvfbServer* WindowFinderX11Test::server_ = nullptr;

TEST_F(WindowFinderX11Test, FindsMappedAndHiddenWindowsByTitle) {
  Window mapped = MakeWindow(Root(), true);
  SetWmName(mapped, "FinderMapped");
  Window hidden = MakeWindow(Root(), false);
  SetNetWmName(hidden, "FinderHidden 窗口");
  // A title under a frame, as a reparenting window manager leaves it.
  Window frame = MakeWindow(Root(), true);
  // The finder must look into children of top-level windows, not stop at the frame.
  Window client = MakeWindow(frame, true);
  SetWmName(client, "FinderFramed");

  EXPECT_EQ(finder_->FindByTitle("FinderMapped", false), std::optional<WindowId>(mapped));
  EXPECT_EQ(finder_->FindByTitle("FinderHidden 窗口", false), std::optional<WindowId>(hidden));
  EXPECT_EQ(finder_->FindByTitle("FinderFramed", false), std::optional<WindowId>(client));
  EXPECT_EQ(finder_->FindByTitle("NoSuchFinderWindow", false), std::nullopt);
  // An empty title matches nothing, not even windows without a name.
  EXPECT_EQ(finder_->FindByTitle("", false), std::nullopt);
}

TEST_F(WindowFinderX11Test, NetWmNameWinsOverWmName) {
  Window window = MakeWindow(Root(), false);
  SetWmName(window, "LegacyName");
  SetNetWmName(window, "ModernName");
  EXPECT_EQ(finder_->FindByTitle("ModernName", false), std::optional<WindowId>(window));
  // Once _NET_WM_NAME exists, the older WM_NAME is not matched.
  EXPECT_EQ(finder_->FindByTitle("LegacyName", false), std::nullopt);
}

TEST_F(WindowFinderX11Test, LetterCase) {
  Window window = MakeWindow(Root(), true);
  SetWmName(window, "CaseWindow");
  struct Row {
    const char* name;
    const char* title;
    bool ignore_case;
    bool found;
  } rows[] = {
      {"exact", "CaseWindow", false, true},
      {"exact ignoring case", "CaseWindow", true, true},
      {"lower ignoring case", "casewindow", true, true},
      {"upper ignoring case", "CASEWINDOW", true, true},
      {"lower keeping case", "casewindow", false, false},
      {"prefix", "CaseWin", true, false},
      {"longer", "CaseWindow2", true, false},
  };
  for (const Row& row : rows) {
    std::optional<WindowId> found = finder_->FindByTitle(row.title, row.ignore_case);
    EXPECT_EQ(found.has_value(), row.found) << row.name;
    // The id is checked only when both agree a match exists; a wrong has_value is already reported
    // above.
    if (row.found && found) {
      EXPECT_EQ(*found, window) << row.name;
    }
  }
}

TEST_F(WindowFinderX11Test, ClientListIsSearchedFirstThenTheTree) {
  Window first = MakeWindow(Root(), true);
  SetWmName(first, "ListedTwice");
  Window second = MakeWindow(Root(), true);
  SetWmName(second, "ListedTwice");
  Window unlisted = MakeWindow(Root(), false);
  SetWmName(unlisted, "NotListed");
  // A stale id in the list must not stop the search.
  SetClientList({0x3fffffff, second});

  // second wins although first has the same title and was made earlier, because only second is in
  // the client list.
  EXPECT_EQ(finder_->FindByTitle("ListedTwice", false), std::optional<WindowId>(second));
  // unlisted is unmapped and not in the list, so only the tree walk can find it.
  EXPECT_EQ(finder_->FindByTitle("NotListed", false), std::optional<WindowId>(unlisted));
}

TEST_F(WindowFinderX11Test, TheTreeIsSearchedFromTheTopDown) {
  Window lower = MakeWindow(Root(), false);
  SetWmName(lower, "StackedTwice");
  Window upper = MakeWindow(Root(), false);
  SetWmName(upper, "StackedTwice");
  // upper was created later and so is stacked above lower; the tree search returns the topmost
  // match.
  EXPECT_EQ(finder_->FindByTitle("StackedTwice", false), std::optional<WindowId>(upper));
  XRaiseWindow(display_, lower);
  XSync(display_, False);
  // After lower is raised, the same search returns it instead.
  EXPECT_EQ(finder_->FindByTitle("StackedTwice", false), std::optional<WindowId>(lower));
}

TEST_F(WindowFinderX11Test, OwnerPid) {
  Window window = MakeWindow(Root(), false);
  long pid = 4242;
  // One 32-bit item, passed as a long as Xlib wants.
  XChangeProperty(display_, window, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSync(display_, False);
  Window without = MakeWindow(Root(), false);

  EXPECT_EQ(finder_->OwnerPid(window), 4242);
  EXPECT_EQ(finder_->OwnerPid(without), 0);
  // 0 stands both for a window without _NET_WM_PID and for an id that names no window.
  EXPECT_EQ(finder_->OwnerPid(0x3fffffff), 0);
}

TEST_F(WindowFinderX11Test, ActivateAsksTheWindowManagerThenRaises) {
  Window below = MakeWindow(Root(), true);
  Window above = MakeWindow(Root(), true);
  // Selecting SubstructureNotifyMask on the root lets this client receive the client message the
  // finder sends to the root, as a window manager would.
  XSelectInput(display_, Root(), SubstructureNotifyMask);
  XSync(display_, False);

  // 0 means the request went out without an X error.
  EXPECT_EQ(finder_->Activate(below), 0);

  std::optional<XClientMessageEvent> request = NextClientMessage(Intern("_NET_ACTIVE_WINDOW"));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->window, below);
  EXPECT_EQ(request->format, 32);
  EXPECT_EQ(request->data.l[0], 2);
  // The data words are fixed by the test: 2 in the first, CurrentTime in the second.
  EXPECT_EQ(request->data.l[1], static_cast<long>(CurrentTime));

  std::vector<Window> order;
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(display_, Root(), &root_return, &parent_return, &children, &count));
  // Copied before XFree releases the list.
  order.assign(children, children + count);
  XFree(children);
  // Children are listed bottom to top.
  auto position = [&](Window w) {
    return std::find(order.begin(), order.end(), w) - order.begin();
  };
  // below was made first and sat under above; a larger index now means Activate raised it to the
  // top.
  EXPECT_GT(position(below), position(above));

  // An unknown window gives the X error code itself.
  EXPECT_EQ(finder_->Activate(0x3fffffff), BadWindow);
}

TEST_F(WindowFinderX11Test, WindowMessageReachesTheWindowsOwner) {
  Window window = MakeWindow(Root(), false);
  // This connection created the window, so it is the owner the message must reach; -7 and
  // 0x7fffffffL check that a negative and the largest 32-bit value arrive intact.
  ASSERT_TRUE(finder_->SendWindowMessage(window, 0x0465, -7, 0x7fffffffL));

  std::optional<XClientMessageEvent> message = NextClientMessage(Intern("KESTOVAL_WINDOW_MESSAGE"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->window, window);
  EXPECT_EQ(message->format, 32);
  EXPECT_EQ(message->data.l[0], 0x0465);
  EXPECT_EQ(message->data.l[1], -7);
  EXPECT_EQ(message->data.l[2], 0x7fffffffL);

  // An id naming no window makes the send fail.
  EXPECT_FALSE(finder_->SendWindowMessage(0x3fffffff, 0x0465, 0, 0));
}

TEST_F(WindowFinderX11Test, CopyDataStoresTheBytesThenSendsTheCount) {
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"text", "700 700 0 0 http://127.0.0.1/page.html"},
      {"empty", ""},
      {"embedded zero", std::string("ab\0cd", 5)},
      {"larger than one piece", std::string(200000, 'x') + "end"},
  };
  Window window = MakeWindow(Root(), false);
  for (const Row& row : rows) {
    // Rows share one window, so each send must replace the property: after the text row, the empty
    // row must read back as zero bytes of type STRING, not as a missing property.
    ASSERT_TRUE(finder_->SendCopyData(window, 3, row.bytes)) << row.name;
    std::optional<XClientMessageEvent> message =
        NextClientMessage(Intern("KESTOVAL_WINDOW_MESSAGE"));
    ASSERT_TRUE(message.has_value()) << row.name;
    EXPECT_EQ(message->data.l[0], kWmCopyData) << row.name;
    EXPECT_EQ(message->data.l[1], 3) << row.name;
    // The third word is the byte count, 0 for the empty row.
    EXPECT_EQ(message->data.l[2], static_cast<long>(row.bytes.size())) << row.name;

    Atom type = None;
    int format = 0;
    std::string stored = CopyDataProperty(window, &type, &format);
    EXPECT_EQ(format, 8) << row.name;
    EXPECT_EQ(type, XA_STRING) << row.name;
    // Compared with == so that a failure prints the stored size instead of 200000 bytes.
    EXPECT_TRUE(stored == row.bytes) << row.name << ": " << stored.size() << " bytes stored";
  }
  // A window that does not exist makes the copy fail.
  EXPECT_FALSE(finder_->SendCopyData(0x3fffffff, 0, "x"));
}

TEST_F(WindowFinderX11Test, CallsFromManyThreadsAtOnce) {
  Window window = MakeWindow(Root(), false);
  SetWmName(window, "SharedByThreads");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<int> found(kThreads, 0);
  std::vector<int> refused(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // All threads share the one finder_ object.
        if (finder_->FindByTitle("SharedByThreads", false) == std::optional<WindowId>(window)) {
          ++found[t];
        }
        // A bad window's error belongs to this call only, never to another thread's.
        if (!finder_->SendWindowMessage(0x3fffffff, 1, 2, 3)) ++refused[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // 4 threads × 25 rounds: each thread must find the window in all 25 rounds and see all 25 bad
    // sends refused.
    EXPECT_EQ(found[t], kRounds) << "thread " << t;
    EXPECT_EQ(refused[t], kRounds) << "thread " << t;
  }
}

}  // namespace
}  // namespace kestoval
