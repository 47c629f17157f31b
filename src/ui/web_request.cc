/*
 * Turns the text of a web request into four sizes and an address, and turns those into clamped
 * rectangles for the dialog and its browser. ParseWebRequest splits the text by hand at single
 * blanks. ComputeWebGeometry works in 64 bits and clamps each result to the X11 range.
 * IsCloseAddress and CentreInside are separate helpers for the dialog.
 */
#include "ui/web_request.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "util/decimal.h"

namespace kestoval {
namespace {

constexpr char kBlank = ' ';
constexpr int kAddressToken = 5;

constexpr std::string_view kCloseAddresses[] = {"buybox://close", "buybox://close/"};

// Folds only the ASCII letters A to Z, so any other byte must match exactly; strings of different
// lengths never match.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.x << "," << rect.y << "," << rect.width << "x" << rect.height;
}

int ClampExtent(int64_t size) {
  return static_cast<int>(std::clamp<int64_t>(size, 0, kMaxWindowExtent));
}

int ClampCoordinate(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, kMinWindowCoordinate, kMaxWindowCoordinate));
}

int CentreInside(int over_start, int over_extent, int size, int area_start, int area_extent) {
  // The span's centre is found in 64 bits before half the size is taken off: over 100+200 and size
  // 50 gives 400/2 - 25 = 175; in area 0+160 it becomes 160 - 50 = 110.
  int64_t start = (int64_t{over_start} + over_start + over_extent) / 2 - size / 2;
  int64_t area_end = int64_t{area_start} + area_extent;
  // The area's start is applied last, so it wins when `size` is larger than the area.
  if (start + size > area_end) start = area_end - size;
  if (start < area_start) start = area_start;
  return ClampCoordinate(start);
}

bool IsCloseAddress(std::string_view uri) {
  for (std::string_view close : kCloseAddresses) {
    if (EqualsIgnoringAsciiCase(uri, close)) return true;
  }
  return false;
}

WebRequest ParseWebRequest(std::string_view text) {
  WebRequest request;
  // Indexed by token - 2, so tokens 2 to 5 fill width, height, browser_x and browser_y, while
  // token 1 is only skipped.
  int32_t* const numbers[] = {&request.width, &request.height, &request.browser_x,
                              &request.browser_y};
  size_t position = 0;
  for (int token = 1; token <= kAddressToken; ++token) {
    size_t begin = text.find_first_not_of(kBlank, position);
    if (begin == std::string_view::npos) {
      // Fewer than five tokens: the numbers read so far stand, the address is everything.
      request.address.assign(text);
      return request;
    }
    size_t end = text.find(kBlank, begin);
    if (end == std::string_view::npos) end = text.size();
    if (token >= 2) {
      *numbers[token - 2] = ReadDecimal(text.substr(begin, end - begin));
    }
    // The position stops at the token's end, not past its blank, so the + 1 after the loop skips
    // exactly one blank: "a 1 2 3 4  x" keeps " x". When the fifth token ends the text, std::min
    // keeps substr in range and the address is empty.
    position = end;
  }
  // The blank that ends the fifth token is dropped; everything after it is the address.
  request.address.assign(text.substr(std::min(position + 1, text.size())));
  return request;
}

WebGeometry ComputeWebGeometry(const WebRequest& request, int screen_width, int screen_height) {
  // Differences of two 32-bit numbers need 64 bits.
  const int64_t width = request.width;
  const int64_t height = request.height;
  WebGeometry geometry;
  geometry.browser.x = ClampCoordinate(request.browser_x);
  geometry.browser.y = ClampCoordinate(request.browser_y);
  // A browser origin past the dialog's edge gives a negative size, which is clamped to 0: W 700
  // with X 800 gives a width of 0.
  geometry.browser.width = ClampExtent(width - request.browser_x);
  geometry.browser.height = ClampExtent(height - request.browser_y);
  // Each half is truncated separately: a screen of 1920 and W 701 gives 960 - 350 = 610.
  geometry.dialog.x = ClampCoordinate(int64_t{screen_width} / 2 - width / 2);
  geometry.dialog.y = ClampCoordinate(int64_t{screen_height} / 2 - height / 2);
  geometry.dialog.width = ClampExtent(width);
  geometry.dialog.height = ClampExtent(height);
  return geometry;
}

}  // namespace kestoval
