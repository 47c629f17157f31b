#ifndef KESTOVAL_TESTS_SUPPORT_FAKE_REPAIR_UI_H_
#define KESTOVAL_TESTS_SUPPORT_FAKE_REPAIR_UI_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "log/status_line.h"
#include "update/repair_ui.h"

namespace kestoval::testing {

// A RepairUi that records what a repair run shows. The status goes through a real
// StatusLine, so texts are compared and logged (below the current folder) as the program
// does it.
class FakeRepairUi : public RepairUi {
 public:
  struct Status {
    std::string text;
    bool log = false;
  };
  struct Box {
    std::string text;
    std::string title;
    Icon icon = Icon::kWarning;
    bool question = false;
  };

  void ShowStatus(const std::string& text, bool log) override;
  std::string StatusText() override;
  void Message(const std::string& text, const std::string& title, Icon icon) override;
  bool AskOkCancel(const std::string& text, const std::string& title, Icon icon) override;
  void DownloadProgress(int32_t written, int32_t total) override;

  // The answer to every question; Cancel unless set.
  bool answer = false;
  // Called after each status update with the text asked for (changed or not).
  std::function<void(const std::string&)> on_status;
  // Called after each progress report.
  std::function<void(int32_t written, int32_t total)> on_progress;

  // The texts that changed the status line, in order.
  std::vector<Status> statuses() const;
  std::vector<std::string> status_texts() const;
  std::vector<Box> boxes() const;
  int progress_calls() const;
  // The last (written, total) reported.
  std::pair<int32_t, int32_t> last_progress() const;

 private:
  mutable std::mutex mutex_;
  StatusLine line_;
  std::vector<Status> statuses_;
  std::vector<Box> boxes_;
  int progress_calls_ = 0;
  std::pair<int32_t, int32_t> last_progress_{0, 0};
};

// The texts of the status lines in the log file at `path`, in order (the part after the
// time stamp's tab); plain lines are left out.
std::vector<std::string> LoggedStatusTexts(const std::string& path);

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_FAKE_REPAIR_UI_H_
