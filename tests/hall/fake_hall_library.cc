// The substitute for the game hall's message library: a channel object whose every call is
// a request to the test hall over a Unix-domain socket, and whose reader thread delivers the
// events the hall raises to the registered handler, as the real library does on threads of
// its own.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hall/hall_client.h"
#include "tests/hall/hall_wire.h"

namespace {

namespace wire = kestoval::testing::wire;

// What every call returns when no hall answers.
constexpr int32_t kNoHall = -1;

// Each interface call becomes one framed request and blocks until the reader thread, started on
// first use, stores the matching reply in reply_. Event frames from the hall go to the handler and
// are acknowledged with kEventDone.
class FakeHallClient final : public IHallClient {
 public:
  FakeHallClient() = default;
  // shutdown wakes the reader blocked in ReadFrame so that join can return. The descriptor is
  // closed only after the thread no longer uses it.
  ~FakeHallClient() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  int32_t Initialize() override { return Call(wire::kInitialize, {}); }
  int32_t Connect(const char* text) override { return Call(wire::kConnect, text ? text : ""); }
  int32_t Disconnect() override { return Call(wire::kDisconnect, {}); }
  int32_t IsConnected() override { return Call(wire::kIsConnected, {}); }

  int32_t SendData(int32_t length, const void* bytes) override {
    // The request is the length as four bytes, then the data. Data is appended only for a positive
    // length and a non-null pointer.
    std::string request = wire::Int32Bytes(length);
    if (length > 0 && bytes != nullptr) {
      request.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    return Call(wire::kSendData, request);
  }

  int32_t AddEventHandler(IClientProcMsgEventHandler* handler) override {
    {
      std::lock_guard<std::mutex> hold(handler_mutex_);
      handler_ = handler;
    }
    return Call(wire::kAddEventHandler, {});
  }

  int32_t RemoveEventHandler(IClientProcMsgEventHandler* handler) override {
    bool registered = false;
    {
      std::lock_guard<std::mutex> hold(handler_mutex_);
      // Only the currently registered handler is cleared. The one-byte request, 1 or 0, tells the
      // hall whether it was registered.
      registered = handler != nullptr && handler == handler_;
      if (registered) handler_ = nullptr;
    }
    return Call(wire::kRemoveEventHandler, std::string(1, registered ? '\1' : '\0'));
  }

 private:
  // Sends one request and waits for the hall's reply.
  int32_t Call(wire::Kind kind, const std::string& request) {
    // One call at a time, since a single reply_ slot serves every caller.
    std::lock_guard<std::mutex> one_call(call_mutex_);
    if (!Open()) return kNoHall;
    {
      std::lock_guard<std::mutex> hold(write_mutex_);
      if (!wire::WriteFrame(fd_, kind, request)) return kNoHall;
    }
    std::unique_lock<std::mutex> hold(reply_mutex_);
    // Waits until the reader stores a reply or the connection closes; a closed connection gives
    // kNoHall.
    reply_ready_.wait(hold, [this] { return reply_.has_value() || closed_; });
    if (!reply_) return kNoHall;
    int32_t result = *reply_;
    // Emptying the slot keeps this reply from answering the next call.
    reply_.reset();
    return result;
  }

  bool Open() {
    if (fd_ >= 0) return true;
    // Only the first call tries to connect. After a failure, later calls return kNoHall without
    // retrying.
    if (tried_) return false;
    tried_ = true;
    const char* path = std::getenv(wire::kSocketVariable);
    if (path == nullptr) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit in sun_path together with its terminator is refused.
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    fd_ = fd;
    // The reader starts only after fd_ is set and connected.
    reader_ = std::thread([this] { ReadLoop(); });
    return true;
  }

  void ReadLoop() {
    uint32_t kind = 0;
    std::string bytes;
    while (wire::ReadFrame(fd_, &kind, &bytes)) {
      if (kind == wire::kReply) {
        std::lock_guard<std::mutex> hold(reply_mutex_);
        reply_ = wire::Int32At(bytes, 0);
        reply_ready_.notify_all();
      } else if (kind == wire::kEvent) {
        // An event frame holds a four-byte event number followed by the data block. The kEventDone
        // frame is written only after the handler returns, under write_mutex_ so that it cannot
        // interleave with a request frame.
        Deliver(wire::Int32At(bytes, 0), bytes.substr(4));
        std::lock_guard<std::mutex> hold(write_mutex_);
        wire::WriteFrame(fd_, wire::kEventDone, {});
      }
    }
    // When reading stops, closed_ wakes any call that waits for a reply, so it returns kNoHall.
    std::lock_guard<std::mutex> hold(reply_mutex_);
    closed_ = true;
    reply_ready_.notify_all();
  }

  void Deliver(int32_t event, const std::string& block) {
    // The handler is called with the lock held so that RemoveEventHandler cannot return
    // while a call into the removed handler is still running.
    std::lock_guard<std::mutex> hold(handler_mutex_);
    if (handler_ == nullptr) return;
    // The handler receives fixed numbers; only OnReceiveMsg also gets data, the block after the
    // event number. Unknown event numbers are ignored.
    switch (event) {
      case wire::kConnectSucc:
        handler_->OnConnectSucc(1);
        break;
      case wire::kConnectFailed:
        handler_->OnConnectFailed(2, 3);
        break;
      case wire::kConnectionDestroyed:
        handler_->OnConnectionDestroyed(4);
        break;
      case wire::kReceiveMsg:
        handler_->OnReceiveMsg(5, 6, block.data());
        break;
    }
  }

  std::mutex call_mutex_;
  std::mutex write_mutex_;
  std::mutex reply_mutex_;
  std::condition_variable reply_ready_;
  std::optional<int32_t> reply_;
  bool closed_ = false;
  bool tried_ = false;
  int fd_ = -1;
  std::thread reader_;
  std::mutex handler_mutex_;
  IClientProcMsgEventHandler* handler_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IHallClient* CreateClientProcMsgObject() {
  // With the variable set to any value, the factory returns null.
  if (std::getenv(wire::kNoObjectVariable) != nullptr) return nullptr;
  return new FakeHallClient;
}

extern "C" __attribute__((visibility("default"))) void ReleaseClientProcMsgObject(
    IHallClient* client) {
  // The cast deletes through the concrete type, so FakeHallClient's destructor runs and joins the
  // reader.
  delete static_cast<FakeHallClient*>(client);
}
