#ifndef KESTOVAL_PLATFORM_SHELL_H_
#define KESTOVAL_PLATFORM_SHELL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestoval {

// The instance result of a successful shell open; failures give a Windows shell error code
// of 32 or less.
inline constexpr int kShellOpened = 33;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellPathNotFound = 3;
inline constexpr int kShellAccessDenied = 5;
inline constexpr int kShellOutOfMemory = 8;
inline constexpr int kShellBadFormat = 11;
inline constexpr int kShellNoAssociation = 31;

// What a shell open did: the instance result, and the process handle of the started
// process (0 when none was asked for or none was started).
struct ShellResult {
  int instance = 0;
  int handle = 0;
};

// Starting programs and opening documents, and waiting on the handles of started programs.
class Shell {
 public:
  virtual ~Shell() = default;

  // Opens `file` with `parameters` (one text, split as a Windows command line) in the
  // working folder `folder` (empty: the current folder). An executable file is started
  // itself; anything else, a URL included, goes to the desktop's opener. When
  // `keep_handle`, the started process's handle stays open for the rest of the run.
  virtual ShellResult Open(const std::string& file, const std::string& parameters,
                           const std::string& folder, bool keep_handle) = 0;

  // Waits until the process of `handle` has ended; returns true at once when `handle` is
  // not an open process handle of this process. Returns false when `cancel_fd` (ignored
  // when negative) became readable first.
  virtual bool WaitOnHandle(int handle, int cancel_fd) = 0;
};

// The shell over posix_spawn, pidfd_open and xdg-open.
std::unique_ptr<Shell> NewLinuxShell();

// The arguments of a Windows command line: blanks and tabs separate, double quotes group
// (and are dropped), nothing else is special.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text);

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_SHELL_H_
