#ifndef KESTOVAL_UPDATE_PACKED_FILE_H_
#define KESTOVAL_UPDATE_PACKED_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestoval {

// Expands the packed (".aup") file at `path` into `output`, which is emptied first.
// Returns true when the end token was reached; false when the file cannot be opened or
// the stream ends early ("Fatal error in InputBit!" on standard output), keeping the bytes
// expanded before the failure.
bool ExpandPackedFile(const std::string& path, std::vector<uint8_t>* output);

// The same over bytes already in memory (the whole file, header included).
bool ExpandPackedBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* output);

}  // namespace kestoval

#endif  // KESTOVAL_UPDATE_PACKED_FILE_H_
