// The hexadecimal text of "READ_FILE" and "WRITE_FILE": any text decodes to half its
// length in bytes, and bytes survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/hex_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes = kestoval::HexToBytes(input);
  if (bytes.size() != size / 2) std::abort();
  std::string hex = kestoval::BytesToHex(input);
  if (hex.size() != 2 * size || kestoval::HexToBytes(hex) != input) std::abort();
  return 0;
}
