#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_finder.h"

namespace kestoval {
namespace {

constexpr char kMessageType[] = "KESTOVAL_WINDOW_MESSAGE";
constexpr char kCopyDataProperty[] = "KESTOVAL_COPYDATA";
constexpr long kWmCopyData = 0x004A;
// _NET_ACTIVE_WINDOW source indication of a pager or other direct user action, which window
// managers honour without focus-stealing prevention.
constexpr long kSourcePager = 2;
// Frames of reparenting window managers put the client one or two levels below a child of
// the root; deeper windows are never top-level windows of an application.
constexpr int kTreeDepth = 3;
// Property data goes out in pieces small enough for any server's request size limit.
constexpr size_t kPropertyChunk = 64 * 1024;

// Xlib's error handler is process-wide. While a call runs, its handler catches the errors
// of the call's own connection and hands every other connection's errors (the toolkit's,
// in a desktop process) to the handler that was there before.
std::mutex g_trap_mutex;
Display* g_trapped_display = nullptr;
int g_trapped_error = 0;
XErrorHandler g_previous_handler = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (display == g_trapped_display) {
    if (g_trapped_error == 0) {
      g_trapped_error = event->error_code;
    }
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// One connection of its own for the length of one call, with its errors trapped.
class Connection {
 public:
  Connection() : lock_(g_trap_mutex) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      return;
    }
    g_trapped_display = display_;
    g_trapped_error = 0;
    g_previous_handler = XSetErrorHandler(TrapHandler);
  }
  ~Connection() {
    if (display_ == nullptr) {
      return;
    }
    XSync(display_, False);
    XCloseDisplay(display_);
    XSetErrorHandler(g_previous_handler);
    g_previous_handler = nullptr;
    g_trapped_display = nullptr;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }

  // Waits for the server to handle everything sent so far; returns the first X error code
  // since the last call, 0 when none.
  int SyncError() {
    XSync(display_, False);
    int error = g_trapped_error;
    g_trapped_error = 0;
    return error;
  }

  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

 private:
  std::lock_guard<std::mutex> lock_;
  Display* display_ = nullptr;
};

// The raw bytes and shape of one window property; nullopt when the window lacks it or
// does not exist.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> data;
  unsigned long items = 0;
};

std::optional<Property> ReadProperty(Connection& connection, Window window, Atom name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // Lengths are in 32-bit units; titles and client lists are far below this bound.
  int status = XGetWindowProperty(connection.display(), window, name, 0, 1L << 20, False, type,
                                  &actual_type, &actual_format, &items, &remaining, &data);
  if (status != Success || actual_type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property property;
  property.type = actual_type;
  property.format = actual_format;
  property.items = items;
  // Xlib hands format-32 items as longs.
  size_t unit = actual_format == 8 ? 1 : actual_format == 16 ? sizeof(short) : sizeof(long);
  if (data != nullptr) {
    property.data.assign(data, data + items * unit);
    XFree(data);
  }
  if (actual_type != type && type != AnyPropertyType) {
    return std::nullopt;
  }
  return property;
}

std::optional<std::string> WindowTitle(Connection& connection, Window window) {
  std::optional<Property> net_name = ReadProperty(
      connection, window, connection.Intern("_NET_WM_NAME"), connection.Intern("UTF8_STRING"));
  if (net_name && net_name->format == 8) {
    return std::string(net_name->data.begin(), net_name->data.end());
  }
  XTextProperty text{};
  if (!XGetWMName(connection.display(), window, &text) || text.value == nullptr) {
    return std::nullopt;
  }
  std::string title;
  if (text.encoding == XA_STRING && text.format == 8) {
    title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
  } else {
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(connection.display(), &text, &list, &count) >= Success &&
        list != nullptr) {
      if (count > 0) title = list[0];
      XFreeStringList(list);
    } else {
      title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
    }
  }
  XFree(text.value);
  return title;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool TitleMatches(const std::string& title, const std::string& wanted, bool ignore_case) {
  if (!ignore_case) {
    return title == wanted;
  }
  return title.size() == wanted.size() &&
         std::equal(title.begin(), title.end(), wanted.begin(),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

bool WindowMatches(Connection& connection, Window window, const std::string& wanted,
                   bool ignore_case) {
  std::optional<std::string> title = WindowTitle(connection, window);
  return title && TitleMatches(*title, wanted, ignore_case);
}

std::vector<Window> Children(Connection& connection, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> result;
  if (!XQueryTree(connection.display(), window, &root, &parent, &children, &count)) {
    return result;
  }
  if (children != nullptr) {
    // X11 lists children bottom to top; a title search goes from the top down.
    result.assign(children, children + count);
    std::reverse(result.begin(), result.end());
    XFree(children);
  }
  return result;
}

// Breadth first, so that a top-level window wins over anything below it, and from the top of
// the stacking order down; unmapped windows count, since a realized but hidden window must be
// found too.
std::optional<Window> WalkTree(Connection& connection, const std::string& wanted,
                               bool ignore_case) {
  std::vector<Window> level = Children(connection, DefaultRootWindow(connection.display()));
  for (int depth = 0; depth < kTreeDepth && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window window : level) {
      if (WindowMatches(connection, window, wanted, ignore_case)) {
        return window;
      }
      if (depth + 1 < kTreeDepth) {
        std::vector<Window> children = Children(connection, window);
        next.insert(next.end(), children.begin(), children.end());
      }
    }
    level = std::move(next);
  }
  return std::nullopt;
}

std::vector<Window> ClientList(Connection& connection) {
  std::optional<Property> list = ReadProperty(connection, DefaultRootWindow(connection.display()),
                                              connection.Intern("_NET_CLIENT_LIST"), XA_WINDOW);
  std::vector<Window> windows;
  if (!list || list->format != 32) {
    return windows;
  }
  const long* ids = reinterpret_cast<const long*>(list->data.data());
  for (unsigned long i = 0; i < list->items; ++i) {
    windows.push_back(static_cast<Window>(ids[i]));
  }
  return windows;
}

bool SendClientMessage(Connection& connection, Window window, long message, long wparam,
                       long lparam) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = connection.display();
  event.xclient.window = window;
  event.xclient.message_type = connection.Intern(kMessageType);
  event.xclient.format = 32;
  event.xclient.data.l[0] = message;
  event.xclient.data.l[1] = wparam;
  event.xclient.data.l[2] = lparam;
  // An empty event mask delivers the event to the client that created the window.
  Status sent = XSendEvent(connection.display(), window, False, NoEventMask, &event);
  return sent != 0 && connection.SyncError() == 0;
}

class X11WindowFinder : public WindowFinder {
 public:
  std::optional<WindowId> FindByTitle(const std::string& title, bool ignore_case) override {
    Connection connection;
    if (connection.display() == nullptr) {
      return std::nullopt;
    }
    for (Window window : ClientList(connection)) {
      if (WindowMatches(connection, window, title, ignore_case)) {
        return window;
      }
    }
    // Window managers list only mapped clients; a hidden window is still a window.
    std::optional<Window> found = WalkTree(connection, title, ignore_case);
    connection.SyncError();
    return found;
  }

  int OwnerPid(WindowId window) override {
    Connection connection;
    if (connection.display() == nullptr) {
      return 0;
    }
    std::optional<Property> pid =
        ReadProperty(connection, window, connection.Intern("_NET_WM_PID"), XA_CARDINAL);
    connection.SyncError();
    if (!pid || pid->format != 32 || pid->items < 1) {
      return 0;
    }
    return static_cast<int>(*reinterpret_cast<const long*>(pid->data.data()));
  }

  int Activate(WindowId window) override {
    Connection connection;
    if (connection.display() == nullptr) {
      return BadAccess;
    }
    Display* display = connection.display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = connection.Intern("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = kSourcePager;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(display, window);
    return connection.SyncError();
  }

  bool SendWindowMessage(WindowId window, long message, long wparam, long lparam) override {
    Connection connection;
    if (connection.display() == nullptr) {
      return false;
    }
    return SendClientMessage(connection, window, message, wparam, lparam);
  }

  bool SendCopyData(WindowId window, long tag, const std::string& bytes) override {
    Connection connection;
    if (connection.display() == nullptr) {
      return false;
    }
    Atom property = connection.Intern(kCopyDataProperty);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t offset = 0;
    do {
      size_t piece = std::min(kPropertyChunk, bytes.size() - offset);
      XChangeProperty(connection.display(), window, property, XA_STRING, 8,
                      offset == 0 ? PropModeReplace : PropModeAppend, data + offset,
                      static_cast<int>(piece));
      offset += piece;
    } while (offset < bytes.size());
    if (connection.SyncError() != 0) {
      return false;
    }
    return SendClientMessage(connection, window, kWmCopyData, tag, static_cast<long>(bytes.size()));
  }
};

}  // namespace

std::unique_ptr<WindowFinder> NewX11WindowFinder() {
  // Probe once so that a missing display is reported up front; calls reconnect each time.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  XCloseDisplay(display);
  return std::make_unique<X11WindowFinder>();
}

}  // namespace kestoval
