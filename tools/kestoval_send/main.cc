// kestoval-send: sends the launcher's main window the messages that other programs use to
// drive its web page dialog and its hidden buttons.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_finder.h"

namespace kestoval::send {
namespace {

constexpr char kDefaultTitle[] = "KestovalPatcher";
constexpr long kWmCommand = 0x0111;
constexpr int kSentExit = 0;
constexpr int kNotFoundExit = 1;
constexpr int kUsageExit = 2;

constexpr char kUsage[] =
    "usage: kestoval-send [--title TITLE] MESSAGE WPARAM LPARAM\n"
    "       kestoval-send [--title TITLE] --copydata TAG TEXT\n"
    "       kestoval-send [--title TITLE] --command ID\n"
    "Sends a window message to the first top-level window titled TITLE (letter case\n"
    "ignored; default \"KestovalPatcher\"). Numbers are decimal (a leading '-' allowed) or\n"
    "hexadecimal after 0x, and must fit in 32 bits. --copydata stores TEXT as the copy data\n"
    "and sends WM_COPYDATA with TAG; --command sends WM_COMMAND (0x0111) with WPARAM = ID.\n"
    "Exit status: 0 sent, 1 no such window (or no display), 2 bad arguments.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return kUsageExit;
}

// A number as a message carries it: 32 bits, decimal (signed) or 0x hexadecimal. Values
// from 2^31 up to 2^32 - 1 are taken as the same 32-bit pattern, since that is what reaches
// the window. nullopt for anything else, trailing bytes included.
std::optional<long> ParseNumber(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const char* begin = text.c_str();
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? begin + 2 : (text[0] == '-' ? begin + 1 : begin);
  // strtol would also take blanks and a '+' that this tool does not promise.
  for (const char* p = digits; *p != '\0'; ++p) {
    bool ok = hex ? std::isxdigit(static_cast<unsigned char>(*p)) : (*p >= '0' && *p <= '9');
    if (!ok) {
      return std::nullopt;
    }
  }
  if (*digits == '\0') {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  long long value =
      hex ? static_cast<long long>(std::strtoull(digits, &end, 16)) : std::strtoll(begin, &end, 10);
  if (errno != 0 || *end != '\0') {
    return std::nullopt;
  }
  if (value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
    return std::nullopt;
  }
  return static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(value)));
}

enum class Mode { kMessage, kCopyData, kCommand };

struct Request {
  std::string title = kDefaultTitle;
  Mode mode = Mode::kMessage;
  long message = 0;
  long wparam = 0;
  long lparam = 0;
  std::string text;
};

// Returns false when the arguments do not form one of the three usages.
bool ParseArguments(const std::vector<std::string>& args, Request* request) {
  std::vector<std::string> positional;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--title") {
      if (++i == args.size()) return false;
      request->title = args[i];
    } else if (!options_done && arg == "--copydata") {
      if (request->mode != Mode::kMessage) return false;
      request->mode = Mode::kCopyData;
    } else if (!options_done && arg == "--command") {
      if (request->mode != Mode::kMessage) return false;
      request->mode = Mode::kCommand;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-' && !std::isdigit(arg[1])) {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  switch (request->mode) {
    case Mode::kMessage: {
      if (positional.size() != 3) return false;
      std::optional<long> numbers[3];
      for (int i = 0; i < 3; ++i) {
        numbers[i] = ParseNumber(positional[i]);
        if (!numbers[i]) return false;
      }
      request->message = *numbers[0];
      request->wparam = *numbers[1];
      request->lparam = *numbers[2];
      return true;
    }
    case Mode::kCopyData: {
      if (positional.size() != 2) return false;
      std::optional<long> tag = ParseNumber(positional[0]);
      if (!tag) return false;
      request->wparam = *tag;
      request->text = positional[1];
      return true;
    }
    case Mode::kCommand: {
      if (positional.size() != 1) return false;
      std::optional<long> id = ParseNumber(positional[0]);
      if (!id) return false;
      request->message = kWmCommand;
      request->wparam = *id;
      return true;
    }
  }
  return false;
}

int Run(const Request& request) {
  std::unique_ptr<WindowFinder> finder = NewX11WindowFinder();
  if (finder == nullptr) {
    std::fputs("kestoval-send: cannot open the X display\n", stderr);
    return kNotFoundExit;
  }
  // The title search ignores letter case, as the program's own search for an earlier copy
  // of itself does, and as senders written for the original window search expect.
  std::optional<WindowId> window = finder->FindByTitle(request.title, true);
  if (!window) {
    std::fprintf(stderr, "kestoval-send: no window titled \"%s\"\n", request.title.c_str());
    return kNotFoundExit;
  }
  bool sent =
      request.mode == Mode::kCopyData
          ? finder->SendCopyData(*window, request.wparam, request.text)
          : finder->SendWindowMessage(*window, request.message, request.wparam, request.lparam);
  if (!sent) {
    std::fputs("kestoval-send: the window went away before the message reached it\n", stderr);
    return kNotFoundExit;
  }
  return kSentExit;
}

}  // namespace
}  // namespace kestoval::send

int main(int argc, char** argv) {
  using namespace kestoval::send;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return kSentExit;
  }
  Request request;
  if (!ParseArguments(args, &request)) {
    return Usage();
  }
  return Run(request);
}
