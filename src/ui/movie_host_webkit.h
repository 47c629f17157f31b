#ifndef KESTOVAL_UI_MOVIE_HOST_WEBKIT_H_
#define KESTOVAL_UI_MOVIE_HOST_WEBKIT_H_

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/movie_host.h"

namespace kestoval {

// The movie player: a WebKit web view showing an HTML movie. The page raises commands with
// window.fscommand(command, args); replies reach the page's global functions. Created and
// destroyed on the UI thread; CallFunction may be called from any thread.
class CShockwaveflash2 : public MovieHost {
 public:
  // Receives each command the page raises, on the UI thread, in the order raised.
  using CommandHandler = std::function<void(const std::string& command, const std::string& args)>;
  // Receives the left-button presses, the moves and the left-button releases over the
  // movie, before the page sees them: the event type, the point in the top-level window's
  // coordinates and in screen coordinates.
  using MouseHandler =
      std::function<void(GdkEventType type, int x, int y, double x_root, double y_root)>;

  CShockwaveflash2();
  ~CShockwaveflash2() override;
  CShockwaveflash2(const CShockwaveflash2&) = delete;
  CShockwaveflash2& operator=(const CShockwaveflash2&) = delete;

  // The web view widget; owned by this object (floating reference sunk).
  GtkWidget* widget() const { return GTK_WIDGET(view_); }

  void SetCommandHandler(CommandHandler handler) { on_command_ = std::move(handler); }
  void SetMouseHandler(MouseHandler handler) { on_mouse_ = std::move(handler); }
  // Called on the UI thread once each load of a movie has finished.
  void SetLoadFinishedHandler(std::function<void()> handler) {
    on_load_finished_ = std::move(handler);
  }

  // MovieHost. An address without a scheme names a file relative to the current folder.
  void LoadMovie(int layer, const std::string& address) override;
  std::string CallFunction(const std::string& request) override;
  bool Playing() override;

  // Calls the page's function as CallFunction does, on the UI thread, after every call
  // made before it; `on_error` receives the page's error text when the call failed (no
  // such function, an exception thrown, an unreadable request).
  void CallFunctionReporting(const std::string& request,
                             std::function<void(const std::string& error)> on_error);

  // The URI a LoadMovie address is loaded from.
  static std::string MovieUri(const std::string& address);

 private:
  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean OnButton(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                WebKitHitTestResult* hit, gpointer self);
  static gboolean TakeQueuedOnUiThread(gpointer self);

  // Moves the calls queued by other threads into the batch under construction and wakes
  // their callers. UI thread only.
  void TakeQueued(bool respect_limit);
  // Appends one call statement to the open batch, opening one when needed. UI thread.
  void AppendCall(std::string statement);
  // Hands the first waiting batch to the page when none is with it. UI thread.
  void SendBatch();
  // The page has run the batch sent last. UI thread.
  void BatchDone();

  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::atomic<bool> playing_{false};
  CommandHandler on_command_;
  MouseHandler on_mouse_;
  std::function<void()> on_load_finished_;
  GMainContext* ui_context_ = nullptr;

  // Calls from other threads waiting for the UI thread.
  std::mutex queue_mutex_;
  std::condition_variable taken_;
  std::deque<std::string> queue_;
  uint64_t queued_count_ = 0;
  uint64_t taken_count_ = 0;
  bool take_scheduled_ = false;
  bool closing_ = false;

  // UI thread only: the batches waiting for the page, in order, and whether one is with it.
  struct Batch {
    std::string calls;
    size_t count = 0;
    // Set for a batch that ends with a reporting call; such a batch takes no more calls.
    std::function<void(const std::string&)> on_error;
  };
  std::deque<Batch> outgoing_;
  size_t outgoing_calls_ = 0;
  bool batch_in_flight_ = false;
  std::thread::id ui_thread_;
  GSource* take_source_ = nullptr;
  // Lets a batch's completion find out that this object is gone.
  std::shared_ptr<CShockwaveflash2*> self_ref_;
};

}  // namespace kestoval

#endif  // KESTOVAL_UI_MOVIE_HOST_WEBKIT_H_
