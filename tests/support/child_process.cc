/*
 * Starts a test program with fork and execv and tracks it until reaped. Start records the pid;
 * Wait polls waitpid without blocking through PollUntil; Kill, also run by the destructor, sends
 * SIGKILL and blocks until the child is reaped. reaped_ keeps each of them from waiting on the pid
 * a second time.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace kestoval::testing {

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& folder,
                         const std::string& output_path, std::string* error) {
  std::vector<char*> args;
  // The pointers point into the strings of `argv`; the child's copy of memory keeps them valid up
  // to execv.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after prctl: a parent that died before the death signal was set would never send it,
    // so the child leaves at once.
    if (getppid() != parent) _exit(127);
    // Exit code 126 marks a failed chdir, 127 a parent gone or a failed execv.
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (!output_path.empty()) {
      int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // When the output file cannot be opened, the child keeps the parent's standard output and
      // error.
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    // execv does no PATH search, so argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  reaped_ = false;
  return true;
}

bool ChildProcess::Wait(int timeout_ms, int* status) {
  // A child never started counts as ended.
  if (pid_ <= 0) return true;
  bool ended = PollUntil(
      [this] {
        if (reaped_) return true;
        pid_t done = waitpid(pid_, &status_, WNOHANG);
        // waitpid returns 0 while the child still runs.
        if (done == pid_) reaped_ = true;
        return reaped_;
      },
      timeout_ms);
  if (ended && status) *status = status_;
  return ended;
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGKILL);
  // Retries only on EINTR; reaped_ is set afterwards whatever waitpid returned.
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool PollUntil(const std::function<bool()>& condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // The condition is tried before the deadline is checked, so a timeout of 0 still gives one
    // try; the 50 ms sleep lets a wait run up to about 50 ms past the timeout.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kestoval::testing
