#ifndef KESTOVAL_UPDATE_STATUS_FORMAT_H_
#define KESTOVAL_UPDATE_STATUS_FORMAT_H_

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kestoval {

// printf into a string of whatever length the text needs; the status texts of the repair
// run and the clean-up are printf formats.
[[gnu::format(printf, 1, 2)]] inline std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(size));
  }
  va_end(again);
  return text;
}

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_STATUS_FORMAT_H_
