#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "update/download.h"

namespace kestoval {

namespace {

// The body is written, and progress told, in blocks of this many bytes.
constexpr size_t kBlockSize = 10240;
// What curl reads from the socket at once. Reading one block at a time costs nearly twice
// the processor time of the whole download; blocks are cut from these larger reads.
constexpr long kReceiveBufferSize = 10 * kBlockSize;
// Enough for any sane chain of redirections; a loop ends here instead of running on.
constexpr long kMaxRedirects = 20;
// A connection that could not be made is tried once more.
constexpr int kConnectAttempts = 2;
constexpr char kAllowedProtocols[] = "http,https";

// How a transfer failed, as far as DownloadFile's callers and its retry care.
enum class DownloadError {
  kNone,
  kBadUrl,     // not an http or https URL
  kConnect,    // no connection within the time-out
  kStatus,     // an answer other than 200
  kLocalFile,  // the local file could not be created or written
  kTransfer,   // the connection broke, stalled, or the body fell short
};

void InitCurlOnce() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

// The running executable's file name without its extension.
const std::string& ProgramName() {
  static const std::string name = [] {
    std::error_code error;
    std::string file = std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
    size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return file;
  }();
  return name;
}

std::string FileSystemPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// HTTP has no room for a raw blank in a request line, and a file name with a blank
// appended to a base URL is an ordinary thing to ask for; every other byte goes as given.
std::string WireUrl(const std::string& url) {
  std::string wire;
  wire.reserve(url.size());
  for (char c : url) {
    if (c == ' ') {
      wire += "%20";
    } else {
      wire += c;
    }
  }
  return wire;
}

// True when `url` parses as a URL with a scheme of its own; for a text without one curl
// would guess "http" and look any word up as a host name.
bool IsUsableUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  curl_url_cleanup(parsed);
  return ok;
}

// Writes `first` then `second` (either may be empty) in as few calls as the file takes.
bool WriteAll(int fd, const char* first, size_t first_size, const char* second,
              size_t second_size) {
  while (first_size + second_size > 0) {
    iovec parts[2] = {{const_cast<char*>(first), first_size},
                      {const_cast<char*>(second), second_size}};
    const bool skip_first = first_size == 0;
    ssize_t put = writev(fd, parts + (skip_first ? 1 : 0), skip_first ? 1 : 2);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = static_cast<size_t>(put);
    size_t from_first = std::min(done, first_size);
    first += from_first;
    first_size -= from_first;
    done -= from_first;
    second += done;
    second_size -= done;
  }
  return true;
}

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// One attempt at one download. The body goes to the local file, which is made only when
// the first bytes of a 200 answer arrive (or, for an empty body, at the end), in blocks of
// kBlockSize bytes, the last one shorter: curl's pieces are cut or gathered to that size,
// so that the movie hears once per block whatever way the bytes came in.
class Transfer {
 public:
  Transfer(CURL* handle, const std::string& path, const ProgressSink& progress)
      : handle_(handle), path_(path), progress_(progress) {}
  ~Transfer() {
    if (fd_ >= 0) close(fd_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->Take(data, size * count);
  }

  // Ends the transfer after curl is done, whatever its outcome: the last short block is
  // written, so that a transfer broken off leaves every byte it received. With
  // `make_if_missing` the file of an empty body is made now. Returns false when the file
  // could not be made or written.
  bool Finish(bool make_if_missing) {
    if (fd_ < 0) return !make_if_missing || Open();
    bool ok = error_ != DownloadError::kLocalFile;
    if (ok && pending_size_ > 0) ok = WriteBlock(pending_.data(), pending_size_);
    pending_size_ = 0;
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 && ok;
  }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  bool received() const { return received_; }
  DownloadError error() const { return error_; }

 private:
  // curl takes any count other than `size` as a failed write and ends the transfer.
  size_t Take(const char* data, size_t size) {
    const size_t taken = size;
    received_ = true;
    if (fd_ < 0) {
      long status = Status();
      // The body of a redirection that curl follows is no part of the file.
      if (status >= 300 && status < 400) return taken;
      if (status != 200) {
        error_ = DownloadError::kStatus;
        return 0;
      }
      if (!Open()) return 0;
    }
    // Whole blocks go to the file in one write, and the movie then hears once per block:
    // a write call per block would cost more than the transfer itself.
    const size_t whole = (pending_size_ + size) / kBlockSize * kBlockSize;
    if (whole == 0) {
      std::memcpy(pending_.data() + pending_size_, data, size);
      pending_size_ += size;
      return taken;
    }
    const size_t from_data = whole - pending_size_;
    if (!WriteAll(fd_, pending_.data(), pending_size_, data, from_data)) {
      error_ = DownloadError::kLocalFile;
      return 0;
    }
    for (size_t block = 0; block < whole; block += kBlockSize) Report(kBlockSize);
    pending_size_ = size - from_data;
    std::memcpy(pending_.data(), data + from_data, pending_size_);
    return taken;
  }

  // Writes the last, short block.
  bool WriteBlock(const char* data, size_t size) {
    if (!WriteAll(fd_, data, size, nullptr, 0)) {
      error_ = DownloadError::kLocalFile;
      return false;
    }
    Report(size);
    return true;
  }

  void Report(size_t size) {
    written_ += static_cast<int64_t>(size);
    if (progress_) progress_(static_cast<int32_t>(written_), total_);
  }

  bool Open() {
    MakeFolders(path_);
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error_ = DownloadError::kLocalFile;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The counts travel as 32-bit numbers, as the movie reads them.
    total_ = length > 0 ? static_cast<int32_t>(length) : 0;
    return true;
  }

  CURL* handle_;
  const std::string& path_;
  const ProgressSink& progress_;
  int fd_ = -1;
  std::array<char, kBlockSize> pending_;
  size_t pending_size_ = 0;
  int64_t written_ = 0;
  int32_t total_ = 0;
  bool received_ = false;
  DownloadError error_ = DownloadError::kNone;
};

void Configure(CURL* handle, const std::string& url, const DownloadLimits& limits) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout_ms));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_seconds));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, ProgramName().c_str());
  // A secure URL is fetched over TLS with the peer's certificate and name checked.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Turns curl's result into ours. A failed write is whatever our own callback recorded,
// and a time-out is a connect failure only when no connection was ever made.
DownloadError FromCurl(CURL* handle, CURLcode code, const Transfer& transfer) {
  switch (code) {
    case CURLE_OK:
      return DownloadError::kNone;
    case CURLE_WRITE_ERROR:
      return transfer.error() == DownloadError::kNone ? DownloadError::kTransfer : transfer.error();
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return DownloadError::kBadUrl;
    case CURLE_COULDNT_CONNECT:
      return DownloadError::kConnect;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
      return connected == 0 && !transfer.received() ? DownloadError::kConnect
                                                    : DownloadError::kTransfer;
    }
    default:
      return DownloadError::kTransfer;
  }
}

}  // namespace

bool DownloadFile(const std::string& url, const std::string& local_path,
                  const ProgressSink& progress) {
  return DownloadFile(url, local_path, progress, DownloadLimits());
}

bool DownloadFile(const std::string& url, const std::string& local_path,
                  const ProgressSink& progress, const DownloadLimits& limits) {
  InitCurlOnce();
  std::string path = FileSystemPath(local_path);
  std::string wire_url = WireUrl(url);
  if (path.empty() || !IsUsableUrl(wire_url)) return false;

  CurlHandle handle(curl_easy_init());
  if (!handle) return false;
  Configure(handle.get(), wire_url, limits);

  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    Transfer transfer(handle.get(), path, progress);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer);
    CURLcode code = curl_easy_perform(handle.get());
    DownloadError error = FromCurl(handle.get(), code, transfer);
    // A failed connection received nothing and made no file, so it can simply be tried anew.
    if (error == DownloadError::kConnect && attempt < kConnectAttempts) continue;
    if (error == DownloadError::kNone && transfer.Status() != 200) error = DownloadError::kStatus;
    bool saved = transfer.Finish(/*make_if_missing=*/error == DownloadError::kNone);
    return error == DownloadError::kNone && saved;
  }
  return false;
}

void MakeFolders(const std::string& local_path) {
  std::string path = FileSystemPath(local_path);
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash == 0) continue;
    // An existing folder, or one that cannot be made, is passed over; creating the file
    // afterwards is what tells whether the path works.
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
}

}  // namespace kestoval
