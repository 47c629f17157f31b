#include "update/packed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestoval {

namespace {

constexpr char kInputBitError[] = "Fatal error in InputBit!\n";
constexpr size_t kHeaderSize = 4;
constexpr uint32_t kWindowSize = 16384;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr int kPositionBits = 14;
constexpr int kLengthBits = 4;
constexpr int kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
// Room kept free behind the write pointer so that a match may be copied in whole 8-byte
// words, running past its own end.
constexpr size_t kSlack = 24;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_bswap64(v);
}

// Expands into a buffer that grows ahead of the write pointer; `output` is cut to the bytes
// produced when the object goes away.
class Expander {
 public:
  Expander(const uint8_t* data, size_t size, std::vector<uint8_t>* output)
      : in_(data), in_end_(data + size), output_(output) {
    // Text packs to a third of its size or so: start at twice the packed size and double
    // whenever the room runs out.
    size_t guess = size * 2;
    output_->resize(guess < 4096 ? 4096 : guess);
    base_ = output_->data();
    out_ = base_;
    out_limit_ = base_ + output_->size() - kSlack;
  }

  ~Expander() { output_->resize(static_cast<size_t>(out_ - base_)); }

  bool Run() {
    for (;;) {
      Refill();
      if (count_ < 19 && !EnoughBitsForNextToken()) return false;
      if (out_ > out_limit_) Grow();
      if (bits_ >> 63) {
        *out_++ = static_cast<uint8_t>(bits_ >> 55);
        Consume(9);
        continue;
      }
      uint32_t position = static_cast<uint32_t>(bits_ >> (63 - kPositionBits)) & kWindowMask;
      if (position == 0) return true;
      size_t length =
          static_cast<size_t>((bits_ >> (63 - kPositionBits - kLengthBits)) & 15) + kMinMatch;
      Consume(1 + kPositionBits + kLengthBits);
      CopyMatch(position, length);
    }
  }

 private:
  void Consume(int n) {
    bits_ <<= n;
    count_ -= n;
  }

  // Tops the bit buffer up to at least 56 bits while input lasts. Bits already loaded
  // past `count_` are the true next bits, so loading them again changes nothing.
  void Refill() {
    if (in_end_ - in_ >= 8) {
      bits_ |= LoadBigEndian64(in_) >> count_;
      in_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && in_ < in_end_) {
      bits_ |= static_cast<uint64_t>(*in_++) << (56 - count_);
      count_ += 8;
    }
  }

  // Near the end of the input: whether the whole next token is there. A token cut short
  // produces nothing, so only the point where bits run out matters, and that it is told.
  bool EnoughBitsForNextToken() {
    int needed = 1;
    if (count_ >= 1) {
      if (bits_ >> 63) {
        needed = 9;
      } else {
        needed = 1 + kPositionBits;
        if (count_ >= needed && ((bits_ >> (63 - kPositionBits)) & kWindowMask) != 0) {
          needed += kLengthBits;
        }
      }
    }
    if (count_ >= needed) return true;
    std::fputs(kInputBitError, stdout);
    std::fflush(stdout);
    return false;
  }

  // The window position of output byte j is (1 + j) mod 16384, so the output itself is
  // the window: position P lies `distance` bytes back, counted modulo the window size
  // with 0 meaning a full window back. Positions this expansion has not written yet read
  // as zero, as from a freshly cleared window.
  void CopyMatch(uint32_t position, size_t length) {
    size_t produced = static_cast<size_t>(out_ - base_);
    uint32_t write_position = static_cast<uint32_t>((produced + 1) & kWindowMask);
    size_t distance = (write_position - position) & kWindowMask;
    if (distance == 0) distance = kWindowSize;
    if (distance <= produced) {
      const uint8_t* from = out_ - distance;
      if (distance >= 8) {
        for (size_t i = 0; i < kMaxMatch; i += 8) std::memcpy(out_ + i, from + i, 8);
      } else {
        for (size_t i = 0; i < length; ++i) out_[i] = from[i];
      }
      out_ += length;
      return;
    }
    for (size_t i = 0; i < length; ++i) {
      size_t at = produced + i;
      out_[i] = at >= distance ? base_[at - distance] : 0;
    }
    out_ += length;
  }

  void Grow() {
    size_t used = static_cast<size_t>(out_ - base_);
    output_->resize(output_->size() * 2);
    base_ = output_->data();
    out_ = base_ + used;
    out_limit_ = base_ + output_->size() - kSlack;
  }

  const uint8_t* in_;
  const uint8_t* in_end_;
  uint64_t bits_ = 0;  // next bits of the stream, most significant first
  int count_ = 0;      // how many of them are valid
  std::vector<uint8_t>* output_;
  uint8_t* base_;
  uint8_t* out_;
  uint8_t* out_limit_;
};

bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  size_t expected = S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
  bytes->resize(expected + 1 < 65536 ? 65536 : expected + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes->size()) bytes->resize(bytes->size() * 2);
    ssize_t got = read(fd, bytes->data() + have, bytes->size() - have);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the data as the end of the file would; the stream then runs out
    // of bits and says so.
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  close(fd);
  bytes->resize(have);
  return true;
}

}  // namespace

bool ExpandPackedBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* output) {
  output->clear();
  size_t skip = size < kHeaderSize ? size : kHeaderSize;
  Expander expander(data + skip, size - skip, output);
  return expander.Run();
}

bool ExpandPackedFile(const std::string& path, std::vector<uint8_t>* output) {
  output->clear();
  std::vector<uint8_t> packed;
  if (!ReadWhole(path, &packed)) return false;
  return ExpandPackedBytes(packed.data(), packed.size(), output);
}

}  // namespace kestoval
