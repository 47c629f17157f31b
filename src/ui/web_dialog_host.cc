#include "ui/web_dialog_host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace kestoval {
namespace {

constexpr char kMessageType[] = "KESTOVAL_WINDOW_MESSAGE";
constexpr char kCopyDataProperty[] = "KESTOVAL_COPYDATA";
// A web request is a line of text; more than this of another program's property is not
// read (in 32-bit units, 16 MiB).
constexpr long kMaxCopyDataUnits = 4L << 20;

std::string MessageText(const char* what, long message, long wparam, long lparam) {
  char line[96];
  std::snprintf(line, sizeof line, "%s 0x%04lx %ld %ld", what, message, wparam, lparam);
  return line;
}

}  // namespace

std::string CopyDataText(const std::string& bytes, long count) {
  size_t limit = count <= 0 ? 0 : std::min(bytes.size(), static_cast<size_t>(count));
  size_t zero = bytes.find('\0');
  return bytes.substr(0, std::min(limit, zero));
}

// One message taken from the X11 queue, run from the main loop after the filter returns.
struct WebDialogHost::Pending {
  std::weak_ptr<bool> alive;
  WebDialogHost* host;
  long message;
  long wparam;
  long lparam;
  std::string copy_data;
};

WebDialogHost::WebDialogHost(GtkWindow* main_window,
                             std::function<void(int button_id)> press_button)
    : main_window_(main_window), press_button_(std::move(press_button)) {}

WebDialogHost::~WebDialogHost() {
  *alive_ = false;
  if (filtered_ != nullptr) {
    gdk_window_remove_filter(filtered_, Filter, this);
    g_object_unref(filtered_);
  }
}

void WebDialogHost::Attach() {
  if (filtered_ != nullptr) return;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window_));
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  GdkDisplay* display = gdk_window_get_display(window);
  message_atom_ = gdk_x11_get_xatom_by_name_for_display(display, kMessageType);
  copy_data_atom_ = gdk_x11_get_xatom_by_name_for_display(display, kCopyDataProperty);
  // Held so that the filter can be removed even after the main window is gone.
  filtered_ = GDK_WINDOW(g_object_ref(window));
  gdk_window_add_filter(window, Filter, this);
}

CDialogWeb& WebDialogHost::ShowWebDialog() {
  if (dialog_ != nullptr && dialog_->Exists()) {
    if (!dialog_->IsVisible()) dialog_->Show();
    return *dialog_;
  }
  dialog_ = std::make_unique<CDialogWeb>(main_window_, [this] {
    // The dialog is inside its own destroy handler: it is released once that has returned.
    auto* later = new Pending{alive_, this, 0, 0, 0, {}};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          std::shared_ptr<bool> alive = pending->alive.lock();
          if (alive && *alive) pending->host->ReleaseDestroyedDialog();
          return G_SOURCE_REMOVE;
        },
        later, [](gpointer data) { delete static_cast<Pending*>(data); });
  });
  dialog_->Create();
  return *dialog_;
}

void WebDialogHost::ReleaseDestroyedDialog() {
  if (dialog_ != nullptr && !dialog_->Exists()) dialog_.reset();
}

CDialogWeb* WebDialogHost::web_dialog() const {
  return dialog_ != nullptr && dialog_->Exists() ? dialog_.get() : nullptr;
}

void WebDialogHost::HandleMessage(long message, long wparam, long lparam,
                                  const std::string& copy_data) {
  WebDialogTrace(MessageText("message", message, wparam, lparam));
  switch (message) {
    case kMsgWebShowState:
      ShowWebDialog().SetShowState(lparam);
      break;
    case kMsgWebSize:
      ShowWebDialog().SetDialogSize(wparam, lparam);
      break;
    case kMsgWebBrowserPosition:
      ShowWebDialog().MoveBrowser(wparam, lparam);
      break;
    case kMsgWebButtonSize:
      ShowWebDialog().SetButtonSize(wparam, lparam);
      break;
    case kMsgWebButtonPosition:
      ShowWebDialog().MoveButton(wparam, lparam);
      break;
    case kMsgCommand: {
      // The low word names the control, the high word is the notification: 0 for a click.
      int id = static_cast<int>(wparam & 0xFFFF);
      int notification = static_cast<int>((wparam >> 16) & 0xFFFF);
      if (notification == 0 && press_button_) press_button_(id);
      break;
    }
    case kMsgCopyData:
      if (wparam == kWebRequestTag) ShowWebDialog().OpenWebPage(CopyDataText(copy_data, lparam));
      break;
    default:
      break;
  }
  WebDialogTrace(MessageText("done", message, wparam, lparam));
}

GdkFilterReturn WebDialogHost::Filter(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer data) {
  auto* self = static_cast<WebDialogHost*>(data);
  const XEvent* event = static_cast<const XEvent*>(xevent);
  if (event->type != ClientMessage || event->xclient.message_type != self->message_atom_) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->xclient.format != 32) return GDK_FILTER_REMOVE;
  auto* pending = new Pending{self->alive_,
                              self,
                              event->xclient.data.l[0],
                              event->xclient.data.l[1],
                              event->xclient.data.l[2],
                              {}};
  // The property is taken now, before another sender can replace it.
  if (pending->message == kMsgCopyData && !self->TakeCopyData(&pending->copy_data)) {
    WebDialogTrace(MessageText("ignored", pending->message, pending->wparam, pending->lparam));
    delete pending;
    return GDK_FILTER_REMOVE;
  }
  // Handled from the main loop, in arrival order: a handler may run a modal message box,
  // which is no thing to do inside the event source's own dispatch.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPending, pending,
                  [](gpointer p) { delete static_cast<Pending*>(p); });
  return GDK_FILTER_REMOVE;
}

gboolean WebDialogHost::RunPending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::shared_ptr<bool> alive = pending->alive.lock();
  if (alive && *alive) {
    pending->host->HandleMessage(pending->message, pending->wparam, pending->lparam,
                                 pending->copy_data);
  }
  return G_SOURCE_REMOVE;
}

bool WebDialogHost::TakeCopyData(std::string* bytes) {
  bytes->clear();
  GdkDisplay* display = gdk_window_get_display(filtered_);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Window xwindow = GDK_WINDOW_XID(filtered_);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  int status = XGetWindowProperty(xdisplay, xwindow, copy_data_atom_, 0, kMaxCopyDataUnits, True,
                                  AnyPropertyType, &type, &format, &items, &remaining, &data);
  // Deleted even when it was too long to be taken whole, so that it never lingers.
  if (remaining > 0) XDeleteProperty(xdisplay, xwindow, copy_data_atom_);
  gdk_x11_display_error_trap_pop_ignored(display);
  bool taken = true;
  if (status != Success || type == None) {
    // No property at all is a record without bytes: an empty request.
  } else if (format != 8) {
    taken = false;
  } else if (data != nullptr) {
    bytes->assign(reinterpret_cast<const char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return taken;
}

}  // namespace kestoval
