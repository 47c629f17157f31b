/*
 * Runs the main window. Create builds an undecorated window whose overlay stacks a status label
 * over the movie, sends the movie's commands to a CommandBridge and its mouse events to window
 * dragging, and then either loads and shows the movie or, in buy-box mode, realizes the window
 * without showing it. RunModal then spins its own main loop until End quits it. Button ids
 * arriving through WebDialogHost are routed by PressButton to shutdown, minimising, message boxes,
 * a repair run on a detached worker thread, or a reported call into the movie. The status callback
 * may run on any thread and hands each label update to the UI thread.
 */
#include "ui/patcher_dlg.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/process_state.h"
#include "bridge/command_bridge.h"
#include "bridge/envelope.h"
#include "platform/process_exit.h"
#include "platform/shell.h"
#include "ui/movie_host_webkit.h"
#include "ui/region_from_bitmap.h"
#include "ui/repair_ui_gtk.h"
#include "ui/ui_thread.h"
#include "ui/web_context.h"
#include "ui/web_dialog_host.h"
#include "ui/window_rules.h"
#include "update/repair_run.h"

namespace kestoval {

namespace {

constexpr int kButtonOk = 1;
constexpr int kButtonCancel = 2;
constexpr int kButtonMinimize = 1001;
constexpr int kButtonNothing = 1004;
constexpr int kButtonServerWarning = 1005;
constexpr int kButtonNothingToo = 1017;
constexpr int kButtonRepair = 1018;
constexpr int kButtonColourTest = 1039;

constexpr char kServerWarningText[] = "请选择服务器!";
constexpr char kServerWarningCaption[] = "注意";
constexpr char kRepairQuestionText[] = "修复资源耗时较长,确定开始吗?";
constexpr char kRepairQuestionCaption[] = "你面临选择?";
constexpr char kColourTestFunction[] = "setbackcolor";
constexpr char kColourTestText[] = "123456";
constexpr char kColourTestFailure[] = "The program exited because of this error: ";
constexpr char kLauncherProgram[] = "Launcher.exe";

// The key colour of the window's background bitmap and how far above it a pixel still
// counts as the key.
constexpr Rgb kShapeKey = {255, 0, 255};
constexpr Rgb kShapeTolerance = {16, 16, 16};

// The window's background bitmap: 1024 x 768, every pixel black.
std::vector<uint32_t> BackgroundBitmap() {
  // Each pixel is 0xff000000. Masked to its low 24 bits it is 0, so red 0 falls outside the key's
  // red range of 255 to 255, and every pixel is opaque: each of the 768 rows gives one 1024-wide
  // run, and the region covers the whole window.
  return std::vector<uint32_t>(static_cast<size_t>(kMainWindowWidth) * kMainWindowHeight,
                               0xff000000u);
}

}  // namespace

CPatcherDlg::CPatcherDlg(ProcessState& state, std::string command_line, std::string movie_address)
    : state_(state),
      command_line_(std::move(command_line)),
      movie_address_(std::move(movie_address)),
      buy_box_(IsBuyBoxCommandLine(command_line_)),
      status_([this](const std::string& text) {
        // Called under the status lock from any thread; the label itself belongs to the
        // UI thread, which takes the text when it comes to it.
        GtkWidget* label = label_;
        // label_ is read when the callback runs, so text shown before Create has made the label is
        // dropped.
        if (!label) return;
        // Invalid UTF-8 sequences are replaced, because GTK labels accept only valid UTF-8 text.
        gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
        std::string shown = valid;
        g_free(valid);
        // The pointer and the text are copied into the task, which may run later on the UI thread.
        RunOnUiThread([label, shown] { gtk_label_set_text(GTK_LABEL(label), shown.c_str()); });
      }),
      shell_(NewLinuxShell()) {}

CPatcherDlg::~CPatcherDlg() {
  // The host goes first because it calls PressButton, and the bridge goes before the movie it
  // refers to. The window is destroyed last, once nothing can reach it.
  web_host_.reset();
  bridge_.reset();
  movie_.reset();
  if (window_) gtk_widget_destroy(window_);
}

void CPatcherDlg::Create() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kMainWindowTitle);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), kMainWindowWidth, kMainWindowHeight);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  // OnDelete ends the loop with Cancel instead of letting GTK destroy the window.
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  movie_ = std::make_unique<CShockwaveflash2>();
  gtk_widget_set_size_request(movie_->widget(), kMainWindowWidth, kMainWindowHeight);
  gtk_container_add(GTK_CONTAINER(overlay), movie_->widget());
  label_ = gtk_label_new(StatusLine::kInitialText);
  // The label stays hidden through gtk_widget_show_all until it is shown explicitly.
  gtk_widget_set_no_show_all(label_, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label_);

  repair_ui_ = std::make_unique<GtkRepairUi>(GTK_WINDOW(window_), status_, *movie_);
  bridge_ = std::make_unique<CommandBridge>(*movie_, *this, state_);
  // Both handlers are installed before LoadMovie, so no command or mouse event from the first page
  // load is missed.
  movie_->SetCommandHandler([this](const std::string& command, const std::string& args) {
    bridge_->OnFSCommand(command, args);
  });
  movie_->SetMouseHandler([this](GdkEventType type, int x, int y, double x_root, double y_root) {
    OnMovieMouse(type, x, y, x_root, y_root);
  });

  if (buy_box_) {
    // Hidden, at the bottom, without a taskbar button, yet a real X11 window bearing the
    // title, so that other programs find it and send it their messages.
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    // Only the child is shown and the window itself is realized, so the X11 window exists with its
    // title but is never mapped.
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window_)));
    gtk_widget_realize(window_);
    gdk_window_lower(gtk_widget_get_window(window_));
  } else {
    movie_->LoadMovie(0, movie_address_);
    ApplyShape();
    CentreOnWorkArea();
    // Iconifying before show_all makes the window first appear minimised.
    gtk_window_iconify(GTK_WINDOW(window_));
    gtk_widget_show_all(window_);
  }

  // Other programs reach the window once it is realized, in both modes.
  web_host_ =
      std::make_unique<WebDialogHost>(GTK_WINDOW(window_), [this](int id) { PressButton(id); });
  // Created after both branches have realized the window.
  web_host_->Attach();
}

void CPatcherDlg::ApplyShape() {
  std::vector<uint32_t> bitmap = BackgroundBitmap();
  // The stride is four bytes per pixel with no padding, matching the vector's tightly packed rows.
  PixelBuffer buffer{reinterpret_cast<const uint8_t*>(bitmap.data()), kMainWindowWidth,
                     kMainWindowHeight, kMainWindowWidth * 4};
  Region region = RegionFromBitmap(buffer, kShapeKey, kShapeTolerance);
  // Without a region the window keeps its rectangular shape.
  if (region) gtk_widget_shape_combine_region(window_, region.get());
}

void CPatcherDlg::CentreOnWorkArea() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Falls back to the first monitor when none is marked primary; with no monitor at all the window
  // keeps its position.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(GTK_WINDOW(window_), CentredStart(area.x, area.width, kMainWindowWidth),
                  CentredStart(area.y, area.height, kMainWindowHeight));
}

CPatcherDlg::Result CPatcherDlg::RunModal() {
  Create();
  // The loop runs on the default context, where the movie, the host and queued UI tasks are
  // dispatched.
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  // result_ is kCancel unless End set something else.
  return result_;
}

void CPatcherDlg::End(Result result) {
  result_ = result;
  // Before the loop exists End only records the result.
  if (loop_) g_main_loop_quit(loop_);
}

gboolean CPatcherDlg::OnDelete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
  static_cast<CPatcherDlg*>(self)->End(Result::kCancel);
  // TRUE stops the default handler, so the window stays alive until the destructor destroys it.
  return TRUE;
}

void CPatcherDlg::OnMovieMouse(GdkEventType type, int x, int y, double x_root, double y_root) {
  switch (type) {
    case GDK_BUTTON_PRESS:
      // A drag starts only on a press inside the drag area; presses elsewhere leave dragging_
      // unchanged.
      if (!InDragArea(x, y)) return;
      dragging_ = true;
      drag_root_x_ = x_root;
      drag_root_y_ = y_root;
      // The window's start position pairs with the pointer's screen position. For example, with
      // the window at 100 and the press at 500, a move to 530 places the window at 130.
      gtk_window_get_position(GTK_WINDOW(window_), &drag_window_x_, &drag_window_y_);
      return;
    case GDK_MOTION_NOTIFY:
      if (!dragging_) return;
      // Measured on the screen, so the window follows the pointer however late the
      // move reaches it.
      gtk_window_move(GTK_WINDOW(window_), drag_window_x_ + static_cast<int>(x_root - drag_root_x_),
                      drag_window_y_ + static_cast<int>(y_root - drag_root_y_));
      return;
    case GDK_BUTTON_RELEASE:
      // Any release ends the drag, wherever it happens.
      dragging_ = false;
      return;
    default:
      return;
  }
}

void CPatcherDlg::PressButton(int id) {
  switch (id) {
    case kButtonOk:
      // The shutdown flag is set before the loop ends; a repair run reads the same flag through
      // its environment.
      state_.shutdown = true;
      End(Result::kOk);
      return;
    case kButtonCancel:
      End(Result::kCancel);
      return;
    case kButtonMinimize:
      Minimize();
      return;
    case kButtonServerWarning:
      ShowMessageBox(window(), kServerWarningText, kServerWarningCaption, MessageIcon::kWarning,
                     false);
      return;
    case kButtonRepair:
      if (ShowMessageBox(window(), kRepairQuestionText, kRepairQuestionCaption,
                         MessageIcon::kQuestion, true)) {
        StartRepair();
      }
      return;
    case kButtonColourTest: {
      if (!movie_) return;
      // The result is ignored.
      movie_->Playing();
      // The owner pointer is copied so the error callback, which runs later on the UI thread, does
      // not use this object.
      GtkWindow* owner = window();
      movie_->CallFunctionReporting(
          InvokeEnvelope(kColourTestFunction, kColourTestText), [owner](const std::string& error) {
            ShowMessageBox(owner, kColourTestFailure + error, kMainWindowTitle,
                           MessageIcon::kWarning, false);
          });
      return;
    }
    case kButtonNothing:
    case kButtonNothingToo:
    default:
      return;
  }
}

void CPatcherDlg::StartRepair() {
  // Two runs at once would share the server file list; a second press while one is under
  // way is answered by the run already working.
  if (repair_running_.exchange(true)) return;
  // Shared with the worker thread, which keeps the environment alive for as long as the run lasts.
  auto env = std::make_shared<RepairEnvironment>();
  env->ui = repair_ui_.get();
  env->server_list = &server_list_;
  env->shutdown = &state_.shutdown;
  Shell* shell = shell_.get();
  env->hand_over = [shell](const std::string& working_folder) {
    // Opens the launcher in the folder the run names, then ends this process at once.
    shell->Open(kLauncherProgram, "", working_folder, false);
    EndProcessNow();
  };
  // Runs on the worker thread, so it pauses the repair run and not the UI.
  env->wait = [](int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  };
  // Read on the calling thread before the worker starts.
  std::string base_url = ReadServerBaseUrl(".");
  // Not waited for: the run ends with the process when the window closes first.
  std::thread([this, env, base_url] {
    RunRepair(base_url, *env);
    // Cleared only after RunRepair returns, so a press during the run is still turned away.
    repair_running_ = false;
  }).detach();
}

void CPatcherDlg::ShowStatus(const std::string& text, bool log) { status_.Show(text, log); }

void CPatcherDlg::Minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void CPatcherDlg::Restore() {
  if (!window_) return;
  // The window must be shown again, because HideAsToolWindow hides it; present then raises it and
  // gives it focus.
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void CPatcherDlg::HideAsToolWindow() {
  if (!window_) return;
  gtk_widget_hide(window_);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
  // A window that was never realized has no GdkWindow to lower.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_lower(gdk_window);
}

void CPatcherDlg::PurgeWebCache() {
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(KestovalWebContext());
  auto kinds =
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_ALL & ~WEBKIT_WEBSITE_DATA_COOKIES);
  // A timespan of 0 clears data of any age. No callback is given, so the clearing runs on without
  // being waited for.
  webkit_website_data_manager_clear(manager, kinds, 0, nullptr, nullptr, nullptr);
}

}  // namespace kestoval
