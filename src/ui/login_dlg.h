#ifndef KESTOVAL_UI_LOGIN_DLG_H_
#define KESTOVAL_UI_LOGIN_DLG_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "ui/window_rules.h"

namespace kestoval {

// The login window: a borderless web view showing the login page, which logs the user in
// and hands the result over through window.external.StartGame. Its pixels of the colour
// RGB(255, 0, 255) are see-through. UI thread only.
class LoginDlg {
 public:
  enum class Result { kOk, kCancel };

  explicit LoginDlg(std::string login_address);
  ~LoginDlg();
  LoginDlg(const LoginDlg&) = delete;
  LoginDlg& operator=(const LoginDlg&) = delete;

  // Shows the window and runs until the page ends it: OK once a login record was made,
  // Cancel by "ButtonCancel" or closing the window.
  Result RunModal();

  // The login record made by StartGame; empty until then. A secret: never logged.
  const std::string& login_record() const { return record_; }

 private:
  void Create();
  void End(Result result);
  // True when the page now shown may use window.external.
  bool PageMayCallHost() const;
  void OnHostCall(const std::string& method, JSCValue* call);
  void OkHandling();
  void ResizeAndCenter(int16_t width, int16_t height);
  void DragMove();
  void ScheduleReshape();
  void Reshape();

  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnScroll(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnSnapshot(GObject* view, GAsyncResult* result, gpointer self);

  std::string login_address_;
  Origin login_origin_;
  bool login_origin_known_ = false;
  std::string record_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool loading_builtin_ = false;
  bool builtin_shown_ = false;
  bool login_requested_ = false;
  bool sized_ = false;
  guint reshape_timer_ = 0;
  guint reshape_tick_ = 0;
  bool snapshot_pending_ = false;
  GCancellable* cancel_ = nullptr;
  bool ended_ = false;

  GMainLoop* loop_ = nullptr;
  Result result_ = Result::kCancel;
};

}  // namespace kestoval

#endif  // KESTOVAL_UI_LOGIN_DLG_H_
