/*
 * Converts bytes to hexadecimal text and back, as READ_FILE and WRITE_FILE carry file content.
 */
#include "bridge/hex_text.h"

namespace kestoval {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Anything else reads as 0: "G1" decodes to the byte 0x01.
  return 0;
}

}  // namespace

std::string BytesToHex(std::string_view bytes) {
  std::string text;
  text.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto value = static_cast<unsigned char>(bytes[i]);
    // High half first: byte 0xAB becomes "AB".
    text[2 * i] = kDigits[value >> 4];
    text[2 * i + 1] = kDigits[value & 0x0F];
  }
  return text;
}

std::string HexToBytes(std::string_view text) {
  std::string bytes;
  // Integer halving drops an odd last digit: "ABC" gives one byte.
  bytes.resize(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(DigitValue(text[2 * i]) * 16 + DigitValue(text[2 * i + 1]));
  }
  return bytes;
}

}  // namespace kestoval
