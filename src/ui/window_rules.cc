/*
 * Holds the main window's and login window's rules that need no display. They cover detecting
 * buy-box mode on the command line and hit-testing the drag areas. Small files are read as address
 * overrides, with a drawn number as the fallback for the movie. The rules also centre windows,
 * filter keys on the login page, fill the login record by substituting into a fixed template, and
 * take a page's origin apart with GLib's GUri.
 */
#include "ui/window_rules.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kestoval {

namespace {

// Half-open on the right and bottom, as InDragArea tests it.
struct Area {
  int left, top, right, bottom;
};

// Parts of them lie outside the 1024 x 768 window; only the part inside can be pressed.
constexpr Area kDragAreas[] = {
    {0, 0, 330, 680},
    {330, 0, 1130, 190},
    {330, 570, 790, 680},
};

constexpr char kRecordFormat[] =
    R"({"id":"%s","state":"%s","timeout":"%s","ulg_time":"%s","zoneid":"%s"})";

// The generator the movie address has always drawn its number from: a linear congruential
// generator giving 15-bit numbers.
unsigned DrawNumber(unsigned seed) {
  uint32_t state = seed;
  // The arithmetic wraps modulo 2^32, and bits 16 to 30 are kept, so the result is 0 to 32767.
  // Seed 0 gives 2531011 and then 38.
  state = state * 214013u + 2531011u;
  return (state >> 16) & 0x7fff;
}

// Counts space and every ASCII control byte as blank; bytes from 0x80 up compare as unsigned, so
// they are not blanks.
bool IsUrlBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

int DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // Any other scheme has no default, and its port stays -1.
  return -1;
}

}  // namespace

bool IsBuyBoxCommandLine(std::string_view command_line) {
  // A plain, case-sensitive substring search: "x__buybox__y" matches, "__BUYBOX__" does not.
  return command_line.find(kBuyBoxWord) != std::string_view::npos;
}

bool InDragArea(int x, int y) {
  // (500, 600) lies in the third area; (500, 300) lies in none.
  for (const Area& area : kDragAreas) {
    if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) return true;
  }
  return false;
}

bool ReadConfigText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file sets only eof and fail, so only bad() counts as a read failure.
  if (in.bad()) return false;
  size_t zero = bytes.find('\0');
  // An existing file that is empty, or that starts with a zero byte, still returns true with empty
  // text. The callers then use that empty text instead of their defaults.
  if (zero != std::string::npos) bytes.resize(zero);
  *text = std::move(bytes);
  return true;
}

std::string MovieAddress(const std::string& swf_path, const std::string& default_url,
                         unsigned seed) {
  std::string address;
  if (ReadConfigText(swf_path, &address)) return address;
  return default_url + "?" + std::to_string(DrawNumber(seed));
}

std::string LoginAddress(const std::string& login_path, const std::string& default_url) {
  std::string address;
  if (ReadConfigText(login_path, &address)) return address;
  return default_url;
}

int CentredStart(int start, int extent, int size) {
  // Extent 1024 and size 800 from start 0 give 112.
  if (size >= extent) return start;
  return start + (extent - size) / 2;
}

// 1920 - 1024 = 896, halved by the shift to 448.
int HalvedOffset(int screen, int16_t size) { return (screen - size) >> 1; }

bool IsFilteredLoginKey(unsigned keyval, bool key_press, bool control, bool alt) {
  // Letters arrive in either case, depending on Shift and Caps Lock.
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) keyval += GDK_KEY_a - GDK_KEY_A;
  // Only presses of F5 and Escape are dropped; their releases pass through.
  if (key_press && (keyval == GDK_KEY_F5 || keyval == GDK_KEY_Escape)) return true;
  if (control) {
    switch (keyval) {
      case GDK_KEY_n:
      case GDK_KEY_o:
      case GDK_KEY_l:
      case GDK_KEY_p:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_equal:
      case GDK_KEY_plus:
        return true;
      default:
        break;
    }
  }
  if (alt) {
    switch (keyval) {
      case GDK_KEY_Left:
      case GDK_KEY_Right:
      case GDK_KEY_KP_Left:
      case GDK_KEY_KP_Right:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string LoginRecord(std::string_view id, std::string_view state, std::string_view timeout,
                        std::string_view ulg_time, std::string_view zoneid) {
  const std::string_view values[] = {id, state, timeout, ulg_time, zoneid};
  std::string record;
  size_t next = 0;
  std::string_view format = kRecordFormat;
  for (size_t i = 0; i < format.size(); ++i) {
    // A '%' not followed by 's' is copied as it is; the template has five "%s" marks, one for each
    // value, in order.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      record += values[next++];
      ++i;
      continue;
    }
    record += format[i];
  }
  return record;
}

bool ParseOrigin(std::string_view address, Origin* origin) {
  while (!address.empty() && IsUrlBlank(address.front())) address.remove_prefix(1);
  while (!address.empty() && IsUrlBlank(address.back())) address.remove_suffix(1);
  std::string text(address);
  // Only an absolute URL parses; on failure `*origin` is left as it was.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
  if (!uri) return false;
  Origin parsed;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  parsed.scheme = scheme;
  g_free(scheme);
  // An address without a host, such as one with a "mailto" scheme, leaves the host empty.
  if (const char* host = g_uri_get_host(uri)) {
    gchar* lower = g_ascii_strdown(host, -1);
    parsed.host = lower;
    g_free(lower);
  }
  parsed.port = g_uri_get_port(uri);
  if (parsed.port < 0) parsed.port = DefaultPort(parsed.scheme);
  g_uri_unref(uri);
  *origin = std::move(parsed);
  return true;
}

}  // namespace kestoval
