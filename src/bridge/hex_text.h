#ifndef KESTOVAL_BRIDGE_HEX_TEXT_H_
#define KESTOVAL_BRIDGE_HEX_TEXT_H_

#include <string>
#include <string_view>

namespace kestoval {

// Two upper-case hexadecimal digits per byte, high half first, no separators.
std::string BytesToHex(std::string_view bytes);

// The bytes of a hexadecimal text: one byte per two characters, an odd last character
// ignored; digits of either case, every other character read as 0.
std::string HexToBytes(std::string_view text);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_HEX_TEXT_H_
