/*
 * Routes each command the movie sends to its handler and owns the objects those handlers share.
 * Impl holds the movie host, window and process state by reference, plus a copy of the platform
 * services, the exit waiter and the download jobs. It builds a table that pairs every name in
 * command_names.h with a lambda giving the handler only what it uses. OnFSCommand logs the call,
 * finds the entry by exact name and runs it on the caller's thread, turning any exception into a
 * log line. The public constructor backs the services with one Linux platform kept in a
 * function-local static.
 */
#include "bridge/command_bridge.h"

#include <exception>
#include <functional>
#include <string_view>
#include <vector>

#include "bridge/bridge_services.h"
#include "bridge/command_names.h"
#include "bridge/file_commands.h"
#include "bridge/launch_commands.h"
#include "bridge/system_commands.h"
#include "bridge/window_commands.h"
#include "log/log_file.h"
#include "platform/process_exit.h"
#include "platform/process_table.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"

namespace kestoval {

namespace {

// One table entry. `name` views one of the constant arrays in command_names.h, which live for the
// whole program, so the view never dangles.
struct Command {
  std::string_view name;
  std::function<void(std::string_view args)> run;
};

// The real platform, owned by a bridge made with the public constructor.
struct LinuxPlatform {
  std::unique_ptr<ProcessTable> processes = NewLinuxProcessTable();
  std::unique_ptr<Shell> shell = NewLinuxShell();
  std::unique_ptr<SpecialFolders> folders = NewLinuxSpecialFolders();
  std::unique_ptr<SystemInfo> system = NewLinuxSystemInfo();

  // Hands out plain pointers into the objects owned here, valid for as long as this platform
  // lives; `end_process` ends the process through EndProcessNow.
  BridgeServices Services() {
    return {processes.get(), shell.get(), folders.get(), system.get(), [] { EndProcessNow(); }};
  }
};

}  // namespace

struct CommandBridge::Impl {
  // Members are built in their declaration order below, and that order is needed: `services` comes
  // before `exit_waiter`, which takes its shell and end_process, and `commands` comes last because
  // Table reads `services` and reaches the other members through `this`.
  Impl(MovieHost& movie_host, MainWindowOps& main_window, ProcessState& process_state,
       const BridgeServices& platform)
      : movie(movie_host),
        window(main_window),
        state(process_state),
        services(platform),
        exit_waiter(*services.shell, state, services.end_process),
        downloads(movie, state),
        commands(Table()) {}

  // The commands in the order of comparison; each handler is given only what it uses.
  std::vector<Command> Table() {
    // Handlers reach the platform through these. The names are all distinct, so the order only
    // changes how many comparisons a command costs.
    ProcessTable& processes = *services.processes;
    Shell& shell = *services.shell;
    SpecialFolders& folders = *services.folders;
    SystemInfo& system = *services.system;
    return {
        {kGetAccessToken, [this](auto) { GetAccessToken(window, movie); }},
        {kSetConfig, [this](auto args) { SetConfig(args, state, movie); }},
        {kClearCache, [this, &folders](auto args) { ClearCache(args, window, folders, movie); }},
        {kGetNFolder, [this, &folders](auto args) { GetNFolder(args, folders, movie); }},
        {kGetEnvironment, [this, &system](auto args) { GetEnvironment(args, system, movie); }},
        {kSetEnvironment, [this, &system](auto args) { SetEnvironment(args, system, movie); }},
        {kGetMacAddr, [this, &system](auto) { GetMacAddr(system, state, movie); }},
        {kWartAndClose, [this](auto args) { WartAndClose(args, window, state, exit_waiter); }},
        {kGetCurrentProcessId, [this, &processes](auto) { GetCurrentProcessId(processes, movie); }},
        {kGetExeVer, [this](auto args) { GetExeVer(args, movie); }},
        {kStartMove, [this](auto) { StartMove(movie); }},
        {kGetVersion, [this](auto) { GetVersion(movie); }},
        {kGetWindowsVer, [this, &system](auto) { GetWindowsVer(system, movie); }},
        {kKillProcess, [this, &processes](auto args) { KillProcess(args, processes, movie); }},
        {kGetProcess, [this, &processes](auto) { GetProcess(processes, movie); }},
        {kGetParentFile, [this, &system](auto) { GetParentFile(system, movie); }},
        {kGetCmd, [this, &system](auto) { GetCmd(system, movie); }},
        {kCloseWindows, [this](auto) { CloseWindows(services.end_process); }},
        {kMinWindows, [this](auto) { MinWindows(window, movie); }},
        {kReturnWindows, [this](auto) { ReturnWindows(window, movie); }},
        {kDeleteCatalogue, [this](auto args) { DeleteCatalogue(args, movie); }},
        {kDeleteSubDirectory, [this](auto args) { DeleteSubDirectory(args, movie); }},
        {kReadFile, [this](auto args) { ReadFile(args, movie); }},
        {kWriteFile, [this](auto args) { WriteFile(args, movie); }},
        {kCompress, [this](auto args) { Compress(args, movie); }},
        {kLoadSwf, [this](auto args) { LoadSwf(args, movie); }},
        {kCalculateMd5, [this](auto args) { CalculateMd5(args, movie); }},
        {kDecompress, [this](auto args) { Decompress(args, movie); }},
        {kFileReplaceName, [this](auto args) { FileReplaceName(args, movie); }},
        {kDeleteFile, [this](auto args) { DeleteFile(args, movie); }},
        {kStartDownload, [this](auto args) { StartDownload(args, downloads); }},
        {kHaveThisFile, [this](auto args) { HaveThisFile(args, movie); }},
        {kBeginGame, [this, &shell, &system](auto args) { BeginGame(args, shell, system, movie); }},
        {kRunFileAndStop, [this, &shell](auto args) { RunFile(args, true, shell, movie); }},
        {kRunFile, [this, &shell](auto args) { RunFile(args, false, shell, movie); }},
    };
  }

  MovieHost& movie;
  MainWindowOps& window;
  ProcessState& state;
  BridgeServices services;
  ExitWaiter exit_waiter;
  // Destroyed before `exit_waiter` and `services`, and its destructor joins every download thread,
  // so no job outlives the bridge.
  DownloadJobs downloads;
  std::vector<Command> commands;
};

CommandBridge::CommandBridge(MovieHost& movie, MainWindowOps& window, ProcessState& state)
    : CommandBridge(movie, window, state, [] {
        // The platform lives as long as the process: exit-wait and cache threads may use it
        // to the end.
        static LinuxPlatform platform;
        // A copy of the services is returned; its pointers still point into the static, so every
        // bridge made this way shares one platform.
        return platform.Services();
      }()) {}

CommandBridge::CommandBridge(MovieHost& movie, MainWindowOps& window, ProcessState& state,
                             const BridgeServices& services)
    : impl_(std::make_unique<Impl>(movie, window, state, services)) {}

// Defined here, where Impl is complete, so that unique_ptr can destroy it.
CommandBridge::~CommandBridge() = default;

void CommandBridge::OnFSCommand(const std::string& command, const std::string& args) {
  // Logged before the lookup, so unknown commands are recorded too.
  AppendLogLine(command + ":" + args);
  for (const Command& entry : impl_->commands) {
    if (entry.name != command) continue;
    try {
      entry.run(args);
    } catch (const std::exception& error) {
      // No reply is defined for a command that fails this way; the log keeps the reason.
      AppendLogLine(command + " failed: " + error.what());
    } catch (...) {
      AppendLogLine(command + " failed");
    }
    // Only the first exact match runs; a name with no entry falls out of the loop with no reply.
    return;
  }
}

// Joins only the jobs started before this call; see DownloadJobs::WaitAll.
void CommandBridge::WaitForDownloads() { impl_->downloads.WaitAll(); }

}  // namespace kestoval
