#include "hall/hall_exports.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "hall/hall_client.h"
#include "hall/proc_event_handler.h"
#include "log/log_file.h"
#include "platform/window_finder.h"

namespace kestoval {

namespace {

// Looked for relative to the current folder, in this order; only the first that exists is
// loaded.
constexpr const char* kLibraryCandidates[] = {
    "QQGameProcMsgHelper.dll", "../QQGameProcMsgHelper.dll", "../../QQGameProcMsgHelper.dll"};

constexpr char kLoadOk[] = "Load library successed!\n";
constexpr char kLoadFailed[] = "Load library failed!\n";
constexpr char kFactoryMissing[] = "Get Create Client Object Function failed!\n";
constexpr char kFactoryFound[] = "Get Create Client Object Function Success!\n";
constexpr char kNoObject[] = "Create Client Object Function failed!\n";
constexpr char kObjectMade[] = "Create Client Object Function Success!\n";
constexpr char kLoadFailedLine[] = "LoadLibFailed";
constexpr char kSendOkLine[] = "Send Msg Success!";
constexpr char kSendFailedLine[] = "Send Msg Failed! Error Code:";

// The error code reported for a payload length that no message block can hold.
constexpr uint32_t kBadLengthCode = EMSGSIZE;

// One channel made by InitQQHallHelper. The library may keep calling the handler and the
// host may still hold on to the object, so neither is ever released; each channel stays
// listed for the life of the process.
struct Channel {
  void* library = nullptr;
  IHallClient* client = nullptr;
  CProcEventHandler* handler = nullptr;
  Channel* older = nullptr;
};

// The process-wide hall state. The exports may be called from several threads: `current`
// is published whole, so a reader sees a client together with the handler registered with
// it; `made` keeps every channel ever made.
struct HallState {
  std::atomic<Channel*> current{nullptr};
  std::atomic<Channel*> made{nullptr};
};

constinit HallState hall_state;

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

Channel* CurrentChannel() { return hall_state.current.load(std::memory_order_acquire); }

void Publish(Channel* channel) {
  Channel* head = hall_state.made.load(std::memory_order_relaxed);
  do {
    channel->older = head;
  } while (!hall_state.made.compare_exchange_weak(head, channel, std::memory_order_release,
                                                  std::memory_order_relaxed));
  hall_state.current.store(channel, std::memory_order_release);
}

bool FileExists(const char* path) {
  struct stat info;
  return ::stat(path, &info) == 0;
}

// Loads the first candidate that exists; nullptr when none exists or it does not load.
void* LoadHallLibrary() {
  for (const char* candidate : kLibraryCandidates) {
    if (!FileExists(candidate)) continue;
    // A bare name would send the loader through the system's library folders.
    std::string path = std::strchr(candidate, '/') ? candidate : std::string("./") + candidate;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    Print(library ? kLoadOk : kLoadFailed);
    return library;
  }
  Print(kLoadFailed);
  return nullptr;
}

int32_t Init(const char* text) {
  void* library = LoadHallLibrary();
  if (!library) {
    AppendLogLine(kLoadFailedLine);
    return 0;
  }
  auto create = reinterpret_cast<CreateClientProcMsgObjectFn>(::dlsym(library, hall::kFactoryName));
  if (!create) {
    Print(kFactoryMissing);
    return 0;
  }
  Print(kFactoryFound);
  IHallClient* client = create();
  if (!client) {
    Print(kNoObject);
    return 0;
  }
  Print(kObjectMade);

  auto* channel = new Channel;
  channel->library = library;
  channel->client = client;
  channel->handler = new CProcEventHandler(TheProcessState(), &NewX11WindowFinder);
  Publish(channel);
  client->Initialize();
  client->AddEventHandler(channel->handler);

  AppendLogLine(text);
  int32_t result = client->Connect(text);
  AppendLogLine(std::to_string(result));
  return result;
}

void PutLittleEndian32(unsigned char* out, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The library's result for one framed message, or kBadLengthCode when `length` does not
// fit a block.
uint32_t SendBlock(IHallClient* client, const void* data, int32_t length, int32_t type) {
  if (length < 0 || length > hall::kMaxPayload) return kBadLengthCode;
  std::vector<unsigned char> block(hall::kBlockHeaderSize + hall::kMaxPayload, 0);
  PutLittleEndian32(block.data(), type);
  PutLittleEndian32(block.data() + 4, length);
  std::memcpy(block.data() + hall::kBlockHeaderSize, data, static_cast<size_t>(length));
  return static_cast<uint32_t>(client->SendData(hall::kBlockHeaderSize + length, block.data()));
}

void ReportSend(uint32_t code) {
  if (code == 0) {
    AppendLogLine(kSendOkLine);
    std::printf("%s\n", kSendOkLine);
  } else {
    AppendLogLine(kSendFailedLine + std::to_string(code));
    std::printf("%s%u\n", kSendFailedLine, code);
  }
  std::fflush(stdout);
}

}  // namespace

}  // namespace kestoval

using kestoval::Channel;
using kestoval::CurrentChannel;

// No exception may leave a C export: each body is wrapped whole.

int32_t InitQQHallHelper(const char* text) {
  try {
    // A host that passes no text connects with the empty one.
    return kestoval::Init(text ? text : "");
  } catch (...) {
    return 0;
  }
}

void SendMsg(const void* data, int32_t length, int32_t type) {
  try {
    Channel* channel = CurrentChannel();
    if (!channel || !data) return;
    kestoval::ReportSend(kestoval::SendBlock(channel->client, data, length, type));
  } catch (...) {
  }
}

void SendMsgBuff(int32_t length, const void* buffer) {
  try {
    Channel* channel = CurrentChannel();
    if (!channel) return;
    std::printf("%d", channel->client->SendData(length, buffer));
    std::fflush(stdout);
  } catch (...) {
  }
}

int32_t IsConnected() {
  try {
    Channel* channel = CurrentChannel();
    return channel ? channel->client->IsConnected() : 0;
  } catch (...) {
    return 0;
  }
}

int32_t Disconnect() {
  try {
    Channel* channel = CurrentChannel();
    return channel ? channel->client->Disconnect() : 0;
  } catch (...) {
    return 0;
  }
}

int32_t RemoveEventHandler() {
  try {
    Channel* channel = CurrentChannel();
    return channel ? channel->client->RemoveEventHandler(channel->handler) : 0;
  } catch (...) {
    return 0;
  }
}

void CleanUp() { kestoval::hall_state.current.store(nullptr, std::memory_order_release); }
