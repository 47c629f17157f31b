#include "ui/web_request.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "util/decimal.h"

namespace kestoval {
namespace {

constexpr char kBlank = ' ';
constexpr int kAddressToken = 5;

int64_t ClampSize(int64_t size) { return std::clamp<int64_t>(size, 0, kMaxWindowExtent); }

int ClampCoordinate(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, kMinWindowCoordinate, kMaxWindowCoordinate));
}

}  // namespace

WebRequest ParseWebRequest(std::string_view text) {
  WebRequest request;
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
  geometry.browser.width = static_cast<int>(ClampSize(width - request.browser_x));
  geometry.browser.height = static_cast<int>(ClampSize(height - request.browser_y));
  geometry.dialog.x = ClampCoordinate(int64_t{screen_width} / 2 - width / 2);
  geometry.dialog.y = ClampCoordinate(int64_t{screen_height} / 2 - height / 2);
  geometry.dialog.width = static_cast<int>(ClampSize(width));
  geometry.dialog.height = static_cast<int>(ClampSize(height));
  return geometry;
}

}  // namespace kestoval
