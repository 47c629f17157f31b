// Expands arbitrary bytes as a packed file and checks the result against a plain
// bit-by-bit expansion over an explicit, freshly cleared window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "update/packed_file.h"

namespace {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // False when no bit is left.
  bool Read(int count, uint32_t* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ / 8 >= size_) return false;
      *value = *value << 1 | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bit_ = 0;
};

bool ReferenceExpand(const uint8_t* data, size_t size, std::vector<uint8_t>* output) {
  output->clear();
  if (size < 4) return false;
  BitReader bits(data + 4, size - 4);
  std::vector<uint8_t> window(16384, 0);
  uint32_t w = 1;
  auto put = [&](uint8_t c) {
    output->push_back(c);
    window[w] = c;
    w = (w + 1) & 16383;
  };
  for (;;) {
    uint32_t flag;
    if (!bits.Read(1, &flag)) return false;
    if (flag) {
      uint32_t c;
      if (!bits.Read(8, &c)) return false;
      put(static_cast<uint8_t>(c));
      continue;
    }
    uint32_t position;
    if (!bits.Read(14, &position)) return false;
    if (position == 0) return true;
    uint32_t length;
    if (!bits.Read(4, &length)) return false;
    for (uint32_t i = 0; i < length + 3; ++i) put(window[(position + i) & 16383]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every damaged stream says so on standard output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> output;
  bool ok = kestoval::ExpandPackedBytes(data, size, &output);
  std::vector<uint8_t> expected;
  bool expected_ok = ReferenceExpand(data, size, &expected);
  if (ok != expected_ok || output != expected) std::abort();
  return 0;
}
