/*
 * Answers the movie's system-query commands. Each handler reads its comma-separated arguments
 * through Fields and asks SystemInfo, ProcessState, MainWindowOps or the product-version reader.
 * It then sends one answer through ReplyComplete, or through the error reply for a missing
 * variable name. Failures get an answer of their own instead of being thrown.
 */
#include "bridge/system_commands.h"

#include <exception>
#include <optional>

#include "app/process_state.h"
#include "bridge/command_names.h"
#include "bridge/envelope.h"
#include "bridge/fields.h"
#include "bridge/main_window_ops.h"
#include "bridge/reply.h"
#include "platform/file_search.h"
#include "platform/pe_version.h"
#include "platform/system_info.h"
#include "util/decimal.h"

namespace kestoval {

namespace {

constexpr char kMacAddressWord[] = "获取MAC地址";
constexpr char kGetExeVerFailed[] = "GET_EXE_VER_FAILED";
constexpr char kGetWindowsVerFailed[] = "GET_WINDOWS_VER_FAILTE";
constexpr char kCommandSetVersion[] = "1";
// Platform id, service pack major and minor, suite mask and product type of the version
// reply: a workstation without service pack.
constexpr char kWindowsVersionTail[] = "0,0,0,0,1";

}  // namespace

std::string MacAddress(SystemInfo& system, ProcessState& state) {
  std::string cached = state.MacAddressCache();
  // An empty cache means no lookup has found an address yet, so a failed lookup is tried again on
  // the next call.
  if (!cached.empty()) return cached;
  std::string address = system.MacAddress();
  if (!address.empty()) state.SetMacAddressCache(address);
  return address;
}

void GetAccessToken(MainWindowOps& window, MovieHost& movie) {
  ReplyComplete(movie, {kGetAccessToken, window.AccessToken()});
}

void SetConfig(std::string_view args, ProcessState& state, MovieHost& movie) {
  Fields fields(args);
  // The first field is read as a decimal slot for SetWindowTitle, and the answer is "1" or "0"
  // after its result.
  bool set = state.SetWindowTitle(ReadDecimal(fields[0]), fields[1]);
  ReplyComplete(movie, {kSetConfig, set ? "1" : "0"});
}

void GetEnvironment(std::string_view args, SystemInfo& system, MovieHost& movie) {
  Fields fields(args);
  if (fields.empty()) {
    ReplyWithFields(movie, kErrorReply, {kGetEnvironment, ""});
    return;
  }
  // An unset variable is answered with an empty value, the same as a variable set to the empty
  // string.
  ReplyComplete(movie, {kGetEnvironment, system.Environment(fields[0]).value_or("")});
}

void SetEnvironment(std::string_view args, SystemInfo& system, MovieHost& movie) {
  Fields fields(args);
  bool set = system.SetEnvironment(fields[0], fields[1]);
  ReplyComplete(movie, {kSetEnvironment, set ? "1" : "0"});
}

void GetMacAddr(SystemInfo& system, ProcessState& state, MovieHost& movie) {
  ReplyComplete(movie, {kMacAddressWord, MacAddress(system, state)});
}

void GetExeVer(std::string_view args, MovieHost& movie) {
  Fields fields(args);
  if (fields.empty()) return;
  std::string version;
  // Any std::exception from reading the version turns into the failure answer, which names the
  // path as the movie sent it, before the slash conversion.
  try {
    version = ProductVersionText(ToSlashes(fields[0]));
  } catch (const std::exception&) {
    ReplyComplete(movie, {kGetExeVerFailed, fields[0]});
    return;
  }
  ReplyComplete(movie, {kGetExeVer, fields[0], version});
}

void GetVersion(MovieHost& movie) { ReplyComplete(movie, {kGetVersion, kCommandSetVersion}); }

void GetWindowsVer(SystemInfo& system, MovieHost& movie) {
  std::optional<KernelVersion> kernel = system.Kernel();
  if (!kernel) {
    ReplyComplete(movie, {kGetWindowsVerFailed});
    return;
  }
  // Kernel 6.1 with build 55 is answered as "6,1,55,0,0,0,0,1".
  std::string numbers = std::to_string(kernel->major) + "," + std::to_string(kernel->minor) + "," +
                        std::to_string(kernel->build) + "," + kWindowsVersionTail;
  ReplyComplete(movie, {kGetWindowsVer, numbers});
}

void GetCmd(SystemInfo& system, MovieHost& movie) {
  ReplyComplete(movie, {kGetCmd, system.CommandLine()});
}

}  // namespace kestoval
