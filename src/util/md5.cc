/*
 * Computes MD5 digests in pieces. Update collects bytes in a 64-byte buffer and passes each whole
 * block to Transform, which folds it into the four-word state. Finish pads the message, reads the
 * state out as little-endian bytes and resets the object. The running bit count is the only record
 * of how many bytes wait in the buffer, so Update and Finish both work out the buffer fill from
 * it. Md5OfFile feeds one Md5 from a file in fixed reads, and Md5Text prints a digest as hex.
 */
#include "util/md5.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestoval {

namespace {

// Size of each read in Md5OfFile. A read shorter than this ends the loop.
constexpr size_t kFileBlock = 1024;
constexpr size_t kStreamBuffer = 64 * 1024;

// Correct only for s in 1..31. Every shift the steps below pass lies in that range.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Gives the little-endian value of four bytes on either host byte order. The memcpy reads the
// bytes without an unaligned pointer access.
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The four round functions of RFC 1321, written so that each step's chain through `a`
// is as short as possible: F as a select, G as two disjoint terms added separately (their
// bits never overlap, so the sum equals the OR and the terms can be computed in parallel).
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xk, int s) {
  a += xk + (d ^ (b & (c ^ d)));
  a = Rotl(a, s) + b;
}

inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xk, int s) {
  a += xk + (~d & c);
  a += d & b;
  a = Rotl(a, s) + b;
}

inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xk, int s) {
  a += xk + (b ^ c ^ d);
  a = Rotl(a, s) + b;
}

inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t xk, int s) {
  a += xk + (c ^ (b | ~d));
  a = Rotl(a, s) + b;
}

// Runs the compression function over `count` consecutive 64-byte blocks.
void Transform(uint32_t state[4], const uint8_t* data, size_t count) {
  // The state is kept in locals across all blocks and written back once at the end.
  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  for (; count > 0; --count, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);
    // Each block's result is added to the state the block started from, at the end of the loop
    // body.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // The updated word cycles a, d, c, b. Round one takes the message words in order 0..15, and
    // each word is added to its step constant before the call.
    StepF(a, b, c, d, x[0] + 0xd76aa478, 7);
    StepF(d, a, b, c, x[1] + 0xe8c7b756, 12);
    StepF(c, d, a, b, x[2] + 0x242070db, 17);
    StepF(b, c, d, a, x[3] + 0xc1bdceee, 22);
    StepF(a, b, c, d, x[4] + 0xf57c0faf, 7);
    StepF(d, a, b, c, x[5] + 0x4787c62a, 12);
    StepF(c, d, a, b, x[6] + 0xa8304613, 17);
    StepF(b, c, d, a, x[7] + 0xfd469501, 22);
    StepF(a, b, c, d, x[8] + 0x698098d8, 7);
    StepF(d, a, b, c, x[9] + 0x8b44f7af, 12);
    StepF(c, d, a, b, x[10] + 0xffff5bb1, 17);
    StepF(b, c, d, a, x[11] + 0x895cd7be, 22);
    StepF(a, b, c, d, x[12] + 0x6b901122, 7);
    StepF(d, a, b, c, x[13] + 0xfd987193, 12);
    StepF(c, d, a, b, x[14] + 0xa679438e, 17);
    StepF(b, c, d, a, x[15] + 0x49b40821, 22);

    // Round two takes words at (1 + 5i) mod 16: 1, 6, 11, 0, 5, ...
    StepG(a, b, c, d, x[1] + 0xf61e2562, 5);
    StepG(d, a, b, c, x[6] + 0xc040b340, 9);
    StepG(c, d, a, b, x[11] + 0x265e5a51, 14);
    StepG(b, c, d, a, x[0] + 0xe9b6c7aa, 20);
    StepG(a, b, c, d, x[5] + 0xd62f105d, 5);
    StepG(d, a, b, c, x[10] + 0x02441453, 9);
    StepG(c, d, a, b, x[15] + 0xd8a1e681, 14);
    StepG(b, c, d, a, x[4] + 0xe7d3fbc8, 20);
    StepG(a, b, c, d, x[9] + 0x21e1cde6, 5);
    StepG(d, a, b, c, x[14] + 0xc33707d6, 9);
    StepG(c, d, a, b, x[3] + 0xf4d50d87, 14);
    StepG(b, c, d, a, x[8] + 0x455a14ed, 20);
    StepG(a, b, c, d, x[13] + 0xa9e3e905, 5);
    StepG(d, a, b, c, x[2] + 0xfcefa3f8, 9);
    StepG(c, d, a, b, x[7] + 0x676f02d9, 14);
    StepG(b, c, d, a, x[12] + 0x8d2a4c8a, 20);

    // Round three takes words at (5 + 3i) mod 16: 5, 8, 11, 14, 1, ...
    StepH(a, b, c, d, x[5] + 0xfffa3942, 4);
    StepH(d, a, b, c, x[8] + 0x8771f681, 11);
    StepH(c, d, a, b, x[11] + 0x6d9d6122, 16);
    StepH(b, c, d, a, x[14] + 0xfde5380c, 23);
    StepH(a, b, c, d, x[1] + 0xa4beea44, 4);
    StepH(d, a, b, c, x[4] + 0x4bdecfa9, 11);
    StepH(c, d, a, b, x[7] + 0xf6bb4b60, 16);
    StepH(b, c, d, a, x[10] + 0xbebfbc70, 23);
    StepH(a, b, c, d, x[13] + 0x289b7ec6, 4);
    StepH(d, a, b, c, x[0] + 0xeaa127fa, 11);
    StepH(c, d, a, b, x[3] + 0xd4ef3085, 16);
    StepH(b, c, d, a, x[6] + 0x04881d05, 23);
    StepH(a, b, c, d, x[9] + 0xd9d4d039, 4);
    StepH(d, a, b, c, x[12] + 0xe6db99e5, 11);
    StepH(c, d, a, b, x[15] + 0x1fa27cf8, 16);
    StepH(b, c, d, a, x[2] + 0xc4ac5665, 23);

    // Round four takes words at 7i mod 16: 0, 7, 14, 5, 12, ...
    StepI(a, b, c, d, x[0] + 0xf4292244, 6);
    StepI(d, a, b, c, x[7] + 0x432aff97, 10);
    StepI(c, d, a, b, x[14] + 0xab9423a7, 15);
    StepI(b, c, d, a, x[5] + 0xfc93a039, 21);
    StepI(a, b, c, d, x[12] + 0x655b59c3, 6);
    StepI(d, a, b, c, x[3] + 0x8f0ccc92, 10);
    StepI(c, d, a, b, x[10] + 0xffeff47d, 15);
    StepI(b, c, d, a, x[1] + 0x85845dd1, 21);
    StepI(a, b, c, d, x[8] + 0x6fa87e4f, 6);
    StepI(d, a, b, c, x[15] + 0xfe2ce6e0, 10);
    StepI(c, d, a, b, x[6] + 0xa3014314, 15);
    StepI(b, c, d, a, x[13] + 0x4e0811a1, 21);
    StepI(a, b, c, d, x[4] + 0xf7537e82, 6);
    StepI(d, a, b, c, x[11] + 0xbd3af235, 10);
    StepI(c, d, a, b, x[2] + 0x2ad7d2bb, 15);
    StepI(b, c, d, a, x[9] + 0xeb86d391, 21);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// The caller passes errno at the moment of failure, so fprintf or strerror cannot change the code
// before it is printed.
void WriteError(const char* what, int error) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
}

}  // namespace

// Fixed starting state. A zero bit count means the buffer is empty.
Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, bit_count_(0), buffer_{} {}

void Md5::Update(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  // Bytes already buffered, taken from the byte count modulo 64. Example: after 100 bytes,
  // bit_count_ is 800, 800 >> 3 = 100, and 100 & 63 = 36.
  size_t used = static_cast<size_t>((bit_count_ >> 3) & 63);
  bit_count_ += static_cast<uint64_t>(size) << 3;
  // Fills the partial block first. Example: with 36 bytes buffered and 10 new ones, take is 10,
  // used becomes 46, and the call returns without hashing.
  if (used != 0) {
    const size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(buffer_ + used, in, take);
    used += take;
    in += take;
    size -= take;
    if (used < 64) return;
    Transform(state_, buffer_, 1);
  }
  // Whole blocks are hashed straight from the caller's memory, without a copy through buffer_.
  const size_t blocks = size / 64;
  if (blocks > 0) {
    Transform(state_, in, blocks);
    in += blocks * 64;
    size -= blocks * 64;
  }
  // The leftover, under 64 bytes, goes to the start of buffer_. The buffer is empty here, because
  // either nothing was buffered or the buffered block has just been hashed.
  if (size > 0) std::memcpy(buffer_, in, size);
}

Md5Digest Md5::Finish() {
  // Taken before padding, because the Update below adds the padding to bit_count_.
  const uint64_t bits = bit_count_;
  const size_t used = static_cast<size_t>((bits >> 3) & 63);
  // One 0x80 byte, zeros up to 56 modulo 64, then the bit count: one block or two.
  uint8_t tail[128] = {0x80};
  // Example: used 20 gives pad 36, and 20 + 36 + 8 = 64, one block. Used 60 gives pad 60, and 60 +
  // 60 + 8 = 128, two blocks.
  const size_t pad = used < 56 ? 56 - used : 120 - used;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  std::memcpy(tail + pad, length, 8);
  // This call ends exactly on a block boundary, so afterwards state_ holds the finished digest and
  // buffer_ holds nothing pending.
  Update(tail, pad + 8);

  Md5Digest digest;
  // Each state word is stored little-endian, state_[0] first, giving the 16 digest bytes.
  for (int i = 0; i < 4; ++i) StoreLe32(digest.data() + 4 * i, state_[i]);
  // Nothing of the message stays behind, and the object is ready for the next one.
  *this = Md5();
  return digest;
}

// Binary mode hashes the bytes exactly as stored, with no line-end translation.
std::optional<Md5Digest> Md5OfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    WriteError("Can not find the file!", errno);
    return std::nullopt;
  }
  // A larger stream buffer than the 1024-byte reads saves system calls; memory stays fixed.
  std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
  Md5 md5;
  uint8_t block[kFileBlock];
  for (;;) {
    // An empty file ends after one zero-byte read, and the result is the digest of no data.
    const size_t got = std::fread(block, 1, sizeof(block), file);
    if (std::ferror(file)) {
      WriteError("Read error", errno);
      break;
    }
    md5.Update(block, got);
    // A short read means end of file. Errors were handled above.
    if (got < sizeof(block)) break;
  }
  std::fclose(file);
  return md5.Finish();
}

std::string Md5Text(const Md5Digest& digest) {
  // Each byte becomes its high nibble, then its low nibble. Example: 0x3a gives "3a".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace kestoval
