#ifndef KESTOVAL_TESTS_HALL_HALL_RUN_H_
#define KESTOVAL_TESTS_HALL_HALL_RUN_H_

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/hall/host_process.h"
#include "tests/hall/test_hall.h"
#include "tests/support/temp_dir.h"

namespace kestoval::testing {

// What stands at one of the places where the hall library is looked for.
enum class Library { kNone, kFake, kNoFactory, kUnloadable };

// The lines InitQQHallHelper prints when it made a channel object.
inline constexpr char kMadeObject[] =
    "Load library successed!\n"
    "Get Create Client Object Function Success!\n"
    "Create Client Object Function Success!\n";

// One run of the host: a process working in "top/mid/work" of a fresh folder (with its "log"
// folder), and a test hall for the substitute library to talk to once it has been placed.
class HallRun {
 public:
  static constexpr char kWork[] = "top/mid/work";

  HallRun() : hall_(dir_.Path("hall.sock")) {
    std::filesystem::create_directories(dir_.Path(std::string(kWork) + "/log"));
  }

  // Puts `library` at `folder` (relative to the fresh folder) under the hall library's name.
  void Place(const std::string& folder, Library library) {
    std::string target = dir_.Path(folder + "/QQGameProcMsgHelper.dll");
    switch (library) {
      case Library::kNone:
        break;
      case Library::kFake:
        std::filesystem::copy_file(KESTOVAL_FAKE_HALL_DLL, target);
        break;
      case Library::kNoFactory:
        std::filesystem::copy_file(KESTOVAL_NO_FACTORY_DLL, target);
        break;
      case Library::kUnloadable:
        dir_.Write(folder + "/QQGameProcMsgHelper.dll", "MZ, not an ELF object");
        break;
    }
  }

  // Starts the host on `steps`; the library finds the hall through its variable.
  bool Start(const std::vector<std::string>& steps,
             std::map<std::string, std::string> environment = {}) {
    environment[wire::kSocketVariable] = hall_.socket_path();
    return host_.Start(dir_.Path(kWork), steps, environment);
  }

  // Waits for the host to end; it must end normally. Returns its output.
  std::string Finish() {
    int status = host_.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "host status " << status << ", output:\n"
        << host_.output();
    return host_.output();
  }

  std::string Run(const std::vector<std::string>& steps,
                  std::map<std::string, std::string> environment = {}) {
    EXPECT_TRUE(Start(steps, std::move(environment)));
    return Finish();
  }

  std::string Log() const { return dir_.Read(std::string(kWork) + "/log/patcherinfo.log"); }

  // The hall's record once the host ended, one text per call: the kind's name, and for
  // Connect the text, for SendData the length, for RemoveEventHandler whether the
  // registered handler was given.
  std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const HallCall& call : hall_.Finish()) {
      switch (call.kind) {
        case wire::kInitialize:
          names.push_back("Initialize");
          break;
        case wire::kAddEventHandler:
          names.push_back("AddEventHandler");
          break;
        case wire::kConnect:
          names.push_back("Connect:" + call.bytes);
          break;
        case wire::kDisconnect:
          names.push_back("Disconnect");
          break;
        case wire::kIsConnected:
          names.push_back("IsConnected");
          break;
        case wire::kSendData:
          names.push_back("SendData:" + std::to_string(call.length));
          break;
        case wire::kRemoveEventHandler:
          names.push_back(std::string("RemoveEventHandler:") + (call.bytes == "\1" ? "1" : "0"));
          break;
        default:
          names.push_back("?");
      }
    }
    return names;
  }

  TestHall& hall() { return hall_; }
  HostProcess& host() { return host_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  TestHall hall_;
  HostProcess host_;
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_HALL_HALL_RUN_H_
