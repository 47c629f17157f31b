/*
 * Keeps the process-wide state: three window-title settings and a cached MAC address, each read
 * and written under one mutex, with TheProcessState returning a single function-local static
 * instance.
 */
#include "app/process_state.h"

namespace kestoval {

namespace {
constexpr char kGameTitle[] = "Tesmira";
}  // namespace

// Setting 0 is the bare game title; setting 1 adds four trailing blanks and setting 2 one leading
// blank.
ProcessState::ProcessState()
    : titles_{kGameTitle, std::string(kGameTitle) + "    ", std::string(" ") + kGameTitle} {}

std::string ProcessState::WindowTitle(int index) const {
  if (index < 0 || index > 2) return {};
  std::lock_guard<std::mutex> hold(mutex_);
  return titles_[index];
}

bool ProcessState::SetWindowTitle(int index, const std::string& text) {
  if (index < 0 || index > 2) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  titles_[index] = text;
  return true;
}

std::string ProcessState::MacAddressCache() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return mac_address_;
}

void ProcessState::SetMacAddressCache(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  mac_address_ = text;
}

ProcessState& TheProcessState() {
  static ProcessState state;
  return state;
}

}  // namespace kestoval
