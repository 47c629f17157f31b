#include "app/startup.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/command_tail.h"
#include "app/process_state.h"
#include "log/log_file.h"
#include "platform/process_exit.h"
#include "platform/system_info.h"
#include "platform/window_finder.h"
#include "ui/login_dlg.h"
#include "ui/patcher_dlg.h"
#include "ui/ui_thread.h"
#include "ui/window_rules.h"

namespace kestoval {

namespace {

constexpr char kInitLine[] = "Init patcherinfo file ...";
constexpr char kTerminateLine[] = "TerminateProcess Kestoval";
constexpr char kMovieFile[] = "swf.txt";
constexpr char kLoginFile[] = "login.txt";

// Ends the copy of the program that already runs, found by its main window's title; only
// the first window found is handled, and nothing waits for that process to end.
void EndEarlierCopy(StartupLog& log) {
  std::unique_ptr<WindowFinder> finder = NewX11WindowFinder();
  if (!finder) return;
  std::optional<WindowId> window = finder->FindByTitle(kMainWindowTitle, true);
  if (!window) return;
  int pid = finder->OwnerPid(*window);
  // 0 and negative ids name process groups, and our own id would end this start.
  if (pid > 0 && pid != getpid()) kill(pid, SIGKILL);
  log.Line(kTerminateLine);
}

}  // namespace

int RunPatcherApp(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "kestoval-patcher: cannot open the X11 display%s%s; the launcher needs a "
                 "graphical desktop (or run it under xvfb-run)\n",
                 display ? " " : " ($DISPLAY is not set)", display ? display : "");
    return 1;
  }
  MarkUiThread();
  ProcessState& state = TheProcessState();
  std::unique_ptr<SystemInfo> system = NewLinuxSystemInfo();

  StartupLog log;
  log.Line(kInitLine);
  std::string mac = system->MacAddress();
  if (!mac.empty()) state.SetMacAddressCache(mac);
  log.Line(mac);
  std::string command_line = system->CommandLine();
  log.Line(command_line);
  EndEarlierCopy(log);
  log.Close();
  AppendLogLine(LaunchArgument(CommandTail(command_line, system->ExecutablePath())));

  std::string record;
  {
    LoginDlg login(LoginAddress(kLoginFile, KESTOVAL_DEFAULT_LOGIN_URL));
    if (login.RunModal() != LoginDlg::Result::kOk) return 0;
    record = login.login_record();
  }

  auto* main_window = new CPatcherDlg(state, command_line,
                                      MovieAddress(kMovieFile, KESTOVAL_DEFAULT_MOVIE_URL,
                                                   static_cast<unsigned>(std::time(nullptr))));
  main_window->SetAccessToken(record);
  main_window->RunModal();
  // Download jobs, a repair run or an exit wait may still use the window: they end with
  // the process, not before it.
  EndProcessNow();
}

}  // namespace kestoval
