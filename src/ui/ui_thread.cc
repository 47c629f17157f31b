/*
 * Records one thread as the UI thread and moves work onto it through the default GLib main
 * context, either queued or with the caller blocking until it has run. Modal message boxes are
 * built on this, so any thread can ask a question and wait for the answer.
 */
#include "ui/ui_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestoval {

namespace {

std::thread::id& UiThreadId() {
  // Until MarkUiThread runs, this default id matches no thread, so every task is handed to the
  // main context.
  static std::thread::id id;
  return id;
}

gboolean RunTask(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  // Removing the source makes each task run once; DeleteTask then frees it.
  return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

GtkMessageType MessageType(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageIcon::kQuestion:
      return GTK_MESSAGE_QUESTION;
    case MessageIcon::kError:
      return GTK_MESSAGE_ERROR;
  }
  // Reached only for a value outside the enumeration.
  return GTK_MESSAGE_INFO;
}

bool RunMessageBox(GtkWindow* owner, const std::string& text, const std::string& caption,
                   MessageIcon icon, bool ok_cancel) {
  // A hidden or minimised owner would take its box out of sight with it.
  GtkWindow* parent = nullptr;
  if (owner && gtk_widget_get_mapped(GTK_WIDGET(owner))) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(owner));
    if (gdk_window && !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED)) {
      parent = owner;
    }
  }
  // "%s" keeps any percent signs in the text literal.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageType(icon),
                                             ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Enter answers OK, as the first button of a Windows message box.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Runs a nested loop until the box is answered. Closing the box gives a response other than OK,
  // which counts as false.
  int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_OK;
}

}  // namespace

void MarkUiThread() { UiThreadId() = std::this_thread::get_id(); }

bool OnUiThread() { return std::this_thread::get_id() == UiThreadId(); }

void RunOnUiThread(std::function<void()> task) {
  if (OnUiThread()) {
    task();
    return;
  }
  // The task is copied to the heap because it must outlive this call; the main context owns it
  // until DeleteTask runs.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, RunTask,
                             new std::function<void()>(std::move(task)), DeleteTask);
}

void RunOnUiThreadAndWait(const std::function<void()>& task) {
  if (OnUiThread()) {
    task();
    return;
  }
  // These locals may stay on the stack because this thread blocks until the task has signalled
  // done.
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  RunOnUiThread([&] {
    task();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    done_signal.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate guards against spurious wake-ups.
  done_signal.wait(lock, [&] { return done; });
}

bool ShowMessageBox(GtkWindow* owner, const std::string& text, const std::string& caption,
                    MessageIcon icon, bool ok_cancel) {
  bool answer = false;
  RunOnUiThreadAndWait([&] { answer = RunMessageBox(owner, text, caption, icon, ok_cancel); });
  return answer;
}

}  // namespace kestoval
