#include "util/block_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestoval {

namespace {

// Frames hold little-endian words, read and written here as native ones.
static_assert(std::endian::native == std::endian::little);

// Flags of header byte 0: level 3 in bits 2-3 and bit 6 always set.
constexpr uint8_t kFlagsBase = 0x4C;
constexpr uint8_t kFlagCompressed = 0x01;
constexpr uint8_t kFlagLongHeader = 0x02;
constexpr size_t kShortHeader = 3;
constexpr size_t kLongHeader = 9;
constexpr size_t kLongHeaderFrom = 216;
constexpr size_t kLargestInput = 0xFFFFFE70 - 1;
// Room the frame format allows its writer beyond the input size.
constexpr size_t kOutputMargin = 400;
constexpr size_t kMinBody = 9;

constexpr uint32_t kBuckets = 4096;
constexpr uint32_t kSlots = 16;
// The compressor's main loop stops when fewer than this many input bytes remain.
constexpr size_t kTailLiterals = 10;
// A match never covers the input's last 4 bytes.
constexpr size_t kMatchEndGap = 4;
constexpr uint32_t kMaxMatch = 255;
constexpr uint32_t kMinDistance = 3;
constexpr uint32_t kMaxDistance = 131070;
constexpr uint32_t kSentinel = 1u << 31;
// No body yields more than this many bytes per byte: the richest item is a 4-byte copy
// of 255 bytes.
constexpr uint64_t kMaxExpansion = 64;
// Wide copies in the decoder may write this far past the end of the output.
constexpr size_t kDecodeSlack = 32;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline void Copy16(uint8_t* dst, const uint8_t* src) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
#else
  uint8_t chunk[16];
  std::memcpy(chunk, src, 16);
  std::memcpy(dst, chunk, 16);
#endif
}

inline uint32_t HashOf(uint32_t key) { return ((key >> 12) ^ key) & (kBuckets - 1); }

// The compressor's table: per bucket the 16 latest positions and an 8-bit counter whose
// wrap-around empties the bucket for the search. Within one bucket the low 12 bits of
// the 3 bytes decide the other 12 (the hash is their XOR), so a 16-bit tag per slot
// tells a true candidate without touching the input.
struct MatchTable {
  // Tags and positions of a bucket share two adjacent cache lines.
  struct alignas(32) Bucket {
    uint16_t tag[kSlots];
    uint32_t position[kSlots];
  };
  Bucket bucket[kBuckets];
  uint8_t counter[kBuckets];

  void Insert(uint32_t hash, uint32_t key, uint32_t at) {
    const uint8_t c = counter[hash];
    bucket[hash].position[c & (kSlots - 1)] = at;
    bucket[hash].tag[c & (kSlots - 1)] = static_cast<uint16_t>(key & 0xFFF);
    counter[hash] = static_cast<uint8_t>(c + 1);
  }

  void Prefetch(uint32_t hash) const {
    __builtin_prefetch(&bucket[hash]);
    __builtin_prefetch(&bucket[hash].position[kSlots - 1]);
  }
};

// Slots of `hash` (among those its counter says are filled) holding the 3 bytes `key`,
// as a mask whose bit i stands for slot (i + counter) mod 16: higher bits are newer.
inline uint32_t CandidatesByAge(const MatchTable& table, uint32_t hash, uint32_t key) {
  const uint8_t count = table.counter[hash];
  const uint32_t filled = count >= kSlots ? 0xFFFF : (1u << count) - 1;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<int16_t>(key & 0xFFF));
  const auto* row = reinterpret_cast<const __m128i*>(table.bucket[hash].tag);
  const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(row), wanted);
  const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(row + 1), wanted);
  uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
#else
  uint32_t mask = 0;
  for (uint32_t k = 0; k < kSlots; ++k) {
    mask |= (table.bucket[hash].tag[k] == (key & 0xFFF) ? 1u : 0u) << k;
  }
#endif
  // Slots past the counter hold stale bytes; only filled ones count.
  mask &= filled;
  const uint32_t shift = count & (kSlots - 1);
  return ((mask >> shift) | (mask << (kSlots - shift))) & 0xFFFF;
}

// How far `a` and `b` agree, from byte 3 (already known equal) up to `limit`. `wide` says
// that 8 bytes may be read past b + limit.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit, bool wide) {
  uint32_t m = 3;
  if (wide) {
    while (m < limit) {
      const uint64_t diff = Load64(a + m) ^ Load64(b + m);
      if (diff != 0) {
        m += static_cast<uint32_t>(__builtin_ctzll(diff)) >> 3;
        return m < limit ? m : limit;
      }
      m += 8;
    }
    return limit;
  }
  while (m < limit && a[m] == b[m]) ++m;
  return m;
}

// Writes the copy item of a match and returns the bytes it took.
inline size_t WriteCopy(uint8_t* dst, uint32_t length, uint32_t distance) {
  if (length == 3 && distance <= 63) {
    *dst = static_cast<uint8_t>(distance << 2);
    return 1;
  }
  if (length == 3 && distance <= 16383) {
    const uint32_t item = (distance << 2) | 1;
    dst[0] = static_cast<uint8_t>(item);
    dst[1] = static_cast<uint8_t>(item >> 8);
    return 2;
  }
  if (length <= 18 && distance <= 1023) {
    const uint32_t item = ((length - 3) << 2) | (distance << 6) | 2;
    dst[0] = static_cast<uint8_t>(item);
    dst[1] = static_cast<uint8_t>(item >> 8);
    return 2;
  }
  if (length <= 33) {
    const uint32_t item = ((length - 2) << 2) | (distance << 7) | 3;
    dst[0] = static_cast<uint8_t>(item);
    dst[1] = static_cast<uint8_t>(item >> 8);
    dst[2] = static_cast<uint8_t>(item >> 16);
    return 3;
  }
  Store32(dst, ((length - 3) << 7) | (distance << 15) | 3);
  return 4;
}

// Writes the compressed body of `input` to `out` (room for size + kOutputMargin bytes) and
// returns its size, or 0 when compression gives up and the input is to be stored.
size_t CompressBody(const uint8_t* input, size_t size, uint8_t* out) {
  auto table = std::make_unique_for_overwrite<MatchTable>();
  std::memset(table->counter, 0, sizeof(table->counter));

  uint8_t* cword_at = out;
  uint8_t* dst = out + 4;
  uint32_t cword = kSentinel;
  size_t pos = 0;

  while (pos + kTailLiterals < size) {
    if (cword & 1) {
      // Give up when, past the middle of the input, less than 1/32 has been saved.
      const size_t written = static_cast<size_t>(dst - out);
      if (pos > (size >> 1) && written > pos - (pos >> 5)) return 0;
      Store32(cword_at, (cword >> 1) | kSentinel);
      cword_at = dst;
      dst += 4;
      cword = kSentinel;
    }

    const uint32_t key = Load32(input + pos) & 0xFFFFFF;
    const uint32_t hash = HashOf(key);
    table->Prefetch(HashOf(Load32(input + pos + 1) & 0xFFFFFF));
    const uint32_t limit =
        static_cast<uint32_t>(std::min<size_t>(kMaxMatch, size - pos - kMatchEndGap));
    const bool wide = pos + kMaxMatch + 8 <= size;
    const uint8_t* here = input + pos;

    // Newest first: an older candidate then wins only by being strictly longer.
    const uint32_t* slots = table->bucket[hash].position;
    const uint32_t shift = table->counter[hash] & (kSlots - 1);
    uint32_t hits = CandidatesByAge(*table, hash, key);
    uint32_t best_length = 0;
    uint32_t best_from = 0;
    while (hits != 0) {
      const uint32_t bit = 31 - static_cast<uint32_t>(__builtin_clz(hits));
      hits &= ~(1u << bit);
      const uint32_t from = slots[(bit + shift) & (kSlots - 1)];
      if (from + kMinDistance > pos) continue;
      best_length = MatchLength(input + from, here, limit, wide);
      best_from = from;
      break;
    }
    if (best_length != 0 && best_length < limit && hits != 0) {
      // Only those older candidates whose byte at the best length agrees can be longer.
      // Their bytes are read in one branch-free sweep, so that the reads overlap.
      const uint8_t wanted = here[best_length];
      uint32_t survivors = 0;
      for (uint32_t rest = hits; rest != 0; rest &= rest - 1) {
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctz(rest));
        const uint32_t from = slots[(bit + shift) & (kSlots - 1)];
        survivors |= static_cast<uint32_t>(input[from + best_length] == wanted) << bit;
      }
      while (survivors != 0) {
        const uint32_t bit = 31 - static_cast<uint32_t>(__builtin_clz(survivors));
        survivors &= ~(1u << bit);
        const uint32_t from = slots[(bit + shift) & (kSlots - 1)];
        const uint8_t* there = input + from;
        if (there[best_length] != here[best_length]) continue;
        const uint32_t length = MatchLength(there, here, limit, wide);
        if (length > best_length) {
          best_length = length;
          best_from = from;
          if (length == limit) break;
        }
      }
    }
    table->Insert(hash, key, static_cast<uint32_t>(pos));

    if (best_length >= 3 && pos - best_from <= kMaxDistance) {
      for (uint32_t u = 1; u < best_length; ++u) {
        const uint32_t inner = Load32(input + pos + u) & 0xFFFFFF;
        table->Insert(HashOf(inner), inner, static_cast<uint32_t>(pos + u));
      }
      dst += WriteCopy(dst, best_length, static_cast<uint32_t>(pos - best_from));
      cword = (cword >> 1) | kSentinel;
      pos += best_length;
    } else {
      *dst++ = input[pos++];
      cword >>= 1;
    }
  }

  while (pos < size) {
    if (cword & 1) {
      Store32(cword_at, (cword >> 1) | kSentinel);
      cword_at = dst;
      dst += 4;
      cword = kSentinel;
    }
    *dst++ = input[pos++];
    cword >>= 1;
  }
  while ((cword & 1) == 0) cword >>= 1;
  Store32(cword_at, (cword >> 1) | kSentinel);

  const size_t body = static_cast<size_t>(dst - out);
  if (body < kMinBody) {
    std::memset(dst, 0, kMinBody - body);
    return kMinBody;
  }
  return body;
}

struct Header {
  bool compressed;
  size_t header_size;
  size_t frame_size;
  size_t data_size;
};

// Reads the header; false when the source is too short to hold it.
bool ReadHeader(const uint8_t* frame, size_t available, Header* header) {
  if (available < kShortHeader) return false;
  header->compressed = (frame[0] & kFlagCompressed) != 0;
  if ((frame[0] & kFlagLongHeader) == 0) {
    header->header_size = kShortHeader;
    header->frame_size = frame[1];
    header->data_size = frame[2];
    return true;
  }
  if (available < kLongHeader) return false;
  header->header_size = kLongHeader;
  header->frame_size = Load32(frame + 1);
  header->data_size = Load32(frame + 5);
  return true;
}

// Copies `length` bytes from `distance` back, as if byte by byte. May write up to 15 bytes
// past the end of the copy.
inline void CopyBack(uint8_t* dst, uint32_t distance, uint32_t length) {
  const uint8_t* from = dst - distance;
  if (distance >= 16) {
    for (uint32_t i = 0; i < length; i += 16) Copy16(dst + i, from + i);
  } else if (distance >= 8) {
    for (uint32_t i = 0; i < length; i += 8) {
      const uint64_t chunk = Load64(from + i);
      std::memcpy(dst + i, &chunk, 8);
    }
  } else {
    // Steps of 3 keep every 4-byte read behind what is already final.
    for (uint32_t i = 0; i < length; i += 3) Store32(dst + i, Load32(from + i));
  }
}

// How a copy item is read, by its low 7 bits: its size, the bits that belong to it, where
// its distance starts and how its length is found. A table instead of the chain of tests
// keeps the decoder free of branches that data decides.
struct CopyForm {
  uint8_t size;
  uint8_t distance_shift;
  uint8_t length_shift;
  uint8_t length_mask;
  uint8_t length_add;
  uint32_t mask;
};

constexpr CopyForm CopyFormOf(uint32_t low) {
  if ((low & 3) == 0) return {1, 2, 0, 0, 3, 0xFF};
  if ((low & 3) == 1) return {2, 2, 0, 0, 3, 0xFFFF};
  if ((low & 3) == 2) return {2, 6, 2, 15, 3, 0xFFFF};
  if ((low & 127) != 3) return {3, 7, 2, 31, 2, 0xFFFFFF};
  return {4, 15, 7, 255, 3, 0xFFFFFFFF};
}

constexpr auto kCopyForms = [] {
  std::array<CopyForm, 128> forms{};
  for (uint32_t low = 0; low < 128; ++low) forms[low] = CopyFormOf(low);
  return forms;
}();

// Decodes the body of a compressed frame into `out` (size bytes plus kDecodeSlack of room).
// `end` is the frame size the header gives. The checks are those of the format's
// memory-safe decoder, so that exactly the frames it accepts decode here.
bool DecodeBody(const uint8_t* frame, size_t begin, size_t end, uint8_t* out, size_t size) {
  size_t src = begin;
  size_t dst = 0;
  uint32_t cword = 1;
  for (;;) {
    if (cword == 1) {
      if (src + 4 > end) return false;
      cword = Load32(frame + src);
      src += 4;
    }
    if (src + 4 > end) return false;
    const uint32_t fetch = Load32(frame + src);

    if (cword & 1) {
      cword >>= 1;
      const CopyForm& form = kCopyForms[fetch & 127];
      const uint32_t item = fetch & form.mask;
      const uint32_t distance = item >> form.distance_shift;
      const uint32_t length = ((item >> form.length_shift) & form.length_mask) + form.length_add;
      src += form.size;
      if (distance < kMinDistance || distance > dst) return false;
      if (dst + length + kMatchEndGap > size) return false;
      CopyBack(out + dst, distance, length);
      dst += length;
      continue;
    }

    if (dst + kTailLiterals + 1 < size) {
      // A run of literals up to the next copy bit (the sentinel counts as one); taken
      // whole when both buffers have room for a 32-byte move and every step of it
      // would have been a short literal step.
      // A control word of zero (only in a forged frame) announces literals without end.
      const uint32_t run = cword == 0 ? 32 : static_cast<uint32_t>(__builtin_ctz(cword));
      if (src + 36 <= end && dst + run + kTailLiterals < size) {
        Copy16(out + dst, frame + src);
        Copy16(out + dst + 16, frame + src + 16);
        dst += run;
        src += run;
        cword = run == 32 ? 0 : cword >> run;
        continue;
      }
      const uint32_t step = std::min<uint32_t>(run, 4);
      Store32(out + dst, fetch);
      dst += step;
      src += step;
      cword >>= step;
      continue;
    }

    // The last bytes are literals whatever their control bits say.
    while (dst < size) {
      if (cword == 1) {
        src += 4;
        cword = kSentinel;
      }
      if (src >= end) return false;
      out[dst++] = frame[src++];
      cword >>= 1;
    }
    return true;
  }
}

// Reads `size` bytes from `fd`, fewer when the file shrank meanwhile; false on a read error.
bool ReadAll(int fd, size_t size, std::vector<uint8_t>* bytes) {
  bytes->resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, bytes->data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes->resize(done);
  return true;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = write(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> CompressBlock(const uint8_t* input, size_t size) {
  if (size == 0 || size > kLargestInput) return {};
  const bool long_header = size >= kLongHeaderFrom;
  const size_t header_size = long_header ? kLongHeader : kShortHeader;
  std::vector<uint8_t> frame(header_size + size + kOutputMargin);

  uint8_t flags = kFlagsBase | (long_header ? kFlagLongHeader : 0);
  size_t body = CompressBody(input, size, frame.data() + header_size);
  if (body == 0) {
    std::memcpy(frame.data() + header_size, input, size);
    body = size;
  } else {
    flags |= kFlagCompressed;
  }
  const size_t frame_size = header_size + body;
  frame[0] = flags;
  if (long_header) {
    Store32(frame.data() + 1, static_cast<uint32_t>(frame_size));
    Store32(frame.data() + 5, static_cast<uint32_t>(size));
  } else {
    frame[1] = static_cast<uint8_t>(frame_size);
    frame[2] = static_cast<uint8_t>(size);
  }
  frame.resize(frame_size);
  return frame;
}

size_t DecompressedSizeOf(const uint8_t* frame, size_t frame_size) {
  Header header;
  if (!ReadHeader(frame, frame_size, &header)) return 0;
  return header.data_size;
}

bool DecompressBlock(const uint8_t* frame, size_t frame_size, std::vector<uint8_t>* output) {
  output->clear();
  Header header;
  if (!ReadHeader(frame, frame_size, &header)) return false;
  if (header.frame_size > frame_size || header.frame_size < header.header_size) return false;
  const size_t body = header.frame_size - header.header_size;

  if (!header.compressed) {
    if (body != header.data_size) return false;
    output->assign(frame + header.header_size, frame + header.frame_size);
    return true;
  }
  // A body can yield only so much; a larger claim is refused before anything is allocated.
  if (header.data_size == 0 || header.data_size > kMaxExpansion * body) return false;
  output->resize(header.data_size + kDecodeSlack);
  if (!DecodeBody(frame, header.header_size, header.frame_size, output->data(), header.data_size)) {
    output->clear();
    return false;
  }
  output->resize(header.data_size);
  return true;
}

int FileCodec(char mode, const std::string& source, const std::string& target) {
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  // A folder opens for reading here, but is no file to compress.
  struct stat info;
  if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(in);
    return 1;
  }
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    return 1;
  }

  std::vector<uint8_t> bytes;
  const bool read_ok = ReadAll(in, static_cast<size_t>(info.st_size), &bytes);
  close(in);
  std::vector<uint8_t> result;
  if (read_ok && !bytes.empty()) {
    if (mode == 'd') {
      DecompressBlock(bytes.data(), bytes.size(), &result);
    } else {
      result = CompressBlock(bytes.data(), bytes.size());
    }
  }
  const bool write_ok = WriteAll(out, result);
  close(out);
  return read_ok && write_ok ? 0 : 1;
}

}  // namespace kestoval
