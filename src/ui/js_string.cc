#include "ui/js_string.h"

#include <cstdint>

namespace kestoval {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(unsigned code, std::string* out) {
  out->append("\\u");
  out->push_back(kHex[(code >> 12) & 0xf]);
  out->push_back(kHex[(code >> 8) & 0xf]);
  out->push_back(kHex[(code >> 4) & 0xf]);
  out->push_back(kHex[code & 0xf]);
}

bool IsContinuation(uint8_t byte) { return (byte & 0xc0) == 0x80; }

// The length of the well-formed UTF-8 sequence of two or more bytes at `at`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t MultiByteLength(std::string_view s, size_t at, unsigned* code) {
  uint8_t lead = static_cast<uint8_t>(s[at]);
  size_t length = 0;
  unsigned value = 0;
  unsigned minimum = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    value = lead & 0x1f;
    minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    value = lead & 0x0f;
    minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    uint8_t byte = static_cast<uint8_t>(s[at + i]);
    if (!IsContinuation(byte)) return 0;
    value = (value << 6) | (byte & 0x3f);
  }
  // Overlong forms decode below the minimum: E0 80 80 gives 0, under 0x800, so it is rejected, and
  // ED A0 80 gives the surrogate 0xD800.
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code = value;
  return length;
}

}  // namespace

void AppendJsStringLiteral(std::string_view bytes, std::string* out) {
  out->reserve(out->size() + bytes.size() + 2);
  out->push_back('"');
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out->push_back('\\');
        out->push_back(static_cast<char>(byte));
      } else if (byte < 0x20 || byte == 0x7f) {
        AppendUnicodeEscape(byte, out);
      } else {
        out->push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    unsigned code = 0;
    size_t length = MultiByteLength(bytes, i, &code);
    if (length == 0) {
      AppendUnicodeEscape(byte, out);
      ++i;
      continue;
    }
    if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(code, out);
    } else {
      out->append(bytes.substr(i, length));
    }
    i += length;
  }
  out->push_back('"');
}

std::string JsStringLiteral(std::string_view bytes) {
  std::string out;
  AppendJsStringLiteral(bytes, &out);
  return out;
}

}  // namespace kestoval
