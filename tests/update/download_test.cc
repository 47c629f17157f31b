/*
 * Tests DownloadFile, which fetches a URL to a local path while reporting progress, and
 * MakeFolders, which creates the folders leading to a path. One suite runs against a real nginx
 * serving a temporary folder, one against an nginx with an untrusted TLS certificate, and one
 * against HttpTestServer for answers nginx does not give: missing lengths, cut-off and stalled
 * bodies, odd status codes, redirect loops, proxies and bad URLs. ProgressLog records each
 * (written, total) call and checks it against kBlock, and the limits from Quick keep tests with
 * silent servers short.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace kestoval {
namespace {

namespace fs = std::filesystem;
using testing::HttpTestServer;
using testing::NginxServer;
using testing::ScriptedResponse;
using testing::TempDir;

// Progress is expected once per this many bytes written; 30000 bytes give calls at 10240, 20480
// and 30000.
constexpr int32_t kBlock = 10240;

// A seeded Mersenne Twister, so each seed gives the same bytes on every run; only the low byte of
// each draw is kept.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Every progress call of one download.
struct ProgressLog {
  std::vector<std::pair<int32_t, int32_t>> calls;

  ProgressSink Sink() {
    // The sink keeps this, so the log must outlive the download it is passed to.
    return [this](int32_t written, int32_t total) { calls.emplace_back(written, total); };
  }

  // One call per block of kBlock bytes written, the last one shorter, against one total.
  void ExpectBlocksUpTo(int32_t size, int32_t total) const {
    // The count is the size divided by kBlock, rounded up: 5 MiB + 123 is 5243003, giving 512 full
    // blocks plus one call at 5243003, 513 in all; size 0 expects none.
    ASSERT_EQ(calls.size(), static_cast<size_t>((size + kBlock - 1) / kBlock));
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].first, std::min(static_cast<int32_t>(i + 1) * kBlock, size)) << i;
      EXPECT_EQ(calls[i].second, total) << i;
    }
  }
};

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is saved before the change; a null value unsets the variable instead of setting
  // it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts the saved value back, or unsets the name if it was not set before.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------------------
// Against a real nginx.

class DownloadFromNginxTest : public ::testing::Test {
 protected:
  // Runs once per suite, so nginx and the large file are set up once; a start failure is stored
  // instead of asserted so each test reports it from SetUp.
  static void SetUpTestSuite() {
    root_ = new TempDir();
    large_ = RandomBytes(5 * 1024 * 1024 + 123, 1);
    root_->Write("files/large.bin", large_);
    root_->Write("files/small.txt", "small file\n");
    root_->Write("files/with blank.txt", "blank in the name\n");
    nginx_ = new NginxServer();
    std::string error;
    if (!nginx_->Start(root_->path(), &error)) start_error_ = new std::string(error);
  }

  // nginx goes before the folder it serves, and the pointers are reset to null for any later run
  // of the suite.
  static void TearDownTestSuite() {
    delete nginx_;
    delete root_;
    delete start_error_;
    nginx_ = nullptr;
    root_ = nullptr;
    start_error_ = nullptr;
  }

  // The message is only built when the assertion fails, so start_error_ is dereferenced only when
  // set.
  void SetUp() override { ASSERT_EQ(start_error_, nullptr) << *start_error_; }

  static std::string Url(const std::string& path) { return nginx_->BaseUrl() + path; }

  TempDir target_;
  static TempDir* root_;
  static NginxServer* nginx_;
  static std::string* start_error_;
  static std::string large_;
};

TempDir* DownloadFromNginxTest::root_ = nullptr;
NginxServer* DownloadFromNginxTest::nginx_ = nullptr;
std::string* DownloadFromNginxTest::start_error_ = nullptr;
std::string DownloadFromNginxTest::large_;

TEST_F(DownloadFromNginxTest, LargeFileArrivesWholeWithOneProgressCallPerBlock) {
  ProgressLog progress;
  std::string local = target_.Path("game/data/large.bin");
  // The local path has no folders yet, so the download must make them.
  ASSERT_TRUE(DownloadFile(Url("files/large.bin"), local, progress.Sink()));
  EXPECT_TRUE(testing::ReadWholeFile(local) == large_);
  progress.ExpectBlocksUpTo(static_cast<int32_t>(large_.size()),
                            static_cast<int32_t>(large_.size()));
}

TEST_F(DownloadFromNginxTest, RedirectIsFollowedToTheFile) {
  std::string local = target_.Path("small.txt");
  // A null sink: a download must work without progress reporting.
  ASSERT_TRUE(DownloadFile(Url("redirect/files/small.txt"), local, nullptr));
  EXPECT_EQ(testing::ReadWholeFile(local), "small file\n");
}

TEST_F(DownloadFromNginxTest, MissingFileMakesNeitherFileNorFolder) {
  ProgressLog progress;
  // A 404 leaves no trace: not the file, not the "new" folder above it, and no progress call.
  EXPECT_FALSE(
      DownloadFile(Url("files/missing.bin"), target_.Path("new/missing.bin"), progress.Sink()));
  EXPECT_FALSE(target_.Exists("new"));
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(DownloadFromNginxTest, RedirectToMissingFileFails) {
  EXPECT_FALSE(DownloadFile(Url("redirect/files/missing.bin"), target_.Path("m.bin"), nullptr));
  EXPECT_FALSE(target_.Exists("m.bin"));
}

TEST_F(DownloadFromNginxTest, BlankInTheNameIsSentEncoded) {
  // The URL carries a raw space; success shows it reached nginx in a form nginx accepts.
  std::string local = target_.Path("with blank.txt");
  ASSERT_TRUE(DownloadFile(Url("files/with blank.txt"), local, nullptr));
  EXPECT_EQ(testing::ReadWholeFile(local), "blank in the name\n");
}

TEST_F(DownloadFromNginxTest, BackslashesOfTheLocalPathSeparateFolders) {
  // Each backslash of the local path must become a folder level on this system.
  std::string local = target_.path() + "\\game\\data\\maps\\a.txt";
  ASSERT_TRUE(DownloadFile(Url("files/small.txt"), local, nullptr));
  EXPECT_EQ(target_.Read("game/data/maps/a.txt"), "small file\n");
}

TEST_F(DownloadFromNginxTest, SimultaneousDownloadsKeepTheirOwnCounts) {
  constexpr int kJobs = 4;
  // logs is sized before the threads start, so no reallocation moves a log whose sink is in use.
  std::vector<ProgressLog> logs(kJobs);
  // char rather than bool, because std::vector<bool> packs bits and threads writing neighbouring
  // results would race.
  std::vector<char> results(kJobs, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kJobs; ++i) {
    threads.emplace_back([&, i] {
      results[i] = DownloadFile(Url("files/large.bin"), target_.Path(std::to_string(i) + ".bin"),
                                logs[i].Sink());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kJobs; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i]);
    EXPECT_TRUE(target_.Read(std::to_string(i) + ".bin") == large_);
    logs[i].ExpectBlocksUpTo(static_cast<int32_t>(large_.size()),
                             static_cast<int32_t>(large_.size()));
  }
}

TEST(DownloadTlsTest, CertificateThatIsNotTrustedIsRefused) {
  TempDir state;
  TempDir root;
  TempDir target;
  root.Write("f", "secret");
  std::string certificate = state.Path("cert.pem");
  std::string key = state.Path("key.pem");
  std::string make_certificate =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + certificate + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_certificate.c_str()), 0) << make_certificate;
  NginxServer nginx;
  nginx.UseTls(certificate, key);
  std::string error;
  ASSERT_TRUE(nginx.Start(root.path(), &error)) << error;
  std::string url = nginx.BaseUrl() + "f";

  // The server is sound for a client that trusts its certificate...
  std::string trusting_client =
      "curl -sf --cacert '" + certificate + "' -o '" + target.Path("by_curl") + "' '" + url + "'";
  // curl trusting this certificate proves the server works, so a refusal by the downloader comes
  // from trust alone.
  ASSERT_EQ(std::system(trusting_client.c_str()), 0) << trusting_client;
  ASSERT_EQ(target.Read("by_curl"), "secret");
  // ...and refused by the downloader, which trusts only the system's authorities.
  EXPECT_FALSE(DownloadFile(url, target.Path("f"), nullptr));
  // A refused handshake must not leave a file behind.
  EXPECT_FALSE(target.Exists("f"));
}

// ---------------------------------------------------------------------------------------
// Against the scripted server, for answers that nginx does not give.

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
  }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  // Limits that end a stalled transfer within about a second.
  static DownloadLimits Quick() {
    // A 500 ms connect timeout and a one-second stall limit.
    DownloadLimits limits;
    limits.connect_timeout_ms = 500;
    limits.stall_seconds = 1;
    return limits;
  }

  TempDir target_;
  HttpTestServer server_;
};

TEST_F(DownloadTest, BodyWithoutContentLengthReportsTotalZero) {
  std::string body = RandomBytes(30000, 2);
  server_.SetResponse("/f", ScriptedResponse::OkWithoutLength(body));
  ProgressLog progress;
  ASSERT_TRUE(DownloadFile(Url("f"), target_.Path("f"), progress.Sink()));
  EXPECT_TRUE(target_.Read("f") == body);
  // Without Content-Length every call reports total 0: three calls at 10240, 20480 and 30000.
  progress.ExpectBlocksUpTo(30000, 0);
}

TEST_F(DownloadTest, BodyCutOffFailsAndLeavesThePartialFile) {
  std::string sent = RandomBytes(20000, 3);
  server_.SetResponse("/f", ScriptedResponse::CutOff(50000, sent));
  ProgressLog progress;
  // The header promises 50000 bytes but 20000 come: the call fails, those bytes stay on disk and
  // progress shows 10240 and 20000 against 50000.
  EXPECT_FALSE(DownloadFile(Url("f"), target_.Path("f"), progress.Sink()));
  EXPECT_TRUE(target_.Read("f") == sent);
  progress.ExpectBlocksUpTo(20000, 50000);
}

TEST_F(DownloadTest, BodyOneByteShortFails) {
  // Eleven bytes announced and ten sent: even one missing byte is a failure.
  server_.SetResponse("/f", ScriptedResponse::CutOff(11, "0123456789"));
  EXPECT_FALSE(DownloadFile(Url("f"), target_.Path("f"), nullptr));
  EXPECT_EQ(target_.Read("f"), "0123456789");
}

TEST_F(DownloadTest, ServerThatNeverAnswersIsGivenUp) {
  server_.SetResponse("/f", ScriptedResponse::Silent());
  // The server accepts but never answers; the Quick limits bound the wait, and with no header no
  // file is made.
  EXPECT_FALSE(DownloadFile(Url("f"), target_.Path("f"), nullptr, Quick()));
  EXPECT_FALSE(target_.Exists("f"));
}

TEST_F(DownloadTest, BodyThatStallsIsGivenUpAndLeavesThePartialFile) {
  // One byte, then the connection is held open; the stall limit ends the transfer and that byte
  // stays on disk.
  server_.SetResponse("/f", ScriptedResponse::CutOff(50000, "x", /*hold_open=*/true));
  EXPECT_FALSE(DownloadFile(Url("f"), target_.Path("f"), nullptr, Quick()));
  EXPECT_EQ(target_.Read("f"), "x");
}

TEST_F(DownloadTest, EmptyBodyMakesEmptyFileAndFoldersWithoutProgress) {
  server_.SetResponse("/empty", ScriptedResponse::Ok(""));
  ProgressLog progress;
  // Zero bytes still make both folders and an empty file, with no progress call.
  ASSERT_TRUE(DownloadFile(Url("empty"), target_.Path("a/b/empty"), progress.Sink()));
  EXPECT_TRUE(target_.Exists("a/b/empty"));
  EXPECT_EQ(fs::file_size(target_.Path("a/b/empty")), 0u);
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(DownloadTest, ExistingFileIsReplacedNotAppended) {
  target_.Write("f", std::string(5000, 'x'));
  server_.SetResponse("/f", ScriptedResponse::Ok("new"));
  // The longer existing file is truncated: 5000 x's become exactly "new".
  ASSERT_TRUE(DownloadFile(Url("f"), target_.Path("f"), nullptr));
  EXPECT_EQ(target_.Read("f"), "new");
}

TEST_F(DownloadTest, StatusOtherThan200MakesNothing) {
  static const struct {
    const char* name;
    int code;
  } kCases[] = {
      {"not found", 404}, {"forbidden", 403}, {"server error", 500}, {"partial", 206}, {"ok", 201},
  };
  for (const auto& row : kCases) {
    server_.SetResponse("/f", ScriptedResponse::Status(row.code, "Status"));
    ProgressLog progress;
    EXPECT_FALSE(DownloadFile(Url("f"), target_.Path("sub/f"), progress.Sink())) << row.name;
    EXPECT_FALSE(target_.Exists("sub")) << row.name;
    EXPECT_TRUE(progress.calls.empty()) << row.name;
  }
}

TEST_F(DownloadTest, RedirectLoopEnds) {
  server_.SetResponse("/loop", ScriptedResponse::Redirect("/loop"));
  // A redirect to itself must end in failure; Quick bounds the time it may take.
  EXPECT_FALSE(DownloadFile(Url("loop"), target_.Path("f"), nullptr, Quick()));
  EXPECT_FALSE(target_.Exists("f"));
}

TEST_F(DownloadTest, RedirectBodyIsNoPartOfTheFile) {
  ScriptedResponse redirect = ScriptedResponse::Redirect("/real");
  // The 302 carries a 14-byte body matching its Content-Length; only the body of the final 200 may
  // land in the file.
  redirect.head = "HTTP/1.1 302 Found\r\nLocation: /real\r\nContent-Length: 14\r\n\r\n";
  redirect.body = "<html>moved</>";
  server_.SetResponse("/old", redirect);
  server_.SetResponse("/real", ScriptedResponse::Ok("real"));
  ASSERT_TRUE(DownloadFile(Url("old"), target_.Path("f"), nullptr));
  EXPECT_EQ(target_.Read("f"), "real");
}

TEST_F(DownloadTest, RequestNamesTheProgramAsUserAgent) {
  server_.SetResponse("/f", ScriptedResponse::Ok("x"));
  ASSERT_TRUE(DownloadFile(Url("f?v=2"), target_.Path("f"), nullptr));
  std::vector<std::string> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The expected agent is the name of the test binary without extension, read from /proc/self/exe.
  std::string program = fs::read_symlink("/proc/self/exe").stem().string();
  // The request line keeps the query string.
  EXPECT_EQ(requests[0].rfind("GET /f?v=2 HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: " + program + "\r\n"), std::string::npos)
      << requests[0];
}

TEST_F(DownloadTest, ProxyIsTakenFromTheEnvironment) {
  // Only http_proxy points anywhere; ALL_PROXY and both spellings of no_proxy are cleared so no
  // other setting bypasses or replaces it.
  ScopedEnv proxy("http_proxy", server_.BaseUrl().c_str());
  ScopedEnv all_proxy("ALL_PROXY", nullptr);
  ScopedEnv no_proxy("no_proxy", nullptr);
  ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
  // The name is never looked up: the proxy is asked for it.
  server_.SetResponse("http://update.kestoval.invalid/f", ScriptedResponse::Ok("via proxy"));
  // The scripted response is keyed by the absolute URL because a request to a proxy names the full
  // URL in its request line.
  ASSERT_TRUE(DownloadFile("http://update.kestoval.invalid/f", target_.Path("f"), nullptr));
  EXPECT_EQ(target_.Read("f"), "via proxy");
}

TEST_F(DownloadTest, ServerThatIsGoneFails) {
  std::string url = Url("f");
  // Stopped after the URL is built, so the port is known but nothing listens on it.
  server_.Stop();
  EXPECT_FALSE(DownloadFile(url, target_.Path("f"), nullptr, Quick()));
  EXPECT_FALSE(target_.Exists("f"));
}

TEST_F(DownloadTest, SecureUrlIsNeverSentInTheClear) {
  // A plain HTTP server on the port of an https URL: a TLS client sends it a handshake,
  // which it cannot answer, and never a readable request.
  server_.SetResponse("/f", ScriptedResponse::Ok("clear"));
  std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/f";
  EXPECT_FALSE(DownloadFile(url, target_.Path("f"), nullptr, Quick()));
  EXPECT_FALSE(target_.Exists("f"));
  // Any request the server recorded must be handshake bytes, never a plain GET.
  for (const std::string& request : server_.Requests()) {
    EXPECT_NE(request.rfind("GET ", 0), 0u) << request;
  }
}

TEST_F(DownloadTest, LocalFileThatCannotBeMadeFails) {
  target_.Write("plain", "a file, not a folder");
  server_.SetResponse("/f", ScriptedResponse::Ok("body"));
  // "plain" is a file, so nothing under it can be made; an empty local path fails too, and the
  // existing file is left as it was.
  EXPECT_FALSE(DownloadFile(Url("f"), target_.Path("plain/f"), nullptr));
  EXPECT_FALSE(DownloadFile(Url("f"), "", nullptr));
  EXPECT_EQ(target_.Read("plain"), "a file, not a folder");
}

TEST_F(DownloadTest, WriteThatFailsIsNotReportedAsSuccess) {
  server_.SetResponse("/f", ScriptedResponse::Ok(RandomBytes(30000, 4)));
  // Every write to /dev/full fails as on a full disk.
  EXPECT_FALSE(DownloadFile(Url("f"), "/dev/full", nullptr));
}

TEST_F(DownloadTest, TextThatIsNotAnHttpUrlFails) {
  target_.Write("source", "local secret");
  const struct {
    const char* name;
    std::string url;
  } kCases[] = {
      {"empty", ""},
      {"word", "not a url"},
      {"no scheme", "127.0.0.1:1/f"},
      {"no host", "http://"},
      {"bad port", "http://127.0.0.1:99999/f"},
      {"file scheme", "file://" + target_.Path("source")},
      {"ftp scheme", "ftp://127.0.0.1/f"},
      {"control byte", "http://127.0.0.1/\x01"},
  };
  // Each text must be refused: the file URL names a real file that must not be copied, and port
  // 99999 is out of range.
  for (const auto& row : kCases) {
    EXPECT_FALSE(DownloadFile(row.url, target_.Path("out"), nullptr, Quick())) << row.name;
    EXPECT_FALSE(target_.Exists("out")) << row.name;
  }
  // None of the cases may produce a request at the scripted server.
  EXPECT_TRUE(server_.Requests().empty());
}

// ---------------------------------------------------------------------------------------

TEST(MakeFoldersTest, MakesEveryFolderBeforeTheLastComponent) {
  // Each case lists folders that must exist and entries that must not: the last component is never
  // made, both slash kinds separate, a trailing separator makes every folder, a doubled one adds
  // no empty level, and a bare name makes nothing.
  static const struct {
    const char* name;
    const char* path;
    std::vector<const char*> made;
    std::vector<const char*> absent;
  } kCases[] = {
      {"nested", "a/b/c/file", {"a", "a/b", "a/b/c"}, {"a/b/c/file"}},
      {"backslashes", "d\\e\\file", {"d", "d/e"}, {"d/e/file"}},
      {"mixed", "f\\g/h\\file", {"f", "f/g", "f/g/h"}, {"f/g/h/file"}},
      {"trailing separator", "i/j/", {"i", "i/j"}, {}},
      {"doubled separator", "k//l/file", {"k", "k/l"}, {"k/l/file"}},
      {"bare name", "file", {}, {"file"}},
  };
  for (const auto& row : kCases) {
    TempDir dir;
    // Prefixed with a fresh temp folder, so each case works in its own tree.
    MakeFolders(dir.path() + "/" + row.path);
    for (const char* folder : row.made) {
      EXPECT_TRUE(fs::is_directory(dir.Path(folder))) << row.name << ": " << folder;
    }
    for (const char* entry : row.absent) {
      EXPECT_FALSE(dir.Exists(entry)) << row.name << ": " << entry;
    }
  }
}

TEST(MakeFoldersTest, PassesOverWhatCannotBeMade) {
  TempDir dir;
  dir.Write("plain", "x");
  // Failures are passed over without effect: a path through a plain file, an empty path and the
  // root leave "plain" unchanged and make no "sub".
  MakeFolders(dir.Path("plain/sub/file"));
  MakeFolders("");
  MakeFolders("/");
  EXPECT_EQ(dir.Read("plain"), "x");
  EXPECT_FALSE(dir.Exists("plain/sub"));
}

}  // namespace
}  // namespace kestoval
