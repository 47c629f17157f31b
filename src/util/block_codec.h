#ifndef KESTOVAL_UTIL_BLOCK_CODEC_H_
#define KESTOVAL_UTIL_BLOCK_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestoval {

// The single-frame block format written by "COMPRESS" and read by "DECOMPRESS".

// Frame of `size` input bytes. Returns the empty vector when size is 0 or 0xFFFFFE70 or
// more.
std::vector<uint8_t> CompressBlock(const uint8_t* input, size_t size);

// The uncompressed size the frame's header claims, or 0 when the header is unreadable.
size_t DecompressedSizeOf(const uint8_t* frame, size_t frame_size);

// Decodes `frame` into `output`. Returns false (and leaves `output` empty) when the frame
// is inconsistent: a header that does not fit the source, sizes that disagree, a body that
// would read or write outside its buffers. Never allocates more than the frame can fill.
bool DecompressBlock(const uint8_t* frame, size_t frame_size, std::vector<uint8_t>* output);

// Compresses (`mode` other than 'd') or decompresses (`mode` 'd') the file `source` into
// `target`, which is created or emptied. Returns 0 on success, 1 when the source cannot be
// opened or the target cannot be created.
int FileCodec(char mode, const std::string& source, const std::string& target);

}  // namespace kestoval

#endif  // KESTOVAL_UTIL_BLOCK_CODEC_H_
