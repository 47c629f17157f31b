/*
 * Runs START_DOWNLOAD through a real CommandBridge against a loopback HTTP server. It checks the
 * progress and completion replies and the files left on disk. The arguments are a URL and a local
 * path. WaitForDownloads blocks until the started jobs end, so replies can be read afterwards. The
 * folder, fakes and bridge come from FakeBridgeTest.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/process_state.h"
#include "bridge/bridge_services.h"
#include "bridge/command_bridge.h"
#include "platform/process_table.h"
#include "tests/bridge/fake_platform.h"
#include "tests/support/http_test_server.h"
#include "tests/support/recording_movie_host.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

using testing::HttpTestServer;
using testing::ScriptedResponse;

// "START_DOWNLOAD" through the bridge against a server on loopback.
class DownloadCommandTest : public testing::FakeBridgeTest {
 protected:
  // The server is started for each test. If it fails to start, the test stops with the server's
  // error text.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
  }

  std::vector<std::string> Download(const std::string& args) {
    movie_.Clear();
    bridge_.OnFSCommand("START_DOWNLOAD", args);
    bridge_.WaitForDownloads();
    return movie_.Replies();
  }

  HttpTestServer server_;
};

TEST_F(DownloadCommandTest, ReportsProgressThenCompletion) {
  const std::string body(25000, 'z');
  server_.SetResponse("/files/a.pak", ScriptedResponse::Ok(body));
  std::vector<std::string> replies = Download(server_.BaseUrl() + "files/a.pak,data\\maps\\a.pak");
  // 25000 bytes in blocks of at most 10240 need at least three progress replies (for example
  // 10240, 20480, 25000), plus the completion.
  ASSERT_GE(replies.size(), 4u);  // at least three blocks of at most 10240 bytes
  EXPECT_EQ(replies.back(), "COMPLETE_EVENT:LOADER_COMPLETE,data\\maps\\a.pak");
  // Progress reads "written,total". The last report before completion covers the whole body.
  EXPECT_EQ(replies[replies.size() - 2], "UPDATE_PROGRESS:25000,25000");
  long previous = 0;
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    ASSERT_EQ(replies[i].rfind("UPDATE_PROGRESS:", 0), 0u) << replies[i];
    // substr(16) skips "UPDATE_PROGRESS:", and stol stops at the comma, giving the bytes written
    // so far.
    long written = std::stol(replies[i].substr(16));
    EXPECT_GT(written, previous);
    EXPECT_LE(written - previous, 10240);
    previous = written;
  }
  // The backslashes in the local path became the folders data/maps.
  EXPECT_EQ(dir_.Read("data/maps/a.pak"), body);
}

TEST_F(DownloadCommandTest, FailuresAnswerLoaderFailte) {
  server_.SetResponse("/b.pak", ScriptedResponse::Ok("b"));
  EXPECT_EQ(Download(server_.BaseUrl() + "missing.pak,out\\m.pak"),
            std::vector<std::string>{"COMPLETE_EVENT:LOADER_FAILTE,out\\m.pak"});
  // A failed fetch leaves not even the target's folder behind.
  EXPECT_FALSE(dir_.Exists("out"));
  // Only a URL: the empty local path cannot be written.
  std::vector<std::string> replies = Download(server_.BaseUrl() + "b.pak");
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back(), "COMPLETE_EVENT:LOADER_FAILTE,");
  EXPECT_EQ(Download("not a url,x.pak"),
            std::vector<std::string>{"COMPLETE_EVENT:LOADER_FAILTE,x.pak"});
  EXPECT_EQ(Download(""), std::vector<std::string>{"COMPLETE_EVENT:LOADER_FAILTE,"});
}

// Jobs may finish in any order, so completions are compared as a set. Progress replies are
// filtered out.
TEST_F(DownloadCommandTest, SeveralJobsRunAtOnceAndNoneAfterShutdown) {
  for (int i = 0; i < 4; ++i) {
    server_.SetResponse("/f" + std::to_string(i), ScriptedResponse::Ok(std::string(3000, 'a' + i)));
  }
  movie_.Clear();
  for (int i = 0; i < 4; ++i) {
    std::string n = std::to_string(i);
    bridge_.OnFSCommand("START_DOWNLOAD", server_.BaseUrl() + "f" + n + ",got/f" + n);
  }
  bridge_.WaitForDownloads();
  std::set<std::string> completions;
  for (const std::string& reply : movie_.Replies()) {
    if (reply.rfind("COMPLETE_EVENT:", 0) == 0) completions.insert(reply);
  }
  EXPECT_EQ(completions,
            (std::set<std::string>{
                "COMPLETE_EVENT:LOADER_COMPLETE,got/f0", "COMPLETE_EVENT:LOADER_COMPLETE,got/f1",
                "COMPLETE_EVENT:LOADER_COMPLETE,got/f2", "COMPLETE_EVENT:LOADER_COMPLETE,got/f3"}));
  EXPECT_EQ(dir_.Read("got/f2"), std::string(3000, 'c'));

  // With shutdown set, a new download sends no reply and writes no file.
  state_.shutdown = true;
  EXPECT_TRUE(Download(server_.BaseUrl() + "f0,late").empty());
  EXPECT_FALSE(dir_.Exists("late"));
}

}  // namespace
}  // namespace kestoval
