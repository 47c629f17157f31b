#ifndef KESTOVAL_PLATFORM_WINDOW_FINDER_H_
#define KESTOVAL_PLATFORM_WINDOW_FINDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestoval {

// An X11 window id.
using WindowId = unsigned long;

// Top-level windows of the X11 display found by title, and what other programs may do to
// them. Thread-safe: each call uses its own display connection.
class WindowFinder {
 public:
  virtual ~WindowFinder() = default;

  // The first top-level window whose _NET_WM_NAME (or WM_NAME) equals `title`, letter case
  // ignored when `ignore_case`. Listed through _NET_CLIENT_LIST where the window manager
  // keeps one, else by walking the window tree.
  virtual std::optional<WindowId> FindByTitle(const std::string& title, bool ignore_case) = 0;

  // The _NET_WM_PID of `window`, or 0 when it has none.
  virtual int OwnerPid(WindowId window) = 0;

  // Brings `window` to the front (a _NET_ACTIVE_WINDOW request, then a raise). Returns the
  // X error code, 0 when none.
  virtual int Activate(WindowId window) = 0;

  // Sends a "KESTOVAL_WINDOW_MESSAGE" client message (format 32, l[0..2] = message,
  // wparam, lparam). Returns false when it could not be sent.
  virtual bool SendWindowMessage(WindowId window, long message, long wparam, long lparam) = 0;

  // Stores `bytes` in the window's "KESTOVAL_COPYDATA" property (format 8), then sends
  // WM_COPYDATA (0x004A) with wparam = `tag` and lparam = the byte count.
  virtual bool SendCopyData(WindowId window, long tag, const std::string& bytes) = 0;
};

// The real finder over the display named by $DISPLAY. Returns nullptr when no display can
// be opened.
std::unique_ptr<WindowFinder> NewX11WindowFinder();

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_WINDOW_FINDER_H_
