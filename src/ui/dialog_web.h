#ifndef KESTOVAL_UI_DIALOG_WEB_H_
#define KESTOVAL_UI_DIALOG_WEB_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "ui/web_request.h"

namespace kestoval {

// The web page dialog that other programs drive through the main window: an always-on-top
// window titled " Kestoval" showing one page in a web view (the browser control 1002),
// with a hidden button 1039. Its close box hides it; Enter and Escape destroy its window.
// UI thread only.
class CDialogWeb {
 public:
  static constexpr char kTitle[] = " Kestoval";

  // `main_window` owns the dialog (the dialog stays above it). `on_destroyed` runs once the
  // window has been destroyed by Enter or Escape, never from the destructor.
  CDialogWeb(GtkWindow* main_window, std::function<void()> on_destroyed);
  // Destroys the window when it still exists.
  ~CDialogWeb();
  CDialogWeb(const CDialogWeb&) = delete;
  CDialogWeb& operator=(const CDialogWeb&) = delete;

  // Creates the window without a page, centres it and shows it.
  void Create();

  // True between Create and the window's destruction.
  bool Exists() const { return window_ != nullptr; }
  bool IsVisible() const;
  void Show();
  void Hide();

  // 2 hides the dialog, 3 shows it, 4 ends the process at once with exit code 0; any other
  // code does nothing.
  void SetShowState(long code);
  // Gives the dialog `width` x `height` pixels, then centres it.
  void SetDialogSize(long width, long height);
  // Moves the browser to (x, y) in the dialog, keeping its size, then centres the dialog.
  void MoveBrowser(long x, long y);
  // Gives button 1039 that size, keeping its position.
  void SetButtonSize(long width, long height);
  // Moves button 1039 to (x, y), keeping its size.
  void MoveButton(long x, long y);
  // Places the browser and the dialog as `request` says and navigates to its address.
  void OpenWebPage(std::string_view request);

  // The browser's current address; empty before any page.
  std::string CurrentUri() const;
  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  void Centre();
  void ApplyDialogRect();
  void PlaceChild(GtkWidget* child, const Rect& rect);
  void Trace(const char* event) const;

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void OnDestroy(GtkWidget* widget, gpointer self);

  GtkWindow* main_window_;
  std::function<void()> on_destroyed_;

  GtkWidget* window_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* browser_ = nullptr;
  GtkWidget* button_ = nullptr;
  // What the dialog was last told, in screen and dialog coordinates.
  Rect dialog_rect_;
  Rect browser_rect_;
  Rect button_rect_;
};

// True when $KESTOVAL_TRACE_WEB_DIALOG is set to a non-empty value: the dialog and its host
// then print one line per event on standard error, for tests that watch them from outside.
bool WebDialogTraceEnabled();

// Prints "web dialog: " + `line` on standard error when tracing is enabled, after the
// display has handled every request made so far.
void WebDialogTrace(const std::string& line);

}  // namespace kestoval

#endif  // KESTOVAL_UI_DIALOG_WEB_H_
