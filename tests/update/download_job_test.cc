/*
 * Runs RunDownloadJob against a scripted HTTP server and checks the messages it sends to the
 * movie: UPDATE_PROGRESS with written and total bytes per block, then one COMPLETE_EVENT naming
 * the local path after LOADER_COMPLETE or LOADER_FAILTE. RecordingMovie implements MovieHost and
 * keeps each call it receives; the fixture runs one job and returns what was recorded. The
 * shutdown flag is shared with the job and, once set, stops it before any request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/envelope.h"
#include "bridge/movie_host.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "update/download.h"

namespace kestoval {
namespace {

using testing::HttpTestServer;
using testing::ScriptedResponse;
using testing::TempDir;

// Keeps every request that reaches the movie, parsed into name and text.
class RecordingMovie : public MovieHost {
 public:
  // One invoke call as decoded from its envelope.
  struct Reply {
    std::string name;
    std::string text;
  };

  void LoadMovie(int, const std::string&) override {}
  bool Playing() override { return true; }
  // Each request must parse and re-encode to exactly the same envelope, so a malformed or
  // non-canonical message fails where it is sent.
  std::string CallFunction(const std::string& request) override {
    Reply reply;
    EXPECT_TRUE(ParseInvokeEnvelope(request, &reply.name, &reply.text)) << request;
    EXPECT_EQ(request, InvokeEnvelope(reply.name, reply.text));
    // The mutex guards replies_ against calls and reads coming from different threads.
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(reply);
    return "<string>ignored</string>";
  }

  // Returns a copy taken under the lock, not a reference into the live vector.
  std::vector<Reply> replies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
};

class DownloadJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
  }

  std::vector<RecordingMovie::Reply> Run(const DownloadJob& job) {
    // Replies are read straight after the call, so every message of the job must be sent by the
    // time RunDownloadJob returns.
    RunDownloadJob(job, movie_, shutdown_);
    return movie_.replies();
  }

  TempDir target_;
  HttpTestServer server_;
  RecordingMovie movie_;
  std::atomic<bool> shutdown_{false};
};

TEST_F(DownloadJobTest, ReportsProgressPerBlockThenCompletion) {
  server_.SetResponse("/data.pak", ScriptedResponse::Ok(std::string(25000, 'd')));
  DownloadJob job{server_.BaseUrl() + "data.pak", target_.Path("game/data.pak")};
  std::vector<RecordingMovie::Reply> replies = Run(job);

  // 25000 bytes in blocks of 10240 give progress at 10240, 20480 and 25000, each as
  // "written,total", then the completion naming the local path.
  const std::vector<RecordingMovie::Reply> expected = {
      {"UPDATE_PROGRESS", "10240,25000"},
      {"UPDATE_PROGRESS", "20480,25000"},
      {"UPDATE_PROGRESS", "25000,25000"},
      {"COMPLETE_EVENT", "LOADER_COMPLETE," + job.local_path},
  };
  ASSERT_EQ(replies.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(replies[i].name, expected[i].name) << i;
    EXPECT_EQ(replies[i].text, expected[i].text) << i;
  }
  EXPECT_EQ(target_.Read("game/data.pak"), std::string(25000, 'd'));
}

TEST_F(DownloadJobTest, FailureNamesThePathAsTheMovieGaveIt) {
  const struct {
    const char* name;
    const char* url_path;
    std::string local_path;
  } kCases[] = {
      {"missing file", "missing", target_.path() + "\\game\\missing.pak"},
      {"cut off", "cut", target_.path() + "/cut.pak"},
      {"empty local path", "ok", ""},
  };
  // CutOff announces 100 bytes but sends only 5, so the body ends short.
  server_.SetResponse("/cut", ScriptedResponse::CutOff(100, "short"));
  server_.SetResponse("/ok", ScriptedResponse::Ok("ok"));
  for (const auto& row : kCases) {
    // A fresh movie per row keeps earlier rows' replies out of back().
    RecordingMovie movie;
    RunDownloadJob({server_.BaseUrl() + row.url_path, row.local_path}, movie, shutdown_);
    std::vector<RecordingMovie::Reply> replies = movie.replies();
    ASSERT_FALSE(replies.empty()) << row.name;
    EXPECT_EQ(replies.back().name, "COMPLETE_EVENT") << row.name;
    EXPECT_EQ(replies.back().text, "LOADER_FAILTE," + row.local_path) << row.name;
  }
}

TEST_F(DownloadJobTest, EmptyBodyCompletesWithoutProgress) {
  server_.SetResponse("/empty", ScriptedResponse::Ok(""));
  std::vector<RecordingMovie::Reply> replies =
      Run({server_.BaseUrl() + "empty", target_.Path("empty")});
  // With no body there is no progress message, only the completion.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "LOADER_COMPLETE," + target_.Path("empty"));
}

TEST_F(DownloadJobTest, DoesNothingOnceShutdownIsSet) {
  server_.SetResponse("/f", ScriptedResponse::Ok("body"));
  // Set before the run: nothing reaches the movie, no request reaches the server and no file is
  // made.
  shutdown_ = true;
  EXPECT_TRUE(Run({server_.BaseUrl() + "f", target_.Path("f")}).empty());
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_FALSE(target_.Exists("f"));
}

}  // namespace
}  // namespace kestoval
