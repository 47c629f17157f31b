#ifndef KESTOVAL_BRIDGE_MOVIE_HOST_H_
#define KESTOVAL_BRIDGE_MOVIE_HOST_H_

#include <string>

namespace kestoval {

// The player of the movie that draws the launcher: WebKitGTK in the desktop program,
// a printer in the headless runner, a recorder in tests.
class MovieHost {
 public:
  virtual ~MovieHost() = default;

  // Replaces the movie on `layer` (always 0) with the one at `address`; loading goes on
  // in the background and a failure is not reported.
  virtual void LoadMovie(int layer, const std::string& address) = 0;

  // Hands one invoke request to the movie and returns its answer, which every caller
  // ignores. Callable from any thread; calls reach the movie in the order they were made,
  // and a call returns once the movie has taken it.
  virtual std::string CallFunction(const std::string& request) = 0;

  // True while a movie is loaded.
  virtual bool Playing() = 0;
};

}  // namespace kestoval

#endif  // KESTOVAL_BRIDGE_MOVIE_HOST_H_
