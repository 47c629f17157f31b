#ifndef KESTOVAL_UI_UI_THREAD_H_
#define KESTOVAL_UI_UI_THREAD_H_

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace kestoval {

// Marks the calling thread as the one that runs GTK. Called once, before any window.
void MarkUiThread();

// True on the thread marked by MarkUiThread.
bool OnUiThread();

// Runs `task` on the UI thread: at once when called there, else queued without waiting.
void RunOnUiThread(std::function<void()> task);

// Runs `task` on the UI thread and returns once it has run.
void RunOnUiThreadAndWait(const std::function<void()>& task);

enum class MessageIcon { kWarning, kQuestion, kError };

// A modal message box owned by `owner` (may be null) with an OK button, or OK and Cancel
// when `ok_cancel`. Returns true for OK. Callable from any thread: another thread waits for
// the answer.
bool ShowMessageBox(GtkWindow* owner, const std::string& text, const std::string& caption,
                    MessageIcon icon, bool ok_cancel);

}  // namespace kestoval

#endif  // KESTOVAL_UI_UI_THREAD_H_
