#ifndef KESTOVAL_BRIDGE_MAIN_WINDOW_OPS_H_
#define KESTOVAL_BRIDGE_MAIN_WINDOW_OPS_H_

#include <string>

namespace kestoval {

// What the commands do to the main window. The desktop program implements it with GTK;
// the headless runner's implementation acts on nothing.
class MainWindowOps {
 public:
  virtual ~MainWindowOps() = default;

  // Sets the window's show state to minimised ("MIN_WINDOWS", button 1001).
  virtual void Minimize() = 0;
  // Restores the window to its normal place ("RETURN_WINDOWS").
  virtual void Restore() = 0;
  // Hides the window, moves it to the bottom and drops its taskbar button.
  virtual void HideAsToolWindow() = 0;
  // The login record handed over by start-up; empty when none was set.
  virtual std::string AccessToken() = 0;
  // Purges the web views' website data except cookies ("CLEARCACHE" 1).
  virtual void PurgeWebCache() = 0;
};

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_MAIN_WINDOW_OPS_H_
