/*
 * Declares the system-query command handlers. Only MacAddress returns its result; each of the
 * others sends what it has to `movie` and returns nothing.
 */
#ifndef KESTOVAL_BRIDGE_SYSTEM_COMMANDS_H_
#define KESTOVAL_BRIDGE_SYSTEM_COMMANDS_H_

#include <string>
#include <string_view>

namespace kestoval {

class MainWindowOps;
class MovieHost;
class ProcessState;
class SystemInfo;

// The MAC address, answered from the process's cache once a query has found one.
std::string MacAddress(SystemInfo& system, ProcessState& state);

// Answers go to `movie`, not to the caller; GetExeVer with no argument sends no answer at all.
void GetAccessToken(MainWindowOps& window, MovieHost& movie);
void SetConfig(std::string_view args, ProcessState& state, MovieHost& movie);
void GetEnvironment(std::string_view args, SystemInfo& system, MovieHost& movie);
void SetEnvironment(std::string_view args, SystemInfo& system, MovieHost& movie);
void GetMacAddr(SystemInfo& system, ProcessState& state, MovieHost& movie);
void GetExeVer(std::string_view args, MovieHost& movie);
void GetVersion(MovieHost& movie);
void GetWindowsVer(SystemInfo& system, MovieHost& movie);
void GetCmd(SystemInfo& system, MovieHost& movie);

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_SYSTEM_COMMANDS_H_
