#ifndef KESTOVAL_TESTS_HALL_HALL_WIRE_H_
#define KESTOVAL_TESTS_HALL_HALL_WIRE_H_

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

// The frames between the substitute hall library and the test hall, over a Unix-domain
// stream socket: a 32-bit kind, a 32-bit byte count and the bytes (host byte order; both
// ends are on one machine). Every call of the channel object is a request that the hall
// answers with one reply; events go the other way and are acknowledged once handled.
namespace kestoval::testing::wire {

// The environment variable naming the test hall's socket.
inline constexpr char kSocketVariable[] = "KESTOVAL_TEST_HALL_SOCKET";
// Set (to anything) to make the factory return null.
inline constexpr char kNoObjectVariable[] = "KESTOVAL_TEST_HALL_NO_OBJECT";

enum Kind : uint32_t {
  // Library to hall; each answered by kReply.
  kInitialize = 1,
  kAddEventHandler = 2,
  kConnect = 3,  // the text
  kDisconnect = 4,
  kIsConnected = 5,
  kSendData = 6,            // the 32-bit length, then the bytes when the length is positive
  kRemoveEventHandler = 7,  // one byte: 1 when the handler given is the one registered
  // Hall to library.
  kReply = 100,  // the 32-bit result
  kEvent = 101,  // the 32-bit Event, then the message block for kReceiveMsg
  // Library to hall, once the handler returned (or when none is registered).
  kEventDone = 102,
};

enum Event : int32_t {
  kConnectSucc = 1,
  kConnectFailed = 2,
  kConnectionDestroyed = 3,
  kReceiveMsg = 4,
};

inline bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool ReadAll(int fd, void* data, size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Sends one frame; false when the peer is gone.
inline bool WriteFrame(int fd, uint32_t kind, const std::string& bytes) {
  std::string frame(8, '\0');
  uint32_t size = static_cast<uint32_t>(bytes.size());
  std::memcpy(frame.data(), &kind, 4);
  std::memcpy(frame.data() + 4, &size, 4);
  frame += bytes;
  return WriteAll(fd, frame.data(), frame.size());
}

// Reads one frame; false at the end of the stream.
inline bool ReadFrame(int fd, uint32_t* kind, std::string* bytes) {
  uint32_t header[2];
  if (!ReadAll(fd, header, sizeof header)) return false;
  *kind = header[0];
  bytes->assign(header[1], '\0');
  return ReadAll(fd, bytes->data(), bytes->size());
}

inline std::string Int32Bytes(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

inline int32_t Int32At(const std::string& bytes, size_t offset) {
  int32_t value = 0;
  if (bytes.size() >= offset + sizeof value) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

}  // namespace kestoval::testing::wire

#endif  // KESTOVAL_TESTS_HALL_HALL_WIRE_H_
