/*
 * Runs a real nginx as a child process for tests. Start makes the root absolute and calls
 * StartOnce up to five times, trying again only when the error reports a busy address. Each
 * attempt writes a configuration into the state folder, picks a free port, then forks and execs
 * nginx in the foreground with its output sent to stderr.log. It then polls until the child exits
 * or a connect succeeds. pid_, port_ and base_url_ are set only after a successful start and are
 * cleared by Stop, which sends SIGTERM and falls back to SIGKILL after ten seconds.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace kestoval::testing {

namespace {

namespace fs = std::filesystem;

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr int kStartAttempts = 5;
// This limit applies to each attempt, so five attempts can take up to 75 seconds.
constexpr auto kStartDeadline = std::chrono::seconds(15);
constexpr auto kStopDeadline = std::chrono::seconds(10);

// A port that was free a moment ago. Another process may take it before nginx binds it;
// Start tries again with a new port when that happens.
int FreeLoopbackPort() {
  // Binding to port 0 lets the kernel pick a port. The socket is closed before returning, so the
  // port is only known to be free at that moment.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // 0 means no port was found; StartOnce reports that as a failure.
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A connect that succeeds shows that nginx is listening; a refused connect returns false, and
// StartOnce then checks again after 10 ms.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// Every "{name}" of `text` replaced by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Keys are replaced in list order, so a value that contains a later key, such as a root holding
  // "{extra}", is replaced too. Moving `at` past the inserted value stops a value that holds its
  // own key from being replaced again without end.
  for (const auto& [name, value] : values) {
    std::string key = "{" + name + "}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

// "daemon off" keeps the master as the forked child, so pid_ is the process to signal and reap.
// With "absolute_redirect off", the Location of "/redirect/a/b.pak" is the relative "/a/b.pak", so
// it works on whatever address the client used. All paths for logs, pid and temporary files point
// into the state folder.
constexpr char kConfiguration[] = R"(daemon off;
master_process on;
worker_processes 1;
pid {state}/nginx.pid;
error_log {state}/error.log warn;
events { worker_connections 256; }
http {
  access_log {state}/access.log;
  client_body_temp_path {state}/tmp/body;
  proxy_temp_path {state}/tmp/proxy;
  fastcgi_temp_path {state}/tmp/fastcgi;
  uwsgi_temp_path {state}/tmp/uwsgi;
  scgi_temp_path {state}/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5s;
  absolute_redirect off;
  server {
    listen 127.0.0.1:{port}{listen_options};
    root {root};
    {tls}
    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }
{extra}
  }
}
)";

std::string Configuration(const std::string& state, const std::string& root, int port,
                          const std::string& certificate, const std::string& key,
                          const std::string& extra_directives) {
  bool tls = !certificate.empty();
  std::string tls_directives;
  if (tls) tls_directives = "ssl_certificate " + certificate + "; ssl_certificate_key " + key + ";";
  std::string text = Fill(kConfiguration, {{"state", state},
                                           {"root", root},
                                           {"port", std::to_string(port)},
                                           {"listen_options", tls ? " ssl" : ""},
                                           {"tls", tls_directives},
                                           {"extra", extra_directives}});
  // A master running as root hands its workers to "nobody", who cannot read the test's
  // private temporary folders.
  if (geteuid() == 0) text = "user root;\n" + text;
  return text;
}

}  // namespace

NginxServer::~NginxServer() { Stop(); }

// nginx resolves a relative root against its -p prefix, which is the state folder, not the test's
// working directory. Making the path absolute first avoids that.
bool NginxServer::Start(const std::string& root, std::string* error,
                        const std::string& extra_directives) {
  Stop();
  std::string absolute_root = fs::absolute(root).lexically_normal().string();
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (StartOnce(absolute_root, extra_directives, error)) return true;
    // Only a lost race for the port is worth another try.
    if (error->find("Address already in use") == std::string::npos) return false;
  }
  return false;
}

bool NginxServer::StartOnce(const std::string& root, const std::string& extra_directives,
                            std::string* error) {
  // Logs left by an earlier attempt are deleted so that a failure message holds only this
  // attempt's output. The temporary paths of the configuration lie under "tmp".
  const std::string& state = state_.path();
  std::error_code ignored;
  fs::create_directories(state + "/tmp", ignored);
  fs::remove(state + "/error.log", ignored);
  fs::remove(state + "/stderr.log", ignored);
  int port = FreeLoopbackPort();
  if (port == 0) {
    *error = "no free port on 127.0.0.1";
    return false;
  }
  std::string conf = state + "/nginx.conf";
  {
    // Truncating replaces the configuration written by an earlier attempt, which had a different
    // port.
    std::ofstream out(conf, std::ios::trunc);
    out << Configuration(state, root, port, certificate_, key_, extra_directives);
    if (!out) {
      *error = "cannot write " + conf;
      return false;
    }
  }

  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are allowed, since the test process may have other threads.
  std::string prefix = state + "/";
  std::string stderr_path = state + "/stderr.log";
  std::string error_log = state + "/error.log";
  // -e sends even the errors nginx reports before reading its configuration to a file in the state
  // folder, so a failed start can include them in `error`.
  std::vector<std::string> args = {kNginx, "-p", prefix, "-c", conf, "-e", error_log};
  std::vector<char*> argv;
  // argv points into the strings of `args`. The child's copy of that memory stays valid until
  // execv replaces the process.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Read before fork so the child can tell whether the process that forked it still exists.
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The check that follows covers a parent that ended before the death signal was requested; the
    // child would then never get SIGTERM.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // If the file cannot be opened, nginx writes to the descriptors it inherited.
    int out = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(kNginx, argv.data());
    // Reached only when execv failed. The parent sees the child end and reports the logs.
    _exit(127);
  }
  pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns the pid only once the child has ended; it is reaped here, so pid_ is cleared
    // and Stop has nothing to do.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "nginx ended at start: " + ReadWholeFile(stderr_path) + ReadWholeFile(error_log);
      return false;
    }
    // Port and URL are published only once a connection succeeds, so BaseUrl stays empty after a
    // failed start.
    if (Accepts(port)) {
      port_ = port;
      base_url_ = (certificate_.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
                  std::to_string(port) + "/";
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stop kills and reaps the child that never accepted, then the logs are read for the message.
  Stop();
  *error =
      "nginx did not accept connections: " + ReadWholeFile(stderr_path) + ReadWholeFile(error_log);
  return false;
}

void NginxServer::Stop() {
  // pid_ is -1 both before any start and after a stop, so repeated calls do nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
  int status = 0;
  // waitpid returns 0 while the child runs. After the deadline, SIGKILL and a blocking wait reap
  // it, so no zombie is left.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  port_ = 0;
  base_url_.clear();
}

}  // namespace kestoval::testing
