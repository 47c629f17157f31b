/*
 * Drives the hall library's exports end to end. Each test builds a HallRun, places substitute
 * libraries in the work folder or its ancestors, sets the test hall's result for some call kinds,
 * runs the host on a list of steps, and then compares three things: the host's standard output,
 * the patcherinfo.log written in the work folder, and the calls the hall recorded. Table-driven
 * tests loop over rows under SCOPED_TRACE, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/hall/hall_run.h"
#include "tests/hall/pattern.h"

namespace kestoval::testing {
namespace {

// The three calls a successful InitQQHallHelper("hello") causes, in this order; Connect carries
// the text given.
const std::vector<std::string> kInitCalls = {"Initialize", "AddEventHandler", "Connect:hello"};
// InitQQHallHelper returns Connect's result, which the tests expect to be 1 here (the -7 row shows
// the value passing through).
const std::string kInitOutput = std::string(kMadeObject) + "host: InitQQHallHelper=1\n";
// The log gets the text and then the Connect result, each ended by CRLF; a null text logs an empty
// first line.
const std::string kInitLog = "hello\r\n1\r\n";

// Calls after the three that InitQQHallHelper makes.
std::vector<std::string> CallsAfterInit(HallRun& run) {
  std::vector<std::string> calls = run.CallNames();
  EXPECT_GE(calls.size(), kInitCalls.size());
  EXPECT_TRUE(std::equal(kInitCalls.begin(), kInitCalls.end(), calls.begin()));
  // Only the calls that came after init's three are returned, so callers can compare them alone.
  return std::vector<std::string>(calls.begin() + kInitCalls.size(), calls.end());
}

// One init case: what stands in the work folder, its parent and its grandparent; whether the
// factory is made to return null; the host step; the Connect reply; and the expected output, log
// and hall calls.
struct InitRow {
  const char* name;
  Library here;
  Library parent;
  Library grandparent;
  bool no_object;
  const char* step;
  int32_t connect_result;
  std::string output;
  std::string log;
  std::vector<std::string> calls;
};

TEST(HallInitTest, LoadsTheFirstCandidateMakesTheObjectAndConnects) {
  const std::string no_factory =
      "Load library successed!\n"
      "Get Create Client Object Function failed!\n"
      "host: InitQQHallHelper=0\n";
  const std::string load_failed = "Load library failed!\nhost: InitQQHallHelper=0\n";
  const std::vector<std::string> none;
  const Library kFake = Library::kFake;
  const Library kNone = Library::kNone;
  // The search runs from the work folder to its parent and then to its grandparent. The first
  // folder holding the file decides, even when that file has no factory or cannot be loaded. For
  // example, "unloadable first candidate, loadable parent" ends in load_failed although the parent
  // holds the fake. No failing row reaches the hall at all.
  const InitRow rows[] = {
      {"current folder", kFake, kNone, kNone, false, "init:hello", 1, kInitOutput, kInitLog,
       kInitCalls},
      {"parent folder", kNone, kFake, kNone, false, "init:hello", 1, kInitOutput, kInitLog,
       kInitCalls},
      {"only the grandparent folder", kNone, kNone, kFake, false, "init:hello", 1, kInitOutput,
       kInitLog, kInitCalls},
      {"current folder wins over parent", Library::kNoFactory, kFake, kNone, false, "init:hello", 1,
       no_factory, "", none},
      {"parent wins over grandparent", kNone, Library::kNoFactory, kFake, false, "init:hello", 1,
       no_factory, "", none},
      {"unloadable first candidate, loadable parent", Library::kUnloadable, kFake, kNone, false,
       "init:hello", 1, load_failed, "LoadLibFailed\r\n", none},
      {"no library anywhere", kNone, kNone, kNone, false, "init:hello", 1, load_failed,
       "LoadLibFailed\r\n", none},
      {"factory makes no object", kFake, kNone, kNone, true, "init:hello", 1,
       "Load library successed!\n"
       "Get Create Client Object Function Success!\n"
       "Create Client Object Function failed!\n"
       "host: InitQQHallHelper=0\n",
       "", none},
      {"negative connect result", kFake, kNone, kNone, false, "init:hello", -7,
       std::string(kMadeObject) + "host: InitQQHallHelper=-7\n", "hello\r\n-7\r\n", kInitCalls},
      {"null text connects with the empty text",
       kFake,
       kNone,
       kNone,
       false,
       "init-null",
       1,
       kInitOutput,
       "\r\n1\r\n",
       {"Initialize", "AddEventHandler", "Connect:"}},
  };
  for (const InitRow& row : rows) {
    SCOPED_TRACE(row.name);
    HallRun run;
    // The folders are relative to the fresh folder, and the host works in top/mid/work, so
    // "top/mid" is its parent and "top" its grandparent.
    run.Place("top/mid/work", row.here);
    run.Place("top/mid", row.parent);
    run.Place("top", row.grandparent);
    run.hall().SetResult(wire::kConnect, row.connect_result);
    std::map<std::string, std::string> environment;
    // With this variable set, the factory returns null, which gives the third failure message and
    // no hall calls.
    if (row.no_object) environment[wire::kNoObjectVariable] = "1";
    EXPECT_EQ(run.Run({row.step}, environment), row.output);
    EXPECT_EQ(run.Log(), row.log);
    EXPECT_EQ(run.CallNames(), row.calls);
  }
}

// One SendMsg case; block holds the exact bytes SendData should receive.
struct SendRow {
  const char* name;
  std::string step;
  int32_t send_result;
  std::optional<std::string> block;  // what SendData is handed; nullopt: no call at all
  std::string output;
  std::string log;
};

TEST(HallSendMsgTest, FramesThePayloadAndReportsTheOutcome) {
  const std::string ok_output = "Send Msg Success!\n";
  const std::string ok_log = "Send Msg Success!\r\n";
  const std::string bad_length_output = "Send Msg Failed! Error Code:90\n";
  const std::string bad_length_log = "Send Msg Failed! Error Code:90\r\n";
  // A frame is an 8-byte header, the 32-bit type and then the 32-bit payload length, followed by
  // the payload. In "send:16909060:5" the type 0x01020304 comes out as 04 03 02 01, then 05 00 00
  // 00. A payload of 65536 is still sent; 65537 or a negative length gives error code 90 with no
  // SendData call. A nonzero hall result is printed unsigned, so -1 shows as 4294967295.
  const SendRow rows[] = {
      {"empty payload is the header alone", "send:7:0", 0, MessageBlock(7), ok_output, ok_log},
      {"header is little-endian", "send:16909060:5", 0,
       std::string("\x04\x03\x02\x01\x05\x00\x00\x00", 8) + PatternBytes(5), ok_output, ok_log},
      {"negative type", "send:-2:3", 0, MessageBlock(-2, PatternBytes(3)), ok_output, ok_log},
      {"largest payload", "send:9:65536", 0, MessageBlock(9, PatternBytes(65536)), ok_output,
       ok_log},
      {"hall reports an error", "send:1:2", 5, MessageBlock(1, PatternBytes(2)),
       "Send Msg Failed! Error Code:5\n", "Send Msg Failed! Error Code:5\r\n"},
      {"error code is unsigned", "send:1:2", -1, MessageBlock(1, PatternBytes(2)),
       "Send Msg Failed! Error Code:4294967295\n", "Send Msg Failed! Error Code:4294967295\r\n"},
      {"null data does nothing at all", "send-null:1:4", 0, std::nullopt, "", ""},
      {"payload one byte too long", "send:1:65537", 0, std::nullopt, bad_length_output,
       bad_length_log},
      {"negative length", "send:1:-1", 0, std::nullopt, bad_length_output, bad_length_log},
  };
  for (const SendRow& row : rows) {
    SCOPED_TRACE(row.name);
    HallRun run;
    run.Place("top/mid/work", Library::kFake);
    run.hall().SetResult(wire::kSendData, row.send_result);
    // Init runs first so that an object exists; the expected output and log are init's followed by
    // the row's own.
    EXPECT_EQ(run.Run({"init:hello", row.step}), kInitOutput + row.output);
    EXPECT_EQ(run.Log(), kInitLog + row.log);
    std::vector<std::string> calls = CallsAfterInit(run);
    std::vector<HallCall> record = run.hall().Calls();
    // For rows that must not send, the only check is that no call came after init.
    if (!row.block) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // A failed ASSERT here returns from the whole test, ending the remaining rows, before
    // record.back() is read.
    ASSERT_EQ(calls, std::vector<std::string>{"SendData:" + std::to_string(row.block->size())});
    // The block is compared with == so that a mismatch, which can be up to 65544 bytes, reports
    // only the size sent.
    EXPECT_TRUE(record.back().bytes == *row.block) << "sent " << record.back().bytes.size();
  }
}

// SendMsgBuff hands the bytes over with no header added, prints only the hall's result as a signed
// number, and logs nothing.
TEST(HallSendMsgBuffTest, HandsTheBytesOverUnchangedAndPrintsTheResult) {
  const struct {
    const char* name;
    const char* hex;
    int32_t result;
    std::string bytes;
    std::string output;
  } rows[] = {
      {"bytes pass through", "00ff1080", 3, std::string("\x00\xff\x10\x80", 4), "3"},
      {"result is signed", "41", -7, "A", "-7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HallRun run;
    run.Place("top/mid/work", Library::kFake);
    run.hall().SetResult(wire::kSendData, row.result);
    // The host decodes the hex two digits at a time, so "00ff1080" becomes four bytes, including a
    // zero byte.
    EXPECT_EQ(run.Run({"init:hello", std::string("sendbuff:") + row.hex}),
              kInitOutput + row.output);
    EXPECT_EQ(run.Log(), kInitLog);
    ASSERT_EQ(CallsAfterInit(run),
              std::vector<std::string>{"SendData:" + std::to_string(row.bytes.size())});
    EXPECT_EQ(run.hall().Calls().back().bytes, row.bytes);
  }
}

TEST(HallForwardingTest, PassesTheObjectsResultsThrough) {
  HallRun run;
  run.Place("top/mid/work", Library::kFake);
  run.hall().SetResult(wire::kIsConnected, 7);
  run.hall().SetResult(wire::kDisconnect, 11);
  run.hall().SetResult(wire::kRemoveEventHandler, 13);
  // Each of these exports prints exactly the value the hall replied, with no change.
  EXPECT_EQ(run.Run({"init:hello", "connected", "disconnect", "remove"}),
            kInitOutput +
                "host: IsConnected=7\n"
                "host: Disconnect=11\n"
                "host: RemoveEventHandler=13\n");
  EXPECT_EQ(run.Log(), kInitLog);
  // The handler taken back is the one InitQQHallHelper registered.
  EXPECT_EQ(CallsAfterInit(run),
            (std::vector<std::string>{"IsConnected", "Disconnect", "RemoveEventHandler:1"}));
}

// With no object, whether before init or after CleanUp, no export reaches the hall or writes the
// log. The second "connected" shows that the exports still give 0 after a CleanUp made with no
// object.
TEST(HallWithoutObjectTest, EveryExportDoesNothingAndGivesZero) {
  const std::vector<std::string> calls = {"connected",   "disconnect", "remove",   "send:1:4",
                                          "sendbuff:01", "cleanup",    "connected"};
  // There are four lines for the four steps that return a value; send, sendbuff and cleanup print
  // nothing.
  const std::string zeros =
      "host: IsConnected=0\n"
      "host: Disconnect=0\n"
      "host: RemoveEventHandler=0\n"
      "host: IsConnected=0\n";
  const struct {
    const char* name;
    std::vector<std::string> before;
    std::string output;
    std::string log;
    std::vector<std::string> hall_calls;
  } rows[] = {
      {"before InitQQHallHelper", {}, zeros, "", {}},
      {"after CleanUp", {"init:hello", "cleanup"}, kInitOutput + zeros, kInitLog, kInitCalls},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HallRun run;
    run.Place("top/mid/work", Library::kFake);
    std::vector<std::string> steps = row.before;
    steps.insert(steps.end(), calls.begin(), calls.end());
    EXPECT_EQ(run.Run(steps), row.output);
    EXPECT_EQ(run.Log(), row.log);
    // After CleanUp the record holds only init's three calls: nothing later reached the hall.
    EXPECT_EQ(run.CallNames(), row.hall_calls);
  }
}

TEST(HallEventsTest, EventsFromTheLibrarysThreadAreLogged) {
  HallRun run;
  run.Place("top/mid/work", Library::kFake);
  // No display: a type-4 message finds no window and only logs.
  ASSERT_TRUE(run.Start({"init:hello", "pause"}));
  // The host's thread waits in its pause: every event arrives on the library's reader thread.
  ASSERT_TRUE(run.host().ReadUntil("host: paused\n"));
  // The events go in while the host waits on stdin, so the handler runs only on the library's
  // thread; Raise is expected to succeed for each one before the next is sent.
  EXPECT_TRUE(run.hall().Raise(wire::kConnectSucc));
  EXPECT_TRUE(run.hall().Raise(wire::kConnectFailed));
  EXPECT_TRUE(run.hall().Raise(wire::kReceiveMsg, MessageBlock(3, "abc")));
  // A negative message type is still logged as it stands.
  EXPECT_TRUE(run.hall().Raise(wire::kReceiveMsg, MessageBlock(-5)));
  EXPECT_TRUE(run.hall().Raise(wire::kReceiveMsg, MessageBlock(4)));
  EXPECT_TRUE(run.hall().Raise(wire::kConnectionDestroyed));
  run.host().Continue();
  // The events add nothing to the output; only the log records them, in the order they were
  // raised.
  EXPECT_EQ(run.Finish(), kInitOutput + "host: paused\n");
  EXPECT_EQ(run.Log(), kInitLog +
                           "OnConnectSucc\r\n"
                           "OnConnectFailed\r\n"
                           "OnReceiveMsg:3\r\n"
                           "OnReceiveMsg:-5\r\n"
                           "OnReceiveMsg:4\r\n"
                           "OnConnectionDestroyed\r\n");
}

}  // namespace
}  // namespace kestoval::testing
