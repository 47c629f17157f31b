#ifndef KESTOVAL_UI_WEB_DIALOG_HOST_H_
#define KESTOVAL_UI_WEB_DIALOG_HOST_H_

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/dialog_web.h"

namespace kestoval {

// Window messages from other programs, as the main window receives them.
inline constexpr long kMsgWebShowState = 0x0464;
inline constexpr long kMsgWebSize = 0x0465;
inline constexpr long kMsgWebBrowserPosition = 0x0466;
inline constexpr long kMsgWebButtonSize = 0x046F;
inline constexpr long kMsgWebButtonPosition = 0x0470;
inline constexpr long kMsgCommand = 0x0111;
inline constexpr long kMsgCopyData = 0x004A;
// The only copy-data tag that carries a web request.
inline constexpr long kWebRequestTag = 0;

// The copy-data bytes that make the web request: those before the first zero byte, at most
// `count` of them; a count below 0 takes none.
std::string CopyDataText(const std::string& bytes, long count);

// Serves the main window's messages from other programs: the X11 client messages of type
// "KESTOVAL_WINDOW_MESSAGE" (with the copy data in the window's "KESTOVAL_COPYDATA"
// property) that drive the web page dialog and press the hidden buttons. UI thread only.
class WebDialogHost {
 public:
  // `press_button` runs for WM_COMMAND with the button id.
  WebDialogHost(GtkWindow* main_window, std::function<void(int button_id)> press_button);
  ~WebDialogHost();
  WebDialogHost(const WebDialogHost&) = delete;
  WebDialogHost& operator=(const WebDialogHost&) = delete;

  // Starts taking the messages; the main window must be realized. Once only.
  void Attach();

  // The web page dialog: created and shown when there is none, shown when hidden.
  CDialogWeb& ShowWebDialog();

  // The dialog when one exists, else nullptr.
  CDialogWeb* web_dialog() const;

  // Handles one message as if it had arrived from another program. `copy_data` holds the
  // property's bytes for WM_COPYDATA.
  void HandleMessage(long message, long wparam, long lparam, const std::string& copy_data);

 private:
  struct Pending;

  static GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  static gboolean RunPending(gpointer pending);
  // Reads and deletes the copy-data property; false when it is not a byte string.
  bool TakeCopyData(std::string* bytes);
  void ReleaseDestroyedDialog();

  GtkWindow* main_window_;
  std::function<void(int)> press_button_;
  std::unique_ptr<CDialogWeb> dialog_;
  GdkWindow* filtered_ = nullptr;
  unsigned long message_atom_ = 0;
  unsigned long copy_data_atom_ = 0;
  // Alive while this host lives; queued messages check it before they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestoval

#endif  // KESTOVAL_UI_WEB_DIALOG_HOST_H_
