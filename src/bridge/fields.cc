/*
 * Splits command arguments at commas and returns a shared empty text for missing fields.
 */
#include "bridge/fields.h"

namespace kestoval {

Fields::Fields(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Commas are skipped one at a time: "a,,b," gives "a" and "b".
    if (text[i] == ',') {
      ++i;
      continue;
    }
    size_t end = text.find(',', i);
    if (end == std::string_view::npos) end = text.size();
    fields_.emplace_back(text.substr(i, end - i));
    i = end;
  }
}

const std::string& Fields::operator[](size_t index) const {
  static const std::string kEmpty;
  return index < fields_.size() ? fields_[index] : kEmpty;
}

}  // namespace kestoval
