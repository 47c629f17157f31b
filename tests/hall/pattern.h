#ifndef KESTOVAL_TESTS_HALL_PATTERN_H_
#define KESTOVAL_TESTS_HALL_PATTERN_H_

#include <string>

namespace kestoval::testing {

// `length` bytes that differ from their neighbours and from zero, so that a shifted,
// truncated or zero-filled copy shows.
inline std::string PatternBytes(int length) {
  std::string bytes;
  for (int i = 0; i < length; ++i) bytes.push_back(static_cast<char>(1 + (i * 7) % 251));
  return bytes;
}

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_HALL_PATTERN_H_
