#ifndef KESTOVAL_TOOLS_KESTOVAL_REPAIR_TERMINAL_REPAIR_UI_H_
#define KESTOVAL_TOOLS_KESTOVAL_REPAIR_TERMINAL_REPAIR_UI_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "log/status_line.h"
#include "update/repair_ui.h"

namespace kestoval::tool {

// The repair run on a terminal: each status text that changes the status line is a line
// on standard output (and logged as the program logs it), message boxes print their text
// there too, and each download draws a progress bar on standard error when that is a
// terminal.
class TerminalRepairUi : public RepairUi {
 public:
  // `answer`: the answer to every question; nothing: ask on the terminal (standard input),
  // or Cancel when there is none.
  explicit TerminalRepairUi(std::optional<bool> answer);

  void ShowStatus(const std::string& text, bool log) override;
  std::string StatusText() override;
  void Message(const std::string& text, const std::string& title, Icon icon) override;
  bool AskOkCancel(const std::string& text, const std::string& title, Icon icon) override;
  void DownloadProgress(int32_t written, int32_t total) override;

 private:
  void PrintLine(const std::string& text);
  void EndBar();

  std::optional<bool> answer_;
  bool bar_on_terminal_;
  std::recursive_mutex output_;
  bool bar_shown_ = false;
  int last_permille_ = -1;
  StatusLine line_;
};

}  // namespace kestoval::tool

#endif  // KESTOVAL_TOOLS_KESTOVAL_REPAIR_TERMINAL_REPAIR_UI_H_
