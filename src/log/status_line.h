#ifndef KESTOVAL_LOG_STATUS_LINE_H_
#define KESTOVAL_LOG_STATUS_LINE_H_

#include <functional>
#include <mutex>
#include <string>

namespace kestoval {

// The status line of the main window: the text last shown and the lock that serialises
// every update and its log line. Callable from any thread.
class StatusLine {
 public:
  // Hands a changed text to whatever shows it (a GTK label, a terminal). Called under the
  // status lock.
  using Display = std::function<void(const std::string&)>;

  // The label's text before the first update.
  static constexpr char kInitialText[] = "静态";
  // The label holds at most this many bytes of text.
  static constexpr size_t kMaxText = 1023;

  explicit StatusLine(Display display = {});

  // Shows `text` unless it equals the text shown (compared with at most kMaxText bytes of
  // it, so a longer text is never equal); when it changed and `log` is set, appends its
  // status line to the log. Returns true when the text changed.
  bool Show(const std::string& text, bool log);

  // The text shown, cut at kMaxText bytes.
  std::string Text() const;

 private:
  mutable std::recursive_mutex lock_;
  std::string shown_ = kInitialText;
  Display display_;
};

}  // namespace kestoval

#endif  // KESTOVAL_LOG_STATUS_LINE_H_
