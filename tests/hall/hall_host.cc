// A game-hall host for the tests: loads libkestoval-hall.so with dlopen, as a hall host
// does, and runs the steps given as arguments, one export call each, printing results as
// "host: NAME=VALUE" lines on the same standard output that the exports print on.
//
//   init:TEXT  init-null           InitQQHallHelper
//   send:TYPE:LENGTH               SendMsg with LENGTH pattern bytes (see PatternBytes)
//   send-null:TYPE:LENGTH          SendMsg with null data
//   sendbuff:HEX                   SendMsgBuff with the bytes
//   connected  disconnect  remove  cleanup
//   title:TEXT                     sets window-title setting 0, as "SETCONFIG" 0 does
//   pause                          prints "host: paused" and waits for a line on stdin

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "tests/hall/pattern.h"

namespace {

struct Exports {
  int32_t (*init)(const char*);
  void (*send_msg)(const void*, int32_t, int32_t);
  void (*send_msg_buff)(int32_t, const void*);
  int32_t (*is_connected)();
  int32_t (*disconnect)();
  int32_t (*remove_event_handler)();
  void (*clean_up)();
};

template <typename Fn>
bool Bind(void* library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(library, name));
  if (*fn == nullptr) std::fprintf(stderr, "missing export %s\n", name);
  return *fn != nullptr;
}

bool Load(Exports* exports) {
  void* library = dlopen(KESTOVAL_HALL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return false;
  }
  return Bind(library, "InitQQHallHelper", &exports->init) &&
         Bind(library, "SendMsg", &exports->send_msg) &&
         Bind(library, "SendMsgBuff", &exports->send_msg_buff) &&
         Bind(library, "IsConnected", &exports->is_connected) &&
         Bind(library, "Disconnect", &exports->disconnect) &&
         Bind(library, "RemoveEventHandler", &exports->remove_event_handler) &&
         Bind(library, "CleanUp", &exports->clean_up);
}

void PrintResult(const char* name, int32_t value) {
  std::printf("host: %s=%d\n", name, value);
  std::fflush(stdout);
}

// "TYPE:LENGTH" after a step's prefix.
void TypeAndLength(const std::string& rest, int32_t* type, int32_t* length) {
  size_t colon = rest.find(':');
  *type = static_cast<int32_t>(std::strtol(rest.substr(0, colon).c_str(), nullptr, 10));
  *length = static_cast<int32_t>(std::strtol(rest.substr(colon + 1).c_str(), nullptr, 10));
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

bool Run(const Exports& hall, const std::string& step) {
  auto after = [&](const char* prefix) { return step.substr(std::string(prefix).size()); };
  if (step.rfind("init:", 0) == 0) {
    PrintResult("InitQQHallHelper", hall.init(after("init:").c_str()));
  } else if (step == "init-null") {
    PrintResult("InitQQHallHelper", hall.init(nullptr));
  } else if (step.rfind("send:", 0) == 0) {
    int32_t type = 0;
    int32_t length = 0;
    TypeAndLength(after("send:"), &type, &length);
    // A negative length still comes with a real buffer, so that only the length is wrong.
    std::string data = kestoval::testing::PatternBytes(length > 0 ? length : 16);
    hall.send_msg(data.data(), length, type);
  } else if (step.rfind("send-null:", 0) == 0) {
    int32_t type = 0;
    int32_t length = 0;
    TypeAndLength(after("send-null:"), &type, &length);
    hall.send_msg(nullptr, length, type);
  } else if (step.rfind("sendbuff:", 0) == 0) {
    std::string bytes = FromHex(after("sendbuff:"));
    hall.send_msg_buff(static_cast<int32_t>(bytes.size()), bytes.data());
  } else if (step == "connected") {
    PrintResult("IsConnected", hall.is_connected());
  } else if (step == "disconnect") {
    PrintResult("Disconnect", hall.disconnect());
  } else if (step == "remove") {
    PrintResult("RemoveEventHandler", hall.remove_event_handler());
  } else if (step == "cleanup") {
    hall.clean_up();
  } else if (step.rfind("title:", 0) == 0) {
    kestoval::TheProcessState().SetWindowTitle(0, after("title:"));
  } else if (step == "pause") {
    std::printf("host: paused\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return true;
  } else {
    std::fprintf(stderr, "unknown step %s\n", step.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Exports hall{};
  if (!Load(&hall)) return 2;
  for (int i = 1; i < argc; ++i) {
    if (!Run(hall, argv[i])) return 2;
  }
  return 0;
}
