/*
 * Builds and drives a GTK toplevel window that holds a WebKit view and a hidden button inside a
 * GtkLayout. CDialogWeb keeps the geometry it was last told in three Rect fields: each setter
 * clamps its input into those fields, PlaceChild pushes a child's rectangle to the layout, and
 * Centre or ApplyDialogRect pushes the dialog's rectangle to the window. After the window is
 * destroyed, OnDestroy clears the widget pointers; setters then only update the fields, and the
 * window calls do nothing. Each step reports itself through WebDialogTrace, which writes to
 * standard error only when the trace variable is set.
 */
#include "ui/dialog_web.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "platform/process_exit.h"
#include "ui/web_context.h"

namespace kestoval {
namespace {

constexpr char kButtonLabel[] = "Button1";
constexpr char kBlankPage[] = "about:blank";
constexpr char kTraceVariable[] = "KESTOVAL_TRACE_WEB_DIALOG";

// The dialog's template (320 x 200 dialog units in the dialog font) comes to about 480 x 325
// pixels; the browser fills it and the hidden button has a push button's usual size.
constexpr Rect kInitialDialog{0, 0, 480, 325};
constexpr Rect kInitialBrowser{0, 0, 480, 325};
constexpr Rect kInitialButton{0, 0, 75, 23};

constexpr long kHide = 2;
constexpr long kShow = 3;
constexpr long kEndProcess = 4;

// Falls back to the display's first monitor when none is marked primary; the result may still be
// null, and callers then keep their default rectangles.
GdkMonitor* PrimaryMonitor(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// The frame rectangle of `window` when it is shown and not minimised.
bool ShowingWindowRect(GtkWindow* window, GdkRectangle* rect) {
  // Leaves `rect` untouched when returning false, so callers can preset it with a fallback.
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !gdk_window_is_visible(gdk_window)) return false;
  if (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) return false;
  gdk_window_get_frame_extents(gdk_window, rect);
  return true;
}

// Uses Rect's stream operator, so every trace line formats rectangles the same way.
std::string RectText(const Rect& rect) {
  std::ostringstream text;
  text << rect;
  return text.str();
}

}  // namespace

bool WebDialogTraceEnabled() {
  // Evaluated once, on first use; changing the variable later has no effect on this process.
  static const bool enabled = [] {
    const char* value = std::getenv(kTraceVariable);
    return value != nullptr && value[0] != '\0';
  }();
  return enabled;
}

void WebDialogTrace(const std::string& line) {
  if (!WebDialogTraceEnabled()) return;
  // A watcher that reads the line may look at the windows at once: they must be there.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr) gdk_display_sync(display);
  std::fprintf(stderr, "web dialog: %s\n", line.c_str());
  // Flushed at once, so a watcher reading a pipe sees each line as it happens.
  std::fflush(stderr);
}

CDialogWeb::CDialogWeb(GtkWindow* main_window, std::function<void()> on_destroyed)
    : main_window_(main_window), on_destroyed_(std::move(on_destroyed)) {}

// Handlers are disconnected before the destroy, so OnDestroy does not run on an object being torn
// down and on_destroyed_ is not called; the exchange clears window_ first.
CDialogWeb::~CDialogWeb() {
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(browser_, this);
  GtkWidget* window = std::exchange(window_, nullptr);
  gtk_widget_destroy(window);
}

void CDialogWeb::Create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kTitle);
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  // Marks the dialog as belonging to the main window.
  if (main_window_ != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window_), main_window_);

  // A layout rather than a fixed container: its children may reach past the dialog's edges
  // without making the dialog any larger, as the requests' geometry demands.
  layout_ = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window_), layout_);

  browser_ =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", KestovalWebContext(), nullptr));
  // The widget names carry the control ids 1002 and 1039 of the browser and the button.
  gtk_widget_set_name(browser_, "browser-1002");
  gtk_layout_put(GTK_LAYOUT(layout_), browser_, 0, 0);

  button_ = gtk_button_new_with_label(kButtonLabel);
  gtk_widget_set_name(button_, "button-1039");
  // Keeps the button out of the gtk_widget_show_all below, so it stays hidden.
  gtk_widget_set_no_show_all(button_, TRUE);
  gtk_layout_put(GTK_LAYOUT(layout_), button_, 0, 0);

  // Each handler receives this object as data; the destructor disconnects them by the same
  // pointer.
  g_signal_connect(browser_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);

  // dialog_rect_ must hold its size before Centre, which reads only the width and height and
  // writes x and y.
  dialog_rect_ = kInitialDialog;
  PlaceChild(browser_, browser_rect_ = kInitialBrowser);
  PlaceChild(button_, button_rect_ = kInitialButton);
  Centre();
  gtk_widget_show_all(window_);
  Trace("created");
}

bool CDialogWeb::IsVisible() const { return window_ != nullptr && gtk_widget_get_visible(window_); }

void CDialogWeb::Show() {
  if (window_ != nullptr) gtk_widget_show(window_);
}

void CDialogWeb::Hide() {
  if (window_ != nullptr) gtk_widget_hide(window_);
}

void CDialogWeb::SetShowState(long code) {
  switch (code) {
    case kHide:
      Hide();
      break;
    case kShow:
      Show();
      break;
    case kEndProcess:
      EndProcessNow();
    default:
      break;
  }
  Trace("show state");
}

void CDialogWeb::SetDialogSize(long width, long height) {
  // Only the size is stored; Centre then replaces x and y. Before Create or after destruction, the
  // call just records the values.
  dialog_rect_.width = ClampExtent(width);
  dialog_rect_.height = ClampExtent(height);
  Centre();
  Trace("sized");
}

void CDialogWeb::MoveBrowser(long x, long y) {
  // Only x and y change; PlaceChild does nothing once the browser is gone.
  browser_rect_.x = ClampCoordinate(x);
  browser_rect_.y = ClampCoordinate(y);
  PlaceChild(browser_, browser_rect_);
  Centre();
  Trace("browser moved");
}

void CDialogWeb::SetButtonSize(long width, long height) {
  button_rect_.width = ClampExtent(width);
  button_rect_.height = ClampExtent(height);
  PlaceChild(button_, button_rect_);
  Trace("button sized");
}

void CDialogWeb::MoveButton(long x, long y) {
  button_rect_.x = ClampCoordinate(x);
  button_rect_.y = ClampCoordinate(y);
  PlaceChild(button_, button_rect_);
  Trace("button moved");
}

void CDialogWeb::OpenWebPage(std::string_view request_text) {
  if (window_ == nullptr) return;
  WebRequest request = ParseWebRequest(request_text);
  // Without a monitor, the geometry is computed against the initial 480 x 325 dialog.
  GdkRectangle screen{0, 0, kInitialDialog.width, kInitialDialog.height};
  if (GdkMonitor* monitor = PrimaryMonitor(window_)) gdk_monitor_get_geometry(monitor, &screen);
  WebGeometry geometry = ComputeWebGeometry(request, screen.width, screen.height);
  PlaceChild(browser_, browser_rect_ = geometry.browser);
  // The geometry is in monitor coordinates; for example, a monitor at x 1920 and a dialog x of 100
  // place the dialog at 2020.
  dialog_rect_ = geometry.dialog;
  // The primary monitor need not start at the origin of an X11 screen.
  dialog_rect_.x = ClampCoordinate(int64_t{screen.x} + dialog_rect_.x);
  dialog_rect_.y = ClampCoordinate(int64_t{screen.y} + dialog_rect_.y);
  // Applied directly rather than through Centre, so the request's position stands.
  ApplyDialogRect();
  // An empty address shows no page rather than leaving the previous one standing.
  std::string address = request.address.empty() ? kBlankPage : request.address;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(browser_), address.c_str());
  // Traces the requested address, so an empty address shows as "open " rather than about:blank.
  Trace(("open " + request.address).c_str());
}

std::string CDialogWeb::CurrentUri() const {
  if (browser_ == nullptr || window_ == nullptr) return "";
  // WebKit gives null before any load, which becomes an empty string.
  const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(browser_));
  return uri ? uri : "";
}

void CDialogWeb::Centre() {
  if (window_ == nullptr) return;
  // Without a monitor, the area is the dialog's own size at the origin.
  GdkRectangle area{0, 0, dialog_rect_.width, dialog_rect_.height};
  if (GdkMonitor* monitor = PrimaryMonitor(window_)) gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle over = area;
  // `over` stays the work area unless the main window is shown and not minimised. For each axis,
  // CentreInside gets the span to centre over, the dialog's extent and the work area's span.
  ShowingWindowRect(main_window_, &over);
  dialog_rect_.x = CentreInside(over.x, over.width, dialog_rect_.width, area.x, area.width);
  dialog_rect_.y = CentreInside(over.y, over.height, dialog_rect_.height, area.y, area.height);
  ApplyDialogRect();
}

void CDialogWeb::ApplyDialogRect() {
  // X11 has no empty windows; one pixel is as close to invisible as it gets.
  gtk_window_resize(GTK_WINDOW(window_), std::max(dialog_rect_.width, 1),
                    std::max(dialog_rect_.height, 1));
  // Moved after the resize, to the coordinates held in dialog_rect_.
  gtk_window_move(GTK_WINDOW(window_), dialog_rect_.x, dialog_rect_.y);
}

void CDialogWeb::PlaceChild(GtkWidget* child, const Rect& rect) {
  // A null child, as after destruction, is skipped.
  if (child == nullptr) return;
  gtk_layout_move(GTK_LAYOUT(layout_), child, rect.x, rect.y);
  gtk_widget_set_size_request(child, rect.width, rect.height);
}

void CDialogWeb::Trace(const char* event) const {
  // Checked before the message is built, so nothing is formatted when tracing is off.
  if (!WebDialogTraceEnabled()) return;
  WebDialogTrace(std::string(event) + " visible=" + (IsVisible() ? "1" : "0") +
                 " dialog=" + RectText(dialog_rect_) + " browser=" + RectText(browser_rect_) +
                 " button=" + RectText(button_rect_));
}

void CDialogWeb::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only a finished load is examined, when the final address is known.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<CDialogWeb*>(data);
  const gchar* uri = webkit_web_view_get_uri(view);
  std::string address = uri ? uri : "";
  // Reaching a close address hides the dialog but keeps its window.
  if (IsCloseAddress(address)) self->Hide();
  WebDialogTrace("loaded " + address + (self->IsVisible() ? " visible=1" : " visible=0"));
}

gboolean CDialogWeb::OnDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  auto* self = static_cast<CDialogWeb*>(data);
  self->Hide();
  self->Trace("closed");
  // TRUE stops GTK's default handling, which would destroy the window, so the close box only hides
  // it.
  return TRUE;
}

gboolean CDialogWeb::OnKey(GtkWidget* /*widget*/, GdkEventKey* event, gpointer data) {
  constexpr guint kModifiers = GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK;
  // Any key held with Ctrl, Alt or Shift goes on to the page unhandled.
  if (event->state & kModifiers) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_Escape:
      // A dialog's Enter and Escape end it, even while the page has the focus.
      gtk_widget_destroy(static_cast<CDialogWeb*>(data)->window_);
      // TRUE keeps the key from the page; the destroy has already run OnDestroy.
      return TRUE;
    default:
      return FALSE;
  }
}

void CDialogWeb::OnDestroy(GtkWidget* /*widget*/, gpointer data) {
  auto* self = static_cast<CDialogWeb*>(data);
  // Cleared before on_destroyed_ runs, so Exists is false inside the callback and later calls on
  // this object touch no destroyed widget.
  self->window_ = nullptr;
  self->layout_ = nullptr;
  self->browser_ = nullptr;
  self->button_ = nullptr;
  WebDialogTrace("destroyed");
  if (self->on_destroyed_) self->on_destroyed_();
}

}  // namespace kestoval
