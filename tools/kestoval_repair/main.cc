// kestoval-repair: one repair run of a game folder against its update server, on a
// terminal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tools/kestoval_repair/terminal_repair_ui.h"
#include "update/file_list.h"
#include "update/repair_run.h"

namespace kestoval::tool {

namespace {

// Exit statuses listed in kUsage: a finished repair, a run that ended early, and arguments or a
// folder that could not be used.
constexpr int kFinishedExit = 0;
constexpr int kEndedEarlyExit = 1;
constexpr int kUsageExit = 2;

constexpr char kUsage[] =
    "usage: kestoval-repair [--server URL] [--folder DIR] [--yes | --no]\n"
    "  Repairs the game files in DIR (default: the current folder) against the file list\n"
    "  below URL (default: the first line of DIR/server.txt), printing each status text.\n"
    "  --yes / --no answer the clean-up question; without them it is asked on the\n"
    "  terminal, and answered no when there is none.\n"
    "  Exit status: 0 repaired, 1 ended early, 2 bad arguments.\n";

// Set by OnInterrupt and handed to RunRepair as env.shutdown.
std::atomic<bool> shutdown_flag{false};

void OnInterrupt(int) { shutdown_flag = true; }

// An unset server means the one read from server.txt; an unset answer means the question is asked.
struct Options {
  std::optional<std::string> server;
  std::string folder = ".";
  std::optional<bool> answer;
};

// Reads the arguments; false (with the reason in `error`) when they are not understood.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    // Only arguments starting with "--" are split, at the first '=', so "--folder=a=b" gives the
    // folder "a=b".
    if (size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != arg.npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_value = true;
    }
    if (arg == "--server" || arg == "--folder") {
      if (!has_value) {
        if (i + 1 >= argc) {
          *error = std::string(arg) + " needs a value";
          return false;
        }
        // The next argument is taken whatever it is, so "--server --yes" sets the server to
        // "--yes". A repeated option keeps its last value.
        value = argv[++i];
      }
      if (arg == "--server") {
        options->server = std::string(value);
      } else {
        options->folder = std::string(value);
      }
    } else if ((arg == "--yes" || arg == "--no") && !has_value) {
      bool answer = arg == "--yes";
      if (options->answer && *options->answer != answer) {
        *error = "--yes and --no exclude each other";
        return false;
      }
      options->answer = answer;
    } else {
      *error = "unknown argument " + std::string(argv[i]);
      return false;
    }
  }
  return true;
}

int Main(int argc, char** argv) {
  Options options;
  std::string error;
  // Help is recognised only as the sole argument; anywhere else it is reported as an unknown
  // argument.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return kFinishedExit;
  }
  if (!ParseArguments(argc, argv, &options, &error)) {
    std::fprintf(stderr, "kestoval-repair: %s\n%s", error.c_str(), kUsage);
    return kUsageExit;
  }
  // The run works on the current folder, as the program does.
  if (chdir(options.folder.c_str()) != 0) {
    std::fprintf(stderr, "kestoval-repair: cannot enter %s: %s\n", options.folder.c_str(),
                 std::strerror(errno));
    return kUsageExit;
  }
  std::string server = options.server ? *options.server : ReadServerBaseUrl(".");

  // The first interrupt stops the run at its next step, as closing the main window does;
  // a second one ends the program at once.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  TerminalRepairUi ui(options.answer);
  FileList server_list;
  RepairEnvironment env;
  env.ui = &ui;
  env.server_list = &server_list;
  env.shutdown = &shutdown_flag;
  // server_list, ui and shutdown_flag all outlive RunRepair, so the pointers in env stay valid for
  // the whole run.
  RepairResult result = RunRepair(server, env);
  return result == RepairResult::kFinished ? kFinishedExit : kEndedEarlyExit;
}

}  // namespace

}  // namespace kestoval::tool

int main(int argc, char** argv) { return kestoval::tool::Main(argc, argv); }
