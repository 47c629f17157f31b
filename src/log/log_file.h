#ifndef KESTOVAL_LOG_LOG_FILE_H_
#define KESTOVAL_LOG_LOG_FILE_H_

#include <ctime>
#include <string>
#include <string_view>

namespace kestoval {

// The log file below the process's current folder. The folder "log" is never created:
// lines are kept only where it exists.
inline constexpr char kLogPath[] = "log/patcherinfo.log";

// Appends `text` and CR LF to the log: opens, writes the line with one write call, and
// closes. Every failure is silent.
void AppendLogLine(std::string_view text);

// The status-line form of `text`: "LOG_PATCHERINFO", tab, "[Y-M-D h:m:s]" without
// leading zeros, tab, text (no line end).
std::string FormatStatusLine(std::string_view text, const std::tm& local_time);

// Appends the status-line form of `text` stamped with the current local time.
void AppendStatusLine(std::string_view text);

// The truncating stream that start-up keeps open for its first lines: every start
// begins a new, empty log. Failures are silent.
class StartupLog {
 public:
  StartupLog();
  ~StartupLog();
  StartupLog(const StartupLog&) = delete;
  StartupLog& operator=(const StartupLog&) = delete;

  // Writes `text` and CR LF.
  void Line(std::string_view text);
  // Flushes and closes the stream; later lines are dropped.
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace kestoval

#endif  // KESTOVAL_LOG_LOG_FILE_H_
