/*
 * Runs the login window: a borderless, at first invisible GTK window whose web view loads a
 * built-in page and then, once that page has finished, the login address. A script injected at
 * document start defines window.external only on the built-in page and on pages of the login
 * origin, posting each call as an array on one channel; OnScriptMessage checks the shown page
 * again and OnHostCall dispatches. Snapshots after each resize or load, and every second, make
 * key-coloured pixels see-through. RunModal runs a main loop until End records a result.
 */
#include "ui/login_dlg.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>

#include "ui/js_string.h"
#include "ui/region_from_bitmap.h"
#include "ui/web_context.h"

namespace kestoval {

namespace {

constexpr char kLoginTitle[] = "Havrel - Kestoval";
// Must match the messageHandlers name in kHostScriptBody and the signal detail connected in
// Create, or no call reaches the host.
constexpr char kHostChannel[] = "kestovalExternal";
constexpr char kBuiltinUri[] = "about:blank";

// Shown first: sizes the window, offers a drag handle, and is replaced by the login page.
constexpr char kBuiltinPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Havrel - Kestoval</title>
<script>
function drag() { window.external.DragMove(); }
window.external.ResizeAndCenter(300, 300);
</script></head>
<body id="LoginDlg" style="background-color:#d3d3d3;margin:0" onmousedown="drag()"></body>
</html>)HTML";

// window.external for the login page, defined in the top frame of the pages that may use
// it; the host checks the page again on every call.
constexpr char kHostScriptHead[] = "(function () {\n  var loginOrigin = ";
// Completes the expression begun by kHostScriptHead with OriginArray's output. An empty port is
// replaced by the scheme's default, so an https page without a port compares as "443". On any
// other page the function returns before window.external exists.
constexpr char kHostScriptBody[] = R"JS(;
  var defaultPorts = {"http:": "80", "https:": "443", "ws:": "80", "wss:": "443", "ftp:": "21"};
  var here = location;
  var port = here.port || defaultPorts[here.protocol] || "";
  var mine = here.href === "about:blank" ||
      (here.protocol === loginOrigin[0] && here.hostname.toLowerCase() === loginOrigin[1] &&
       port === loginOrigin[2]);
  if (!mine) return;
  var channel = window.webkit.messageHandlers.kestovalExternal;
  function send(method, args) { channel.postMessage([method].concat(args)); }
  function text(value) { return value === undefined || value === null ? "" : String(value); }
  var host = {
    StartGame: function (id, ulgTime, timeout, state, zoneid) {
      send("StartGame", [text(id), text(ulgTime), text(timeout), text(state), text(zoneid)]);
    },
    OpenLink: function (address) { send("OpenLink", [text(address)]); },
    DragMove: function () { send("DragMove", []); },
    ResizeAndCenter: function (width, height) {
      send("ResizeAndCenter", [Number(width) | 0, Number(height) | 0]);
    }
  };
  Object.defineProperty(window, "external", {value: host, configurable: true});
  window.addEventListener("click", function (event) {
    var target = event.target;
    if (!target || !target.closest) return;
    if (target.closest("#ButtonOK")) send("ButtonOK", []);
    else if (target.closest("#ButtonCancel")) send("ButtonCancel", []);
  }, true);
})();)JS";

// The page's text cannot be selected, as in a dialog; form fields still can.
constexpr char kDialogStyle[] =
    "*{-webkit-user-select:none;user-select:none}"
    "input,textarea,[contenteditable],[contenteditable] *"
    "{-webkit-user-select:text;user-select:text}";

// The see-through colour, exactly.
constexpr Rgb kColourKey = {255, 0, 255};
constexpr Rgb kNoTolerance = {0, 0, 0};

constexpr guint kReshapeDelayMs = 150;
// The page may change its see-through parts at any time; they are looked at again.
constexpr guint kReshapeIntervalMs = 1000;

// Builds the [scheme, host, port] array the script compares: the scheme with the trailing colon
// location.protocol has, the port as decimal text or empty when negative, so https on port 443
// gives ["https:", host, "443"]. An unknown origin gets a first item without a colon, which no
// location.protocol equals.
std::string OriginArray(const Origin& origin, bool known) {
  std::string scheme = known ? origin.scheme + ":" : std::string("\x01");
  std::string port = known && origin.port >= 0 ? std::to_string(origin.port) : std::string();
  std::string out = "[";
  AppendJsStringLiteral(scheme, &out);
  out += ",";
  AppendJsStringLiteral(known ? origin.host : std::string(), &out);
  out += ",";
  AppendJsStringLiteral(port, &out);
  out += "]";
  return out;
}

// Reads one element through JavaScript's string conversion and releases both the element and the
// text; a null conversion gives an empty string.
std::string ItemText(JSCValue* array, unsigned index) {
  JSCValue* element = jsc_value_object_get_property_at_index(array, index);
  gchar* text = jsc_value_to_string(element);
  std::string out = text ? text : "";
  g_free(text);
  g_object_unref(element);
  return out;
}

// Converts as JavaScript's ToInt32 does, then keeps the low 16 bits: 70000 becomes 4464 and 40000
// becomes -25536.
int16_t ItemShort(JSCValue* array, unsigned index) {
  JSCValue* element = jsc_value_object_get_property_at_index(array, index);
  int32_t value = jsc_value_to_int32(element);
  g_object_unref(element);
  return static_cast<int16_t>(value);
}

// Accepts only http, https and mailto, compared lowercased so HTTPS passes too; text without a
// scheme and every other scheme give false.
bool IsLinkScheme(const std::string& address) {
  gchar* scheme = g_uri_parse_scheme(address.c_str());
  if (!scheme) return false;
  gchar* lower = g_ascii_strdown(scheme, -1);
  bool link =
      g_str_equal(lower, "http") || g_str_equal(lower, "https") || g_str_equal(lower, "mailto");
  g_free(lower);
  g_free(scheme);
  return link;
}

}  // namespace

// When the address yields no origin, PageMayCallHost refuses every page but the built-in one.
LoginDlg::LoginDlg(std::string login_address) : login_address_(std::move(login_address)) {
  login_origin_known_ = ParseOrigin(login_address_, &login_origin_);
}

// Timers go and the snapshot is cancelled first, so no callback reaches this object later;
// OnSnapshot recognises the cancellation before touching its data. Handlers are disconnected
// before the window is destroyed so its teardown cannot call back in.
LoginDlg::~LoginDlg() {
  if (reshape_timer_) g_source_remove(reshape_timer_);
  if (reshape_tick_) g_source_remove(reshape_tick_);
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (window_) gtk_widget_destroy(window_);
}

// The content manager gets its channel, script and style sheet before the view exists, because the
// view takes the manager as a construction property.
void LoginDlg::Create() {
  cancel_ = g_cancellable_new();
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content_, kHostChannel);
  g_signal_connect(content_, "script-message-received::kestovalExternal",
                   G_CALLBACK(OnScriptMessage), this);
  std::string script = kHostScriptHead;
  script += OriginArray(login_origin_, login_origin_known_);
  script += kHostScriptBody;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  WebKitUserStyleSheet* style =
      webkit_user_style_sheet_new(kDialogStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content_, style);
  webkit_user_style_sheet_unref(style);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kLoginTitle);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  // Nothing of the window shows until a page sizes it.
  gtk_window_set_default_size(GTK_WINDOW(window_), 1, 1);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  // An empty shape hides the window and keeps input away until ResizeAndCenter receives a positive
  // size.
  cairo_region_t* nothing = cairo_region_create();
  gtk_widget_shape_combine_region(window_, nothing);
  gtk_widget_input_shape_combine_region(window_, nothing);
  cairo_region_destroy(nothing);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(OnKey), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", KestovalWebContext(),
                                       "user-content-manager", content_, nullptr));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // No dropped files or links.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);

  gtk_widget_show_all(window_);
  // Set before the load so OnLoadChanged can tell that the next commit came from this call.
  loading_builtin_ = true;
  webkit_web_view_load_html(view_, kBuiltinPage, nullptr);
  reshape_tick_ = g_timeout_add(
      kReshapeIntervalMs,
      [](gpointer self) -> gboolean {
        static_cast<LoginDlg*>(self)->Reshape();
        return G_SOURCE_CONTINUE;
      },
      this);
}

// If End already ran during Create, the loop is never started, since nothing would quit it. The
// window is only hidden here; the destructor destroys it.
LoginDlg::Result LoginDlg::RunModal() {
  Create();
  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!ended_) g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  gtk_widget_hide(window_);
  return result_;
}

// Only the first call counts: a Cancel after OK leaves the result at OK.
void LoginDlg::End(Result result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (loop_) g_main_loop_quit(loop_);
}

// The built-in page qualifies only while builtin_shown_ says the committed about:blank came from
// Create's own load, so a later navigation to about:blank gains nothing. Any other page must parse
// to an origin equal to the login origin.
bool LoginDlg::PageMayCallHost() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  if (builtin_shown_ && g_str_equal(uri, kBuiltinUri)) return true;
  Origin page;
  return login_origin_known_ && ParseOrigin(uri, &page) && page == login_origin_;
}

void LoginDlg::OnScriptMessage(WebKitUserContentManager* /*manager*/,
                               WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<LoginDlg*>(data);
  JSCValue* call = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_array(call)) return;
  std::string method = ItemText(call, 0);
  // The page is checked again on each message, since the view may have moved on after the script
  // ran.
  if (!self->PageMayCallHost()) return;
  self->OnHostCall(method, call);
}

// Index 0 holds the method name, so arguments start at 1; unknown names are ignored.
void LoginDlg::OnHostCall(const std::string& method, JSCValue* call) {
  if (method == "StartGame") {
    // Arguments arrive as id, ulg_time, timeout, state, zoneid.
    record_ = LoginRecord(ItemText(call, 1), ItemText(call, 4), ItemText(call, 3),
                          ItemText(call, 2), ItemText(call, 5));
    // LoginRecord takes the page's arguments as id, state, timeout, ulg_time, zoneid. OkHandling
    // ends the dialog only once the record is not empty, so a click on ButtonOK before StartGame
    // does nothing.
    OkHandling();
  } else if (method == "OpenLink") {
    std::string address = ItemText(call, 1);
    // Only links go to the desktop's opener: a page never starts programs or opens files.
    if (IsLinkScheme(address)) {
      g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
    }
  } else if (method == "DragMove") {
    DragMove();
  } else if (method == "ResizeAndCenter") {
    ResizeAndCenter(ItemShort(call, 1), ItemShort(call, 2));
  } else if (method == "ButtonOK") {
    OkHandling();
  } else if (method == "ButtonCancel") {
    End(Result::kCancel);
  }
}

void LoginDlg::OkHandling() {
  if (record_.empty()) return;
  End(Result::kOk);
}

// The position comes from the X screen's size through HalvedOffset before the size is checked. A
// width or height of zero or less leaves sized_ false, hides the window again and stops Reshape;
// 300 by 300 from the built-in page resizes it and schedules a snapshot.
void LoginDlg::ResizeAndCenter(int16_t width, int16_t height) {
  GdkScreen* screen = gtk_widget_get_screen(window_);
  Screen* x_screen = gdk_x11_screen_get_xscreen(screen);
  int screen_width = WidthOfScreen(x_screen);
  int screen_height = HeightOfScreen(x_screen);
  gtk_window_move(GTK_WINDOW(window_), HalvedOffset(screen_width, width),
                  HalvedOffset(screen_height, height));
  sized_ = width > 0 && height > 0;
  if (!sized_) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_shape_combine_region(window_, nothing);
    gtk_widget_input_shape_combine_region(window_, nothing);
    cairo_region_destroy(nothing);
    return;
  }
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  ScheduleReshape();
}

// Hands the move to the window manager, starting at the pointer's current screen position; without
// a seat or pointer nothing happens.
void LoginDlg::DragMove() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

// Removing the pending timer first turns a burst of resizes and loads into one snapshot, 150 ms
// after the last.
void LoginDlg::ScheduleReshape() {
  if (reshape_timer_) g_source_remove(reshape_timer_);
  reshape_timer_ = g_timeout_add(
      kReshapeDelayMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<LoginDlg*>(data);
        self->reshape_timer_ = 0;
        self->Reshape();
        return G_SOURCE_REMOVE;
      },
      this);
}

// At most one snapshot is outstanding; OnSnapshot clears snapshot_pending_ when it arrives.
void LoginDlg::Reshape() {
  if (!sized_ || snapshot_pending_ || ended_) return;
  snapshot_pending_ = true;
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               cancel_, OnSnapshot, this);
}

void LoginDlg::OnSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A cancelled snapshot comes from the destructor, so data may point to a destroyed object and
  // stays untouched.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<LoginDlg*>(data);
  // Cleared on every other outcome, errors included, so later Reshape calls can take new
  // snapshots.
  self->snapshot_pending_ = false;
  if (error) {
    g_error_free(error);
    return;
  }
  if (!surface) return;
  // The window may have become unsized, or the dialog ended, while the snapshot was taken.
  if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE && self->sized_ &&
      !self->ended_) {
    cairo_surface_flush(surface);
    PixelBuffer bitmap{
        cairo_image_surface_get_data(surface), cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), cairo_image_surface_get_stride(surface)};
    Region region = RegionFromBitmap(bitmap, kColourKey, kNoTolerance);
    if (region) {
      cairo_rectangle_int_t whole = {0, 0, bitmap.width, bitmap.height};
      bool opaque =
          cairo_region_contains_rectangle(region.get(), &whole) == CAIRO_REGION_OVERLAP_IN;
      // A page without the key colour is shown whole, whatever its size becomes.
      gtk_widget_shape_combine_region(self->window_, opaque ? nullptr : region.get());
      gtk_widget_input_shape_combine_region(self->window_, opaque ? nullptr : region.get());
    }
  }
  cairo_surface_destroy(surface);
}

// A commit sets builtin_shown_ only when it follows Create's own load and shows about:blank. Each
// finish resets the zoom and schedules a snapshot; the first one starts the single load of the
// login address.
void LoginDlg::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<LoginDlg*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->builtin_shown_ = self->loading_builtin_ && uri && g_str_equal(uri, kBuiltinUri);
    self->loading_builtin_ = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_set_zoom_level(view, 1.0);
  self->ScheduleReshape();
  if (!self->login_requested_) {
    // The built-in page has had its say; the login page replaces it.
    self->login_requested_ = true;
    webkit_web_view_load_uri(view, self->login_address_.c_str());
  }
}

// IsFilteredLoginKey decides from the key, press or release, and the Ctrl and Alt states; TRUE
// stops the event there.
gboolean LoginDlg::OnKey(GtkWidget* /*widget*/, GdkEventKey* event, gpointer /*data*/) {
  return IsFilteredLoginKey(event->keyval, event->type == GDK_KEY_PRESS,
                            event->state & GDK_CONTROL_MASK, event->state & GDK_MOD1_MASK);
}

// TRUE ends the emission before the web view's own handler, so the page never scrolls.
gboolean LoginDlg::OnScroll(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer /*data*/) {
  return TRUE;
}

// The default menu opens only over selected or editable text and is suppressed everywhere else.
gboolean LoginDlg::OnContextMenu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/,
                                 GdkEvent* /*event*/, WebKitHitTestResult* hit, gpointer /*data*/) {
  guint context = webkit_hit_test_result_get_context(hit);
  bool over_text = (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION) ||
                   (context & WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE);
  return over_text ? FALSE : TRUE;
}

// TRUE marks every script dialog as handled, so none is shown.
gboolean LoginDlg::OnScriptDialog(WebKitWebView* /*view*/, WebKitScriptDialog* /*dialog*/,
                                  gpointer /*data*/) {
  return TRUE;
}

// Closing counts as Cancel; TRUE keeps GTK from destroying the window, which stays until the
// destructor.
gboolean LoginDlg::OnDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer data) {
  static_cast<LoginDlg*>(data)->End(Result::kCancel);
  return TRUE;
}

}  // namespace kestoval
