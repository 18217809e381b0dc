// One running copy per user: the first launch listens on a Unix socket in the user's runtime
// folder; a later launch hands its arguments and working folder to it and ends.
//
// The socket lies in $XDG_RUNTIME_DIR, or, without it, in "/tmp/orvanel-<uid>" (made 0700 and
// refused unless it is a real folder owned by the user with no access for others). The
// listening copy admits only peers of its own uid (SO_PEERCRED).
//
// Wire form of a hand-over: the working folder, then each argument, each ended by a NUL byte;
// the sender closes its writing side and waits for the one-byte acknowledgement.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace ov {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

struct SingleInstanceOptions {
  std::string name = "app.orvanel.desktop";  // the socket is "<folder>/<name>.sock"
  // The folder for the socket; empty: the runtime folder as above.
  std::string folder;
  // The uid of a connected peer; the default reads SO_PEERCRED. A seam for tests.
  std::function<std::optional<uid_t>(int fd)> peer_uid;
};

class SingleInstance {
 public:
  // Either this process is now the first copy (`primary` holds the listener), or a running copy
  // took the arguments (`handed_over`), or neither worked (an error).
  struct Outcome {
    std::unique_ptr<SingleInstance> primary;
    bool handed_over = false;
  };
  static Result<Outcome> acquire(SingleInstanceOptions options, const std::vector<std::string>& args,
                                 const std::string& cwd);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The listening socket (non-blocking, close-on-exec), for the caller's event loop.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Takes one waiting connection: its launch, or none when nothing waits, the peer is another
  // user, or what it sent is not a hand-over. Reads for at most one second.
  std::optional<SecondLaunch> accept_one();

 private:
  SingleInstance(int fd, std::string path, SingleInstanceOptions options);

  int fd_ = -1;
  std::string path_;
  SingleInstanceOptions options_;
};

// The folder the socket goes into, made when needed (see above).
Result<std::string> runtime_folder();

}  // namespace ov
