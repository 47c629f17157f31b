#ifndef KESTOVAL_PLATFORM_SYSTEM_INFO_H_
#define KESTOVAL_PLATFORM_SYSTEM_INFO_H_

#include <memory>
#include <optional>
#include <string>

namespace kestoval {

// The first three numbers of the kernel release.
struct KernelVersion {
  int major = 0;
  int minor = 0;
  int build = 0;
};

// Facts about the machine and this process, and its environment.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // "AA:BB:CC:DD:EE:FF" of the first interface (by index) that is up, not loopback, has
  // an IP address and a 6-byte hardware address; empty when there is none.
  virtual std::string MacAddress() = 0;

  // The kernel's version, or nothing when the system does not tell it.
  virtual std::optional<KernelVersion> Kernel() = 0;

  // This process's command line: its arguments joined by blanks, an argument that is
  // empty or holds a blank or tab written in double quotes.
  virtual std::string CommandLine() = 0;

  // The full path of this process's executable file; empty when it cannot be read.
  virtual std::string ExecutablePath() = 0;

  // The current folder; empty when it cannot be read.
  virtual std::string CurrentFolder() = 0;

  // The value of environment variable `name`, or nothing when it is not set.
  virtual std::optional<std::string> Environment(const std::string& name) = 0;

  // Sets environment variable `name` for this process and the programs it starts.
  // Returns false for a name the environment cannot hold (empty, or with "=").
  virtual bool SetEnvironment(const std::string& name, const std::string& value) = 0;
};

// The information of this Linux machine and process.
std::unique_ptr<SystemInfo> NewLinuxSystemInfo();

// The first three numbers of a kernel release text ("6.1.0-18-amd64" gives 6, 1, 0);
// missing numbers are 0. Nothing when the text does not start with a digit.
std::optional<KernelVersion> ParseKernelRelease(const std::string& release);

// The command line made of the NUL-separated arguments of /proc/PID/cmdline.
std::string JoinCommandLine(const std::string& nul_separated);

}  // namespace kestoval

#endif  // KESTOVAL_PLATFORM_SYSTEM_INFO_H_
