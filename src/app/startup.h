#ifndef KESTOVAL_APP_STARTUP_H_
#define KESTOVAL_APP_STARTUP_H_

namespace kestoval {

// CPatcherApp's start-up: fresh log and its first lines, the earlier copy ended, the
// login window, then the main window. Returns the process's exit code: 1 when no display
// can be opened, 0 when the login was cancelled. After the main window has closed the
// process ends from inside, without returning.
int RunPatcherApp(int argc, char** argv);

}  // namespace kestoval

#endif  // KESTOVAL_APP_STARTUP_H_
