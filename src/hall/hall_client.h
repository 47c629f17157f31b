#ifndef KESTOVAL_HALL_HALL_CLIENT_H_
#define KESTOVAL_HALL_HALL_CLIENT_H_

#include <cstdint>

// The two interfaces shared with the hall's message library. Their virtual functions are
// the binary contract: the slots stand in exactly this order with nothing before them,
// so neither class may gain a virtual destructor or any other virtual function. Objects
// are never deleted through them, which the protected destructors enforce.

// The callbacks the library makes, on threads of its own.
class IClientProcMsgEventHandler {
 public:
  virtual void OnConnectSucc(int32_t value) = 0;
  virtual void OnConnectFailed(int32_t first, int32_t second) = 0;
  virtual void OnConnectionDestroyed(int32_t value) = 0;
  // `block` is a message block: little-endian 32-bit type, 32-bit length, payload.
  virtual void OnReceiveMsg(int32_t first, int32_t second, const void* block) = 0;

 protected:
  ~IClientProcMsgEventHandler() = default;
};

// The channel object that the library's factory makes.
class IHallClient {
 public:
  virtual int32_t Initialize() = 0;
  virtual int32_t Connect(const char* text) = 0;
  virtual int32_t Disconnect() = 0;
  // Non-zero while connected.
  virtual int32_t IsConnected() = 0;
  // Returns 0 when sent, else an error code of the library's own (read as unsigned).
  virtual int32_t SendData(int32_t length, const void* bytes) = 0;
  virtual int32_t AddEventHandler(IClientProcMsgEventHandler* handler) = 0;
  virtual int32_t RemoveEventHandler(IClientProcMsgEventHandler* handler) = 0;

 protected:
  ~IHallClient() = default;
};

// The library's factory: a new channel object, or null.
using CreateClientProcMsgObjectFn = IHallClient* (*)();

namespace kestoval::hall {

// The library's file name and its factory's name.
inline constexpr char kHallLibraryName[] = "QQGameProcMsgHelper.dll";
inline constexpr char kFactoryName[] = "CreateClientProcMsgObject";

// A message block: an 8-byte header (type, payload length) and at most 64 KiB of payload.
inline constexpr int32_t kBlockHeaderSize = 8;
inline constexpr int32_t kMaxPayload = 65536;

}  // namespace kestoval::hall

#endif  // KESTOVAL_HALL_HALL_CLIENT_H_
