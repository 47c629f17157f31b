#ifndef KESTOVAL_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
#define KESTOVAL_TESTS_SUPPORT_HTTP_TEST_SERVER_H_

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestoval::testing {

// What the server does with a request for one path: the head bytes, then the body bytes,
// exactly as given, then it closes the connection (or holds it open without a word more).
struct ScriptedResponse {
  std::string head;  // status line and headers, blank line included
  std::string body;
  bool answer = true;      // false: read the request and never send anything
  bool hold_open = false;  // true: after sending, keep the connection open and silent

  // 200 with a Content-Length that matches `body`.
  static ScriptedResponse Ok(std::string body);
  // 200 without Content-Length; the end of the body is the closing of the connection.
  static ScriptedResponse OkWithoutLength(std::string body);
  // 200 announcing `announced` bytes but sending only `body`, then closing; with `hold_open`
  // the connection stays open instead, so the transfer stalls.
  static ScriptedResponse CutOff(size_t announced, std::string body, bool hold_open = false);
  // `code` with a small body, e.g. Status(404, "Not Found").
  static ScriptedResponse Status(int code, const std::string& reason);
  // A redirection to `location` (absolute or relative to the server).
  static ScriptedResponse Redirect(const std::string& location, int code = 302);
  // Takes the request and never answers.
  static ScriptedResponse Silent();
};

// A small HTTP/1.1 server on 127.0.0.1 for what a real server will not do on demand:
// bodies without Content-Length, bodies cut off, silence. One thread polls every socket;
// each connection serves one request. A path without a script gets a 404. At most 64
// connections are held at once, and request heads above 64 KiB are dropped.
class HttpTestServer {
 public:
  HttpTestServer() = default;
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Listens on a free port of 127.0.0.1 and starts serving. Returns false with the reason
  // in `error` when the port could not be opened.
  bool Start(std::string* error);

  // Closes the listening socket and every connection and ends the thread: later
  // connections are refused. A server that dies in the middle of a run.
  void Stop();

  // Scripts the answer for requests whose target is `target` (the request line's target,
  // e.g. "/a/b.pak?x=1", or an absolute "http://host/path" for proxy requests). A target
  // with a query that has no script of its own falls back to its path.
  void SetResponse(const std::string& target, ScriptedResponse response);

  // The heads (request line and headers) of every request received so far, in order.
  std::vector<std::string> Requests() const;

  // "http://127.0.0.1:PORT/"; empty before Start.
  const std::string& BaseUrl() const { return base_url_; }
  int port() const { return port_; }

 private:
  struct Connection;

  void Serve();
  ScriptedResponse Lookup(const std::string& head);

  mutable std::mutex mutex_;
  std::map<std::string, ScriptedResponse> responses_;
  std::vector<std::string> requests_;
  std::thread thread_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_HTTP_TEST_SERVER_H_
