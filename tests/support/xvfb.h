#ifndef KESTOVAL_TESTS_SUPPORT_XVFB_H_
#define KESTOVAL_TESTS_SUPPORT_XVFB_H_

#include <sys/types.h>

#include <string>

namespace kestoval::testing {

// A private Xvfb (1280x1024x24, no TCP) on a display number it picks itself (-displayfd),
// so that parallel tests never share a screen. Start sets $DISPLAY of this process (and so
// of the children it starts) to the new display. The server gets SIGTERM and is waited
// for on destruction; it also gets SIGTERM when the thread that started it ends.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb and waits until it accepts clients. Returns false with the reason in
  // `error` when it did not come up.
  bool Start(std::string* error);

  // Stops the server and restores the previous $DISPLAY; nothing when it does not run.
  void Stop();

  // ":N" once started, else empty.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string previous_display_;
  bool had_display_ = false;
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_XVFB_H_
