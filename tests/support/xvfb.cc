/*
 * Runs Xvfb as a child process that picks its own display number and reports it through a pipe.
 * Start forks and execs the server, reads the number up to a newline, then points $DISPLAY at ":N"
 * after saving the old value. Stop, also called from the destructor, sends SIGTERM, reaps the
 * child and restores $DISPLAY. pid_ > 0 marks a running server, so a second Start returns true at
 * once and Stop on a stopped server does nothing.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestoval::testing {
namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";
// Xvfb writes its display number once it listens; a loaded machine may take a while.
constexpr int kStartTimeoutMs = 30000;

}  // namespace

XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Start(std::string* error) {
  if (pid_ > 0) {
    return true;
  }
  int fds[2];
  // O_CLOEXEC keeps both ends out of any other program this process execs. The child clears the
  // flag on the writing end alone.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  // A descriptor keeps its number across fork, so the child's Xvfb can be told the number as text.
  std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args = {kXvfb, "-displayfd", fd_text, "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp", "-nocursor",
                                   // A server that resets when its last client leaves
                                   // turns the next client away while it does.
                                   "-noreset"};
  std::vector<char*> argv;
  // argv points into the strings of args. It is built before fork so the child only has to exec.
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // The parent's pid is taken before fork so the child can tell whether the parent already died
  // before prctl took effect.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent exited between fork and prctl, no death signal would ever arrive, so the child
    // quits instead of leaving a stray server.
    if (getppid() != parent) {
      _exit(127);
    }
    // Only the writing end survives exec, for Xvfb to report its display on.
    if (fcntl(fds[1], F_SETFD, 0) != 0) {
      _exit(127);
    }
    // Xvfb's output goes to /dev/null. If that open fails, the child keeps the inherited stdout
    // and stderr.
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    execv(kXvfb, argv.data());
    // This is reached only when execv fails. _exit skips the atexit handlers and stream buffers
    // copied from the parent.
    _exit(127);
  }
  // The parent drops its copy of the writing end. That way read returns 0 once Xvfb exits or
  // closes its end, instead of waiting for the full timeout.
  close(fds[1]);
  pid_ = pid;

  std::string number;
  bool complete = false;
  while (!complete) {
    pollfd pfd = {fds[0], POLLIN, 0};
    // The 30-second limit applies to each wait, so it restarts whenever a chunk arrives.
    int ready = poll(&pfd, 1, kStartTimeoutMs);
    if (ready <= 0) {
      break;
    }
    char buffer[32];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    // Bytes are gathered up to the first newline. For example, "99\n" gives number "99" and
    // display ":99"; anything after the newline is dropped.
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        complete = true;
        break;
      }
      number.push_back(buffer[i]);
    }
  }
  close(fds[0]);
  if (!complete || number.empty()) {
    // This kills the already forked child. display_ is still empty here, so Stop leaves $DISPLAY
    // untouched.
    Stop();
    *error = "Xvfb did not report a display";
    return false;
  }
  display_ = ":" + number;
  const char* previous = getenv("DISPLAY");
  // Remembering whether DISPLAY was set tells an unset DISPLAY apart from an empty one. Stop can
  // then unset it rather than set it to empty.
  had_display_ = previous != nullptr;
  previous_display_ = previous ? previous : "";
  setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

void XvfbServer::Stop() {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // display_ is empty when Start failed after forking, and only a successful Start changed
  // $DISPLAY.
  if (!display_.empty()) {
    if (had_display_) {
      setenv("DISPLAY", previous_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  display_.clear();
}

}  // namespace kestoval::testing
