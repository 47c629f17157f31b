#ifndef KESTOVAL_UI_WEB_REQUEST_H_
#define KESTOVAL_UI_WEB_REQUEST_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kestoval {

// A web request that another program sends the main window: "ANY W H X Y ADDRESS".
struct WebRequest {
  int32_t width = 700;    // W, the dialog's width
  int32_t height = 700;   // H, the dialog's height
  int32_t browser_x = 0;  // X, the browser's left edge in the dialog
  int32_t browser_y = 0;  // Y, the browser's top edge in the dialog
  std::string address;    // the page to show, as the request spells it
};

// Splits `text` at blanks (0x20 only; a token is a maximal run of other bytes). Tokens 2
// to 5 give W, H, X and Y, read as atoi reads them (700, 700, 0, 0 when absent). The
// address starts one byte after the end of the fifth token and runs to the end, blanks
// included; with fewer than five tokens it is the whole text.
WebRequest ParseWebRequest(std::string_view text);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// "X,Y,WxH", as the dialog's trace lines write it.
std::ostream& operator<<(std::ostream& out, const Rect& rect);

// Where a request puts the browser (inside the dialog) and the dialog (on a screen of
// `screen_width` x `screen_height`).
struct WebGeometry {
  Rect browser;
  Rect dialog;
  bool operator==(const WebGeometry&) const = default;
};

// Widest and highest window, and the coordinate range, that X11 can carry.
inline constexpr int kMaxWindowExtent = 32767;
inline constexpr int kMinWindowCoordinate = -32768;
inline constexpr int kMaxWindowCoordinate = 32767;

// The browser at (X, Y) with size (W - X) x (H - Y); the dialog W x H at
// (screen_width / 2 - W / 2, screen_height / 2 - H / 2), each division truncating. Sizes
// below 0 become 0 and sizes above kMaxWindowExtent become it; positions are held to the
// X11 coordinate range; nothing overflows whatever the numbers.
WebGeometry ComputeWebGeometry(const WebRequest& request, int screen_width, int screen_height);

// `size` held to [0, kMaxWindowExtent].
int ClampExtent(int64_t size);

// `value` held to [kMinWindowCoordinate, kMaxWindowCoordinate].
int ClampCoordinate(int64_t value);

// The start that centres `size` over the span [over_start, over_start + over_extent), then
// shifted back inside [area_start, area_start + area_extent); when it does not fit, the
// area's start wins.
int CentreInside(int over_start, int over_extent, int size, int area_start, int area_extent);

// True when `uri` is the address by which a page asks to be closed: "buybox://close" or
// "buybox://close/", letter case ignored.
bool IsCloseAddress(std::string_view uri);

}  // namespace kestoval

#endif  // KESTOVAL_UI_WEB_REQUEST_H_
