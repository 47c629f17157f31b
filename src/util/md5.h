#ifndef KESTOVAL_UTIL_MD5_H_
#define KESTOVAL_UTIL_MD5_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestoval {

using Md5Digest = std::array<uint8_t, 16>;

// Streaming MD5 of RFC 1321.
class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t size);
  // Pads, appends the bit count and returns the digest; the object is cleared.
  Md5Digest Finish();

 private:
  uint32_t state_[4];
  uint64_t bit_count_;
  uint8_t buffer_[64];
};

// The digest of the file's content, read in 1024-byte blocks. Returns nothing when the
// file cannot be opened ("Can not find the file!: reason" on standard error); after a
// read error ("Read error: reason") the digest covers the bytes read before it.
std::optional<Md5Digest> Md5OfFile(const std::string& path);

// 32 lowercase hexadecimal digits, byte 0 first.
std::string Md5Text(const Md5Digest& digest);

}  // namespace kestoval

#endif  // KESTOVAL_UTIL_MD5_H_
