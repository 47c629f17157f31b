#ifndef KESTOVAL_TESTS_SUPPORT_PACKER_H_
#define KESTOVAL_TESTS_SUPPORT_PACKER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestoval::testing {

// Writes the bit stream of a packed (".aup") file token by token, most significant bit
// first, for hand-made streams.
class PackedStreamWriter {
 public:
  // Appends the low `count` bits of `value` (count 0 to 32), most significant first.
  void Bits(uint32_t value, int count);
  // The bit 1 and the 8 bits of `byte`.
  void Literal(uint8_t byte);
  // The bit 0, the 14 bits of `position` and the 4 bits of `length` - 3; `length` 3 to 18.
  void Match(uint32_t position, uint32_t length);
  // The bit 0 and 14 zero bits.
  void End();
  // The whole file: the 4-byte header (`header`, little-endian; expanders ignore it) and
  // the stream, its last byte filled up with zero bits.
  std::string File(uint32_t header = 0) const;

 private:
  std::string bytes_;
  uint64_t pending_ = 0;  // bits not yet making a whole byte, in the low end
  int pending_count_ = 0;
};

// The packed file of `plain`: greedy matches over the 16384-byte window (write position
// starting at 1), literals elsewhere, then the end token. The header holds the size of
// `plain`.
std::string PackBytes(std::string_view plain);

// The same stream without its end token: an expander produces all of `plain`, then runs
// out of bits.
std::string PackBytesWithoutEnd(std::string_view plain);

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_PACKER_H_
