/*
 * Keeps the last status text under a recursive lock, handing each changed text to the display
 * callback and, when asked, to the log.
 */
#include "log/status_line.h"

#include "log/log_file.h"

namespace kestoval {

StatusLine::StatusLine(Display display) : display_(std::move(display)) {}

bool StatusLine::Show(const std::string& text, bool log) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (shown_.substr(0, kMaxText) == text) return false;
  shown_ = text;
  // An empty callback is skipped, so the text is still stored and logged without any display.
  if (display_) display_(text);
  if (log) AppendStatusLine(text);
  return true;
}

std::string StatusLine::Text() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return shown_.substr(0, kMaxText);
}

}  // namespace kestoval
