/*
 * A loopback HTTP server that answers the first request on each connection with a scripted byte
 * sequence, then shuts its write side and waits for the peer to close. Start binds a kernel-chosen
 * port, makes a wake pipe and starts one thread running Serve. Serve polls the pipe, the listener
 * and every connection, and hands each complete request head to Lookup. SetResponse and Requests
 * run on the test's thread and share the scripts and the request log with Lookup under one mutex.
 * Stop writes a byte to the pipe, joins the thread, then closes the descriptors.
 */
#include "tests/support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kestoval::testing {

namespace {

// Once this many connections are open, a newly accepted socket is closed at once.
constexpr size_t kMaxConnections = 64;
// A connection whose received bytes pass this size with no blank line yet is dropped unanswered.
constexpr size_t kMaxHead = 64 * 1024;
// The head passed to Lookup stops after the first CRLF of this marker, so the blank line is not
// part of it.
constexpr char kHeadEnd[] = "\r\n\r\n";

// For example, StatusLine(404, "Not Found") gives "HTTP/1.1 404 Not Found\r\n".
std::string StatusLine(int code, const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
}

}  // namespace

ScriptedResponse ScriptedResponse::Ok(std::string body) {
  ScriptedResponse response;
  response.head = StatusLine(200, "OK") + "Content-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n";
  response.body = std::move(body);
  return response;
}

ScriptedResponse ScriptedResponse::OkWithoutLength(std::string body) {
  ScriptedResponse response;
  response.head = StatusLine(200, "OK") + "Connection: close\r\n\r\n";
  response.body = std::move(body);
  return response;
}

// Content-Length is `announced`, not the body size: announcing 100 and sending 40 leaves a
// length-counting client 60 bytes short when the socket ends or stalls.
ScriptedResponse ScriptedResponse::CutOff(size_t announced, std::string body, bool hold_open) {
  ScriptedResponse response;
  response.head = StatusLine(200, "OK") + "Content-Length: " + std::to_string(announced) +
                  "\r\nConnection: close\r\n\r\n";
  response.body = std::move(body);
  response.hold_open = hold_open;
  return response;
}

// The body is built first because the header counts it: "Not Found\n" gives Content-Length 10.
ScriptedResponse ScriptedResponse::Status(int code, const std::string& reason) {
  ScriptedResponse response;
  response.body = reason + "\n";
  response.head = StatusLine(code, reason) +
                  "Content-Length: " + std::to_string(response.body.size()) +
                  "\r\nConnection: close\r\n\r\n";
  return response;
}

// The reason text is "Found" whatever `code` is.
ScriptedResponse ScriptedResponse::Redirect(const std::string& location, int code) {
  ScriptedResponse response;
  response.head = StatusLine(code, "Found") + "Location: " + location +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return response;
}

// Serve marks such a connection silent; it never gets output and is never shut, so it lasts until
// the peer closes or the server stops.
ScriptedResponse ScriptedResponse::Silent() {
  ScriptedResponse response;
  response.answer = false;
  return response;
}

// Used only by the Serve thread; the destructor closes the socket, so resetting or erasing the
// pointer ends the connection.
struct HttpTestServer::Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { close(fd); }

  int fd;
  std::string in;
  std::string out;
  size_t sent = 0;
  bool answered = false;  // a response was chosen for the request
  bool silent = false;    // nothing will ever be sent
  bool hold = false;      // stay open once everything is sent
  bool draining = false;  // our side is shut; waiting for the peer to close
};

HttpTestServer::~HttpTestServer() { Stop(); }

// Calling Stop first lets a running server be restarted on a new port. The listener is
// non-blocking so accept4 in the poll loop never waits.
bool HttpTestServer::Start(std::string* error) {
  Stop();
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) {
    *error = "socket failed";
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // A self-pipe: a byte written to fds[1] makes poll return in Serve so the thread can end.
  int fds[2];
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot listen on 127.0.0.1";
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  port_ = ntohs(address.sin_port);
  base_url_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
  // listen_fd_ and wake_read_ are set before the thread starts, and they are only closed after it
  // is joined.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

// Joining before closing the descriptors keeps the thread from polling a closed descriptor.
// Connections live in Serve's local vector, so their sockets close when Serve returns.
void HttpTestServer::Stop() {
  if (thread_.joinable()) {
    char byte = 0;
    (void)!write(wake_write_, &byte, 1);
    thread_.join();
  }
  for (int* fd : {&listen_fd_, &wake_read_, &wake_write_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  port_ = 0;
  base_url_.clear();
}

void HttpTestServer::SetResponse(const std::string& target, ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  responses_[target] = std::move(response);
}

std::vector<std::string> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// The target is the text between the first and last space of the request line: "GET /a?x=1
// HTTP/1.1" gives "/a?x=1". With fewer than two spaces it stays empty. Every head is logged,
// scripted or not. An unscripted "/a?x=1" then tries "/a", and a miss gets a 404. The script is
// returned as a copy.
ScriptedResponse HttpTestServer::Lookup(const std::string& head) {
  std::string line = head.substr(0, head.find("\r\n"));
  size_t target_start = line.find(' ');
  size_t target_end = line.rfind(' ');
  std::string target;
  if (target_start != std::string::npos && target_end > target_start) {
    target = line.substr(target_start + 1, target_end - target_start - 1);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(head);
  auto found = responses_.find(target);
  if (found == responses_.end()) found = responses_.find(target.substr(0, target.find('?')));
  if (found == responses_.end()) return ScriptedResponse::Status(404, "Not Found");
  return found->second;
}

void HttpTestServer::Serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> polled;
  char buffer[16384];
  for (;;) {
    polled.clear();
    // Slot 0 is the wake pipe and slot 1 the listener; connection i sits at slot i + 2.
    polled.push_back({wake_read_, POLLIN, 0});
    polled.push_back({listen_fd_, POLLIN, 0});
    for (const auto& connection : connections) {
      short events = POLLIN;
      // POLLOUT is asked for only while unsent bytes remain, otherwise poll would return at once
      // for every idle writable socket.
      if (connection->sent < connection->out.size()) events |= POLLOUT;
      polled.push_back({connection->fd, events, 0});
    }
    // A timeout of -1 waits without limit; only the wake pipe, the listener or a connection wakes
    // the thread.
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the pipe, including an error or hang-up, ends the thread.
    if (polled[0].revents) return;

    // Connections are only ever appended below, so polled[i + 2] still belongs to
    // connections[i] while this pass runs.
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = *connections[i];
      short revents = polled[i + 2].revents;
      bool done = false;
      // HUP and ERR also lead to recv, which then reports the end (0) or a failure and closes the
      // connection.
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = recv(connection.fd, buffer, sizeof(buffer), 0);
        // A return of 0 means the peer closed; this is how draining, silent and held connections
        // end.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          done = true;
        } else if (got > 0 && !connection.answered) {
          connection.in.append(buffer, static_cast<size_t>(got));
          size_t end = connection.in.find(kHeadEnd);
          if (end != std::string::npos) {
            // end + 2 keeps the request line and every header with its CRLF and drops the blank
            // line.
            ScriptedResponse response = Lookup(connection.in.substr(0, end + 2));
            connection.answered = true;
            connection.silent = !response.answer;
            connection.hold = response.hold_open;
            if (response.answer) connection.out = response.head + response.body;
          } else if (connection.in.size() > kMaxHead) {
            done = true;
          }
        }
      }
      if (!done && (revents & POLLOUT)) {
        // MSG_NOSIGNAL makes a write to a peer that already closed fail with EPIPE instead of
        // raising SIGPIPE in the test process.
        ssize_t put = send(connection.fd, connection.out.data() + connection.sent,
                           connection.out.size() - connection.sent, MSG_NOSIGNAL);
        if (put > 0) {
          connection.sent += static_cast<size_t>(put);
        } else if (errno != EAGAIN && errno != EINTR) {
          done = true;
        }
      }
      // Once all is sent the write side is shut rather than the socket closed, so that
      // the peer reads every byte before it sees the end.
      if (!done && connection.answered && !connection.silent && !connection.hold &&
          !connection.draining && connection.sent == connection.out.size()) {
        shutdown(connection.fd, SHUT_WR);
        connection.draining = true;
      }
      // Resetting instead of erasing keeps the indices matching the poll slots for the rest of
      // this pass; the null entries are removed just after.
      if (done) connections[i].reset();
    }
    std::erase_if(connections, [](const auto& connection) { return connection == nullptr; });

    // One connection is accepted per pass; any other pending connection keeps the listener
    // readable, so the next poll returns at once.
    if (polled[1].revents & POLLIN) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (connections.size() >= kMaxConnections) {
          // Closing the accepted socket turns the client away.
          close(fd);
        } else {
          connections.push_back(std::make_unique<Connection>(fd));
        }
      }
    }
  }
}

}  // namespace kestoval::testing
