#ifndef KESTOVAL_BRIDGE_COMMAND_BRIDGE_H_
#define KESTOVAL_BRIDGE_COMMAND_BRIDGE_H_

#include <memory>
#include <string>

namespace kestoval {

class MainWindowOps;
class MovieHost;
class ProcessState;
struct BridgeServices;

// Receives the movie's commands, runs them and answers through the movie host. One per
// main window; its commands run on the thread that calls OnFSCommand.
class CommandBridge {
 public:
  // The bridge over the real Linux platform. `movie`, `window` and `state` outlive it.
  CommandBridge(MovieHost& movie, MainWindowOps& window, ProcessState& state);
  // The bridge over the platform `services` (bridge/bridge_services.h), which outlive it.
  CommandBridge(MovieHost& movie, MainWindowOps& window, ProcessState& state,
                const BridgeServices& services);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Logs "command:args", then runs the command of that exact name; an unknown name runs
  // nothing and sends no reply.
  void OnFSCommand(const std::string& command, const std::string& args);

  // Waits until every download job started by "START_DOWNLOAD" has ended.
  void WaitForDownloads();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_COMMAND_BRIDGE_H_
