#ifndef KESTOVAL_UI_PATCHER_DLG_H_
#define KESTOVAL_UI_PATCHER_DLG_H_

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/main_window_ops.h"
#include "log/status_line.h"
#include "update/file_list.h"

namespace kestoval {

class CShockwaveflash2;
class CommandBridge;
class GtkRepairUi;
class ProcessState;
class Shell;
class WebDialogHost;

// The main window: an undecorated 1024 x 768 window that the movie fills, dragged by parts
// of the movie, with hidden buttons that other programs press through window messages.
// Lives on the UI thread; ShowStatus is callable from any thread.
class CPatcherDlg : public MainWindowOps {
 public:
  enum class Result { kOk, kCancel };

  // `command_line` selects buy-box mode; `movie_address` is loaded in normal mode.
  CPatcherDlg(ProcessState& state, std::string command_line, std::string movie_address);
  ~CPatcherDlg() override;
  CPatcherDlg(const CPatcherDlg&) = delete;
  CPatcherDlg& operator=(const CPatcherDlg&) = delete;

  // The login record, set once before the window runs.
  void SetAccessToken(std::string token) { access_token_ = std::move(token); }

  // Creates the window and runs until it ends with OK or Cancel.
  Result RunModal();

  // The hidden buttons: 1 OK, 2 Cancel, 1001 minimise, 1005 the server warning, 1018 the
  // repair question and run, 1039 the colour test; 1004 and 1017 do nothing.
  void PressButton(int id);

  // Shows `text` on the status line; logs it when it changed and `log` is set.
  void ShowStatus(const std::string& text, bool log);

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  bool buy_box() const { return buy_box_; }

  // MainWindowOps.
  void Minimize() override;
  void Restore() override;
  void HideAsToolWindow() override;
  std::string AccessToken() override { return access_token_; }
  void PurgeWebCache() override;

 private:
  void Create();
  void ApplyShape();
  void CentreOnWorkArea();
  void OnMovieMouse(GdkEventType type, int x, int y, double x_root, double y_root);
  void StartRepair();
  void End(Result result);

  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);

  ProcessState& state_;
  std::string command_line_;
  std::string movie_address_;
  bool buy_box_ = false;
  std::string access_token_;

  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
  std::unique_ptr<CShockwaveflash2> movie_;
  std::unique_ptr<CommandBridge> bridge_;
  StatusLine status_;

  std::unique_ptr<Shell> shell_;
  std::unique_ptr<GtkRepairUi> repair_ui_;
  FileList server_list_;
  std::atomic<bool> repair_running_{false};
  std::unique_ptr<WebDialogHost> web_host_;

  bool dragging_ = false;
  double drag_root_x_ = 0;
  double drag_root_y_ = 0;
  int drag_window_x_ = 0;
  int drag_window_y_ = 0;

  GMainLoop* loop_ = nullptr;
  Result result_ = Result::kCancel;
};

}  // namespace kestoval

#endif  // KESTOVAL_UI_PATCHER_DLG_H_
