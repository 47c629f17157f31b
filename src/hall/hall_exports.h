#ifndef KESTOVAL_HALL_HALL_EXPORTS_H_
#define KESTOVAL_HALL_HALL_EXPORTS_H_

#include <cstdint>

// The C functions through which a game-hall host opens a message channel with the launcher.
// All of them are safe to call from any thread. Until InitQQHallHelper has made a channel
// object, and again after CleanUp, every function but InitQQHallHelper does nothing and
// returns 0.

#define KESTOVAL_HALL_EXPORT extern "C" __attribute__((visibility("default")))

// Loads the hall's library, makes its channel object and the event handler and connects with
// `text`. Returns the library's Connect result, or 0 when the library could not be loaded or
// made no object.
KESTOVAL_HALL_EXPORT int32_t InitQQHallHelper(const char* text);

// Sends `length` bytes of `data` as a message block of `type`. Nothing happens for null
// `data`; a length outside 0 to 65,536 is reported as a failed send and sends nothing.
KESTOVAL_HALL_EXPORT void SendMsg(const void* data, int32_t length, int32_t type);

// Hands `length` and `buffer` unchanged to the channel and prints its result.
KESTOVAL_HALL_EXPORT void SendMsgBuff(int32_t length, const void* buffer);

// The channel object's own results.
KESTOVAL_HALL_EXPORT int32_t IsConnected();
KESTOVAL_HALL_EXPORT int32_t Disconnect();
// Takes back the event handler registered by InitQQHallHelper.
KESTOVAL_HALL_EXPORT int32_t RemoveEventHandler();

// Forgets the channel object without telling the library.
KESTOVAL_HALL_EXPORT void CleanUp();

#endif  // KESTOVAL_HALL_HALL_EXPORTS_H_
