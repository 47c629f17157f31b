/*
 * Runs the hall behind TestHall as a Unix-domain listening socket served by its own thread, which
 * accepts one channel and reads its frames until it closes before it accepts the next. Each call
 * frame is recorded in calls_ and answered with the result set for its kind. Raise, on the test's
 * thread, writes an event frame and waits until the server thread has counted the library's
 * kEventDone frame. mutex_ guards the shared record and connection state, changed_ signals its
 * changes, and write_mutex_ keeps replies and events from interleaving on the socket. A byte on
 * the stop pipe ends the serving loop, which then drains channels still queued.
 */
#include "tests/hall/test_hall.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kestoval::testing {

namespace {

// Two's complement bytes, lowest first: -4 gives FC FF FF FF.
std::string LittleEndian32(int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

}  // namespace

std::string MessageBlock(int32_t type, const std::string& payload) {
  return LittleEndian32(type) + LittleEndian32(static_cast<int32_t>(payload.size())) + payload;
}

TestHall::TestHall(std::string socket_path) : socket_path_(std::move(socket_path)) {
  // Kinds never set read as 0, because Answer looks them up with operator[], which inserts 0.
  results_[wire::kConnect] = 1;
  results_[wire::kIsConnected] = 1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating null, so a path of its full size is refused before
  // strcpy.
  if (socket_path_.size() >= sizeof address.sun_path) throw std::runtime_error("path too long");
  std::strcpy(address.sun_path, socket_path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      ::listen(listen_fd_, 8) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on " + socket_path_);
  }
  // Started only once every descriptor exists, since Serve polls them.
  server_ = std::thread([this] { Serve(); });
}

TestHall::~TestHall() {
  // Stops and joins the server thread before the descriptors it polls are closed.
  Finish();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
  ::unlink(socket_path_.c_str());
}

void TestHall::SetResult(wire::Kind kind, int32_t result) {
  std::lock_guard<std::mutex> hold(mutex_);
  results_[kind] = result;
}

bool TestHall::Raise(wire::Event event, const std::string& block) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (connection_fd_ < 0) return false;
  // Each acknowledgement raises events_done_ by one, so this event is done once the count passes
  // its value now: from 2, it waits for 3.
  int wanted = events_done_ + 1;
  {
    std::lock_guard<std::mutex> writing(write_mutex_);
    if (!wire::WriteFrame(connection_fd_, wire::kEvent, wire::Int32Bytes(event) + block)) {
      return false;
    }
  }
  // Waiting releases mutex_, which lets Answer count the acknowledgement; a hang-up ends the wait
  // without one.
  changed_.wait(hold, [&] { return events_done_ >= wanted || hung_up_; });
  return events_done_ >= wanted;
}

std::vector<HallCall> TestHall::Calls() {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::vector<HallCall> TestHall::Finish() {
  if (server_.joinable()) {
    char stop = 1;
    (void)!::write(stop_pipe_[1], &stop, 1);
    server_.join();
  }
  return Calls();
}

void TestHall::Serve() {
  // Until told to stop, take the channels as they come.
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Stop is checked before accepting, so a pending channel does not delay it; such channels are
    // drained below.
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Blocks until that channel closes, so channels are served one at a time and later ones wait
    // in the backlog of 8.
    if (fd >= 0) ServeConnection(fd);
  }
  // The library's process has ended: its channels may still wait in the backlog.
  ::fcntl(listen_fd_, F_SETFL, O_NONBLOCK);
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ServeConnection(fd);
  }
}

void TestHall::ServeConnection(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Published so Raise can write events to this channel; hung_up_ is cleared for it.
    connection_fd_ = fd;
    hung_up_ = false;
  }
  changed_.notify_all();
  uint32_t kind = 0;
  std::string bytes;
  while (wire::ReadFrame(fd, &kind, &bytes)) Answer(fd, kind, bytes);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Both locks, taken in the same order as in Raise, so no event write is in progress when the
    // descriptor is closed.
    std::lock_guard<std::mutex> writing(write_mutex_);
    connection_fd_ = -1;
    hung_up_ = true;
    ::close(fd);
  }
  changed_.notify_all();
}

void TestHall::Answer(int fd, uint32_t kind, const std::string& bytes) {
  int32_t result = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // kEventDone acknowledges an event: it is counted, neither recorded nor answered.
    if (kind == wire::kEventDone) {
      ++events_done_;
    } else {
      HallCall call{static_cast<wire::Kind>(kind), 0, bytes};
      if (kind == wire::kSendData) {
        // A SendData frame starts with the length argument as 4 bytes; the rest is the data.
        call.length = wire::Int32At(bytes, 0);
        call.bytes = bytes.substr(4);
      }
      calls_.push_back(call);
      result = results_[kind];
    }
  }
  changed_.notify_all();
  if (kind == wire::kEventDone) return;
  // Keeps the reply from interleaving with an event frame that Raise is writing.
  std::lock_guard<std::mutex> writing(write_mutex_);
  wire::WriteFrame(fd, wire::kReply, wire::Int32Bytes(result));
}

}  // namespace kestoval::testing
