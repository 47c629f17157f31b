/*
 * Parses a leading decimal integer in unsigned 32-bit arithmetic, so overflow and negation wrap
 * modulo 2^32 before the cast to signed.
 */
#include "util/decimal.h"

namespace kestoval {

int32_t ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  // Example: "-5" gives 0u - 5 = 4294967291, which casts back to -5.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace kestoval
