/*
 * A movie host for tests that records every movie load and function request under one mutex, from
 * any thread. CallFunction wakes the condition variable after each request so WaitForRequests can
 * return.
 */
#include "tests/support/recording_movie_host.h"

#include "bridge/envelope.h"

namespace kestoval::testing {

void RecordingMovieHost::LoadMovie(int layer, const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  movies_.push_back(std::to_string(layer) + ":" + address);
}

// The notify comes after the lock is released; a woken waiter checks the count again under the
// lock. Every request gets the same reply.
std::string RecordingMovieHost::CallFunction(const std::string& request) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(request);
  }
  arrived_.notify_all();
  return "<string>ignored</string>";
}

std::vector<std::string> RecordingMovieHost::Requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<std::string> RecordingMovieHost::Replies() const {
  std::vector<std::string> replies;
  // Requests returns a copy under the lock, so the parsing runs without holding it.
  for (const std::string& request : Requests()) {
    std::string name;
    std::string text;
    if (ParseInvokeEnvelope(request, &name, &text)) {
      replies.push_back(name + ":" + text);
    } else {
      replies.push_back("UNPARSED:" + request);
    }
  }
  return replies;
}

std::vector<std::string> RecordingMovieHost::LoadedMovies() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return movies_;
}

bool RecordingMovieHost::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate handles spurious wakeups; on timeout the result is the predicate's value at that
  // moment.
  return arrived_.wait_for(hold, limit, [&] { return requests_.size() >= count; });
}

// No notification is sent, so a thread waiting for a count keeps waiting for new requests.
void RecordingMovieHost::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.clear();
  movies_.clear();
}

}  // namespace kestoval::testing
