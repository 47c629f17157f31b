// The PE version reader on arbitrary images: bounded reads only, and any text it gives is
// four dot-separated numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string version =
      kestoval::ProductVersionOfImage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (version.empty()) return 0;
  int dots = 0;
  for (char c : version) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      std::abort();
    }
  }
  if (dots != 3) std::abort();
  return 0;
}
