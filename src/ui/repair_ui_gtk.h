#ifndef KESTOVAL_UI_REPAIR_UI_GTK_H_
#define KESTOVAL_UI_REPAIR_UI_GTK_H_

#include <gtk/gtk.h>

#include "update/repair_ui.h"

namespace kestoval {

class MovieHost;
class StatusLine;

// The repair run's view of the main window: its status line, message boxes owned by it
// (a worker thread waits for the answer), and the movie for byte progress.
class GtkRepairUi : public RepairUi {
 public:
  // Every argument outlives this object.
  GtkRepairUi(GtkWindow* owner, StatusLine& status, MovieHost& movie);

  void ShowStatus(const std::string& text, bool log) override;
  std::string StatusText() override;
  void Message(const std::string& text, const std::string& title, Icon icon) override;
  bool AskOkCancel(const std::string& text, const std::string& title, Icon icon) override;
  // Tells the movie with an "UPDATE_PROGRESS" reply "written,total".
  void DownloadProgress(int32_t written, int32_t total) override;

 private:
  GtkWindow* owner_;
  StatusLine& status_;
  MovieHost& movie_;
};

}  // namespace kestoval

#endif  // KESTOVAL_UI_REPAIR_UI_GTK_H_
