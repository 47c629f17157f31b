#ifndef KESTOVAL_TESTS_SUPPORT_NGINX_SERVER_H_
#define KESTOVAL_TESTS_SUPPORT_NGINX_SERVER_H_

#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace kestoval::testing {

// A real nginx (/usr/sbin/nginx) serving one folder on 127.0.0.1 at a free port, with its
// configuration, pid file, logs and temporary folders in a temporary folder of its own.
//
// Besides the files of the root it answers every "/redirect/REST" with a 302 to "/REST",
// so that a test can follow a redirect to any file it serves. Further directives for the
// server block (more locations, other return codes) can be handed to Start.
//
// nginx is stopped with SIGTERM and waited for on destruction; it also receives SIGTERM
// when the thread that started it ends, so a crashed test leaves no server behind.
class NginxServer {
 public:
  NginxServer() = default;
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts nginx serving `root` and waits until it accepts connections. `extra_directives`
  // is inserted as it stands into the server block. Returns false with the reason (nginx's
  // own error output included) in `error` when it did not come up.
  bool Start(const std::string& root, std::string* error, const std::string& extra_directives = "");

  // Makes the next Start serve https with the given PEM files instead of plain http.
  void UseTls(const std::string& certificate_file, const std::string& key_file) {
    certificate_ = certificate_file;
    key_ = key_file;
  }

  // Stops nginx and waits for it to end; nothing when it does not run.
  void Stop();

  // "http://127.0.0.1:PORT/" ("https" after UseTls); empty before Start succeeded.
  const std::string& BaseUrl() const { return base_url_; }
  int port() const { return port_; }
  // The folder holding nginx's own files (configuration, logs).
  const std::string& state_folder() const { return state_.path(); }

 private:
  bool StartOnce(const std::string& root, const std::string& extra_directives, std::string* error);

  TempDir state_;
  std::string certificate_;
  std::string key_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_NGINX_SERVER_H_
