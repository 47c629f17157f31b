// Builds the substring index over texts cut from the input and checks every answer against
// the plain search: the needle is the input's first text, the others are indexed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "update/substring_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> texts;
  // 0x01 separates the texts; any other byte, 0x00 included, belongs to them.
  size_t start = 0;
  while (true) {
    size_t end = input.find('\x01', start);
    texts.push_back(input.substr(start, end == input.npos ? input.npos : end - start));
    if (end == input.npos) break;
    start = end + 1;
  }
  kestoval::SubstringIndex index;
  for (size_t i = 1; i < texts.size(); ++i) index.Add(texts[i]);
  // Every substring of every text, and the needle.
  for (size_t i = 1; i < texts.size(); ++i) {
    std::string_view text = texts[i];
    for (size_t from = 0; from < text.size() && from < 24; ++from) {
      for (size_t length = 0; from + length <= text.size() && length < 24; ++length) {
        if (!index.Contains(text.substr(from, length))) std::abort();
      }
    }
  }
  bool plain = false;
  for (size_t i = 1; i < texts.size(); ++i) {
    if (texts[i].find(texts[0]) != std::string_view::npos) plain = true;
  }
  if (index.Contains(texts[0]) != plain) std::abort();
  return 0;
}
