#include "hall/proc_event_handler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "log/log_file.h"

namespace kestoval {

namespace {

constexpr char kConnectSuccLine[] = "OnConnectSucc";
constexpr char kConnectFailedLine[] = "OnConnectFailed";
constexpr char kConnectionDestroyedLine[] = "OnConnectionDestroyed";
constexpr char kReceiveMsgPrefix[] = "OnReceiveMsg:";

// The hall's diagnostic lines end in the two characters "/n", not in a line feed.
constexpr char kRaiseOk[] = "BringWindowToTop OK/n";
constexpr char kRaiseError[] = "BringWindowToTop Error %d/n";
constexpr char kActivateOk[] = "SetForegroundWindow OK/n";
constexpr char kActivateError[] = "SetForegroundWindow Error %d/n";

constexpr int32_t kBringToFrontType = 4;

// The block's first four bytes, little-endian, read without assuming alignment.
int32_t BlockType(const void* block) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  uint32_t type = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                  uint32_t{bytes[3]} << 24;
  return static_cast<int32_t>(type);
}

// Runs `body`, swallowing whatever it throws: the library calls in on threads of its own and
// nothing may unwind back into it.
template <typename Body>
void Guarded(Body body) {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

CProcEventHandler::CProcEventHandler(const ProcessState& state, WindowFinderMaker make_finder)
    : state_(state), make_finder_(std::move(make_finder)) {}

void CProcEventHandler::OnConnectSucc(int32_t) {
  Guarded([] { AppendLogLine(kConnectSuccLine); });
}

void CProcEventHandler::OnConnectFailed(int32_t, int32_t) {
  Guarded([] { AppendLogLine(kConnectFailedLine); });
}

void CProcEventHandler::OnConnectionDestroyed(int32_t) {
  Guarded([] { AppendLogLine(kConnectionDestroyedLine); });
}

void CProcEventHandler::OnReceiveMsg(int32_t, int32_t, const void* block) {
  Guarded([&] {
    // A library that hands over no block still gets its event logged, without a type.
    if (block == nullptr) {
      AppendLogLine(kReceiveMsgPrefix);
      return;
    }
    int32_t type = BlockType(block);
    AppendLogLine(kReceiveMsgPrefix + std::to_string(type));
    if (type == kBringToFrontType) BringGameWindowToFront();
  });
}

void CProcEventHandler::BringGameWindowToFront() {
  std::unique_ptr<WindowFinder> finder = make_finder_ ? make_finder_() : nullptr;
  if (!finder) return;
  std::optional<WindowId> window = finder->FindByTitle(state_.WindowTitle(0), false);
  if (!window) return;
  // One activation (a _NET_ACTIVE_WINDOW request, which is how task switchers switch, then
  // a raise) stands for both the raise and the foreground change, so both lines report its
  // X error code. X has no thread input queues to attach and detach.
  int error = finder->Activate(*window);
  if (error == 0) {
    std::fputs(kRaiseOk, stdout);
    std::fputs(kActivateOk, stdout);
  } else {
    std::printf(kRaiseError, error);
    std::printf(kActivateError, error);
  }
  std::fflush(stdout);
}

}  // namespace kestoval
