#ifndef KESTOVAL_UPDATE_REPAIR_UI_H_
#define KESTOVAL_UPDATE_REPAIR_UI_H_

#include <cstdint>
#include <string>

namespace kestoval {

// How the repair run reaches the user: the desktop program plugs in GTK, the terminal
// tool plugs in standard output and the terminal.
class RepairUi {
 public:
  enum class Icon { kWarning, kQuestion };

  virtual ~RepairUi() = default;

  // Shows `text` on the status line; logs it when it changed and `log` is set.
  virtual void ShowStatus(const std::string& text, bool log) = 0;
  // The status line's current text.
  virtual std::string StatusText() = 0;
  // A message box with an OK button; returns when it was closed.
  virtual void Message(const std::string& text, const std::string& title, Icon icon) = 0;
  // A question with OK and Cancel; true for OK.
  virtual bool AskOkCancel(const std::string& text, const std::string& title, Icon icon) = 0;
  // Byte progress of the download under way.
  virtual void DownloadProgress(int32_t written, int32_t total) = 0;
};

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_REPAIR_UI_H_
