#ifndef KESTOVAL_BRIDGE_BRIDGE_SERVICES_H_
#define KESTOVAL_BRIDGE_BRIDGE_SERVICES_H_

#include <functional>

namespace kestoval {

class ProcessTable;
class Shell;
class SpecialFolders;
class SystemInfo;

// The platform that the commands act on. Every pointer outlives the bridge it is given to.
struct BridgeServices {
  ProcessTable* processes = nullptr;
  Shell* shell = nullptr;
  SpecialFolders* folders = nullptr;
  SystemInfo* system = nullptr;
  // Ends the whole process with exit code 0; "CLOSE_WINDOWS" and the exit wait call it.
  std::function<void()> end_process;
};

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_BRIDGE_SERVICES_H_
