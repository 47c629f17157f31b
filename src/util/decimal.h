#ifndef KESTOVAL_UTIL_DECIMAL_H_
#define KESTOVAL_UTIL_DECIMAL_H_

#include <cstdint>
#include <string_view>

namespace kestoval {

// Reads a decimal integer the way the C library's atoi does: leading blanks (space, tab,
// line ends) skipped, an optional sign, digits up to the first other character. No digits
// gives 0. Values beyond 32 bits wrap as a 32-bit signed integer would.
int32_t ReadDecimal(std::string_view text);

}  // namespace kestoval

#endif  // KESTOVAL_UTIL_DECIMAL_H_
