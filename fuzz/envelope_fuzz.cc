// The reply envelope: whatever name (without a double quote) and text go in, parsing the
// request gives them back, and parsing arbitrary bytes never reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string name;
  std::string text;
  kestoval::ParseInvokeEnvelope(input, &name, &text);

  size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  std::string_view reply_name = input.substr(0, split);
  std::string_view reply_text = input.substr(split + 1);
  if (reply_name.find('"') != std::string_view::npos) return 0;
  std::string request = kestoval::InvokeEnvelope(reply_name, reply_text);
  if (!kestoval::ParseInvokeEnvelope(request, &name, &text)) std::abort();
  if (name != reply_name || text != reply_text) std::abort();
  return 0;
}
