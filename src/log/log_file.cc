/*
 * Writes the log file. AppendLogLine opens the file for each line, while StartupLog truncates it
 * once and keeps one descriptor until Close. Both end lines with CR LF and drop every error.
 */
#include "log/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestoval {

namespace {

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write cut short by a signal is retried. Any other error, or a zero-byte write, gives up
    // and can leave a partial line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string WithLineEnd(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return line;
}

}  // namespace

void AppendLogLine(std::string_view text) {
  // O_APPEND with a single write keeps lines of concurrent writers whole.
  int fd = ::open(kLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, WithLineEnd(text));
  ::close(fd);
}

std::string FormatStatusLine(std::string_view text, const std::tm& t) {
  std::string line = "LOG_PATCHERINFO\t[";
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets. No padding is added, so minute
  // 5 prints as "5".
  line += std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" +
          std::to_string(t.tm_mday) + " " + std::to_string(t.tm_hour) + ":" +
          std::to_string(t.tm_min) + ":" + std::to_string(t.tm_sec);
  line += "]\t";
  line += text;
  return line;
}

void AppendStatusLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's tm, so concurrent status lines share no static buffer.
  localtime_r(&now, &local);
  AppendLogLine(FormatStatusLine(text, local));
}

StartupLog::StartupLog() { fd_ = ::open(kLogPath, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644); }

StartupLog::~StartupLog() { Close(); }

void StartupLog::Line(std::string_view text) {
  if (fd_ < 0) return;
  WriteAll(fd_, WithLineEnd(text));
}

void StartupLog::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Setting -1 makes the destructor's Close and any later Line calls do nothing.
  fd_ = -1;
}

}  // namespace kestoval
