// Decodes arbitrary bytes as a frame, and compresses them and decodes the frame back.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/block_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> output;
  if (kestoval::DecompressBlock(data, size, &output) &&
      output.size() != kestoval::DecompressedSizeOf(data, size)) {
    std::abort();
  }

  if (size == 0) return 0;
  const std::vector<uint8_t> frame = kestoval::CompressBlock(data, size);
  std::vector<uint8_t> back;
  if (!kestoval::DecompressBlock(frame.data(), frame.size(), &back)) std::abort();
  if (back.size() != size || !std::equal(back.begin(), back.end(), data)) std::abort();
  return 0;
}
