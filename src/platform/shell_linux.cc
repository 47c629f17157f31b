/*
 * Gives Windows shell opening on Linux. An executable file is spawned directly, with its
 * parameters split as a Windows command line. URLs and all other files are handed to xdg-open.
 * errno values from checks and spawning are mapped onto Windows shell error codes. On request a
 * started child gets a pidfd as its handle, which WaitOnHandle polls together with an optional
 * cancel descriptor. A process-wide reaper collects ended children on each Open and after each
 * wait, while their pidfds stay open.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/shell.h"

extern char** environ;

#ifndef P_PIDFD
// 3 is the kernel's waitid id type for a pidfd; it is defined here for headers that lack it.
#define P_PIDFD 3
#endif

namespace kestoval {

namespace {

constexpr char kOpener[] = "xdg-open";
// The text that /proc/self/fd shows as the link target of a pidfd.
constexpr char kPidfdLink[] = "anon_inode:[pidfd]";

// Children started here are reaped once they have ended; their pidfds stay open, so the
// handle numbers that the movie holds keep naming the same ended process.
class ChildReaper {
 public:
  void Add(pid_t pid) {
    std::lock_guard<std::mutex> hold(mutex_);
    children_.push_back(pid);
  }

  void Sweep() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<pid_t> running;
    for (pid_t pid : children_) {
      // With WNOHANG a result of 0 means still running. An ended pid, or -1 for one already reaped
      // elsewhere, is dropped from the list.
      pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      if (done == 0) running.push_back(pid);
    }
    children_.swap(running);
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> children_;
};

// A function-local static is created on first use, and its creation is thread-safe.
ChildReaper& Reaper() {
  static ChildReaper reaper;
  return reaper;
}

int ShellErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return kShellFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kShellPathNotFound;
    case EACCES:
    case EPERM:
      return kShellAccessDenied;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
      return kShellOutOfMemory;
    case ENOEXEC:
    case EINVAL:
      return kShellBadFormat;
    default:
      // Any errno not listed above is reported as access denied.
      return kShellAccessDenied;
  }
}

// "scheme:..." with a scheme of two or more letters, so that "C:..." stays a path.
bool LooksLikeUrl(const std::string& text) {
  size_t colon = text.find(':');
  // A colon in the first two places rejects drive paths like "C:\x" as well as ":x".
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return true;
}

std::string CurrentFolder() {
  std::string buffer(256, '\0');
  // Only ERANGE means the buffer is too small; any other failure falls back to ".".
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  // getcwd terminates the text, so the string is cut there.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// A bare name found neither in the current folder nor on PATH stays as it is.
std::string Resolve(const std::string& file) {
  // The caller must pass a non-empty name: front() on an empty string is undefined, and Open
  // rejects empty names first.
  if (file.front() == '/') return file;
  // A name with a slash, or one that exists in the current folder, is taken relative to the
  // current folder, not to Open's `folder`.
  if (file.find('/') != std::string::npos || ::access(file.c_str(), F_OK) == 0) {
    return CurrentFolder() + "/" + file;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start);
    // Empty PATH entries are skipped; a match must be executable.
    if (!candidate.empty()) {
      candidate += "/" + file;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  // When nothing is found, the later stat fails with ENOENT and the open reports file not found.
  return CurrentFolder() + "/" + file;
}

// Why `path` cannot be opened: 3 when a folder on the way is missing, else 2, 5 or 3.
int MissingFileError(const std::string& path, int error) {
  size_t slash = path.rfind('/');
  // Resolve always returns a path containing "/", so `slash` is never npos here; a file directly
  // under "/" gets "/" as its parent.
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info;
  if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kShellPathNotFound;
  return ShellErrorOf(error);
}

bool IsPidfd(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[64];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // Both the length and the text must match; a 64-byte result could be cut off and never matches.
  return n == static_cast<ssize_t>(sizeof kPidfdLink - 1) &&
         std::string_view(target, n) == kPidfdLink;
}

class LinuxShell : public Shell {
 public:
  ShellResult Open(const std::string& file, const std::string& parameters,
                   const std::string& folder, bool keep_handle) override {
    // Sweeping before each start keeps ended children from staying unreaped.
    Reaper().Sweep();
    if (!folder.empty()) {
      struct stat info;
      // The folder is checked first, so a bad folder gives path-not-found even when the file is
      // missing too.
      if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return {kShellPathNotFound, 0};
      }
    }
    if (file.empty()) return {kShellFileNotFound, 0};
    std::vector<std::string> argv;
    std::string program;
    if (LooksLikeUrl(file)) {
      program = kOpener;
      argv = {kOpener, file};
    } else {
      std::string resolved = Resolve(file);
      struct stat info;
      if (::stat(resolved.c_str(), &info) != 0) return {MissingFileError(resolved, errno), 0};
      // Only a regular, executable file is started itself; folders and non-executable files go to
      // the opener. argv[0] is the file as given.
      if (S_ISREG(info.st_mode) && ::access(resolved.c_str(), X_OK) == 0) {
        program = resolved;
        argv.push_back(file);
        for (std::string& argument : SplitWindowsCommandLine(parameters)) {
          argv.push_back(std::move(argument));
        }
      } else {
        program = kOpener;
        argv = {kOpener, resolved};
      }
    }
    pid_t pid = 0;
    int error = Spawn(program, argv, folder, &pid);
    if (error != 0) {
      // ENOENT when spawning the opener means that xdg-open is not installed, which is reported as
      // no association.
      if (program == kOpener && error == ENOENT) return {kShellNoAssociation, 0};
      return {ShellErrorOf(error), 0};
    }
    Reaper().Add(pid);
    // The handle is 0 when it was not asked for or when pidfd_open failed.
    return {kShellOpened, keep_handle ? OpenHandle(pid) : 0};
  }

  bool WaitOnHandle(int handle, int cancel_fd) override {
    // A number that is not a pidfd, whether closed or some other descriptor, counts as no process,
    // so the wait ends at once.
    if (handle <= 0 || !IsPidfd(handle)) return true;
    pollfd fds[2] = {{handle, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    for (;;) {
      // The poll has no time limit; with no cancel descriptor only the pidfd is polled.
      int ready = ::poll(fds, cancel_fd >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return true;
      // The pidfd is checked first, so if both are ready at once the wait counts as completed.
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0) return false;
    }
    // Reaping keeps the pidfd, and so the handle number, valid.
    siginfo_t info;
    ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info, WEXITED | WNOHANG);
    // This sweep drops the child just reaped from the reaper's list.
    Reaper().Sweep();
    return true;
  }

 private:
  static int Spawn(const std::string& program, const std::vector<std::string>& argv,
                   const std::string& folder, pid_t* pid) {
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
      pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child changes folder before the exec.
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // posix_spawnp searches PATH for the opener; a program resolved earlier is started by its
    // path.
    int error =
        program == kOpener
            ? ::posix_spawnp(pid, kOpener, &actions, nullptr, pointers.data(), environ)
            : ::posix_spawn(pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }

  static int OpenHandle(pid_t pid) {
    // pidfd_open has no glibc wrapper in all versions, so it is called through syscall.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return 0;
    // 0 means "no process" to the movie, so the handle must not be descriptor 0.
    if (fd == 0) {
      // F_DUPFD_CLOEXEC takes the lowest free descriptor of at least 1.
      int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
      ::close(fd);
      return moved < 0 ? 0 : moved;
    }
    return fd;
  }
};

}  // namespace

// For the text a "b c" "" the result is ["a", "b c", ""]: the blank inside quotes is kept, and a
// pair of quotes alone still makes an empty argument.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (char c : text) {
    // Quotes toggle anywhere, even in mid-argument: x"y z" gives "xy z".
    if (c == '"') {
      quoted = !quoted;
      in_argument = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) arguments.push_back(std::move(current));
      current.clear();
      in_argument = false;
      continue;
    }
    current.push_back(c);
    in_argument = true;
  }
  if (in_argument) arguments.push_back(std::move(current));
  return arguments;
}

std::unique_ptr<Shell> NewLinuxShell() { return std::make_unique<LinuxShell>(); }

}  // namespace kestoval
