/*
 * Shows a web page in a WebKit view in place of a movie: fscommand calls, load state and mouse
 * events come back through callbacks, and function calls go to the page as script statements.
 * Other threads queue statements under queue_mutex_ and block until the UI thread has taken them,
 * while the UI thread appends its own directly. Statements gather into batches in outgoing_; one
 * batch at a time is evaluated, and BatchDone sends the next.
 */
#include "ui/movie_host_webkit.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "bridge/envelope.h"
#include "ui/js_string.h"
#include "ui/web_context.h"

namespace kestoval {

namespace {

constexpr char kCommandChannel[] = "kestovalFscommand";

// Defines window.fscommand in the movie's top frame before any of its own scripts run.
constexpr char kFscommandScript[] = R"JS((function () {
  var channel = window.webkit.messageHandlers.kestovalFscommand;
  window.fscommand = function (command, args) {
    channel.postMessage([String(command), args === undefined ? "" : String(args)]);
  };
})();)JS";

// Every call of a batch is guarded on its own, so that one missing or failing function
// does not keep the later calls from the page.
constexpr char kBatchHead[] =
    "(function(){var r=\"\";var k=function(n,a){try{var f=window[n];"
    "if(typeof f===\"function\")f(a);}catch(e){}};";
// Closes the function begun by kBatchHead; its value is r, which only a ReportingStatement sets.
constexpr char kBatchTail[] = "return r;})()";

// Calls that other threads may hand over while a batch is with the page; past this the UI
// thread stops taking them, and their callers wait, until the page has caught up.
constexpr size_t kMaxWaitingCalls = 50000;

// Quoting keeps name and text from ending the statement: f and x give k("f","x");.
std::string CallStatement(const std::string& name, const std::string& text) {
  std::string statement = "k(";
  AppendJsStringLiteral(name, &statement);
  statement += ',';
  AppendJsStringLiteral(text, &statement);
  statement += ");";
  return statement;
}

// Calls without k's guard, so a missing function throws as well, and the caught error's text goes
// into r.
std::string ReportingStatement(const std::string& name, const std::string& text) {
  std::string statement = "try{window[";
  AppendJsStringLiteral(name, &statement);
  statement += "](";
  AppendJsStringLiteral(text, &statement);
  statement += ");}catch(e){r=String(e);}";
  return statement;
}

bool HasScheme(const std::string& address) {
  size_t colon = address.find(':');
  // One letter before the colon is a drive, not a scheme.
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(address[0]))) return false;
  return std::all_of(address.begin(), address.begin() + colon, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// ui_thread_ is the constructing thread, which CallFunction treats as the UI thread. self_ref_
// lets evaluation callbacks learn, through a weak pointer, whether the host still exists.
CShockwaveflash2::CShockwaveflash2()
    : ui_context_(g_main_context_default()),
      ui_thread_(std::this_thread::get_id()),
      self_ref_(std::make_shared<CShockwaveflash2*>(this)) {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content_, kCommandChannel);
  g_signal_connect(content_, "script-message-received::kestovalFscommand",
                   G_CALLBACK(OnScriptMessage), this);
  WebKitUserScript* script =
      webkit_user_script_new(kFscommandScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", KestovalWebContext(),
                                       "user-content-manager", content_, nullptr));
  // Takes the floating reference, so the view outlives gtk_widget_destroy until the destructor's
  // unref.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(OnButton), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
}

// Setting closing_ under the lock stops new queueing and, with the notify, releases every waiting
// caller; a scheduled idle source never runs. Clearing *self_ref_ makes callbacks of batches still
// in flight skip BatchDone.
CShockwaveflash2::~CShockwaveflash2() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    closing_ = true;
    if (take_source_) {
      g_source_destroy(take_source_);
      g_source_unref(take_source_);
      take_source_ = nullptr;
    }
  }
  taken_.notify_all();
  *self_ref_ = nullptr;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
  g_object_unref(content_);
}

std::string CShockwaveflash2::MovieUri(const std::string& address) {
  if (HasScheme(address)) return address;
  std::string path = address;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] != '/') {
    gchar* cwd = g_get_current_dir();
    path = std::string(cwd) + "/" + path;
    g_free(cwd);
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return address;
  std::string result = uri;
  g_free(uri);
  return result;
}

void CShockwaveflash2::LoadMovie(int /*layer*/, const std::string& address) {
  webkit_web_view_load_uri(view_, MovieUri(address).c_str());
}

bool CShockwaveflash2::Playing() { return playing_.load(); }

// The result is always empty; the page's return value never comes back. On another thread the
// statement gets a ticket, its count among all queued calls: the third gets 3 and returns once
// taken_count_ reaches 3, that is, once the UI thread has taken it, not once the page has run it.
std::string CShockwaveflash2::CallFunction(const std::string& request) {
  std::string name;
  std::string text;
  if (!ParseInvokeEnvelope(request, &name, &text)) return std::string();
  std::string statement = CallStatement(name, text);

  if (std::this_thread::get_id() == ui_thread_) {
    // The UI thread never waits: what other threads handed over goes first, then this.
    TakeQueued(false);
    AppendCall(std::move(statement));
    // Sends only when no batch is with the page; otherwise the call waits for BatchDone.
    SendBatch();
    return std::string();
  }

  std::unique_lock<std::mutex> lock(queue_mutex_);
  if (closing_) return std::string();
  queue_.push_back(std::move(statement));
  uint64_t ticket = ++queued_count_;
  // At most one idle source is scheduled; its callback clears take_scheduled_ so a later call
  // schedules a new one.
  if (!take_scheduled_) {
    take_scheduled_ = true;
    take_source_ = g_idle_source_new();
    g_source_set_priority(take_source_, G_PRIORITY_DEFAULT);
    g_source_set_callback(take_source_, TakeQueuedOnUiThread, this, nullptr);
    g_source_attach(take_source_, ui_context_);
  }
  taken_.wait(lock, [&] { return closing_ || taken_count_ >= ticket; });
  return std::string();
}

// Works on the batch list directly, as CallFunction's UI-thread path does, taking queued calls
// first to keep order. The reporting statement may join the open batch; its callback then closes
// that batch.
void CShockwaveflash2::CallFunctionReporting(
    const std::string& request, std::function<void(const std::string& error)> on_error) {
  std::string name;
  std::string text;
  if (!ParseInvokeEnvelope(request, &name, &text)) {
    on_error("the request names no function");
    return;
  }
  TakeQueued(false);
  AppendCall(ReportingStatement(name, text));
  outgoing_.back().on_error = std::move(on_error);
  SendBatch();
}

// Flag and source are cleared under the lock before taking, so any call queued from here on
// schedules a fresh source.
gboolean CShockwaveflash2::TakeQueuedOnUiThread(gpointer data) {
  auto* self = static_cast<CShockwaveflash2*>(data);
  {
    std::lock_guard<std::mutex> lock(self->queue_mutex_);
    self->take_scheduled_ = false;
    if (self->take_source_) {
      g_source_unref(self->take_source_);
      self->take_source_ = nullptr;
    }
  }
  self->TakeQueued(true);
  self->SendBatch();
  return G_SOURCE_REMOVE;
}

// With respect_limit, nothing is taken while a batch is with the page and 50000 or more calls wait
// in outgoing_; those callers stay blocked until BatchDone tries again. Taking raises
// taken_count_, which releases callers whose tickets it reaches.
void CShockwaveflash2::TakeQueued(bool respect_limit) {
  std::deque<std::string> calls;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) return;
    if (respect_limit && batch_in_flight_ && outgoing_calls_ >= kMaxWaitingCalls) return;
    calls.swap(queue_);
    taken_count_ += calls.size();
  }
  taken_.notify_all();
  for (std::string& call : calls) AppendCall(std::move(call));
}

// A statement joins the last batch unless that batch carries an error callback, so each batch has
// at most one, belonging to its last statement.
void CShockwaveflash2::AppendCall(std::string statement) {
  if (outgoing_.empty() || outgoing_.back().on_error) outgoing_.emplace_back();
  Batch& batch = outgoing_.back();
  batch.calls += statement;
  ++batch.count;
  ++outgoing_calls_;
}

// Evaluation is not cancelled, so the callback may run after the destructor; Pending, freed by
// that callback, holds only a weak pointer to the host.
void CShockwaveflash2::SendBatch() {
  if (batch_in_flight_ || outgoing_.empty()) return;
  Batch batch = std::move(outgoing_.front());
  outgoing_.pop_front();
  outgoing_calls_ -= batch.count;
  std::string script;
  script.reserve(sizeof(kBatchHead) + batch.calls.size() + sizeof(kBatchTail));
  script += kBatchHead;
  script += batch.calls;
  script += kBatchTail;

  struct Pending {
    std::weak_ptr<CShockwaveflash2*> host;
    std::function<void(const std::string&)> on_error;
  };
  auto* pending = new Pending{self_ref_, std::move(batch.on_error)};
  batch_in_flight_ = true;
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string error_text;
        // An evaluation error wins; otherwise a string result is the batch's r, empty unless a
        // reporting call failed.
        if (error) {
          error_text = error->message ? error->message : "the call failed";
          g_error_free(error);
        } else if (value && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          error_text = text ? text : "";
          g_free(text);
        }
        if (value) g_object_unref(value);
        if (pending->on_error && !error_text.empty()) {
          // At most 254 bytes of the page's error text, as a message box shows it.
          pending->on_error(error_text.substr(0, 254));
        }
        std::shared_ptr<CShockwaveflash2*> host = pending->host.lock();
        if (host && *host) (*host)->BatchDone();
      },
      pending);
}

// Keeps batches flowing: queued calls are taken within the limit and the next batch is sent.
void CShockwaveflash2::BatchDone() {
  batch_in_flight_ = false;
  TakeQueued(true);
  SendBatch();
}

void CShockwaveflash2::OnScriptMessage(WebKitUserContentManager* /*manager*/,
                                       WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<CShockwaveflash2*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The message is [command, args] from window.fscommand; anything else is ignored.
  if (!jsc_value_is_array(value)) return;
  auto item = [value](unsigned index) {
    JSCValue* element = jsc_value_object_get_property_at_index(value, index);
    gchar* text = jsc_value_to_string(element);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(element);
    return out;
  };
  std::string command = item(0);
  std::string args = item(1);
  if (self->on_command_) self->on_command_(command, args);
}

void CShockwaveflash2::OnLoadChanged(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                     gpointer data) {
  auto* self = static_cast<CShockwaveflash2*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) self->playing_ = true;
  if (event == WEBKIT_LOAD_FINISHED && self->on_load_finished_) self->on_load_finished_();
}

// Failures at commit leave playing_ unchanged; FALSE leaves the failure to WebKit's other
// handlers.
gboolean CShockwaveflash2::OnLoadFailed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                        gchar* /*uri*/, GError* error, gpointer data) {
  auto* self = static_cast<CShockwaveflash2*>(data);
  // A load replaced by another one is not a failure of the movie shown.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      event != WEBKIT_LOAD_COMMITTED) {
    self->playing_ = false;
  }
  return FALSE;
}

void CShockwaveflash2::OnWebProcessTerminated(WebKitWebView* /*view*/,
                                              WebKitWebProcessTerminationReason /*reason*/,
                                              gpointer data) {
  static_cast<CShockwaveflash2*>(data)->playing_ = false;
}

// A right press is swallowed, its release passed on. Only primary presses and releases reach
// on_mouse_, in toplevel-window coordinates plus the root position; FALSE lets the page get them
// too.
gboolean CShockwaveflash2::OnButton(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<CShockwaveflash2*>(data);
  // The page never sees a right-button press, so no menu of its own ever opens.
  if (event->button == GDK_BUTTON_SECONDARY) return event->type == GDK_BUTTON_PRESS;
  if (event->button != GDK_BUTTON_PRIMARY || !self->on_mouse_) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget),
                                   static_cast<int>(event->x), static_cast<int>(event->y), &x, &y);
  self->on_mouse_(event->type, x, y, event->x_root, event->y_root);
  return FALSE;
}

// Every motion reaches on_mouse_ in the same coordinates as button events and still goes to the
// page.
gboolean CShockwaveflash2::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<CShockwaveflash2*>(data);
  if (!self->on_mouse_) return FALSE;
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget),
                                   static_cast<int>(event->x), static_cast<int>(event->y), &x, &y);
  self->on_mouse_(GDK_MOTION_NOTIFY, x, y, event->x_root, event->y_root);
  return FALSE;
}

// No context menu ever opens over the movie.
gboolean CShockwaveflash2::OnContextMenu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/,
                                         GdkEvent* /*event*/, WebKitHitTestResult* /*hit*/,
                                         gpointer /*data*/) {
  return TRUE;
}

}  // namespace kestoval
