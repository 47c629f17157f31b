/*
 * Connects the repair run to the main window. Status text goes to the shared StatusLine, questions
 * and messages go to modal boxes through ShowMessageBox, which blocks the calling worker until the
 * UI thread has an answer, and byte progress goes to the movie as a reply.
 */
#include "ui/repair_ui_gtk.h"

#include "bridge/envelope.h"
#include "log/status_line.h"
#include "ui/ui_thread.h"

namespace kestoval {

namespace {

MessageIcon ToMessageIcon(RepairUi::Icon icon) {
  // Every icon other than kQuestion is shown as a warning.
  return icon == RepairUi::Icon::kQuestion ? MessageIcon::kQuestion : MessageIcon::kWarning;
}

}  // namespace

GtkRepairUi::GtkRepairUi(GtkWindow* owner, StatusLine& status, MovieHost& movie)
    : owner_(owner), status_(status), movie_(movie) {}

void GtkRepairUi::ShowStatus(const std::string& text, bool log) { status_.Show(text, log); }

std::string GtkRepairUi::StatusText() { return status_.Text(); }

void GtkRepairUi::Message(const std::string& text, const std::string& title, Icon icon) {
  ShowMessageBox(owner_, text, title, ToMessageIcon(icon), false);
}

bool GtkRepairUi::AskOkCancel(const std::string& text, const std::string& title, Icon icon) {
  return ShowMessageBox(owner_, text, title, ToMessageIcon(icon), true);
}

void GtkRepairUi::DownloadProgress(int32_t written, int32_t total) {
  // For example, 512 bytes written of 2048 sends "512,2048".
  ReplyToMovie(movie_, kUpdateProgress, std::to_string(written) + "," + std::to_string(total));
}

}  // namespace kestoval
