/*
 * Builds packed byte streams for tests. WriteStream finds greedy matches with hash chains and
 * sends literal and match tokens to a PackedStreamWriter, which packs the bits most significant
 * first into bytes. A match names the window position of its source (output index + 1, modulo
 * 16384), not a distance back. File prepends a 4-byte little-endian header and pads the last byte.
 */
#include "tests/support/packer.h"

#include <algorithm>
#include <vector>

namespace kestoval::testing {

namespace {

constexpr uint32_t kWindowSize = 16384;
constexpr uint32_t kWindowMask = kWindowSize - 1;
constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 18;
constexpr int kHashBits = 15;
// Caps how many earlier positions with the same 3-byte hash are compared for each match search.
constexpr int kChainDepth = 32;
constexpr uint32_t kNone = UINT32_MAX;

// The top 15 bits of a multiplicative hash of three bytes, used to index `head`.
uint32_t Hash3(const uint8_t* p) {
  uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

// The window position that output byte `index` is stored at.
uint32_t WindowPosition(size_t index) { return static_cast<uint32_t>((index + 1) & kWindowMask); }

void WriteStream(std::string_view plain, PackedStreamWriter* writer) {
  const auto* data = reinterpret_cast<const uint8_t*>(plain.data());
  const size_t size = plain.size();
  // head holds the latest position for each hash. previous, indexed by position modulo the window,
  // links each position to the one before it with the same hash.
  std::vector<uint32_t> head(size_t{1} << kHashBits, kNone);
  std::vector<uint32_t> previous(kWindowSize, kNone);
  auto insert = [&](size_t at) {
    // The last two bytes have no 3-byte key and are never found as a match source.
    if (at + kMinMatch > size) return;
    uint32_t h = Hash3(data + at);
    previous[at & kWindowMask] = head[h];
    head[h] = static_cast<uint32_t>(at);
  };

  size_t at = 0;
  while (at < size) {
    size_t best_length = 0;
    size_t best_from = 0;
    if (at + kMinMatch <= size) {
      size_t limit = std::min(kMaxMatch, size - at);
      // Positions further back than one window are overwritten in an expander's window and cannot
      // be copied.
      size_t oldest = at > kWindowSize ? at - kWindowSize : 0;
      uint32_t candidate = head[Hash3(data + at)];
      for (int depth = 0; depth < kChainDepth && candidate != kNone; ++depth) {
        size_t from = candidate;
        if (from < oldest || from >= at) break;
        // Position 0 is the end token, so the byte stored there can never be copied.
        if (WindowPosition(from) != 0) {
          size_t length = 0;
          while (length < limit && data[from + length] == data[at + length]) ++length;
          if (length > best_length) {
            best_length = length;
            best_from = from;
            if (length == limit) break;
          }
        }
        uint32_t next = previous[from & kWindowMask];
        // A link that is not older than `from` comes from a ring slot reused by a newer position,
        // so the chain is stale past here.
        if (next != kNone && next >= from) break;
        candidate = next;
      }
    }
    if (best_length >= kMinMatch) {
      writer->Match(WindowPosition(best_from), static_cast<uint32_t>(best_length));
      // Each copied position goes into the chains so later searches can match against it.
      for (size_t i = 0; i < best_length; ++i) insert(at + i);
      at += best_length;
    } else {
      writer->Literal(data[at]);
      insert(at);
      ++at;
    }
  }
}

}  // namespace

// For example, Bits(5, 3) appends 1, 0, 1. After the loop fewer than 8 bits stay pending, so 7 +
// 32 bits fit in the 64-bit buffer.
void PackedStreamWriter::Bits(uint32_t value, int count) {
  if (count <= 0) return;
  uint64_t mask = (uint64_t{1} << count) - 1;
  pending_ = pending_ << count | (value & mask);
  pending_count_ += count;
  while (pending_count_ >= 8) {
    pending_count_ -= 8;
    bytes_.push_back(static_cast<char>(pending_ >> pending_count_));
  }
  pending_ &= (uint64_t{1} << pending_count_) - 1;
}

void PackedStreamWriter::Literal(uint8_t byte) {
  Bits(1, 1);
  Bits(byte, 8);
}

void PackedStreamWriter::Match(uint32_t position, uint32_t length) {
  Bits(0, 1);
  Bits(position, 14);
  Bits(length - kMinMatch, 4);
}

// A 0 flag and position 0 make up the end token; no length bits follow.
void PackedStreamWriter::End() { Bits(0, 15); }

std::string PackedStreamWriter::File(uint32_t header) const {
  std::string file;
  file.reserve(4 + bytes_.size() + 1);
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(header >> (8 * i)));
  file += bytes_;
  // The leftover bits move to the top of the final byte, and the bits below them are zero.
  if (pending_count_ > 0) file.push_back(static_cast<char>(pending_ << (8 - pending_count_)));
  return file;
}

std::string PackBytes(std::string_view plain) {
  PackedStreamWriter writer;
  WriteStream(plain, &writer);
  writer.End();
  return writer.File(static_cast<uint32_t>(plain.size()));
}

std::string PackBytesWithoutEnd(std::string_view plain) {
  PackedStreamWriter writer;
  WriteStream(plain, &writer);
  return writer.File(static_cast<uint32_t>(plain.size()));
}

}  // namespace kestoval::testing
