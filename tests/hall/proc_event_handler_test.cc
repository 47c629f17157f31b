/*
 * Checks how CProcEventHandler logs hall events and, for a received message of type 4, searches
 * for the window titled by window-title setting 0 of its ProcessState and activates it. The
 * handler gets a factory for its WindowFinder. The fixture's factory yields nullptr when there is
 * no display, or a fresh FakeWindowFinder that records every search and activation in the
 * fixture's FinderRecord. Logs land in the temp folder's log/patcherinfo.log because the fixture
 * changes into that folder, and each check reads the file back.
 */
#include "hall/proc_event_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/process_state.h"
#include "tests/hall/test_hall.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

// What the fake finders of one test saw and what they answer.
struct FinderRecord {
  // std::nullopt makes every search fail, as in the "no such window" row.
  std::optional<WindowId> window;  // the window every search finds
  // Returned by every Activate; a nonzero value shows up as "Error <n>" in the handler's printed
  // output.
  int activate_error = 0;
  std::vector<std::pair<std::string, bool>> searches;  // title, ignore_case
  std::vector<WindowId> activated;
};

class FakeWindowFinder : public WindowFinder {
 public:
  explicit FakeWindowFinder(FinderRecord* record) : record_(record) {}

  // Records the search before answering, so the title and case flag can be checked even when no
  // window is found.
  std::optional<WindowId> FindByTitle(const std::string& title, bool ignore_case) override {
    record_->searches.emplace_back(title, ignore_case);
    return record_->window;
  }
  int OwnerPid(WindowId) override { return 0; }
  int Activate(WindowId window) override {
    record_->activated.push_back(window);
    return record_->activate_error;
  }
  bool SendWindowMessage(WindowId, long, long, long) override { return false; }
  bool SendCopyData(WindowId, long, const std::string&) override { return false; }

 private:
  FinderRecord* record_;
};

// A handler whose log goes to a fresh folder's "log/patcherinfo.log".
class ProcEventHandlerTest : public ::testing::Test {
 protected:
  // The logging never creates the log folder (see MissingLogFolderIsNeverCreated), so a file is
  // written into it to make the folder exist.
  ProcEventHandlerTest() : in_folder_(dir_.path()) { dir_.Write("log/.keep", ""); }

  CProcEventHandler MakeHandler(bool display) {
    // A factory yielding nullptr stands for no display: the "no display" row expects no search at
    // all.
    if (!display) return CProcEventHandler(state_, [] { return nullptr; });
    // Each call makes a new fake, but all share record_, so what they saw outlives the handler's
    // finder.
    return CProcEventHandler(
        state_, [this] { return std::unique_ptr<WindowFinder>(new FakeWindowFinder(&record_)); });
  }

  std::string Log() const { return dir_.Read("log/patcherinfo.log"); }

  // Declared before in_folder_, which is built from its path; members are initialized in
  // declaration order.
  testing::TempDir dir_;
  testing::ScopedChdir in_folder_;
  ProcessState state_;
  FinderRecord record_;
};

TEST_F(ProcEventHandlerTest, ConnectionEventsAreLoggedAsPlainLines) {
  CProcEventHandler handler = MakeHandler(true);
  handler.OnConnectSucc(1);
  handler.OnConnectFailed(2, 3);
  handler.OnConnectionDestroyed(4);
  // A library that hands over no block gets its event logged all the same.
  handler.OnReceiveMsg(5, 6, nullptr);
  // Each event is one CRLF-ended line; with no block nothing follows the colon of OnReceiveMsg,
  // where a block would add its type.
  EXPECT_EQ(Log(),
            "OnConnectSucc\r\nOnConnectFailed\r\nOnConnectionDestroyed\r\nOnReceiveMsg:\r\n");
  // Connection events never look for a window.
  EXPECT_TRUE(record_.searches.empty());
}

TEST_F(ProcEventHandlerTest, TypeFourBringsTheGameWindowForward) {
  // Each row gives the message type, the title to set, whether a finder exists, the window found
  // and Activate's result, then the expected log line, searches, activations and printed text.
  // Only type 4 with a display searches, and always case-sensitively.
  const struct {
    const char* name;
    int32_t type;
    const char* title;  // window-title setting 0; nullptr keeps the initial one
    bool display;
    std::optional<WindowId> window;
    int activate_error;
    std::string log;
    std::vector<std::pair<std::string, bool>> searches;
    std::vector<WindowId> activated;
    std::string output;
  } rows[] = {
      {"other types only log", 3, nullptr, true, 7, 0, "OnReceiveMsg:3\r\n", {}, {}, ""},
      {"negative type", -4, nullptr, true, 7, 0, "OnReceiveMsg:-4\r\n", {}, {}, ""},
      {"found and activated",
       4,
       nullptr,
       true,
       7,
       0,
       "OnReceiveMsg:4\r\n",
       {{"Tesmira", false}},
       {7},
       "BringWindowToTop OK/nSetForegroundWindow OK/n"},
      {"X error is printed",
       4,
       nullptr,
       true,
       7,
       3,
       "OnReceiveMsg:4\r\n",
       {{"Tesmira", false}},
       {7},
       "BringWindowToTop Error 3/nSetForegroundWindow Error 3/n"},
      {"no such window",
       4,
       nullptr,
       true,
       std::nullopt,
       0,
       "OnReceiveMsg:4\r\n",
       {{"Tesmira", false}},
       {},
       ""},
      {"no display", 4, nullptr, false, 7, 0, "OnReceiveMsg:4\r\n", {}, {}, ""},
      {"the title as changed",
       4,
       "新标题",
       true,
       9,
       0,
       "OnReceiveMsg:4\r\n",
       {{"新标题", false}},
       {9},
       "BringWindowToTop OK/nSetForegroundWindow OK/n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Emptied for each row, so the log check sees only this row's line.
    dir_.Write("log/patcherinfo.log", "");
    // Fields in declaration order: the found window, Activate's result, then empty searches and
    // activations.
    record_ = FinderRecord{row.window, row.activate_error, {}, {}};
    // Set on every row so a title changed by an earlier row does not carry over; nullptr rows
    // search for the initial title.
    state_.SetWindowTitle(0, row.title ? row.title : "Tesmira");
    CProcEventHandler handler = MakeHandler(row.display);
    // The block comes at an odd address, as a library's buffer may hand it over.
    std::string buffer = "?" + testing::MessageBlock(row.type, "payload");
    ::testing::internal::CaptureStdout();
    // Stdout is captured because the handler prints the outcome of activation instead of logging
    // it.
    handler.OnReceiveMsg(0, 0, buffer.data() + 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.output);
    EXPECT_EQ(Log(), row.log);
    EXPECT_EQ(record_.searches, row.searches);
    EXPECT_EQ(record_.activated, row.activated);
  }
}

}  // namespace
}  // namespace kestoval
