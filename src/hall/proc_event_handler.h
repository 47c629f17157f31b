#ifndef KESTOVAL_HALL_PROC_EVENT_HANDLER_H_
#define KESTOVAL_HALL_PROC_EVENT_HANDLER_H_

#include <functional>
#include <memory>

#include "app/process_state.h"
#include "hall/hall_client.h"
#include "platform/window_finder.h"

namespace kestoval {

// Makes the window finder that a type-4 message uses; may return nullptr (no display).
using WindowFinderMaker = std::function<std::unique_ptr<WindowFinder>()>;

// Receives the hall channel's events: each is logged as a plain line, and a message of type
// 4 brings the window titled with window-title setting 0 to the front. Holds no state of its
// own beyond the two services it is given, so the library may call it from any thread at
// once.
class CProcEventHandler final : public IClientProcMsgEventHandler {
 public:
  // `state` supplies the window title at the moment each message arrives, so a later change
  // of the setting takes effect for the next message. Both must outlive the handler.
  CProcEventHandler(const ProcessState& state, WindowFinderMaker make_finder);

  void OnConnectSucc(int32_t value) override;
  void OnConnectFailed(int32_t first, int32_t second) override;
  void OnConnectionDestroyed(int32_t value) override;
  // Logs the block's type; null `block` is logged and otherwise ignored.
  void OnReceiveMsg(int32_t first, int32_t second, const void* block) override;

 private:
  void BringGameWindowToFront();

  const ProcessState& state_;
  WindowFinderMaker make_finder_;
};

}  // namespace kestoval

#endif  // KESTOVAL_HALL_PROC_EVENT_HANDLER_H_
