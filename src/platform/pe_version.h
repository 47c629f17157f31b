#ifndef KESTOVAL_PLATFORM_PE_VERSION_H_
#define KESTOVAL_PLATFORM_PE_VERSION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestoval {

// The product version of a PE file's version resource, "%d.%d.%d.%d" from its fixed file
// information. Empty for a file that cannot be read, is not a PE file or has no version
// resource.
std::string ProductVersionText(const std::string& path);

// The same for a PE image held in memory.
std::string ProductVersionOfImage(std::string_view image);

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_PE_VERSION_H_
