/*
 * Pins down the window and login rules with table-driven cases: which command lines mark the buy
 * box, which points of the window start a drag, how config files replace the movie and login
 * addresses, where the window is placed, which key presses the login page drops, how the login
 * record is built and when two addresses share an origin. Each row carries its own expectation and
 * is printed on failure, so a broken row names itself. The config tests write into a fresh
 * TempDir, so a file not written there takes the fallback path.
 */
#include "ui/window_rules.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::TempDir;

// The marker needs double underscores on both sides but may sit inside a longer word; upper case,
// single underscores and an empty command line all give false.
TEST(WindowRulesTest, BuyBoxWordAnywhereCaseSensitive) {
  struct Row {
    const char* command_line;
    bool buy_box;
  };
  const Row rows[] = {
      {"/opt/k/kestoval-patcher __buybox__", true},
      {"/opt/k/kestoval-patcher x__buybox__y", true},
      {"/opt/k/kestoval-patcher __BUYBOX__", false},
      {"/opt/k/kestoval-patcher _buybox_", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsBuyBoxCommandLine(row.command_line), row.buy_box) << row.command_line;
  }
}

TEST(WindowRulesTest, DragAreasIncludeLeftTopEdgesOnly) {
  struct Row {
    int x;
    int y;
    bool drags;
  };
  // Each row sits on or just past a boundary: 329 and 1129 drag while 1130 does not, y 189 drags
  // at x 500 while 190 does not, and y 680 is out even at x 100. Rows 330,570 and 789,679 drag
  // while 790,600 and 900,600 do not, and a negative x never drags.
  const Row rows[] = {
      {0, 0, true},      {329, 679, true}, {330, 0, true},   {1129, 189, true}, {1130, 100, false},
      {900, 600, false}, {330, 570, true}, {789, 679, true}, {790, 600, false}, {500, 300, false},
      {100, 680, false}, {-1, 10, false},  {500, 189, true}, {500, 190, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(InDragArea(row.x, row.y), row.drags) << row.x << "," << row.y;
  }
}

TEST(WindowRulesTest, ConfigFilesAreTakenWholeUpToAZeroByte) {
  TempDir dir;
  dir.Write("crlf.txt", "http://a.example/m.html\r\n");
  // The explicit length 15 keeps the zero byte and "tail" in the file; reading must stop at the
  // zero and give "movie.html".
  dir.Write("zero.txt", std::string("movie.html\0tail", 15));
  dir.Write("empty.txt", "");
  struct Row {
    const char* file;
    bool read;
    std::string text;
  };
  const Row rows[] = {
      {"crlf.txt", true, "http://a.example/m.html\r\n"},
      {"zero.txt", true, "movie.html"},
      {"empty.txt", true, ""},
      {"missing.txt", false, ""},
  };
  for (const Row& row : rows) {
    // Pre-filled so the empty-file row proves the output is overwritten with an empty string, not
    // left alone.
    std::string text = "unchanged";
    EXPECT_EQ(ReadConfigText(dir.Path(row.file), &text), row.read) << row.file;
    // When the read fails the output is not checked, so ReadConfigText makes no promise about it
    // then.
    if (row.read) {
      EXPECT_EQ(text, row.text) << row.file;
    }
  }
}

TEST(WindowRulesTest, MovieAndLoginAddresses) {
  TempDir dir;
  const std::string base = "https://launcher.kestoval.example/micro/login.swf";
  // Without swf.txt the address is the base, "?" and a decimal number with no leading zero; the
  // check below caps it at 32767.
  const std::regex with_number(
      "https://launcher\\.kestoval\\.example/micro/login\\.swf\\?"
      "(0|[1-9][0-9]{0,4})");
  // Seeds run from 0 to the largest unsigned value; each must give an in-range number and the same
  // address when asked twice.
  for (unsigned seed : {0u, 1u, 1765000000u, 4294967295u}) {
    std::string address = MovieAddress(dir.Path("swf.txt"), base, seed);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(address, match, with_number)) << address;
    EXPECT_LE(std::stoi(match[1]), 32767) << address;
    EXPECT_EQ(address, MovieAddress(dir.Path("swf.txt"), base, seed)) << "same seed, same number";
  }
  // Once the file exists its text is the whole address, trailing CRLF kept, with neither base nor
  // seed in it.
  dir.Write("swf.txt", "demo/movie.html\r\n");
  EXPECT_EQ(MovieAddress(dir.Path("swf.txt"), base, 7), "demo/movie.html\r\n");

  const std::string login = "http://login.kestoval.example/fps/launcher";
  // login.txt is not written yet, so the given address comes back unchanged; once written, its
  // text with the newline is returned.
  EXPECT_EQ(LoginAddress(dir.Path("login.txt"), login), login);
  dir.Write("login.txt", "http://127.0.0.1:8080/login.html\n");
  EXPECT_EQ(LoginAddress(dir.Path("login.txt"), login), "http://127.0.0.1:8080/login.html\n");
}

TEST(WindowRulesTest, Placement) {
  // Half the spare room is added to the origin: 0 + (1280 - 1024) / 2 = 128 and 24 + (1000 - 768)
  // / 2 = 140; a window larger than the area starts at the origin.
  EXPECT_EQ(CentredStart(0, 1280, 1024), 128);
  EXPECT_EQ(CentredStart(24, 1000, 768), 140);
  EXPECT_EQ(CentredStart(10, 800, 1024), 10) << "larger than the work area";
  // Screen minus size is halved with floor division: (1280 - 1401) / 2 = -60.5 gives -61, and a
  // size of -1 gives 1281 / 2 = 640.
  EXPECT_EQ(HalvedOffset(1366, 300), 533);
  EXPECT_EQ(HalvedOffset(768, 300), 234);
  EXPECT_EQ(HalvedOffset(1280, 1400), -60);
  EXPECT_EQ(HalvedOffset(1280, 1401), -61) << "rounds down, not towards zero";
  EXPECT_EQ(HalvedOffset(1280, -1), 640);
}

TEST(WindowRulesTest, LoginKeyFilter) {
  struct Row {
    const char* name;
    unsigned keyval;
    bool press, control, alt;
    bool dropped;
  };
  // Only presses are dropped: F5 and Escape alone, Ctrl with o, N, l, p, keypad plus, minus or
  // equals, and Alt with Left or Right. The Ctrl+Shift+N row passes the upper-case keyval, as the
  // filter takes no shift flag.
  const Row rows[] = {
      {"F5", GDK_KEY_F5, true, false, false, true},
      {"F5 release", GDK_KEY_F5, false, false, false, false},
      {"Escape", GDK_KEY_Escape, true, false, false, true},
      {"Ctrl+O", GDK_KEY_o, true, true, false, true},
      {"Ctrl+Shift+N", GDK_KEY_N, true, true, false, true},
      {"Ctrl+L", GDK_KEY_l, true, true, false, true},
      {"Ctrl+P", GDK_KEY_p, true, true, false, true},
      {"Ctrl+keypad plus", GDK_KEY_KP_Add, true, true, false, true},
      {"Ctrl+minus", GDK_KEY_minus, true, true, false, true},
      {"Ctrl+equals", GDK_KEY_equal, true, true, false, true},
      {"Ctrl+C copies", GDK_KEY_c, true, true, false, false},
      {"Ctrl+V pastes", GDK_KEY_v, true, true, false, false},
      {"plain o types", GDK_KEY_o, true, false, false, false},
      {"Alt+Left", GDK_KEY_Left, true, false, true, true},
      {"Alt+Right", GDK_KEY_Right, true, false, true, true},
      {"plain Left moves the caret", GDK_KEY_Left, true, false, false, false},
      {"Alt+Up", GDK_KEY_Up, true, false, true, false},
      {"Enter", GDK_KEY_Return, true, false, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsFilteredLoginKey(row.keyval, row.press, row.control, row.alt), row.dropped)
        << row.name;
  }
}

TEST(WindowRulesTest, LoginRecordInsertsValuesUnescaped) {
  // Values go in verbatim in the fixed key order id, state, timeout, ulg_time, zoneid; empty
  // values give empty quotes.
  EXPECT_EQ(LoginRecord("u1", "st", "30", "t2", "z9"),
            R"({"id":"u1","state":"st","timeout":"30","ulg_time":"t2","zoneid":"z9"})");
  EXPECT_EQ(LoginRecord("", "", "", "", ""),
            R"({"id":"","state":"","timeout":"","ulg_time":"","zoneid":""})");
  // A quote, a backslash and "%s" are all copied raw, with no escaping and no format expansion.
  EXPECT_EQ(LoginRecord("a\"b\\", "%s", "", "", ""),
            R"({"id":"a"b\","state":"%s","timeout":"","ulg_time":"","zoneid":""})");
}

TEST(WindowRulesTest, OriginsCompareSchemeHostAndPort) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  // Origins compare scheme, host ignoring case, and port with 80 and 443 filled in; path, query
  // and trailing CRLF are ignored. A host that only begins with the expected name differs, and two
  // file URLs are equal to each other but not to http.
  const Row rows[] = {
      {"http://login.example/fps/launcher", "http://login.example/other?x=1", true},
      {"http://login.example/fps", "http://LOGIN.example:80/fps", true},
      {"http://login.example/fps\r\n", "http://login.example/", true},
      {"https://login.example/", "https://login.example:443/a", true},
      {"http://login.example/", "https://login.example/", false},
      {"http://login.example/", "http://login.example:8080/", false},
      {"http://login.example/", "http://evil.example/", false},
      {"http://login.example/", "http://login.example.evil.example/", false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"file:///tmp/a/login.html", "file:///srv/other.html", true},
      {"file:///tmp/login.html", "http://127.0.0.1/", false},
  };
  for (const Row& row : rows) {
    Origin a;
    Origin b;
    ASSERT_TRUE(ParseOrigin(row.a, &a)) << row.a;
    ASSERT_TRUE(ParseOrigin(row.b, &b)) << row.b;
    EXPECT_EQ(a == b, row.same) << row.a << " vs " << row.b;
  }
  Origin unused;
  // A relative name and an empty string do not parse.
  EXPECT_FALSE(ParseOrigin("login.html", &unused));
  EXPECT_FALSE(ParseOrigin("", &unused));
}

}  // namespace
}  // namespace kestoval
