/*
 * Checks the pure functions behind the web dialog. ParseWebRequest splits request text into a
 * size, a browser offset and an address. ComputeWebGeometry turns that request and a screen size
 * into browser and dialog rects. CentreInside places one extent within another, and IsCloseAddress
 * recognises the close address. The end-to-end dialog test compares its traces against these same
 * functions.
 */
#include "ui/web_request.h"

#include <string>

#include "gtest/gtest.h"

namespace kestoval {

namespace {

// Tokens are separated by blanks, and the first token is ignored. Five or more tokens give width,
// height, x and y from tokens two to five, and the address is everything after the single blank
// that follows the fifth. With fewer tokens the whole text is the address and the 700 x 700, (0,
// 0) defaults fill what is missing, yet the numbers present are still read, so "1 800" gives width
// 800. Numbers are read as a leading sign and digits, as atoi does; no digits gives 0.
TEST(WebRequestTest, Tokens) {
  struct Row {
    const char* name;
    std::string text;
    int width, height, x, y;
    std::string address;
  } rows[] = {
      {"one token", "about:blank", 700, 700, 0, 0, "about:blank"},
      {"five tokens and an address with a blank", "1 800 600 10 20 about:blank x", 800, 600, 10, 20,
       "about:blank x"},
      {"two tokens", "1 800", 800, 700, 0, 0, "1 800"},
      {"four tokens", "1 800 600 10", 800, 600, 10, 0, "1 800 600 10"},
      {"exactly five tokens", "1 800 600 10 20", 800, 600, 10, 20, ""},
      {"five tokens and one blank", "1 800 600 10 20 ", 800, 600, 10, 20, ""},
      {"further blanks stay in the address", "1 800 600 10 20   http://h/p q", 800, 600, 10, 20,
       "  http://h/p q"},
      {"leading and repeated blanks separate nothing", "   1  800   600 10    20 page", 800, 600,
       10, 20, "page"},
      {"empty", "", 700, 700, 0, 0, ""},
      {"only blanks", "     ", 700, 700, 0, 0, "     "},
      {"tabs are not blanks", "1\t800 600 10 20 30 page", 600, 10, 20, 30, "page"},
      {"digits then other bytes", "x 80px 60% -5 +7 p", 80, 60, -5, 7, "p"},
      {"no digits give 0", "x w h l t p", 0, 0, 0, 0, "p"},
      {"negatives", "x -800 -600 -1 -2 p", -800, -600, -1, -2, "p"},
      {"beyond 32 bits wraps as atoi does here", "x 4294967297 2147483648 0 0 p", 1,
       -2147483647 - 1, 0, 0, "p"},
      {"UTF-8 address", "0 640 480 0 0 file:///tmp/页 面.html", 640, 480, 0, 0,
       "file:///tmp/页 面.html"},
  };
  for (const Row& row : rows) {
    WebRequest request = ParseWebRequest(row.text);
    EXPECT_EQ(request.width, row.width) << row.name;
    EXPECT_EQ(request.height, row.height) << row.name;
    EXPECT_EQ(request.browser_x, row.x) << row.name;
    EXPECT_EQ(request.browser_y, row.y) << row.name;
    EXPECT_EQ(request.address, row.address) << row.name;
  }
}

// The browser rect is (x, y, width - x, height - y), with negative sizes made 0. The dialog is
// centred on the screen using the requested size before that, truncated and not clamped: "negative
// sizes" gives (1280 + 100) / 2 = 690, and a larger-than-screen request gives (1280 - 2000) / 2 =
// -360. Every value is then held to the range -32768 to 32767.
TEST(WebRequestTest, Geometry) {
  struct Row {
    const char* name;
    std::string text;
    int screen_width, screen_height;
    Rect browser, dialog;
  } rows[] = {
      {"defaults centred", "about:blank", 1366, 768, {0, 0, 700, 700}, {333, 34, 700, 700}},
      {"browser offset",
       "1 800 600 10 20 about:blank x",
       1280,
       1024,
       {10, 20, 790, 580},
       {240, 212, 800, 600}},
      {"odd sizes truncate", "1 801 601 0 0 p", 1281, 1025, {0, 0, 801, 601}, {240, 212, 801, 601}},
      {"larger than the screen",
       "1 2000 1500 0 0 p",
       1280,
       1024,
       {0, 0, 2000, 1500},
       {-360, -238, 2000, 1500}},
      {"browser beyond the dialog",
       "1 100 100 150 300 p",
       1280,
       1024,
       {150, 300, 0, 0},
       {590, 462, 100, 100}},
      {"negative sizes", "1 -100 -50 0 0 p", 1280, 1024, {0, 0, 0, 0}, {690, 537, 0, 0}},
      {"negative browser position widens it",
       "1 100 100 -20 -30 p",
       1280,
       1024,
       {-20, -30, 120, 130},
       {590, 462, 100, 100}},
      {"extremes stay in range",
       "1 2147483647 -2147483648 -2147483648 2147483647 p",
       1280,
       1024,
       {-32768, 32767, 32767, 0},
       {-32768, 32767, 32767, 0}},
  };
  for (const Row& row : rows) {
    WebGeometry geometry =
        ComputeWebGeometry(ParseWebRequest(row.text), row.screen_width, row.screen_height);
    EXPECT_EQ(geometry.browser, row.browser) << row.name;
    EXPECT_EQ(geometry.dialog, row.dialog) << row.name;
  }
}

// The start is over_start + (over_extent - size) / 2, then held between area_start and area_start
// + area_extent - size, with area_start winning when size is larger. For example, 1000 + (200 -
// 600) / 2 = 800 is pulled back to 1280 - 600 = 680.
TEST(WebRequestTest, CentreInside) {
  struct Row {
    const char* name;
    int over_start, over_extent, size, area_start, area_extent;
    int expected;
  } rows[] = {
      {"centred on the area", 0, 1280, 800, 0, 1280, 240},
      {"odd extents truncate", 0, 1281, 801, 0, 1281, 240},
      {"centred over a window", 128, 1024, 400, 0, 1280, 440},
      {"shifted back from the right", 1000, 200, 600, 0, 1280, 680},
      {"shifted back from the left", -500, 200, 300, 0, 1280, 0},
      {"larger than the area: its start wins", 0, 1280, 2000, 0, 1280, 0},
      {"area not at the origin", 1920, 1280, 800, 1920, 1280, 2160},
      {"empty size", 0, 1280, 0, 0, 1280, 640},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(
        CentreInside(row.over_start, row.over_extent, row.size, row.area_start, row.area_extent),
        row.expected)
        << row.name;
  }
}

// The match ignores case and allows one trailing slash, but not a path, a second slash, a form
// without "//", another scheme or a leading blank.
TEST(WebRequestTest, CloseAddress) {
  struct Row {
    const char* uri;
    bool close;
  } rows[] = {
      {"buybox://close", true},
      {"buybox://close/", true},
      {"BUYBOX://CLOSE/", true},
      {"BuyBox://Close", true},
      {"buybox://close/x", false},
      {"buybox://close//", false},
      {"buybox://closed", false},
      {"buybox:close", false},
      {"http://close/", false},
      {" buybox://close", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsCloseAddress(row.uri), row.close) << row.uri;
  }
}

}  // namespace
}  // namespace kestoval
