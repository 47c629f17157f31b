/*
 * Implements SystemInfo for Linux by reading the running system: network interfaces come from
 * getifaddrs, the kernel release from uname, the command line and executable path from /proc/self,
 * and the folder and environment from the C library. LinuxSystemInfo keeps no state, so each call
 * reads the system afresh. It hands its raw text to ParseKernelRelease and JoinCommandLine, which
 * work on plain strings and touch no system state.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/system_info.h"

namespace kestoval {

namespace {

constexpr int kHardwareAddressBytes = 6;

// Reads to the end in binary mode, so the NUL separators of /proc files survive; a file that
// cannot be opened gives an empty string.
std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Six two-digit uppercase hex bytes and five colons make 17 characters, plus the terminating NUL,
// so 3 * 6 = 18 fits exactly.
std::string MacText(const unsigned char* bytes) {
  char text[3 * kHardwareAddressBytes];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

class LinuxSystemInfo : public SystemInfo {
 public:
  // Gathers two facts per interface name in one pass, because a hardware address and an IP address
  // arrive as separate entries of the same interface; entries of interfaces that are down or
  // loopback are skipped.
  std::string MacAddress() override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::set<std::string> with_ip;
    std::map<int, std::string> name_by_index;
    std::map<std::string, std::string> mac_by_name;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      int family = a->ifa_addr->sa_family;
      if (family == AF_INET || family == AF_INET6) with_ip.insert(a->ifa_name);
      if (family != AF_PACKET) continue;
      const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      if (link->sll_halen != kHardwareAddressBytes) continue;
      // Keyed by interface index, so the std::map is walked in ascending index order below.
      name_by_index[link->sll_ifindex] = a->ifa_name;
      mac_by_name[a->ifa_name] = MacText(link->sll_addr);
    }
    ::freeifaddrs(list);
    // The lowest index that also has an IPv4 or IPv6 entry wins; with indexes 2 and 3 both
    // qualifying, index 2's address is returned.
    for (const auto& [index, name] : name_by_index) {
      if (with_ip.count(name)) return mac_by_name[name];
    }
    return {};
  }

  std::optional<KernelVersion> Kernel() override {
    utsname names;
    if (::uname(&names) != 0) return std::nullopt;
    return ParseKernelRelease(names.release);
  }

  std::string CommandLine() override { return JoinCommandLine(ReadWhole("/proc/self/cmdline")); }

  std::string ExecutablePath() override {
    // readlink writes no terminating NUL and truncates silently, so a result that fills the whole
    // buffer may be cut short; the buffer then doubles (256, 512, ...) until the path fits with
    // room to spare.
    std::string buffer(256, '\0');
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return {};
      if (static_cast<size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<size_t>(n));
        return buffer;
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string CurrentFolder() override {
    std::string buffer(256, '\0');
    // getcwd fails with ERANGE when the buffer is too small, and the buffer then doubles and
    // retries; any other error gives an empty string.
    while (!::getcwd(buffer.data(), buffer.size())) {
      if (errno != ERANGE) return {};
      buffer.resize(buffer.size() * 2);
    }
    // The buffer still holds trailing NULs past the path, so it is cut at the first one.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
  }

  std::optional<std::string> Environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

  bool SetEnvironment(const std::string& name, const std::string& value) override {
    // Rejected before setenv is called; its third argument 1 replaces any existing value.
    if (name.empty() || name.find('=') != std::string::npos) return false;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
  }
};

}  // namespace

std::optional<KernelVersion> ParseKernelRelease(const std::string& release) {
  int numbers[3] = {0, 0, 0};
  size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    // A non-digit where a number should start ends parsing; only the first number is required, so
    // "abc" gives nothing and "5." gives 5, 0, 0.
    if (i >= release.size() || release[i] < '0' || release[i] > '9') {
      if (part == 0) return std::nullopt;
      break;
    }
    long value = 0;
    while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
      // Digits past the cap are consumed but ignored, which keeps the value within int range.
      if (value < 100000000) value = value * 10 + (release[i] - '0');
      ++i;
    }
    numbers[part] = static_cast<int>(value);
    // Any character other than a dot ends the numbers, such as the '-' in "6.1.0-18".
    if (i >= release.size() || release[i] != '.') break;
    ++i;
  }
  return KernelVersion{numbers[0], numbers[1], numbers[2]};
}

std::string JoinCommandLine(const std::string& nul_separated) {
  std::string line;
  size_t start = 0;
  // Each argument ends with a NUL, so the trailing one leaves start at the size and adds no empty
  // argument: "ls\0-l\0" gives "ls -l".
  while (start < nul_separated.size()) {
    size_t end = nul_separated.find('\0', start);
    if (end == std::string::npos) end = nul_separated.size();
    std::string_view argument(nul_separated.data() + start, end - start);
    // Every argument after the first is preceded by exactly one blank.
    if (start > 0) line += ' ';
    bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    if (quote) line += '"';
    line += argument;
    if (quote) line += '"';
    start = end + 1;
  }
  return line;
}

std::unique_ptr<SystemInfo> NewLinuxSystemInfo() { return std::make_unique<LinuxSystemInfo>(); }

}  // namespace kestoval
