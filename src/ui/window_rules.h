#ifndef KESTOVAL_UI_WINDOW_RULES_H_
#define KESTOVAL_UI_WINDOW_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestoval {

// The rules of the main window and the login window that need no display.

inline constexpr char kMainWindowTitle[] = "KestovalPatcher";
inline constexpr char kBuyBoxWord[] = "__buybox__";
inline constexpr int kMainWindowWidth = 1024;
inline constexpr int kMainWindowHeight = 768;

// True when the command line selects buy-box mode: the word anywhere, letter case counting.
bool IsBuyBoxCommandLine(std::string_view command_line);

// True when the client point (x, y) of the main window lies in one of its three drag
// areas (left and top edges inside, right and bottom edges outside).
bool InDragArea(int x, int y);

// The whole content of the small configuration file `path` up to its first zero byte,
// untrimmed. Returns false when the file does not exist or cannot be read.
bool ReadConfigText(const std::string& path, std::string* text);

// The movie address: the content of `swf_path` when that file exists; else `default_url`
// followed by "?" and a number from 0 to 32767 drawn from a generator seeded with `seed`.
std::string MovieAddress(const std::string& swf_path, const std::string& default_url,
                         unsigned seed);

// The login page address: the content of `login_path` when that file exists, else
// `default_url`.
std::string LoginAddress(const std::string& login_path, const std::string& default_url);

// The left or top coordinate that centres `size` in the span [start, start + extent);
// a size larger than the span starts at its start.
int CentredStart(int start, int extent, int size);

// The position ResizeAndCenter gives a window of `size` on a screen of `screen` pixels:
// the difference halved, rounding down.
int HalvedOffset(int screen, int16_t size);

// True when the login window drops a key event before the page sees it: F5 and Escape
// presses; with Control held N, O, L, P, keypad plus and minus, minus and plus-equals; with
// Alt held the Left and Right arrows. `keyval` is a GDK key value.
bool IsFilteredLoginKey(unsigned keyval, bool key_press, bool control, bool alt);

// The login record handed to the main window as its access token; the values go in as
// they are, unescaped.
std::string LoginRecord(std::string_view id, std::string_view state, std::string_view timeout,
                        std::string_view ulg_time, std::string_view zoneid);

// A page's origin: scheme and host in lower case, and the port (the scheme's default port
// when the address names none). Empty fields when the address cannot be read.
struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

// The origin of `address`; blanks and control characters around it are ignored as a
// browser ignores them. Returns false when the address is not an absolute URL.
bool ParseOrigin(std::string_view address, Origin* origin);

}  // namespace kestoval

#endif  // KESTOVAL_UI_WINDOW_RULES_H_
