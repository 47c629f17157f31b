// The comma split of command arguments: fields never hold a comma, are never empty, and
// joined in order they give the text without its commas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestoval::Fields fields(text);
  std::string joined;
  for (const std::string& field : fields.all()) {
    if (field.empty() || field.find(',') != std::string::npos) std::abort();
    joined += field;
  }
  std::string without_commas;
  for (char c : text) {
    if (c != ',') without_commas.push_back(c);
  }
  if (joined != without_commas) std::abort();
  if (!fields[fields.size()].empty()) std::abort();
  return 0;
}
