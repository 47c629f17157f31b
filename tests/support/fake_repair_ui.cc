/*
 * Records a repair run's UI calls for tests: status texts pass through a real StatusLine and are
 * kept only when it reports them, message boxes and questions are appended with their title and
 * icon, and progress reports are counted. The recorded lists and counters are guarded by mutex_,
 * and the accessors return copies, so a test can read them while another thread reports.
 * LoggedStatusTexts reads back the log file that the status line writes.
 */
#include "tests/support/fake_repair_ui.h"

#include "tests/support/temp_dir.h"

namespace kestoval::testing {

void FakeRepairUi::ShowStatus(const std::string& text, bool log) {
  // Only texts the StatusLine reports as a change are recorded; repeats are dropped.
  if (line_.Show(text, log)) {
    std::lock_guard<std::mutex> hold(mutex_);
    statuses_.push_back({text, log});
  }
  // The callback runs outside the lock, so it may call the accessors without deadlocking.
  if (on_status) on_status(text);
}

std::string FakeRepairUi::StatusText() { return line_.Text(); }

void FakeRepairUi::Message(const std::string& text, const std::string& title, Icon icon) {
  std::lock_guard<std::mutex> hold(mutex_);
  boxes_.push_back({text, title, icon, false});
}

bool FakeRepairUi::AskOkCancel(const std::string& text, const std::string& title, Icon icon) {
  std::lock_guard<std::mutex> hold(mutex_);
  // question true marks an OK/Cancel box apart from a plain message.
  boxes_.push_back({text, title, icon, true});
  return answer;
}

void FakeRepairUi::DownloadProgress(int32_t written, int32_t total) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ++progress_calls_;
    last_progress_ = {written, total};
  }
  // Run outside the lock, like on_status.
  if (on_progress) on_progress(written, total);
}

std::vector<FakeRepairUi::Status> FakeRepairUi::statuses() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return statuses_;
}

std::vector<std::string> FakeRepairUi::status_texts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> texts;
  for (const Status& status : statuses_) texts.push_back(status.text);
  return texts;
}

std::vector<FakeRepairUi::Box> FakeRepairUi::boxes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return boxes_;
}

int FakeRepairUi::progress_calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return progress_calls_;
}

std::pair<int32_t, int32_t> FakeRepairUi::last_progress() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return last_progress_;
}

std::vector<std::string> LoggedStatusTexts(const std::string& path) {
  // Status lines start with this prefix, followed by a bracketed time stamp and a tab.
  static constexpr char kPrefix[] = "LOG_PATCHERINFO\t[";
  std::string content = ReadWholeFile(path);
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < content.size()) {
    // Lines end in CRLF; a last line without one runs to the end of the content.
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Stepping 2 past the end may pass size, which simply ends the loop.
    start = end + 2;
    if (line.rfind(kPrefix, 0) != 0) continue;
    size_t tab = line.find("]\t");
    if (tab == std::string::npos) continue;
    // "LOG_PATCHERINFO\t[t]\tDone" gives "Done".
    texts.push_back(line.substr(tab + 2));
  }
  return texts;
}

}  // namespace kestoval::testing
