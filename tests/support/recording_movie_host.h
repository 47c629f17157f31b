#ifndef KESTOVAL_TESTS_SUPPORT_RECORDING_MOVIE_HOST_H_
#define KESTOVAL_TESTS_SUPPORT_RECORDING_MOVIE_HOST_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/movie_host.h"

namespace kestoval::testing {

// A movie host that keeps every request and every movie load, from any thread.
class RecordingMovieHost : public MovieHost {
 public:
  void LoadMovie(int layer, const std::string& address) override;
  std::string CallFunction(const std::string& request) override;
  bool Playing() override { return true; }

  // The requests in the order they arrived, exactly as sent.
  std::vector<std::string> Requests() const;
  // Each request as "NAME:TEXT" (its reply name and text); "UNPARSED:request" for a
  // request that is not an invoke envelope.
  std::vector<std::string> Replies() const;
  // The layer and address of every LoadMovie call, as "LAYER:ADDRESS".
  std::vector<std::string> LoadedMovies() const;

  // Waits until at least `count` requests have arrived. Returns false when `limit` passed
  // first: a guard against a hung test, not a measure of speed.
  bool WaitForRequests(size_t count,
                       std::chrono::milliseconds limit = std::chrono::minutes(2)) const;

  void Clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::vector<std::string> movies_;
};

}  // namespace kestoval::testing

#endif  // KESTOVAL_TESTS_SUPPORT_RECORDING_MOVIE_HOST_H_
