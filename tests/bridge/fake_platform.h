/*
 * Test doubles for the platform interfaces CommandBridge uses, plus FakeBridgeTest, a fixture that
 * wires a real bridge to them. Each fake records calls and answers from public fields, so a test
 * sets a field before a command and inspects it after. FakeProcessEnd guards its counter with a
 * mutex and condition variable, so a test thread can wait for an end call made on a bridge thread.
 */
#ifndef KESTOVAL_TESTS_BRIDGE_FAKE_PLATFORM_H_
#define KESTOVAL_TESTS_BRIDGE_FAKE_PLATFORM_H_

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "bridge/bridge_services.h"
#include "bridge/command_bridge.h"
#include "bridge/main_window_ops.h"
#include "platform/process_table.h"
#include "platform/shell.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "tests/support/recording_movie_host.h"
#include "tests/support/temp_dir.h"

namespace kestoval::testing {

// A main window that records what was done to it.
class FakeMainWindow : public MainWindowOps {
 public:
  void Minimize() override { calls.push_back("Minimize"); }
  void Restore() override { calls.push_back("Restore"); }
  void HideAsToolWindow() override { calls.push_back("HideAsToolWindow"); }
  // Returns token without recording, so AccessToken never appears in calls.
  std::string AccessToken() override { return token; }
  void PurgeWebCache() override { calls.push_back("PurgeWebCache"); }

  // Contains &, < and >, so tests can see replies pass them unescaped.
  std::string token = "tok&en<1>";
  std::vector<std::string> calls;
};

// A shell that starts nothing and answers `result`.
class FakeShell : public Shell {
 public:
  struct Request {
    std::string file, parameters, folder;
    bool keep_handle;
  };
  // Records every request and returns result unchanged. Nothing is started.
  ShellResult Open(const std::string& file, const std::string& parameters,
                   const std::string& folder, bool keep_handle) override {
    requests.push_back({file, parameters, folder, keep_handle});
    return result;
  }
  // Ignores the timeout and reports success at once.
  bool WaitOnHandle(int handle, int) override {
    waited.push_back(handle);
    return true;
  }

  // Defaults to opened with handle 7, the number that appears in RUN_FILE replies.
  ShellResult result{kShellOpened, 7};
  std::vector<Request> requests;
  std::vector<int> waited;
};

class FakeSpecialFolders : public SpecialFolders {
 public:
  // Only 5 maps to a folder. Every other number is unknown.
  std::optional<std::string> Path(int number) override {
    if (number == 5) return "/home/u/Documents & <more>";
    return std::nullopt;
  }
  std::string WebPlayerCache() override { return cache; }

  std::string cache = "/nonexistent/kestoval-cache";
};

class FakeSystemInfo : public SystemInfo {
 public:
  // Counts every query, so tests can tell when a cached value was used instead.
  std::string MacAddress() override {
    ++mac_queries;
    return mac;
  }
  std::optional<KernelVersion> Kernel() override { return kernel; }
  std::string CommandLine() override { return command_line; }
  std::string ExecutablePath() override { return executable; }
  std::string CurrentFolder() override { return folder; }
  std::optional<std::string> Environment(const std::string& name) override {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  bool SetEnvironment(const std::string& name, const std::string& value) override {
    // Refuses an empty name or one containing '=', which produces the 0 replies of
    // SET_ENVIRONMENT.
    if (name.empty() || name.find('=') != std::string::npos) return false;
    environment[name] = value;
    return true;
  }

  std::string mac = "AA:BB:CC:0D:0E:0F";
  int mac_queries = 0;
  // Reset to nullopt to make the version query fail.
  std::optional<KernelVersion> kernel = KernelVersion{6, 1, 0};
  // With quotes dropped and the 17 characters of executable cut off, this leaves " -a b".
  std::string command_line = "\"/opt/game/patcher\" -a b";
  std::string executable = "/opt/game/patcher";
  // The & and < show that the folder passes through raw.
  std::string folder = "/opt/game&<x>";
  std::map<std::string, std::string> environment = {{"AMP", "a&b<c>"}, {"EMPTY", ""}};
};

// Counts the calls that would end the process, and lets a test wait for one.
class FakeProcessEnd {
 public:
  // The lambda captures this, so this object must outlive any bridge holding the function. Both
  // fixtures declare it before the bridge.
  std::function<void()> Function() {
    return [this] {
      std::lock_guard<std::mutex> hold(mutex_);
      ++count_;
      ended_.notify_all();
    };
  }
  int count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return count_;
  }
  // False when no call came within `limit` (a guard against a hung test).
  bool WaitForCall(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate also covers a call made before the wait began, and spurious wakeups.
    return ended_.wait_for(hold, limit, [&] { return count_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int count_ = 0;
};

// The real bridge in a fresh current folder, over fakes for what would reach outside the
// test: the shell, special folders, system queries and the end of the process.
class FakeBridgeTest : public ::testing::Test {
 protected:
  // Members construct in order: the folder, then the change into it, then the fakes, with the
  // bridge last.
  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
  RecordingMovieHost movie_;
  FakeMainWindow window_;
  ProcessState state_;
  std::unique_ptr<ProcessTable> processes_ = NewLinuxProcessTable();
  FakeShell shell_;
  FakeSpecialFolders folders_;
  FakeSystemInfo system_;
  FakeProcessEnd end_;
  // Declared last, so it is destroyed before the fakes and state it refers to.
  CommandBridge bridge_{
      movie_, window_, state_,
      BridgeServices{processes_.get(), &shell_, &folders_, &system_, end_.Function()}};
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_BRIDGE_FAKE_PLATFORM_H_
