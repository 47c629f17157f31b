#ifndef KESTOVAL_TESTS_HALL_TEST_HALL_H_
#define KESTOVAL_TESTS_HALL_TEST_HALL_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/hall/hall_wire.h"

namespace kestoval::testing {

// One call the substitute library made of the hall. For kSendData `length` is the length
// handed to SendData and `bytes` the bytes sent; for kConnect `bytes` is the text; for
// kRemoveEventHandler it is one byte, 1 when the registered handler was given.
struct HallCall {
  wire::Kind kind;
  int32_t length = 0;
  std::string bytes;
};

// The game hall that the substitute library talks to: listens on a Unix-domain socket,
// records every call and answers it with the result set for its kind, and raises events.
// It serves one channel at a time, on a thread of its own.
class TestHall {
 public:
  // Listens on `socket_path` (a path in a private folder).
  explicit TestHall(std::string socket_path);
  ~TestHall();
  TestHall(const TestHall&) = delete;
  TestHall& operator=(const TestHall&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  // The result every later call of `kind` gets. Connect answers 1 and IsConnected 1 unless
  // told otherwise; every other call answers 0.
  void SetResult(wire::Kind kind, int32_t result);

  // Raises `event` (with `block` for kReceiveMsg) on the open channel and waits until the
  // library has run the handler; false when no channel is open or the library hung up.
  bool Raise(wire::Event event, const std::string& block = {});

  // Every call made so far. Once the library's process has ended, Finish first takes in
  // whatever it still sent and returns the complete record.
  std::vector<HallCall> Calls();
  std::vector<HallCall> Finish();

 private:
  void Serve();
  void ServeConnection(int fd);
  void Answer(int fd, uint32_t kind, const std::string& bytes);

  std::string socket_path_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread server_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint32_t, int32_t> results_;
  std::vector<HallCall> calls_;
  int connection_fd_ = -1;
  bool hung_up_ = false;
  int events_done_ = 0;
  std::mutex write_mutex_;
};

// Bytes of a message block: little-endian type, payload length, payload.
std::string MessageBlock(int32_t type, const std::string& payload = {});

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_HALL_TEST_HALL_H_
