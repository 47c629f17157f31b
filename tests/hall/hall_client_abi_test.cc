// The two interfaces are a binary contract with a library built elsewhere: these tests call
// through hand-made Itanium vtables in the agreed slot order, so that a reordered slot or a
// virtual function added in front (a virtual destructor takes two slots) shows here.

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hall/hall_client.h"
#include "hall/proc_event_handler.h"
#include "tests/hall/test_hall.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

std::vector<std::string> g_slot_calls;

int32_t Slot1Initialize(void*) {
  g_slot_calls.push_back("Initialize");
  return 1;
}
int32_t Slot2Connect(void*, const char* text) {
  g_slot_calls.push_back(std::string("Connect:") + text);
  return 2;
}
int32_t Slot3Disconnect(void*) {
  g_slot_calls.push_back("Disconnect");
  return 3;
}
int32_t Slot4IsConnected(void*) {
  g_slot_calls.push_back("IsConnected");
  return 4;
}
int32_t Slot5SendData(void*, int32_t length, const void*) {
  g_slot_calls.push_back("SendData:" + std::to_string(length));
  return 5;
}
int32_t Slot6AddEventHandler(void*, IClientProcMsgEventHandler*) {
  g_slot_calls.push_back("AddEventHandler");
  return 6;
}
int32_t Slot7RemoveEventHandler(void*, IClientProcMsgEventHandler*) {
  g_slot_calls.push_back("RemoveEventHandler");
  return 7;
}

// An object as a foreign library lays it out: a pointer to its table of functions, which
// takes `this` first.
struct ForeignObject {
  const void* const* vtable;
};

// The call goes through an object that has no C++ type information, which is the point.
__attribute__((no_sanitize("vptr"))) std::vector<int32_t> CallEverySlot(IHallClient* client) {
  return {client->Initialize(),
          client->Connect("text"),
          client->Disconnect(),
          client->IsConnected(),
          client->SendData(8, "12345678"),
          client->AddEventHandler(nullptr),
          client->RemoveEventHandler(nullptr)};
}

TEST(HallClientAbiTest, OperationsUseTheAgreedSlots) {
  // Offset to top and type information precede the slots, as in every Itanium vtable.
  static const void* const kTable[] = {
      nullptr,
      nullptr,
      reinterpret_cast<const void*>(&Slot1Initialize),
      reinterpret_cast<const void*>(&Slot2Connect),
      reinterpret_cast<const void*>(&Slot3Disconnect),
      reinterpret_cast<const void*>(&Slot4IsConnected),
      reinterpret_cast<const void*>(&Slot5SendData),
      reinterpret_cast<const void*>(&Slot6AddEventHandler),
      reinterpret_cast<const void*>(&Slot7RemoveEventHandler),
  };
  ForeignObject object{kTable + 2};
  g_slot_calls.clear();
  std::vector<int32_t> results = CallEverySlot(reinterpret_cast<IHallClient*>(&object));
  EXPECT_EQ(results, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(g_slot_calls,
            (std::vector<std::string>{"Initialize", "Connect:text", "Disconnect", "IsConnected",
                                      "SendData:8", "AddEventHandler", "RemoveEventHandler"}));
}

TEST(HallClientAbiTest, TheHandlerAnswersOnTheAgreedSlots) {
  testing::TempDir dir;
  testing::ScopedChdir in_folder(dir.path());
  dir.Write("log/.keep", "");
  ProcessState state;
  CProcEventHandler handler(state, [] { return nullptr; });
  // What a foreign library does: take the object's table and call slot N with `this` first.
  const void* const* slots = *reinterpret_cast<const void* const* const*>(&handler);
  using OneValue = void (*)(void*, int32_t);
  using TwoValues = void (*)(void*, int32_t, int32_t);
  using Message = void (*)(void*, int32_t, int32_t, const void*);
  std::string block = testing::MessageBlock(3);
  reinterpret_cast<OneValue>(const_cast<void*>(slots[0]))(&handler, 0);
  reinterpret_cast<TwoValues>(const_cast<void*>(slots[1]))(&handler, 0, 0);
  reinterpret_cast<OneValue>(const_cast<void*>(slots[2]))(&handler, 0);
  reinterpret_cast<Message>(const_cast<void*>(slots[3]))(&handler, 0, 0, block.data());
  EXPECT_EQ(dir.Read("log/patcherinfo.log"),
            "OnConnectSucc\r\nOnConnectFailed\r\nOnConnectionDestroyed\r\nOnReceiveMsg:3\r\n");
}

}  // namespace
}  // namespace kestoval
